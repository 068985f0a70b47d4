// The chorus engine: its set-up, its behaviour on simple signals and a
// sample-by-sample comparison with a separate implementation of its formulas.

#include "IChorus.h"
#include "ILFOTables.h"
#include "INoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An engine set up as the product kernel does: its rate limits, the rate,
// then the parameter values of a patch.
struct Patch
{
    float time = 0.2f, rate = 0.4f, depth = 0.1f, feedback = 0.1f, spread = 1.0f, dry = 0.5f;
    int mode = 0;
    float waveform = 0.0f;
};

void applyPatch(IChorus& chorus, const Patch& p)
{
    chorus.setTime(p.time);
    chorus.setRate(p.rate);
    chorus.setDepth(p.depth);
    chorus.setFeedback(p.feedback);
    chorus.setSpread(p.spread);
    chorus.setDry(p.dry);
    chorus.setMode(p.mode);
    chorus.setWaveform(p.waveform);
}

void prepare(IChorus& chorus, const Patch& patch = Patch(), int sampleRate = 44100)
{
    // setSampleRate() returns the delay to 4.96 ms and the feedback to 0.5, so the patch has to be
    // applied after it.
    chorus.setMinimumRate(0.005f);
    chorus.setMaximumRate(20.0f);
    chorus.setSampleRate(sampleRate);
    applyPatch(chorus, patch);
}

void run(IChorus& chorus, int samples, float inL = 0.0f, float inR = 0.0f)
{
    float outL, outR;
    for (int n = 0; n < samples; ++n)
        chorus.process(&inL, &inR, &outL, &outR);
}

struct Stereo
{
    std::vector<float> left, right;
};

// Processes the given input (the right channel may be empty for silence).
Stereo render(IChorus& chorus, const std::vector<float>& inLeft, const std::vector<float>& inRight)
{
    Stereo out;
    for (size_t n = 0; n < inLeft.size(); ++n) {
        const float l = inLeft[n];
        const float r = inRight.empty() ? 0.0f : inRight[n];
        float outL, outR;
        chorus.process(&l, &r, &outL, &outR);
        out.left.push_back(outL);
        out.right.push_back(outR);
    }
    return out;
}

double rms(const std::vector<float>& x, size_t from)
{
    // from skips the part where ramps and filters settle and must be below x.size(), as it
    // shortens the divisor.
    double sum = 0.0;
    for (size_t n = from; n < x.size(); ++n)
        sum += double(x[n]) * x[n];
    return std::sqrt(sum / double(x.size() - from));
}

std::vector<float> tone(double hz, int samples)
{
    std::vector<float> x(samples);
    for (int n = 0; n < samples; ++n)
        x[n] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * n / 44100.0));
    return x;
}

} // namespace

TEST(Chorus, SampleRateSetsTheLinesAndTheTime02Delay)
{
    IChorus chorus;
    chorus.setSampleRate(44100);
    EXPECT_EQ(chorus.delayLeft().size(), 8820);
    EXPECT_EQ(chorus.delayRight().size(), 8820);
    // 4.96 ms is 218.736 samples; the range is that value truncated.
    EXPECT_EQ(chorus.delayLeft().modulationRange(), 218);
    EXPECT_FLOAT_EQ(chorus.delayTime().target(), 218.736f);
    // Phases count table points, 441000 to a cycle, so the right oscillator starts a quarter cycle
    // ahead.
    EXPECT_EQ(chorus.lfoRight().phase(), 0.25 * 441000);
    EXPECT_EQ(chorus.lfoLeft().phase(), 0.0);

    // A second call returns a longer delay to 4.96 ms over 441 samples
    // (two smoother steps per sample) and the feedback to 0.5.
    chorus.setTime(1.0f);
    chorus.setFeedback(0.9f);
    run(chorus, 1000);
    EXPECT_FLOAT_EQ(chorus.delayTime().value(), 4410.0f);
    chorus.setSampleRate(44100);
    EXPECT_EQ(chorus.feedback(), 0.5f);
    // 440 samples take 880 of the 882 steps, leaving two of 4.752: 218.736 + 9.504 = 228.24, still
    // above 220.
    run(chorus, 440);
    EXPECT_GT(chorus.delayTime().value(), 220.0f);
    run(chorus, 1);
    // The float ramp of 882 steps of -4.75 ends within a few hundredths.
    const float end = chorus.delayTime().value();
    EXPECT_NEAR(end, 218.736f, 0.05f);
    // Once its steps are used up the ramp stands still, even if rounding left it a little off the
    // target.
    run(chorus, 100);
    EXPECT_EQ(chorus.delayTime().value(), end);

    chorus.setSampleRate(48000);
    EXPECT_EQ(chorus.delayLeft().size(), 9600);
}

TEST(Chorus, TimeAndDepthLaws)
{
    IChorus chorus;
    prepare(chorus);
    // samples = 44.1 * (99 t² + 1); for t = 0.5 that is 44.1 * 25.75 = 1135.575, with a range of
    // 1135.
    const struct
    {
        float time;
        float samples;
    } times[] = {{0.0f, 44.1f}, {0.2f, 218.736f}, {0.5f, 1135.575f}, {1.0f, 4410.0f}};
    for (const auto& t : times) {
        chorus.setTime(t.time);
        EXPECT_FLOAT_EQ(chorus.delayTime().target(), t.samples) << t.time;
        EXPECT_EQ(chorus.delayLeft().modulationRange(), static_cast<int>(t.samples));
        EXPECT_EQ(chorus.delayRight().modulationRange(), static_cast<int>(t.samples));
    }
    // depth = 0.01 + 0.99 x², so 0.5 gives 0.01 + 0.2475 = 0.2575.
    const struct
    {
        float knob;
        float depth;
    } depths[] = {{0.0f, 0.01f}, {0.5f, 0.2575f}, {1.0f, 1.0f}};
    for (const auto& d : depths) {
        chorus.setDepth(d.knob);
        EXPECT_FLOAT_EQ(chorus.depth().target(), d.depth) << d.knob;
    }
}

TEST(Chorus, FullDepthSweepsTheWholeLine)
{
    IChorus chorus;
    Patch patch;
    patch.time = 1.0f;
    patch.depth = 1.0f;
    patch.rate = 1.0f; // 20 Hz
    prepare(chorus, patch);
    // Lets the ramps for time and depth finish, so the sweep below has its full width from the
    // start.
    run(chorus, 2000);
    float lowest = 1e9f, highest = -1e9f;
    for (int n = 0; n < 2205; ++n) { // one cycle
        run(chorus, 1);
        for (const IDelay* d : {&chorus.delayLeft(), &chorus.delayRight()}) {
            // With time and range both 4410 and modulation from -1 to 1 the offset runs from 0 to
            // 8820, the full length of the line.
            const float offset = d->time() + d->modulationRange() * d->modulation();
            lowest = std::min(lowest, offset);
            highest = std::max(highest, offset);
        }
    }
    EXPECT_NEAR(lowest, 0.0f, 1.0f);
    EXPECT_NEAR(highest, 8820.0f, 1.0f);
}

TEST(Chorus, ImpulseEchoesAtTheBaseDelay)
{
    // A time of 1 sample reads the sample just written, so a base delay of
    // s samples echoes s - 1 samples later (spread over the four
    // interpolation points and the wet filters).
    for (float time : {0.2f, 0.5f, 1.0f}) {
        IChorus chorus;
        Patch patch;
        patch.time = time;
        patch.depth = 0.0f; // 0.01
        patch.rate = 0.0f;  // 0.005 Hz: the left LFO stays near 0
        // Without feedback and dry signal the output is the echo alone, so the samples ahead of it
        // can be tested for exact zero.
        patch.feedback = 0.0f;
        patch.dry = 0.0f;
        prepare(chorus, patch);
        run(chorus, 2000);

        const float s = chorus.delayTime().value();
        const int length = static_cast<int>(s) + 50;
        std::vector<float> impulse(length, 0.0f);
        impulse[0] = 1.0f;
        const Stereo out = render(chorus, impulse, impulse);

        const int first = static_cast<int>(s) - 3; // the newest interpolation point
        // The right echo arrives earlier than the left one, but at the patch's spread of 1 nothing
        // crosses over, so the left output stays zero. For s = 218.736 first is 215 and samples 0
        // to 214 are checked.
        for (int n = 0; n < first; ++n)
            ASSERT_EQ(out.left[n], 0.0f) << "time " << time << " n " << n;
        const auto peak = std::max_element(out.left.begin(), out.left.end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        const long peakIndex = peak - out.left.begin();
        EXPECT_GE(peakIndex, first) << time;
        EXPECT_LE(peakIndex, static_cast<long>(s) + 2) << time;
        EXPECT_GT(std::fabs(*peak), 0.1f);

        // The right LFO starts a quarter cycle ahead at its peak and its
        // modulation is inverted: its echo comes range * 0.01 samples sooner.
        const auto peakRight = std::max_element(out.right.begin(), out.right.end(),
                                                [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        // The shift is 2.18, 11.35 and 44.1 samples for the three times. Peaks fall on whole
        // samples, which the tolerance of 1.5 allows for.
        const double shift = chorus.delayRight().modulationRange() * 0.01;
        EXPECT_NEAR(double(peakIndex - (peakRight - out.right.begin())), shift, 1.5) << time;
    }
}

TEST(Chorus, SpreadZeroGivesEqualChannels)
{
    IChorus chorus;
    Patch patch;
    // At spread 0 the two outputs are the same sum, l + r and r + l, with equal factors; float
    // addition commutes, so they must match exactly and not just closely.
    patch.spread = 0.0f;
    patch.depth = 0.7f;
    patch.feedback = 0.6f;
    for (int mode : {0, 1}) {
        patch.mode = mode;
        prepare(chorus, patch);
        INoise noise;
        for (int n = 0; n < 20000; ++n) {
            const float l = noise.step();
            const float r = 0.3f * std::sin(0.01f * n);
            float outL, outR;
            chorus.process(&l, &r, &outL, &outR);
            ASSERT_EQ(outL, outR) << "mode " << mode << " n " << n;
        }
    }
}

TEST(Chorus, ProcessesInPlace)
{
    IChorus separate, inPlace;
    Patch patch;
    patch.mode = 1;
    patch.spread = 0.4f;
    prepare(separate, patch);
    prepare(inPlace, patch);
    INoise noise;
    for (int n = 0; n < 5000; ++n) {
        const float inL = noise.step(), inR = noise.step();
        float outL, outR;
        separate.process(&inL, &inR, &outL, &outR);
        // l and r are input and output at once, so an engine that wrote an output before it had
        // read both inputs would differ from the other one.
        float l = inL, r = inR;
        inPlace.process(&l, &r, &l, &r);
        ASSERT_EQ(l, outL);
        ASSERT_EQ(r, outR);
    }
}

TEST(Chorus, DimFeedsEachSidesLowPassedWetSignalAcross)
{
    const auto rightToLeft = [](int mode, double hz) {
        IChorus chorus;
        Patch patch;
        patch.mode = mode;
        patch.dry = 0.5f;
        prepare(chorus, patch);
        // Only the left input sounds, so at spread 1 the right output can get signal only through
        // the cross path.
        const Stereo out = render(chorus, tone(hz, 22050), {});
        if (mode == 0) {
            for (float r : out.right)
                EXPECT_EQ(r, 0.0f);
        }
        // The first 100 ms are left out to let ramps and filters settle.
        return rms(out.right, 4410) / rms(out.left, 4410);
    };
    EXPECT_EQ(rightToLeft(0, 300.0), 0.0);
    const double low = rightToLeft(1, 300.0);
    const double high = rightToLeft(1, 5000.0);
    EXPECT_GT(low, 0.5);
    EXPECT_LT(high, low / 4); // the cross path is low-passed at 550 Hz
}

TEST(Chorus, WaveformSteps)
{
    IChorus chorus;
    // 5 * knob is truncated: 0.19 gives 0.95 and so 0, 0.2 gives 1. The NaN case has to stay last:
    // it expects the 5 that the case before it set, which shows that NaN changes nothing.
    const struct
    {
        float knob;
        int waveform;
    } cases[] = {{0.0f, 0}, {0.19f, 0}, {0.2f, 1}, {0.4f, 2}, {0.6f, 3}, {0.8f, 4}, {1.0f, 5}, {kNaN, 5}};
    for (const auto& c : cases) {
        chorus.setWaveform(c.knob);
        EXPECT_EQ(chorus.lfoLeft().waveform(), c.waveform) << c.knob;
        EXPECT_EQ(chorus.lfoRight().waveform(), c.waveform) << c.knob;
    }
}

TEST(Chorus, SyncRestartsBothOscillatorsInPhase)
{
    IChorus chorus;
    Patch patch;
    patch.rate = 0.7f;
    prepare(chorus, patch);
    chorus.setTempo(97.0f);
    run(chorus, 1000);
    EXPECT_NE(chorus.lfoLeft().phase(), chorus.lfoRight().phase());

    chorus.setSync(true);
    EXPECT_EQ(chorus.lfoLeft().phase(), 0.0);
    EXPECT_EQ(chorus.lfoRight().phase(), 0.0);
    // Sync is first set again and then switched off: neither brings the quarter cycle back, only
    // the later setSampleRate() does.
    for (bool on : {true, false}) {
        chorus.setSync(on);
        for (int n = 0; n < 3000; ++n) {
            run(chorus, 1, 0.1f, -0.1f);
            ASSERT_EQ(chorus.lfoLeft().phase(), chorus.lfoRight().phase());
            // Equal phases give equal waves, and the right side negates its modulation, so the two
            // are exact opposites.
            ASSERT_EQ(chorus.delayRight().modulation(), -chorus.delayLeft().modulation());
        }
    }
    chorus.setSampleRate(44100);
    EXPECT_NE(chorus.lfoLeft().phase(), chorus.lfoRight().phase());
}

TEST(Chorus, NonFiniteTimeOrDepthIsIgnored)
{
    IChorus chorus;
    prepare(chorus);
    chorus.setTime(0.5f);
    chorus.setDepth(0.5f);
    const float time = chorus.delayTime().target();
    const float depth = chorus.depth().target();
    // 1e30 is finite, but its square exceeds the float range, so the check has to look at the
    // computed value and not at the argument.
    for (float bad : {kNaN, kInf, -kInf, 1e30f}) {
        chorus.setTime(bad);
        chorus.setDepth(bad);
        EXPECT_EQ(chorus.delayTime().target(), time) << bad;
        EXPECT_EQ(chorus.depth().target(), depth) << bad;
        EXPECT_EQ(chorus.delayLeft().modulationRange(), static_cast<int>(time));
    }
}

TEST(Chorus, HostileSettingsNeverLeaveTheBuffers)
{
    // Runs under AddressSanitizer too. Finite input must give finite output.
    const struct
    {
        // The rates include 0, a negative one and 8 Hz, where 200 ms is 1.6 and the line is left
        // with a single sample. By the sync formula the tempos give rates that are infinite, NaN,
        // huge, zero or negative.
        int sampleRate;
        float tempo;
        float rate;
        float waveform;
    } cases[] = {{44100, kInf, 1.0f, 0.0f},    {44100, kNaN, 0.5f, 1.0f},   {44100, 1e30f, 1.0f, 0.8f},
                 {44100, 0.0f, 0.5f, 0.4f},    {44100, -60.0f, 0.5f, 0.0f}, {0, 120.0f, 0.5f, 0.0f},
                 {-48000, 120.0f, 0.5f, 1.0f}, {8, 120.0f, 1.0f, 0.2f},     {44100, 120.0f, kNaN, 0.0f}};
    for (const auto& c : cases) {
        IChorus chorus;
        Patch patch;
        patch.time = 1.0f;
        patch.depth = 1.0f;
        patch.feedback = 0.9f;
        patch.rate = c.rate;
        patch.waveform = c.waveform;
        prepare(chorus, patch, c.sampleRate);
        chorus.setTempo(c.tempo);
        chorus.setSync(true);
        INoise noise;
        for (int n = 0; n < 5000; ++n) {
            const float x = noise.step();
            chorus.setNoise(x);
            float outL, outR;
            chorus.process(&x, &x, &outL, &outR);
            ASSERT_TRUE(std::isfinite(outL) && std::isfinite(outR))
                << "rate " << c.sampleRate << " tempo " << c.tempo;
        }
    }
}

// A loop that grows (here a feedback gain far above the knob's 1, on a signal
// near the ceiling) stops at the ceiling: the lines never hold a sample
// beyond it and the output stays finite, in the per-sample and the block form
// alike, which still agree bit for bit.
TEST(Chorus, AGrowingLoopStopsAtTheCeiling)
{
    for (const int mode : {0, 1}) {
        Patch patch;
        patch.mode = mode;
        // Time 0 is a delay of 44.1 samples, so the loop goes round often: 20 blocks of 4096
        // samples are about 1850 times that delay.
        patch.time = 0.0f;
        patch.depth = 1.0f;
        patch.rate = 1.0f;
        patch.feedback = 8.0f;
        IChorus single, block;
        prepare(single, patch);
        prepare(block, patch);
        INoise noise;
        std::vector<float> inL(4096), inR(4096), outL(4096), outR(4096);
        for (int b = 0; b < 20; ++b) {
            for (size_t n = 0; n < inL.size(); ++n) {
                // Drives both inputs past the ceiling, up to twice its value, the right one with a
                // sign change on every sample.
                inL[n] = 2.0f * IChorus::kSampleCeiling * noise.step();
                inR[n] = (n % 2 ? -2.0f : 2.0f) * IChorus::kSampleCeiling;
            }
            // The block engine runs first and the sample engine then repeats the same input; both
            // carry their state over all 20 blocks.
            block.processBlock(inL.data(), inR.data(), outL.data(), outR.data(), int(inL.size()));
            for (size_t n = 0; n < inL.size(); ++n) {
                float l, r;
                single.process(&inL[n], &inR[n], &l, &r);
                ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "mode " << mode << ", block " << b;
                ASSERT_EQ(l, outL[n]);
                ASSERT_EQ(r, outR[n]);
            }
        }
        for (const IDelay* line : {&block.delayLeft(), &block.delayRight()})
            for (int i = 0; i < line->size(); ++i)
                ASSERT_LE(std::fabs(line->data()[i]), IChorus::kSampleCeiling);
    }
}

// ---------------------------------------------------------------------------
// A separate, deliberately plain implementation of the same formulas: free
// functions over plain structs, the filters in their (1 - c) s + c x form,
// the interpolation in its textbook matrix form and the sine computed rather
// than looked up.

namespace reference {

constexpr int kPoints = 441000;

struct Ramp
{
    float target = 0, now = 0, inc = 0;
    int left = 0, length = 1;
};

void aim(Ramp& r, float v)
{
    r.target = v;
    if (r.length == 0) {
        r.now = v;
    } else {
        r.inc = (v - r.now) / float(r.length);
    }
    r.left = r.length;
}

float advance(Ramp& r)
{
    if (r.left <= 0)
        return r.now;
    const bool rising = r.inc > 0, falling = r.inc < 0;
    if ((rising && r.target > r.now) || (falling && r.now > r.target))
        r.now += r.inc;
    r.left--;
    if ((rising && r.now >= r.target) || (falling && r.now <= r.target))
        r.now = r.target;
    return r.now;
}

double coefficient(double hz, int rate)
{
    return 1.0 - std::exp(-2.0 * M_PI * hz / rate);
}

float onePole(double& s, double c, float x)
{
    // The same filter as OnePole in FrozenChorus.h, but grouped so that it rounds differently,
    // which is one reason for a tolerance in the comparison.
    s = (1.0 - c) * s + c * x;
    return float(s);
}

struct Lfo
{
    // phase counts points from 0 to below kPoints. hold is the filter state of wave 5; held is the
    // noise value taken at the last cycle end, noise the one waiting to be taken.
    double phase = 0, hold = 0;
    float knob = 0, hz = 1, held = 0, noise = 0, low = 0.35f, high = 10.0f, tempo = 120;
    int wave = 0;
    bool locked = false;
};

float division(float knob)
{
    static const float values[] = {1.f / 128, 1.f / 64, 1.f / 48, 3.f / 128, 1.f / 32, 1.f / 24, 3.f / 64,
                                   1.f / 16,  1.f / 12, 3.f / 32, 1.f / 8,   1.f / 6,  3.f / 16, 1.f / 4,
                                   1.f / 3,   3.f / 8,  1.f / 2,  2.f / 3,   3.f / 4,  1.f,      2.f};
    // A high knob means a short note and a fast rate: 1 gives index 0, value 1/128, and 0 gives
    // index 20, value 2. The clamp keeps knobs outside 0..1 within the table.
    const int i = std::clamp(int((1.0f - knob) * 20.0f), 0, 20);
    return values[i];
}

void retune(Lfo& o)
{
    // The knob acts squared: 0.5 between 0.005 and 20 Hz gives 0.005 + 19.995 * 0.25 = 5.00375 Hz.
    const float free = o.low + (o.high - o.low) * (o.knob * o.knob);
    if (o.locked) {
        const float beatsPerSecond = o.tempo / 60.0f;
        // At 120 bpm and knob 0.5 a beat lasts 0.5 s, four beats 2 s and 1/8 of them 0.25 s, so
        // the rate is 4 Hz.
        o.hz = 1.0f / ((1.0f / beatsPerSecond) * 4.0f * division(o.knob));
    } else {
        o.hz = std::min(std::max(free, o.low), o.high);
    }
}

float tick(Lfo& o, int rate)
{
    // A negative rate would drive the phase below 0 and the table index with it.
    const float f = o.hz < 0 ? 0.01f : o.hz;
    // At 44100 Hz one hertz is 10 points per sample, so the 20 Hz limit moves 200.
    o.phase += double(f) * (double(kPoints) / rate);
    if (o.phase >= kPoints) {
        o.phase -= kPoints;
        // Waves 4 and 5 take a new noise value only here, at the end of a cycle, and keep it
        // through the next.
        if (o.wave >= 4)
            o.held = o.noise;
    }
    const int i = int(o.phase);
    switch (o.wave) {
    case 0:
        return float(std::sin(2.0 * M_PI * i / kPoints));
    case 1:
    case 2:
    case 3:
        // These waves are read from ILFOTables, so a change to the tables reaches this reference
        // as well; the sine above is computed on its own.
        return ILFOTables::table(o.wave)[i];
    case 4:
        return o.held;
    case 5:
        // Wave 5 is the held value smoothed by a low-pass whose cutoff is the oscillator's own
        // rate.
        return onePole(o.hold, coefficient(f, rate), o.held);
    }
    return 0.0f;
}

struct Line
{
    std::vector<float> samples;
    int next = 0;
};

float delayed(Line& line, float x, float time, int range, float modulation)
{
    const int n = int(line.samples.size());
    line.samples[line.next] = x;
    line.next = (line.next + 1) % n;
    float pos = float(line.next) - time - float(range) * modulation;
    // One fold each way is enough: the offset is at most about 2 * 4410 = 8820, one line length.
    if (pos < -0.5f)
        pos += n;
    if (pos + 0.5f > n)
        pos -= n;
    const int i = int(pos);
    const float t = pos - float(i);
    // The remainder of a negative number is negative, so n is added before the second one: i = 0,
    // k = -1 gives 8819 for n = 8820.
    const auto at = [&](int k) { return line.samples[((i + k) % n + n) % n]; };
    const float p0 = at(-1), p1 = at(0), p2 = at(1), p3 = at(2);
    return 0.5f * (2.0f * p1 + (-p0 + p2) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t * t +
                   (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * t * t * t);
}

struct Side
{
    Line line;
    double highPass = 0, lowPass1 = 0, lowPass2 = 0, dryLowPass = 0, crossLowPass = 0;
    float fed = 0;
    Lfo lfo;
};

struct Engine
{
    int rate = 44100;
    Side side[2];
    Ramp time, depth;
    float feedback = 0.5f, spread = 1.0f, dry = 1.0f;
    int mode = 0;

    // The state after construction, rate limits 0.005..20 Hz and a first
    // rate of 44100 Hz.
    Engine()
    {
        // Both ramps are aimed while their length is still 1 and get 882 steps only afterwards,
        // because a first setSampleRate() aims the delay before its smoother learns the rate.
        aim(depth, 0.1f);
        aim(time, float(44100 * 4.96 / 1000));
        time.length = depth.length = 882;
        for (Side& s : side) {
            s.line.samples.assign(8820, 0.0f);
            s.lfo.low = 0.005f;
            s.lfo.high = 20.0f;
            retune(s.lfo);
        }
        // A quarter of the 441000 points; setSync() later clears this lead.
        side[1].lfo.phase = 110250.0;
    }

    void setTime(float t)
    {
        const float samples = float(rate) * (99.0f * (t * t) + 1.0f) / 1000.0f;
        aim(time, samples);
    }
    // Taken from the target, so the range jumps at once while the time still glides.
    int range() const { return int(time.target); }
    void setDepth(float x) { aim(depth, float(0.01 + 0.99 * (double(x) * x))); }
    void setRate(float x)
    {
        for (Side& s : side) {
            s.lfo.knob = x;
            retune(s.lfo);
        }
    }
    void setSync(bool on)
    {
        for (Side& s : side) {
            s.lfo.locked = on;
            // The phase restarts on every call, whether or not the setting changes.
            s.lfo.phase = 0.0;
            retune(s.lfo);
        }
    }
    void setTempo(float bpm)
    {
        for (Side& s : side) {
            s.lfo.tempo = bpm;
            // The free rate ignores the tempo; setSync() calls retune() and so picks up a tempo
            // set earlier.
            if (s.lfo.locked)
                retune(s.lfo);
        }
    }
    void setWaveform(float x)
    {
        for (Side& s : side)
            s.lfo.wave = int(5.0f * x);
    }

    void process(float inL, float inR, float& outL, float& outR)
    {
        const float d = advance(depth);
        float wet[2], lowDry[2], cross[2];
        const float in[2] = {inL, inR};
        for (int c = 0; c < 2; ++c) {
            Side& s = side[c];
            const float delayTime = advance(time);
            const float wave = tick(s.lfo, rate);
            const float modulation = c == 0 ? wave * d : -(d * wave);
            const float y = delayed(s.line, s.fed * feedback + in[c], delayTime, range(), modulation);
            const float h = y - onePole(s.highPass, coefficient(160.0f, rate), y);
            wet[c] = onePole(s.lowPass2, coefficient(6600.0f, rate),
                             onePole(s.lowPass1, coefficient(6600.0f, rate), h));
            s.fed = wet[c];
            lowDry[c] = onePole(s.dryLowPass, coefficient(226.0f, rate), in[c]);
            cross[c] = onePole(s.crossLowPass, coefficient(550.0f, rate), wet[c]);
        }
        float a[2];
        // Needs a second loop: side 0 mixes in the cross signal of side 1 for the same sample.
        for (int c = 0; c < 2; ++c) {
            a[c] = 0.5f * dry * in[c] + wet[c];
            if (mode == 1)
                a[c] = 0.5f * dry * in[c] + 0.25f * lowDry[c] + 0.5f * wet[c] + 2.0f * cross[1 - c];
        }
        const float z = 1.0f - spread;
        const float l = float(0.7 * a[0]), r = float(0.7 * a[1]);
        outL = (z * r + l) * (2.0f * spread + 1.0f) / (2.0f - z);
        outR = (z * l + r) * (2.0f * spread + 1.0f) / (2.0f - z);
    }
};

} // namespace reference

TEST(Chorus, MatchesASeparateImplementationOfItsFormulas)
{
    IChorus chorus;
    // These calls bring the engine to the state that the constructor of reference::Engine starts
    // from.
    chorus.setMinimumRate(0.005f);
    chorus.setMaximumRate(20.0f);
    chorus.setSampleRate(44100);
    reference::Engine ref;

    // Every 50 ms one setting changes, the same way in both; three seconds
    // visit every waveform, both modes, sync and tempo changes.
    unsigned seed = 2024;
    const auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The unsigned product above wraps without harm. The upper 24 bits of a 32-bit seed fit a
        // float exactly, so the result is at least 0 and below 1.
        return float(seed >> 8) / float(1u << 24);
    };
    INoise noise;
    double worst = 0.0, level = 0.0;
    int waveform = 0;
    for (int n = 0; n < 3 * 44100; ++n) {
        // 2205 samples are 50 ms; 132300 samples make 60 changes, so the eleven cases come round
        // five times and a little more.
        if (n % 2205 == 0) {
            const int which = (n / 2205) % 11;
            const float v = random();
            switch (which) {
            case 0:
                chorus.setTime(v);
                ref.setTime(v);
                break;
            case 1:
                chorus.setRate(v);
                ref.setRate(v);
                break;
            case 2:
                chorus.setDepth(v);
                ref.setDepth(v);
                break;
            case 3:
                chorus.setFeedback(0.95f * v);
                ref.feedback = 0.95f * v;
                break;
            case 4:
                chorus.setSpread(v);
                ref.spread = v;
                break;
            case 5:
                chorus.setDry(v);
                ref.dry = v;
                break;
            case 6:
                chorus.setMode(v < 0.5f ? 0 : 1);
                ref.mode = v < 0.5f ? 0 : 1;
                break;
            case 7: {
                // The extra 0.05 keeps 5 * x a quarter above a whole number, so rounding cannot
                // decide the case: 0.25 gives 1.25 and waveform 1.
                const float x = 0.2f * float(waveform++ % 6) + 0.05f;
                chorus.setWaveform(x);
                ref.setWaveform(x);
                break;
            }
            case 8:
                chorus.setSync(v < 0.5f);
                ref.setSync(v < 0.5f);
                break;
            case 9:
                chorus.setTempo(60.0f + 120.0f * v);
                ref.setTempo(60.0f + 120.0f * v);
                break;
            default:
                chorus.setRate(1.0f - v * v);
                ref.setRate(1.0f - v * v);
                break;
            }
        }
        // Both sides and both implementations must see the same noise before the sample is
        // processed, because a cycle that ends in this sample takes it over.
        const float hold = noise.step();
        chorus.setNoise(hold);
        for (reference::Side& s : ref.side)
            s.lfo.noise = hold;

        const float inL = 0.5f * std::sin(0.013f * n) + 0.25f * hold;
        const float inR = 0.5f * std::cos(0.021f * n) - 0.25f * hold;
        float outL, outR, refL, refR;
        chorus.process(&inL, &inR, &outL, &outR);
        ref.process(inL, inR, refL, refR);
        worst = std::max({worst, std::fabs(double(outL) - refL), std::fabs(double(outR) - refR)});
        level = std::max({level, std::fabs(double(refL)), std::fabs(double(refR))});
    }
    // Rules out a match between two silent outputs.
    EXPECT_GT(level, 0.1);
    // The implementations group their sums differently, so they agree only up to rounding.
    EXPECT_LT(worst, 2e-6) << "largest difference " << worst << " at a peak level of " << level;
    std::ostringstream text;
    text << worst;
    RecordProperty("largestDifference", text.str());
}
