// The chorus engine against its frozen scalar copy (FrozenChorus.h): scripts
// of parameter changes over a few seconds of input, every waveform, both
// modes, sync, spread, feedback and block sizes from 1 to 4096, in the
// per-sample and the block form. Outputs and the engine's visible state must
// match bit for bit, not within a tolerance.

#include "FrozenChorus.h"
#include "IChorus.h"
#include "INoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Renders one scripted scenario through a reference engine and through the engine under test, then
// compares output samples and inner state. A scenario pairs timed setting changes with a list of
// block sizes; render() feeds both to either engine by way of apply(), which relies on the two
// having the same setter names. The reference runs once per scenario and the tested engine once
// per calling form, each time as a fresh object. A separate test steps the two noise generators
// side by side.
enum class Setting { Time, Rate, Depth, Feedback, Spread, Dry, Mode, Waveform, Sync, Tempo, SampleRate };

struct Change
{
    // render() applies a change at the first block start at or after this frame: with blocks of
    // 512, a change at 22050 takes effect at 22528. Scripts must be sorted by frame, because
    // render() stops at the first entry that still lies ahead.
    int frame;
    Setting setting;
    float value;
};

template <typename Engine>
void apply(Engine& engine, const Change& c)
{
    // Every value travels as a float, so the integer settings are cast back here, and sync is on
    // for anything but zero.
    switch (c.setting) {
    case Setting::Time:
        engine.setTime(c.value);
        break;
    case Setting::Rate:
        engine.setRate(c.value);
        break;
    case Setting::Depth:
        engine.setDepth(c.value);
        break;
    case Setting::Feedback:
        engine.setFeedback(c.value);
        break;
    case Setting::Spread:
        engine.setSpread(c.value);
        break;
    case Setting::Dry:
        engine.setDry(c.value);
        break;
    case Setting::Mode:
        engine.setMode(static_cast<int>(c.value));
        break;
    case Setting::Waveform:
        engine.setWaveform(c.value);
        break;
    case Setting::Sync:
        engine.setSync(c.value != 0.0f);
        break;
    case Setting::Tempo:
        engine.setTempo(c.value);
        break;
    case Setting::SampleRate:
        engine.setSampleRate(static_cast<int>(c.value));
        break;
    }
}

// A fixed pseudo-random sequence in [0, 1).
struct Lcg
{
    unsigned seed;
    float next()
    {
        // The unsigned product wraps, which serves as the generator's modulus. Dropping the low 8
        // bits of a 32-bit value leaves 24, which a float holds exactly, so the quotient cannot
        // round up to 1.
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    }
};

struct Scenario
{
    const char* name;
    int sampleRate;
    int frames;
    std::vector<int> blocks; // block sizes, used in turn
    std::vector<Change> script;
};

// One setting after the other every `every` frames, cycling through all of
// them; `reach` scales the time and depth knobs (beyond 1 the delay leaves the
// buffer and the read position is folded back).
std::vector<Change> everySetting(int frames, int every, unsigned seed, float reach = 1.0f)
{
    std::vector<Change> script;
    Lcg random{seed};
    int waveform = 0;
    bool sync = false;
    int which = 0;
    // The first change comes at frame `every`, not 0, so a run begins on the engine's initial
    // settings. With 4000 frames and a step of 90 there are 44 changes, which is four rounds of
    // the eleven cases.
    for (int frame = every; frame < frames; frame += every, ++which) {
        // Drawn on every pass, even for the cases that ignore it, so the sequence advances by one
        // value per change.
        const float v = random.next();
        switch (which % 11) {
        case 0:
            script.push_back({frame, Setting::Time, reach * v});
            break;
        case 1:
            script.push_back({frame, Setting::Rate, v});
            break;
        case 2:
            script.push_back({frame, Setting::Depth, reach * v});
            break;
        case 3:
            script.push_back({frame, Setting::Feedback, 0.95f * v});
            break;
        case 4:
            script.push_back({frame, Setting::Spread, v});
            break;
        case 5:
            script.push_back({frame, Setting::Dry, v});
            break;
        case 6:
            script.push_back({frame, Setting::Mode, v < 0.5f ? 0.0f : 1.0f});
            break;
        // The values run 0.05, 0.25, 0.45, 0.65, 0.85, 1.0. This case comes up once in eleven
        // changes, so a script needs 63 of them to reach 1.0; the first scenario has 88.
        case 7:
            // Every waveform in turn, including exactly 1.0 (filtered S&H).
            script.push_back({frame, Setting::Waveform, waveform % 6 == 5 ? 1.0f : 0.2f * (waveform % 6) + 0.05f});
            ++waveform;
            break;
        case 8:
            sync = !sync;
            script.push_back({frame, Setting::Sync, sync ? 1.0f : 0.0f});
            break;
        case 9:
            script.push_back({frame, Setting::Tempo, 40.0f + 200.0f * v});
            break;
        // Sets the rate a second time in each round, leaning towards the top: v = 0.5 gives 0.75.
        default:
            script.push_back({frame, Setting::Rate, 1.0f - v * v});
            break;
        }
    }
    return script;
}

// The patch that costs the most: longest time, full depth, strong feedback,
// filtered sample and hold.
std::vector<Change> heavy()
{
    return {{0, Setting::Time, 1.0f},     {0, Setting::Depth, 1.0f},    {0, Setting::Feedback, 0.9f},
            {0, Setting::Waveform, 1.0f}, {0, Setting::Rate, 0.4f},     {0, Setting::Dry, 0.5f},
            {22050, Setting::Mode, 1.0f}, {44100, Setting::Spread, 0.3f}};
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    list.push_back({"EverySettingMixedBlocks", 44100, 3 * 44100, {1, 7, 32, 64, 333, 512, 4096},
                    everySetting(3 * 44100, 1500, 2024)});
    list.push_back({"Heavy", 44100, 2 * 44100, {512}, heavy()});
    Scenario rates{"SampleRateChanges", 48000, 2 * 48000, {256, 31}, everySetting(2 * 48000, 2000, 7)};
    rates.script.push_back({48000, Setting::SampleRate, 44100.0f});
    rates.script.push_back({70000, Setting::SampleRate, 96000.0f});
    // The two appended changes would otherwise wait behind entries with later frames. Both share
    // their frame with a rate change from everySetting(), and the stable sort keeps that one ahead
    // of the new sample rate.
    std::stable_sort(rates.script.begin(), rates.script.end(),
                     [](const Change& a, const Change& b) { return a.frame < b.frame; });
    list.push_back(rates);
    // Delays and depths beyond the buffer: every read goes through the fold.
    list.push_back({"PositionsOutsideTheBuffer", 44100, 44100, {128, 5}, everySetting(44100, 700, 99, 3.0f)});
    // Lines of one and two samples.
    list.push_back({"TinyLines", 8, 4000, {3, 64}, everySetting(4000, 90, 5)});
    list.push_back({"TwoSampleLines", 10, 4000, {1, 17}, everySetting(4000, 90, 6)});
    return list;
}

struct Output
{
    std::vector<float> left, right;
};

// The input: two tones and a share of the noise, different on each side.
void input(int n, float hold, float* l, float* r)
{
    *l = 0.5f * std::sin(0.013f * n) + 0.25f * hold;
    *r = 0.5f * std::cos(0.021f * n) - 0.25f * hold;
}

// Frozen and PerSample take the same path through render(); there the engine's type is what
// differs.
enum class Form { Frozen, PerSample, Block, BlockInPlace };

const char* formName(Form form)
{
    switch (form) {
    case Form::Block:
        return "processBlock";
    case Form::BlockInPlace:
        return "processBlock in place";
    default:
        return "process";
    }
}

template <typename Engine>
Output render(Engine& engine, const Scenario& s, Form form)
{
    engine.setMinimumRate(0.005f);
    engine.setMaximumRate(20.0f);
    engine.setSampleRate(s.sampleRate);

    Output out;
    out.left.resize(s.frames);
    out.right.resize(s.frames);
    // Input and noise are computed for the whole run beforehand, so they do not depend on the form
    // or the block sizes.
    std::vector<float> inL(s.frames), inR(s.frames), noise(s.frames);
    INoise source;
    for (int n = 0; n < s.frames; ++n) {
        noise[n] = source.step();
        input(n, noise[n], &inL[n], &inR[n]);
    }

    size_t next = 0;
    int blockIndex = 0;
    for (int start = 0; start < s.frames;) {
        // Changes are applied only between blocks, in the per-sample form too. That way each form
        // sees a setting change at the same frame and the outputs can be compared.
        while (next < s.script.size() && s.script[next].frame <= start)
            apply(engine, s.script[next++]);
        // The last block is cut to the frames that remain. With sizes {3, 64} and 4000 frames, 59
        // pairs cover 3953, a block of 3 follows, and the final 64 shrinks to 44.
        const int frames = std::min(s.blocks[blockIndex++ % s.blocks.size()], s.frames - start);
        // The branch is discarded at compile time for the reference engine, which therefore needs
        // no processBlock().
        if constexpr (std::is_same_v<Engine, IChorus>) {
            if (form == Form::Block || form == Form::BlockInPlace) {
                const float* l = &inL[start];
                const float* r = &inR[start];
                if (form == Form::BlockInPlace) {
                    // The input is copied into the output buffers and read from there, so
                    // processBlock() overwrites its own input as it goes and must still give the
                    // same result.
                    std::copy(l, l + frames, &out.left[start]);
                    std::copy(r, r + frames, &out.right[start]);
                    l = &out.left[start];
                    r = &out.right[start];
                }
                engine.processBlock(l, r, &out.left[start], &out.right[start], frames, &noise[start]);
                start += frames;
                continue;
            }
        }
        for (int n = start; n < start + frames; ++n) {
            // The noise value has to be set before its frame is processed; the block form gets the
            // same values as an array with one entry per frame.
            engine.setNoise(noise[n]);
            engine.process(&inL[n], &inR[n], &out.left[n], &out.right[n]);
        }
        start += frames;
    }
    return out;
}

// Unlike ==, this tells 0.0f from -0.0f and accepts two NaNs that have the same bits.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The first frame where the two runs differ, or -1.
int firstDifference(const Output& a, const Output& b)
{
    // Only the length of a is checked, so both runs must be equally long, as two renders of one
    // scenario are.
    for (size_t n = 0; n < a.left.size(); ++n)
        if (!sameBits(a.left[n], b.left[n]) || !sameBits(a.right[n], b.right[n]))
            return int(n);
    return -1;
}

void expectSameLine(const IDelay& line, const frozen::Delay& reference)
{
    // A mismatch in size returns from this helper before the raw memory is compared, while the
    // calling test carries on.
    ASSERT_EQ(line.size(), reference.size);
    EXPECT_EQ(line.writeIndex(), reference.writeIndex);
    EXPECT_EQ(line.modulationRange(), reference.modulationRange);
    EXPECT_TRUE(sameBits(line.time(), reference.time));
    EXPECT_TRUE(sameBits(line.modulation(), reference.modulation));
    EXPECT_EQ(std::memcmp(line.data(), reference.buffer.data(), sizeof(float) * reference.buffer.size()), 0);
}

class ChorusGolden : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(ChorusGolden, MatchesTheFrozenCopyBitForBit)
{
    const Scenario& s = GetParam();
    frozen::Chorus reference;
    const Output expected = render(reference, s, Form::Frozen);

    // Two silent runs would match in every bit and prove nothing, so the reference has to reach a
    // peak above 0.05.
    double level = 0.0;
    for (size_t n = 0; n < expected.left.size(); ++n)
        level = std::max({level, std::fabs(double(expected.left[n])), std::fabs(double(expected.right[n]))});
    EXPECT_GT(level, 0.05) << "the scenario should produce sound";

    for (Form form : {Form::PerSample, Form::Block, Form::BlockInPlace}) {
        SCOPED_TRACE(formName(form));
        // Built anew for each form, since delay lines and phases left by the previous run would
        // change the output.
        IChorus chorus;
        const Output actual = render(chorus, s, form);
        const int at = firstDifference(expected, actual);
        // The message is evaluated only when the check fails, so the vectors are not indexed with
        // -1 after a match.
        EXPECT_EQ(at, -1) << "first difference at frame " << at << ": expected (" << expected.left[at] << ", "
                          << expected.right[at] << "), got (" << actual.left[at] << ", " << actual.right[at] << ")";

        // The state the engine shows afterwards is the reference's too.
        EXPECT_TRUE(sameBits(chorus.delayTime().value(), reference.currentDelayTime()));
        EXPECT_TRUE(sameBits(chorus.depth().value(), reference.currentDepth()));
        EXPECT_EQ(chorus.lfoLeft().phase(), reference.lfoLeft().phase());
        EXPECT_EQ(chorus.lfoRight().phase(), reference.lfoRight().phase());
        EXPECT_TRUE(sameBits(chorus.lfoLeft().held(), reference.lfoLeft().held()));
        EXPECT_TRUE(sameBits(chorus.lfoRight().noiseInput(), reference.lfoRight().noiseInput()));
        // The lines can still hold samples that have not been read back, so a difference here may
        // not have reached the output yet.
        expectSameLine(chorus.delayLeft(), reference.delayLeft());
        expectSameLine(chorus.delayRight(), reference.delayRight());
    }
}

// The scenario's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, ChorusGolden, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The noise map is chaotic: a single differing bit anywhere would show within
// a few steps and never heal.
TEST(NoiseGolden, MatchesTheFrozenMapOverTenMillionSteps)
{
    INoise noise;
    frozen::Noise reference;
    for (int n = 0; n < 10'000'000; ++n) {
        const float expected = reference.step();
        const float actual = noise.step();
        // The state is compared as well, to catch a difference that the returned float does not
        // show.
        if (!sameBits(actual, expected) || noise.state() != reference.state) {
            // FAIL() leaves the test at the first differing step, so one divergence does not
            // produce millions of messages.
            FAIL() << "step " << n << ": expected " << reference.state << ", got " << noise.state();
            break;
        }
    }
}

} // namespace
