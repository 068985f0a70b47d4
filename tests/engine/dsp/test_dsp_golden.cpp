// Bit-for-bit tests of the fast paths. The chorus engine against its frozen
// scalar copy (FrozenChorus.h): scripts of parameter changes over a few
// seconds of input, every waveform, both modes, sync, spread, feedback and
// block sizes from 1 to 4096, in the per-sample and the block form; outputs
// and the engine's visible state must match exactly, not within a tolerance.
// Then the noise map and the stereo pairs of the block form (filters, delay
// lines, oscillators) against the units they stand for.

#include "FrozenChorus.h"
#include "IChorus.h"
#include "IDelay.h"
#include "IFilterRC.h"
#include "ILFOscillator.h"
#include "INoise.h"
#include "IStereo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

enum class Setting
{
    Time,
    Rate,
    Depth,
    Feedback,
    Spread,
    Dry,
    Mode,
    Waveform,
    Sync,
    Tempo,
    SampleRate
};

struct Change
{
    int frame;
    Setting setting;
    float value;
};

template <typename Engine> void apply(Engine& engine, const Change& c)
{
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
    for (int frame = every; frame < frames; frame += every, ++which) {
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
        case 7:
            // Every waveform in turn, including exactly 1.0 (filtered S&H).
            script.push_back(
                {frame, Setting::Waveform, waveform % 6 == 5 ? 1.0f : 0.2f * (waveform % 6) + 0.05f});
            ++waveform;
            break;
        case 8:
            sync = !sync;
            script.push_back({frame, Setting::Sync, sync ? 1.0f : 0.0f});
            break;
        case 9:
            script.push_back({frame, Setting::Tempo, 40.0f + 200.0f * v});
            break;
        default:
            script.push_back({frame, Setting::Rate, 1.0f - v * v});
            break;
        }
    }
    return script;
}

// The patch that costs the most: longest time, full depth, strong feedback,
// filtered sample and hold; then the spreads whose divisor is not 2.
std::vector<Change> heavy()
{
    return {{0, Setting::Time, 1.0f},     {0, Setting::Depth, 1.0f},      {0, Setting::Feedback, 0.9f},
            {0, Setting::Waveform, 1.0f}, {0, Setting::Rate, 0.4f},       {0, Setting::Dry, 0.5f},
            {22050, Setting::Mode, 1.0f}, {44100, Setting::Spread, 0.3f}, {66150, Setting::Spread, 0.0f}};
}

// Full depth with a fast triangle: the delay sweeps the whole line, from
// less than a chunk of frames to the line's length, in both time settings.
std::vector<Change> fullSweep(float time)
{
    return {{0, Setting::Time, time},         {0, Setting::Depth, 1.0f},    {0, Setting::Feedback, 0.9f},
            {0, Setting::Waveform, 0.61f},    {0, Setting::Rate, 1.0f},     {0, Setting::Dry, 0.3f},
            {30000, Setting::Waveform, 0.0f}, {60000, Setting::Rate, 0.7f}, {60000, Setting::Mode, 1.0f}};
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    list.push_back({"EverySettingMixedBlocks",
                    44100,
                    3 * 44100,
                    {1, 7, 32, 64, 333, 512, 4096},
                    everySetting(3 * 44100, 1500, 2024)});
    list.push_back({"Heavy", 44100, 2 * 44100, {512}, heavy()});
    list.push_back({"FullSweepLongTime", 44100, 2 * 44100, {512, 77}, fullSweep(1.0f)});
    list.push_back({"FullSweepShortTime", 44100, 2 * 44100, {64, 1000}, fullSweep(0.0f)});
    Scenario rates{"SampleRateChanges", 48000, 2 * 48000, {256, 31}, everySetting(2 * 48000, 2000, 7)};
    rates.script.push_back({48000, Setting::SampleRate, 44100.0f});
    rates.script.push_back({70000, Setting::SampleRate, 96000.0f});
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

enum class Form
{
    Frozen,
    PerSample,
    Block,
    BlockInPlace
};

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

template <typename Engine> Output render(Engine& engine, const Scenario& s, Form form)
{
    engine.setMinimumRate(0.005f);
    engine.setMaximumRate(20.0f);
    engine.setSampleRate(s.sampleRate);

    Output out;
    out.left.resize(s.frames);
    out.right.resize(s.frames);
    std::vector<float> inL(s.frames), inR(s.frames), noise(s.frames);
    INoise source;
    for (int n = 0; n < s.frames; ++n) {
        noise[n] = source.step();
        input(n, noise[n], &inL[n], &inR[n]);
    }

    size_t next = 0;
    int blockIndex = 0;
    for (int start = 0; start < s.frames;) {
        while (next < s.script.size() && s.script[next].frame <= start)
            apply(engine, s.script[next++]);
        const int frames = std::min(s.blocks[blockIndex++ % s.blocks.size()], s.frames - start);
        if constexpr (std::is_same_v<Engine, IChorus>) {
            if (form == Form::Block || form == Form::BlockInPlace) {
                const float* l = &inL[start];
                const float* r = &inR[start];
                if (form == Form::BlockInPlace) {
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
            engine.setNoise(noise[n]);
            engine.process(&inL[n], &inR[n], &out.left[n], &out.right[n]);
        }
        start += frames;
    }
    return out;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The first frame where the two runs differ, or -1.
int firstDifference(const Output& a, const Output& b)
{
    for (size_t n = 0; n < a.left.size(); ++n)
        if (!sameBits(a.left[n], b.left[n]) || !sameBits(a.right[n], b.right[n]))
            return int(n);
    return -1;
}

void expectSameLine(const IDelay& line, const frozen::Delay& reference)
{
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

    double level = 0.0;
    for (size_t n = 0; n < expected.left.size(); ++n)
        level = std::max({level, std::fabs(double(expected.left[n])), std::fabs(double(expected.right[n]))});
    EXPECT_GT(level, 0.05) << "the scenario should produce sound";

    for (Form form : {Form::PerSample, Form::Block, Form::BlockInPlace}) {
        SCOPED_TRACE(formName(form));
        IChorus chorus;
        const Output actual = render(chorus, s, form);
        const int at = firstDifference(expected, actual);
        EXPECT_EQ(at, -1) << "first difference at frame " << at << ": expected (" << expected.left[at] << ", "
                          << expected.right[at] << "), got (" << actual.left[at] << ", " << actual.right[at]
                          << ")";

        // The state the engine shows afterwards is the reference's too.
        EXPECT_TRUE(sameBits(chorus.delayTime().value(), reference.currentDelayTime()));
        EXPECT_TRUE(sameBits(chorus.depth().value(), reference.currentDepth()));
        EXPECT_EQ(chorus.lfoLeft().phase(), reference.lfoLeft().phase());
        EXPECT_EQ(chorus.lfoRight().phase(), reference.lfoRight().phase());
        EXPECT_TRUE(sameBits(chorus.lfoLeft().held(), reference.lfoLeft().held()));
        EXPECT_TRUE(sameBits(chorus.lfoRight().noiseInput(), reference.lfoRight().noiseInput()));
        expectSameLine(chorus.delayLeft(), reference.delayLeft());
        expectSameLine(chorus.delayRight(), reference.delayRight());
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ChorusGolden, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// The noise map is chaotic: a single differing bit anywhere would show within
// a few steps and never heal.
TEST(NoiseGolden, MatchesTheFrozenMapOverTenMillionSteps)
{
    INoise noise;
    frozen::Noise reference;
    for (int n = 0; n < 10'000'000; ++n) {
        const float expected = reference.step();
        const float actual = noise.step();
        if (!sameBits(actual, expected) || noise.state() != reference.state) {
            FAIL() << "step " << n << ": expected " << reference.state << ", got " << noise.state();
            break;
        }
    }
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The pair against two filters on the same inputs: outputs and double states
// equal bit for bit (the states rarely show in a float output).
TEST(FilterPairGolden, StepsLikeTwoFilters)
{
    const struct
    {
        int sampleRate;
        float left, right;
    } cases[] = {{44100, 500.0f, 500.0f}, {44100, 20.0f, 18000.0f}, {96000, 0.0f, 1000.0f}, {8, 3.0f, 1e9f}};
    Lcg random{31};
    for (const auto& c : cases) {
        IFilterRC left, right, pairedLeft, pairedRight;
        for (IFilterRC* f : {&left, &pairedLeft}) {
            f->setSampleRate(c.sampleRate);
            f->setCutoff(c.left);
        }
        for (IFilterRC* f : {&right, &pairedRight}) {
            f->setSampleRate(c.sampleRate);
            f->setCutoff(c.right);
        }
        for (int block = 0; block < 50; ++block) {
            IFilterRCPair pair(pairedLeft, pairedRight);
            for (int n = 0; n < 97; ++n) {
                const float scale = random.next() < 0.1f ? 1e6f : (random.next() < 0.1f ? 1e-30f : 1.0f);
                const float xl = scale * (random.next() - 0.5f);
                const float xr = scale * (random.next() - 0.5f);
                const IStereo::Floats y = pair.process(IStereo::floats(xl, xr));
                ASSERT_TRUE(sameBits(IStereo::left(y), left.process(xl)));
                ASSERT_TRUE(sameBits(IStereo::right(y), right.process(xr)));
            }
        }
        EXPECT_TRUE(sameBits(pairedLeft.state(), left.state()));
        EXPECT_TRUE(sameBits(pairedRight.state(), right.state()));
    }
}

// The pair against two lines, in runs of up to a chunk of frames: the lines
// write and read frame by frame; the pair locates the whole run first, then
// reads it ahead when it says that is safe, or writes and reads frame by
// frame. Delays cluster around the run length and the line length, where
// reading ahead stops being safe, and include values the read must fold.
TEST(DelayPairGolden, MatchesTwoLinesReadingAheadOrNot)
{
    constexpr int kRun = 32;
    const int lengths[] = {1, 2, 3, 5, 40, 100, 8820};
    Lcg random{77};
    int readAhead = 0, runs = 0;
    for (int length : lengths) {
        IDelay left, right, pairedLeft, pairedRight;
        for (IDelay* line : {&left, &right, &pairedLeft, &pairedRight})
            line->setSize(length);
        left.setModulationRange(length / 3);
        pairedLeft.setModulationRange(length / 3);
        right.setModulationRange(length / 2 + 1);
        pairedRight.setModulationRange(length / 2 + 1);

        for (int run = 0; run < 1000; ++run, ++runs) {
            const int n = 1 + int(random.next() * kRun);
            const float pick = random.next();
            const float around =
                pick < 0.3f ? float(n) : (pick < 0.6f ? float(length) : random.next() * length);
            float timeL[kRun], timeR[kRun], modL[kRun], modR[kRun], xL[kRun], xR[kRun];
            // Half the runs sweep toward shorter delays, as a fast modulation does.
            const float sweep = random.next() < 0.5f ? 12.0f / float(n) : 0.0f;
            for (int j = 0; j < n; ++j) {
                timeL[j] = around + 6.0f - sweep * float(j) + 6.0f * (random.next() - 0.5f);
                timeR[j] = around + 6.0f - sweep * float(j) + 6.0f * (random.next() - 0.5f);
                modL[j] = 0.02f * (random.next() - 0.5f);
                modR[j] = 0.02f * (random.next() - 0.5f);
                if (random.next() < 0.002f)
                    timeL[j] = random.next() < 0.5f ? std::numeric_limits<float>::quiet_NaN() : 1e9f;
                xL[j] = random.next() - 0.5f;
                xR[j] = random.next() - 0.5f;
            }

            float expectedL[kRun], expectedR[kRun];
            for (int j = 0; j < n; ++j) {
                left.setTime(timeL[j]);
                left.setModulation(modL[j]);
                right.setTime(timeR[j]);
                right.setModulation(modR[j]);
                expectedL[j] = left.process(&xL[j]);
                expectedR[j] = right.process(&xR[j]);
            }

            IStereo::Floats actual[kRun];
            {
                IDelayPair pair(pairedLeft, pairedRight);
                IDelayPair::Tap taps[kRun];
                for (int j = 0; j < n; ++j)
                    taps[j] =
                        pair.locate(IStereo::floats(timeL[j], timeR[j]), IStereo::floats(modL[j], modR[j]));
                if (pair.readsOnlyOlderSamples(n)) {
                    ++readAhead;
                    for (int j = 0; j < n; ++j)
                        actual[j] = pair.read(taps[j]);
                    for (int j = 0; j < n; ++j)
                        pair.write(IStereo::floats(xL[j], xR[j]));
                } else {
                    for (int j = 0; j < n; ++j) {
                        pair.write(IStereo::floats(xL[j], xR[j]));
                        actual[j] = pair.read(taps[j]);
                    }
                }
                pair.finish(IStereo::floats(timeL[n - 1], timeR[n - 1]),
                            IStereo::floats(modL[n - 1], modR[n - 1]));
            }
            for (int j = 0; j < n; ++j) {
                ASSERT_TRUE(sameBits(IStereo::left(actual[j]), expectedL[j]))
                    << "length " << length << ", run " << run << ", frame " << j << " of " << n;
                ASSERT_TRUE(sameBits(IStereo::right(actual[j]), expectedR[j]))
                    << "length " << length << ", run " << run << ", frame " << j << " of " << n;
            }
            ASSERT_EQ(pairedLeft.writeIndex(), left.writeIndex());
            ASSERT_EQ(pairedRight.writeIndex(), right.writeIndex());
            ASSERT_TRUE(sameBits(pairedLeft.time(), left.time()));
            ASSERT_TRUE(sameBits(pairedRight.modulation(), right.modulation()));
            ASSERT_EQ(std::memcmp(pairedLeft.data(), left.data(), sizeof(float) * length), 0);
            ASSERT_EQ(std::memcmp(pairedRight.data(), right.data(), sizeof(float) * length), 0);
        }
    }
    // Both orders were exercised.
    EXPECT_GT(readAhead, 200);
    EXPECT_GT(runs - readAhead, 200);
}

// The block form of the oscillator against step(), for every waveform, a
// waveform outside 0..5, a start delay, and rates from slow to more than one
// cycle per sample, with rate changes between blocks.
TEST(LfoBlockGolden, StepsLikeStep)
{
    const int waveforms[] = {0, 1, 2, 3, 4, 5, 7, -1};
    Lcg random{5};
    for (int waveform : waveforms) {
        for (float startDelay : {0.0f, 0.01f}) {
            ILFOscillator stepped, blocked;
            for (ILFOscillator* lfo : {&stepped, &blocked}) {
                lfo->setMinimumRate(0.005f);
                lfo->setMaximumRate(100000.0f);
                lfo->setSampleRate(44100);
                lfo->setWaveform(waveform);
                lfo->setDelay(startDelay);
                lfo->trigger();
            }
            float noise = 0.0f;
            for (int block = 0; block < 60; ++block) {
                const float knob = block % 10 == 9 ? 1.0f : 0.1f * random.next();
                stepped.setFrequencyNormalized(knob);
                blocked.setFrequencyNormalized(knob);
                const int frames = 1 + int(random.next() * 200.0f);
                ILFOscillator::Block lfo(blocked);
                for (int n = 0; n < frames; ++n) {
                    noise = random.next() * 2.0f - 1.0f;
                    stepped.setNoiseInput(noise);
                    const float expected = stepped.step();
                    ASSERT_TRUE(sameBits(lfo.next(noise), expected))
                        << "waveform " << waveform << ", block " << block << ", frame " << n;
                }
            }
            blocked.setNoiseInput(noise); // the owner's part
            EXPECT_EQ(blocked.phase(), stepped.phase());
            EXPECT_TRUE(sameBits(blocked.held(), stepped.held()));
        }
    }
}

} // namespace
