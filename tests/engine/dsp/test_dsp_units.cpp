// The small DSP units: generator conversions, delay line, one-pole filters,
// noise and the parameter smoother.

#include "IAudioGenerator.h"
#include "IDelay.h"
#include "IFilterRC.h"
#include "INoise.h"
#include "IProperty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Catmull-Rom between p0 and p1 at fraction t, in the textbook matrix form.
double catmullRom(double pm1, double p0, double p1, double p2, double t)
{
    return 0.5 * ((2.0 * p0) + (-pm1 + p1) * t + (2.0 * pm1 - 5.0 * p0 + 4.0 * p1 - p2) * t * t +
                  (-pm1 + 3.0 * p0 - 3.0 * p1 + p2) * t * t * t);
}

// A line of `length` samples holding 1, 2, 3, ... squared at indices 0, 1, 2, ...
// (written in order, so the write index is back at 0).
IDelay filledDelay(int length)
{
    IDelay delay;
    delay.setSize(length);
    for (int i = 0; i < length; ++i) {
        const float x = static_cast<float>((i + 1) * (i + 1));
        delay.write(&x);
    }
    return delay;
}

} // namespace

TEST(AudioGenerator, ConvertsBetweenMillisecondsAndSamples)
{
    IAudioGenerator generator;
    EXPECT_EQ(generator.sampleRate(), 44100);
    EXPECT_EQ(generator.msToSamples(20), 882);
    EXPECT_EQ(generator.msToSamples(1), 44);
    EXPECT_EQ(generator.samplesToMs(441), 10);
    EXPECT_FLOAT_EQ(generator.samplesToSecs(22050), 0.5f);
    float l = 1.0f, r = 1.0f;
    generator.step(&l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(generator.step(), 0.0f);

    generator.setSampleRate(0);
    EXPECT_EQ(generator.samplesToMs(441), 0); // no division by zero
}

TEST(Delay, TimeOneReturnsTheSampleJustWritten)
{
    IDelay delay;
    delay.setSize(8);
    delay.setTime(1.0f);
    for (int n = 0; n < 20; ++n) {
        const float x = std::sin(0.7f * n) + 0.1f * n;
        EXPECT_EQ(delay.process(&x), x) << "n = " << n;
    }
}

TEST(Delay, InterpolatesWithCatmullRom)
{
    // Time 1 reads the sample just written (64); times 2, 3, 4... read the
    // older ones: 49, 36, 25, 16, 9, 4, 1. Interpolation runs from older to newer.
    struct Case
    {
        float time;
        float modulation;
        int range;
        double expected;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 0, 64.0},
        {3.0f, 0.0f, 0, 36.0},
        // Halfway between the samples of delays 4 and 3.
        {3.5f, 0.0f, 0, catmullRom(16.0, 25.0, 36.0, 49.0, 0.5)},
        // The same position through the modulation: 2 + 4 * 0.375 = 3.5.
        {2.0f, 0.375f, 4, catmullRom(16.0, 25.0, 36.0, 49.0, 0.5)},
        {2.0f, -0.25f, 4, 64.0},
        {5.25f, 0.0f, 0, catmullRom(4.0, 9.0, 16.0, 25.0, 0.75)},
    };
    for (const Case& c : cases) {
        IDelay delay = filledDelay(8);
        delay.setTime(c.time);
        delay.setModulation(c.modulation);
        delay.setModulationRange(c.range);
        EXPECT_NEAR(delay.read(), c.expected, 1e-4) << "time " << c.time << " modulation " << c.modulation;
    }
}

TEST(Delay, NeighboursWrapAroundTheBuffer)
{
    // Buffer index i holds (i + 1)^2 and the write index is 0, so a time t
    // reads at position 8 - t.
    struct Case
    {
        float time;
        int indices[4]; // y-1, y0, y1, y2
        double fraction;
    };
    const Case cases[] = {
        {1.75f, {5, 6, 7, 0}, 0.25},  // position 6.25: fourth point from index 0
        {0.75f, {6, 7, 0, 1}, 0.25},  // position 7.25: third from 0, fourth from 1
        {0.25f, {7, 0, 1, 2}, -0.25}, // position -0.25 stays at index 0 with a negative fraction
        {7.5f, {7, 0, 1, 2}, 0.5},    // position 0.5
    };
    for (const Case& c : cases) {
        IDelay delay = filledDelay(8);
        delay.setTime(c.time);
        const auto value = [](int i) { return static_cast<double>((i + 1) * (i + 1)); };
        const double expected = catmullRom(value(c.indices[0]), value(c.indices[1]), value(c.indices[2]),
                                           value(c.indices[3]), c.fraction);
        EXPECT_NEAR(delay.read(), expected, 1e-4) << "time " << c.time;
    }
}

TEST(Delay, InRangeReadsFollowTheInterpolationEverywhere)
{
    // A sweep of delays over a longer line against the textbook formula.
    const int length = 64;
    IDelay delay;
    delay.setSize(length);
    std::vector<float> written;
    for (int n = 0; n < 100; ++n) {
        const float x = std::sin(0.37f * n) * 3.0f + std::cos(1.3f * n);
        delay.write(&x);
        written.push_back(x);
    }
    const auto ago = [&](int k) { return static_cast<double>(written[written.size() - k]); };
    for (float time = 2.1f; time < length - 2; time += 0.37f) {
        // A position in [-0.5, 0) keeps index 0 with a negative fraction
        // (covered by the wrap cases); this sweep checks all the others.
        const float position = static_cast<float>(delay.writeIndex()) - time;
        if (position >= -0.5f && position < 0.0f)
            continue;
        delay.setTime(time);
        const int whole = static_cast<int>(std::ceil(time));
        const double t = whole - time;
        const double expected = catmullRom(ago(whole + 1), ago(whole), ago(whole - 1), ago(whole - 2), t);
        EXPECT_NEAR(delay.read(), expected, 2e-5) << "time " << time;
    }
}

TEST(Delay, SetSizeKeepsSamplesAndRestartsWriting)
{
    IDelay delay = filledDelay(4);
    delay.setSize(6);
    EXPECT_EQ(delay.size(), 6);
    EXPECT_EQ(delay.writeIndex(), 0);
    const std::vector<float> grown(delay.data(), delay.data() + 6);
    EXPECT_EQ(grown, (std::vector<float>{1, 4, 9, 16, 0, 0}));

    const float x = 99.0f;
    delay.write(&x);
    EXPECT_EQ(delay.data()[0], 99.0f);

    delay.setSize(2);
    EXPECT_EQ(std::vector<float>(delay.data(), delay.data() + 2), (std::vector<float>{99, 4}));
    delay.setSize(-5);
    EXPECT_EQ(delay.size(), 0);
    delay.setSize(IDelay::kMaxSize + 10);
    EXPECT_EQ(delay.size(), IDelay::kMaxSize);
}

TEST(Delay, EmptyLineIgnoresWritesAndReadsZero)
{
    IDelay delay;
    delay.setTime(3.0f);
    const float x = 1.0f;
    EXPECT_EQ(delay.process(&x), 0.0f);
    EXPECT_EQ(delay.writeIndex(), 0);
}

TEST(Delay, ReadStaysInsideTheBufferForAnyPosition)
{
    // Runs under AddressSanitizer too: an index outside the buffer would be caught.
    struct Case
    {
        float time;
        float modulation;
        int range;
    };
    const Case cases[] = {
        {kNaN, 0.0f, 0},   {kInf, 0.0f, 0},          {-kInf, 0.0f, 0},      {1e30f, 0.0f, 0},
        {-1e30f, 0.0f, 0}, {8.0f, 0.0f, 0},          {100.5f, 0.0f, 0},     {-3.25f, 0.0f, 0},
        {0.0f, kNaN, 8},   {0.0f, kInf, 8},          {4.0f, 1.0f, 1 << 30}, {4.0f, -1.0f, 1 << 30},
        {4.0f, 1e30f, 8},  {2.0f, 0.5f, -(1 << 30)}, {8.49f, 0.0f, 0},      {-0.49f, 0.0f, 0},
    };
    for (int length : {1, 2, 3, 8}) {
        for (const Case& c : cases) {
            IDelay delay = filledDelay(length);
            delay.setTime(c.time);
            delay.setModulation(c.modulation);
            delay.setModulationRange(c.range);
            for (int n = 0; n < length + 2; ++n) {
                const float x = 1.0f;
                EXPECT_TRUE(std::isfinite(delay.process(&x)))
                    << "length " << length << " time " << c.time << " modulation " << c.modulation;
            }
        }
    }
}

TEST(Delay, OutOfRangePositionsFoldBackByWholeBuffers)
{
    // A delay beyond the line reads where the same delay modulo the length
    // would; a non-finite one reads the sample just written.
    IDelay reference = filledDelay(8);
    reference.setTime(2.25f);
    const float expected = reference.read();
    for (float time : {10.25f, 8002.25f, -5.75f, -7997.75f}) {
        IDelay delay = filledDelay(8);
        delay.setTime(time);
        EXPECT_FLOAT_EQ(delay.read(), expected) << "time " << time;
    }
    IDelay delay = filledDelay(8);
    delay.setTime(kNaN);
    EXPECT_EQ(delay.read(), 64.0f);
    delay.setTime(2.0f);
    delay.setModulation(kInf);
    delay.setModulationRange(4);
    EXPECT_EQ(delay.read(), 64.0f);
}

TEST(FilterRC, CoefficientAndStepResponse)
{
    IFilterRC filter;
    filter.setSampleRate(44100);
    filter.setCutoff(500.0f);
    const double c = filter.coefficient();
    EXPECT_NEAR(c, 0.068760, 1e-6);
    EXPECT_NEAR(c, 1.0 - std::exp(-2.0 * M_PI * 500.0 / 44100.0), 1e-15);

    for (int n = 1; n <= 200; ++n) {
        const float y = filter.process(1.0f);
        EXPECT_NEAR(y, 1.0 - std::pow(1.0 - c, n), 1e-6) << "n = " << n;
    }

    // The state survives a change of cutoff and of rate; the rate change
    // recomputes the coefficient from the stored cutoff.
    const double state = filter.state();
    filter.setCutoff(1000.0f);
    filter.setSampleRate(48000);
    EXPECT_EQ(filter.state(), state);
    EXPECT_NEAR(filter.coefficient(), 1.0 - std::exp(-2.0 * M_PI * 1000.0 / 48000.0), 1e-15);
    filter.discharge();
    EXPECT_EQ(filter.state(), 0.0);
}

TEST(FilterRC, HighPassIsInputMinusLowPass)
{
    IFilterRCHP highPass;
    highPass.setSampleRate(44100);
    highPass.setCutoff(160.0f);
    // A step passes at first and decays toward 0.
    float first = 1.0f - highPass.process(1.0f);
    EXPECT_NEAR(first, 1.0 - highPass.coefficient(), 1e-7);
    float last = first;
    for (int n = 0; n < 44100; ++n)
        last = 1.0f - highPass.process(1.0f);
    EXPECT_LT(std::fabs(last), 1e-6f);
}

TEST(FilterRC, WithoutAPositiveRateTheFilterHolds)
{
    for (int rate : {0, -44100}) {
        IFilterRC filter;
        filter.setSampleRate(44100);
        filter.setCutoff(100.0f);
        filter.process(1.0f);
        const double state = filter.state();
        filter.setSampleRate(rate);
        EXPECT_EQ(filter.coefficient(), 0.0) << rate;
        for (int n = 0; n < 100; ++n)
            filter.process(5.0f);
        EXPECT_EQ(filter.state(), state) << rate;
    }
    IFilterRC filter;
    filter.setSampleRate(44100);
    filter.setCutoff(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(filter.coefficient(), 0.0);
}

TEST(Noise, FollowsTheSeededSequence)
{
    INoise noise;
    EXPECT_NEAR(noise.step(), 0.814611, 5e-7);
    EXPECT_NEAR(noise.step(), 0.433410, 5e-7);
    EXPECT_NEAR(noise.step(), -0.909162, 5e-7);

    INoise a, b;
    for (int n = 0; n < 10000; ++n) {
        const float x = a.step();
        ASSERT_EQ(x, b.step());
        ASSERT_GE(x, -1.0f);
        ASSERT_LT(x, 1.0f);
    }
}

TEST(Property, LinearRampTakesItsStepCount)
{
    IProperty p;
    p.setSampleRate(44100);
    EXPECT_EQ(p.steps(), 882);
    p.setTarget(1.0f);
    for (int n = 1; n < 882; ++n)
        ASSERT_LT(p.next(), 1.0f) << "call " << n;
    EXPECT_NEAR(p.next(), 1.0f, 1e-5f);
    const float end = p.value();
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(p.next(), end);

    // Falling ramps never pass the target.
    p.setTarget(-0.3f);
    float previous = p.value();
    for (int n = 0; n < 900; ++n) {
        const float v = p.next();
        ASSERT_LE(v, previous);
        ASSERT_GE(v, -0.3f);
        previous = v;
    }
    EXPECT_NEAR(previous, -0.3f, 1e-5f);
}

TEST(Property, RampLengths)
{
    struct Case
    {
        int sampleRate;
        int ms;
        int steps;
    };
    const Case cases[] = {
        {44100, 20, 882}, {44100, 0, 44}, {44100, -7, 44}, {48000, 20, 960}, {96000, 5, 480}};
    for (const Case& c : cases) {
        IProperty p;
        p.setSampleRate(c.sampleRate);
        p.setInterpolationTime(c.ms);
        EXPECT_EQ(p.steps(), c.steps) << c.sampleRate << " Hz, " << c.ms << " ms";
    }
    // A fresh smoother has a one-step ramp until its rate or time is set.
    IProperty fresh;
    EXPECT_EQ(fresh.steps(), 1);
    fresh.setTarget(0.1f);
    EXPECT_EQ(fresh.next(), 0.1f);
}

TEST(Property, TargetEqualToCurrentHolds)
{
    IProperty p;
    p.setSampleRate(44100);
    p.setImmediate(0.5f);
    p.setTarget(0.5f);
    EXPECT_EQ(p.stepSize(), 0.0f);
    for (int n = 0; n < 1000; ++n)
        ASSERT_EQ(p.next(), 0.5f);
}

TEST(Property, SetImmediateStopsARamp)
{
    IProperty p;
    p.setSampleRate(44100);
    p.setTarget(1.0f);
    for (int n = 0; n < 100; ++n)
        p.next();
    p.setImmediate(0.25f);
    for (int n = 0; n < 1000; ++n)
        ASSERT_EQ(p.next(), 0.25f);
}

TEST(Property, ZeroStepsJumpAtOnce)
{
    IProperty p;
    p.setSampleRate(0);
    EXPECT_EQ(p.steps(), 0);
    p.setTarget(3.0f);
    EXPECT_EQ(p.value(), 3.0f);
    EXPECT_EQ(p.next(), 3.0f);
}

TEST(Property, LogarithmicCurveReachesTheTarget)
{
    IProperty p;
    p.setSampleRate(1000);
    p.setInterpolationTime(100);
    p.setType(IProperty::Logarithmic);
    const int n = p.steps();
    ASSERT_EQ(n, 100);
    p.setImmediate(2.0f);
    p.setTarget(4.0f);
    for (int k = 0; k <= n; ++k) {
        const double expected = 2.0 + 2.0 * std::log(1.0 + 100.0 * k / n) / std::log(101.0);
        ASSERT_NEAR(p.next(), expected, 1e-5) << "k = " << k;
    }
    EXPECT_EQ(p.value(), 4.0f);
    // The curve ends there.
    EXPECT_EQ(p.next(), 4.0f);
}
