// The oscillator, its wave tables and the tempo-division tables.

#include "IConstants.h"
#include "ILFOTables.h"
#include "ILFOscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// One table holds one cycle in 441000 points, so an oscillator step moves the phase by frequency *
// 441000 / sample rate: 1 Hz at 44100 Hz gives 10 points. Literal indices further down, such as
// 110250 (a quarter cycle) and 220500 (half a cycle), rest on this size and must change with it.
constexpr int kN = ILFOTables::kSize;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The harmonic sums evaluated point by point.
double directSum(int shape, int i)
{
    // Point i of kN maps to an angle in [0, 2 pi), so index kN would be index 0 again and is not
    // stored.
    const double x = 2.0 * M_PI * i / kN;
    double s = 0.0;
    // Harmonics 1 to 689 are summed; square and triangle take just the odd ones. The saw subtracts
    // its terms, which makes it rise through the cycle instead of fall. This limit also sets where
    // the peaks lie, so the tables match only with the same count.
    for (int k = 1; k <= 689; ++k) {
        const bool odd = k % 2 == 1;
        if (shape == ILFOTables::Square && odd)
            s += std::sin(k * x) / k;
        else if (shape == ILFOTables::Saw)
            s -= std::sin(k * x) / k;
        else if (shape == ILFOTables::Triangle && odd)
            s += std::cos(k * x) / (double(k) * k);
    }
    return s;
}

// The largest |sum|: the first ripple after the edge for square and saw
// (their sums are odd, so the end mirrors the start), the top for triangle.
double directPeak(int shape)
{
    // Every cosine is 1 at point 0, so all terms add up there and no search is needed.
    if (shape == ILFOTables::Triangle)
        return directSum(shape, 0);
    double peak = 0.0;
    // With harmonics up to 689 the first ripple of both square and saw peaks at x = pi / 690,
    // which is point 441000 / 1380 = 319.6. Scanning 2000 points therefore covers it without
    // evaluating the slow sum over the whole cycle.
    for (int i = 0; i < 2000; ++i)
        peak = std::max(peak, std::fabs(directSum(shape, i)));
    return peak;
}

// Copies a table into a vector so that the tests can use iterators and compare whole tables with
// ==. The shape must be one that table() knows, since the pointer is read without a null check.
std::vector<float> tableCopy(int shape)
{
    const float* t = ILFOTables::table(shape);
    return std::vector<float>(t, t + kN);
}

ILFOscillator oscillator(int sampleRate = 44100)
{
    ILFOscillator lfo;
    lfo.setSampleRate(sampleRate);
    return lfo;
}

} // namespace

TEST(LFOTables, MatchTheDirectSums)
{
    // Hand-picked points sit where errors show first: the start and end of the table, the first
    // ripple at 319 to 321 and its mirror at 441000 - 320 = 440680, and the quarter, half and
    // three-quarter points with the neighbours of the half.
    std::vector<int> points = {0,      1,      2,      100,    319,    320,    321,    1000,
                               110250, 220499, 220500, 220501, 330750, 440680, 440998, 440999};
    unsigned seed = 12345;
    for (int n = 0; n < 150; ++n) {
        // A fixed seed makes the extra points the same on every run. Unsigned overflow wraps by
        // definition, and the shift drops the low bits, which repeat quickly in this kind of
        // generator.
        seed = seed * 1103515245u + 12345u;
        points.push_back(static_cast<int>((seed >> 8) % kN));
    }
    for (int i : points)
        EXPECT_NEAR(ILFOTables::table(ILFOTables::Sine)[i], std::sin(2.0 * M_PI * i / kN), 6e-8) << i;
    for (int shape : {ILFOTables::Square, ILFOTables::Saw, ILFOTables::Triangle}) {
        // The peak is computed once per shape because it costs up to 2000 full sums. Dividing by
        // it mirrors the scaling that brings each table to a largest magnitude of 1.
        const double peak = directPeak(shape);
        const float* table = ILFOTables::table(shape);
        for (int i : points)
            EXPECT_NEAR(table[i], directSum(shape, i) / peak, 1e-7) << "shape " << shape << " point " << i;
    }
}

TEST(LFOTables, Shapes)
{
    const std::vector<float> square = tableCopy(ILFOTables::Square);
    EXPECT_EQ(*std::max_element(square.begin(), square.end()), 1.0f);
    EXPECT_EQ(*std::min_element(square.begin(), square.end()), -1.0f);
    EXPECT_EQ(square[0], 0.0f);
    // The ripple next to the edge is what reaches 1, so the plateau lies lower: about (pi / 4) /
    // 0.926 = 0.849.
    EXPECT_NEAR(square[kN / 4], 0.849f, 1e-3f);
    EXPECT_NEAR(square[3 * kN / 4], -0.849f, 1e-3f);
    // Points 0 and kN / 2 are left out of the sign checks because the sum crosses zero there.
    EXPECT_TRUE(std::all_of(square.begin() + 1, square.begin() + kN / 2, [](float v) { return v > 0.0f; }));
    EXPECT_TRUE(std::all_of(square.begin() + kN / 2 + 1, square.end(), [](float v) { return v < 0.0f; }));

    // A rising ramp with its jump at phase 0: the ideal (x - pi) / 2 scaled
    // by the same peak.
    const std::vector<float> saw = tableCopy(ILFOTables::Saw);
    EXPECT_EQ(saw[0], 0.0f);
    const auto minimum = std::min_element(saw.begin(), saw.end());
    const auto maximum = std::max_element(saw.begin(), saw.end());
    EXPECT_EQ(*minimum, -1.0f);
    EXPECT_EQ(*maximum, 1.0f);
    // The extremes are the ripples beside the jump, near points 320 and 440680, not the first and
    // last points.
    EXPECT_LT(minimum - saw.begin(), 1000);
    EXPECT_GT(maximum - saw.begin(), kN - 1000);
    EXPECT_NEAR(saw[kN / 2], 0.0f, 1e-6f);
    // The ideal ramp is -pi / 4 at a quarter cycle, so this recovers the table's scale from one
    // point. The next two checks then test the slope: pi / 4 at three quarters and -3 pi / 8 at
    // one eighth.
    const double scale = -saw[kN / 4] / (M_PI / 4);
    EXPECT_NEAR(saw[3 * kN / 4], M_PI / 4 * scale, 2e-3);
    EXPECT_NEAR(saw[kN / 8], -3 * M_PI / 8 * scale, 2e-3);

    const std::vector<float> triangle = tableCopy(ILFOTables::Triangle);
    EXPECT_EQ(triangle[0], 1.0f);
    EXPECT_EQ(triangle[220500], -1.0f);
    EXPECT_NEAR(triangle[kN / 4], 0.0f, 1e-6f);
    EXPECT_NEAR(triangle[kN / 8], 0.5f, 1e-3f);
}

TEST(LFOTables, GenerateFillsCallerStorage)
{
    std::vector<float> sine(kN), square(kN), saw(kN), triangle(kN);
    // The results must equal the shared tables bit for bit, so generation has to be deterministic
    // and independent of where it writes.
    ILFOTables::generate(sine.data(), square.data(), saw.data(), triangle.data());
    EXPECT_EQ(sine, tableCopy(ILFOTables::Sine));
    EXPECT_EQ(square, tableCopy(ILFOTables::Square));
    EXPECT_EQ(saw, tableCopy(ILFOTables::Saw));
    EXPECT_EQ(triangle, tableCopy(ILFOTables::Triangle));
    EXPECT_EQ(ILFOTables::table(4), nullptr);
    EXPECT_EQ(ILFOTables::table(-1), nullptr);
}

TEST(LFOscillator, OneHertzTakes44100Steps)
{
    // At 10 points per step a cycle of 441000 points takes exactly 44100 steps, so the phase adds
    // up without rounding error and each wrap falls on a known step.
    ILFOscillator lfo = oscillator();
    EXPECT_EQ(lfo.increment(), 10.0);
    EXPECT_EQ(lfo.frequency(), 1.0f);
    lfo.setWaveform(ILFOscillator::SampleAndHold);

    // The held value changes on each wrap only.
    std::vector<int> wraps;
    float previous = lfo.held();
    for (int n = 1; n <= 441000; ++n) {
        // The input differs on every step, so two successive held values can never be equal and
        // each wrap shows up as a change in the output.
        lfo.setNoiseInput(static_cast<float>(n));
        const float out = lfo.step();
        if (out != previous)
            wraps.push_back(n);
        previous = out;
    }
    ASSERT_EQ(wraps.size(), 10u);
    for (size_t k = 0; k < wraps.size(); ++k)
        EXPECT_EQ(wraps[k], 44100 * static_cast<int>(k + 1));
}

TEST(LFOscillator, SineFollowsTheTable)
{
    ILFOscillator lfo = oscillator(48000);
    lfo.setMinimumRate(0.005f);
    lfo.setMaximumRate(20.0f);
    lfo.setFrequencyNormalized(0.3f);
    const float* table = ILFOTables::table(ILFOTables::Sine);
    double phase = 0.0;
    for (int n = 0; n < 100000; ++n) {
        // Repeats the oscillator's accumulation in double, with the same rounding, because the
        // outputs are compared exactly. The phase advances before the table is read, so the first
        // output is not point 0. One subtraction is enough for a wrap since the increment is far
        // below kN.
        phase += static_cast<double>(lfo.frequency()) * (441000.0 / 48000.0);
        if (phase >= kN)
            phase -= kN;
        ASSERT_EQ(lfo.step(), table[static_cast<int>(phase)]) << n;
    }
}

TEST(LFOscillator, RateLaw)
{
    struct Case
    {
        float minimum, maximum, knob;
        bool sync;
        float tempo;
        bool extended;
        float hz;
    };
    // The free rate fits minimum + knob² * (maximum - minimum): 0.005 + 0.25 * 19.995 = 5.00375.
    // When synced, the knob runs backwards through the 21 divisions, so 0.75 picks index 5,
    // "1/16T" = 1/24 of a whole note. That is 1/6 beat, and 90 bpm is 1.5 beats per second, giving
    // 9 Hz. Synced rates ignore the minimum and maximum: 0.25 Hz and 64 Hz both lie outside 0.35
    // to 10.
    const Case cases[] = {
        {0.005f, 20.0f, 0.5f, false, 120.0f, false, 5.00375f},
        {0.005f, 20.0f, 0.5f, true, 120.0f, false, 4.0f},   // "1/8": half a beat
        {0.005f, 20.0f, 1.0f, true, 120.0f, false, 64.0f},  // "1/128"
        {0.005f, 20.0f, 0.0f, true, 120.0f, false, 0.25f},  // "2"
        {0.005f, 20.0f, 0.75f, true, 90.0f, false, 9.0f},   // "1/16T"
        {0.005f, 20.0f, 0.0f, true, 120.0f, true, 0.0625f}, // extended: 8 whole notes
        {0.005f, 20.0f, 0.5f, true, 0.0f, false, 0.0f},     // tempo 0 holds the LFO
        {0.35f, 10.0f, 0.0f, false, 120.0f, false, 0.35f},
        {0.35f, 10.0f, 1.5f, false, 120.0f, false, 10.0f}, // clamped to the limits
        {0.35f, 10.0f, -2.0f, true, 120.0f, false, 0.25f}, // index clamped to "2"
        {0.35f, 10.0f, 3.0f, true, 120.0f, false, 64.0f},  // index clamped to "1/128"
    };
    for (const Case& c : cases) {
        ILFOscillator lfo = oscillator();
        lfo.setMinimumRate(c.minimum);
        lfo.setMaximumRate(c.maximum);
        lfo.setTimeDivisionExtendedEnabled(c.extended);
        lfo.setTempo(c.tempo);
        lfo.setSync(c.sync);
        lfo.setFrequencyNormalized(c.knob);
        // The tolerance is relative, so the tempo 0 row, with an expected rate of 0, demands
        // exactly 0.
        EXPECT_NEAR(lfo.frequency(), c.hz, 1e-5f * c.hz)
            << "knob " << c.knob << " sync " << c.sync << " tempo " << c.tempo;
        EXPECT_EQ(lfo.frequencyInHz(), lfo.frequency());
    }
}

TEST(LFOscillator, TempoDefaultsTo120)
{
    ILFOscillator lfo;
    // No sample rate or frequency has been set, so an increment of 10 shows that the defaults act
    // as 44100 Hz and 1 Hz.
    EXPECT_EQ(lfo.increment(), 10.0);
    EXPECT_EQ(lfo.tempo(), 120.0f);
    lfo.setSync(true);
    EXPECT_FLOAT_EQ(lfo.frequency(), 0.25f); // knob 0: "2" at 120 bpm
}

TEST(LFOscillator, TempoMattersOnlyWhenSynced)
{
    ILFOscillator lfo = oscillator();
    lfo.setMinimumRate(0.005f);
    lfo.setMaximumRate(20.0f);
    lfo.setFrequencyNormalized(0.5f);
    // The tempo is stored even while sync is off: the free rate stays put, and turning sync on
    // then uses 60 bpm, one beat per second over half a beat = 2 Hz.
    lfo.setTempo(60.0f);
    EXPECT_FLOAT_EQ(lfo.frequency(), 5.00375f);
    lfo.setSync(true);
    EXPECT_FLOAT_EQ(lfo.frequency(), 2.0f);
    lfo.setTempo(240.0f);
    EXPECT_FLOAT_EQ(lfo.frequency(), 8.0f);
}

TEST(LFOscillator, SyncRestartsThePhaseAndOffRestoresTheFreeRate)
{
    ILFOscillator lfo = oscillator();
    lfo.setMinimumRate(0.005f);
    lfo.setMaximumRate(20.0f);
    lfo.setFrequencyNormalized(0.4f);
    const float freeRate = lfo.frequency();
    // At about 3.2 Hz this covers some 39500 points, less than one cycle, so the phase cannot have
    // wrapped back to 0 by chance.
    for (int n = 0; n < 1234; ++n)
        lfo.step();
    EXPECT_GT(lfo.phase(), 0.0);
    lfo.setSync(true);
    EXPECT_EQ(lfo.phase(), 0.0);
    EXPECT_NE(lfo.frequency(), freeRate);
    lfo.setSync(false);
    EXPECT_EQ(lfo.phase(), 0.0);
    EXPECT_EQ(lfo.frequency(), freeRate);
}

TEST(LFOscillator, FilteredSampleAndHoldGlides)
{
    ILFOscillator lfo = oscillator();
    lfo.setMaximumRate(40.0f);
    lfo.setFrequencyNormalized(1.0f); // 40 Hz: a new value every 1102.5 samples
    lfo.setWaveform(ILFOscillator::FilteredSampleAndHold);
    lfo.setNoiseInput(1.0f);
    float previous = 0.0f;
    int n = 0;
    // The wrap comes on step 1103, as 1103 * 400 = 441200 is the first multiple past 441000; 1200
    // only bounds the loop. The condition is checked before each step, so the loop stops right
    // after the new value is held and previous is the output of that very step.
    for (; n < 1200 && lfo.held() == 0.0f; ++n)
        previous = lfo.step();
    ASSERT_EQ(lfo.held(), 1.0f);
    // Rises toward the new value without a jump.
    for (int k = 0; k < 500; ++k) {
        // The 500 steps end well before the next wrap, so a single glide is observed. The output
        // must keep rising, yet stay below the held value of 1.
        const float out = lfo.step();
        ASSERT_GT(out, previous);
        ASSERT_LT(out - previous, 0.01f);
        ASSERT_LT(out, 1.0f);
        previous = out;
    }
}

TEST(LFOscillator, UnknownWaveformIsSilentAndKeepsTheTable)
{
    ILFOscillator lfo = oscillator();
    lfo.setWaveform(ILFOscillator::Saw);
    lfo.setWaveform(7);
    for (int n = 0; n < 1000; ++n)
        ASSERT_EQ(lfo.step(), 0.0f);
    EXPECT_STREQ(lfo.waveformLabel(), "");
    lfo.setWaveform(ILFOscillator::Saw);
    const float out = lfo.step();
    // step() moves the phase before reading, so phase() afterwards names the point that was just
    // output. The check thus holds wherever the silent steps left the phase.
    EXPECT_EQ(out, ILFOTables::table(ILFOTables::Saw)[static_cast<int>(lfo.phase())]);

    const char* labels[] = {"SIN", "SQR", "SAW", "TRI", "S&H", "FS&H"};
    for (int w = 0; w < 6; ++w) {
        lfo.setWaveform(w);
        EXPECT_STREQ(lfo.waveformLabel(), labels[w]);
    }
}

TEST(LFOscillator, PhaseStaysInTheTableForAnyRate)
{
    // Each case must end quickly with the phase in [0, table) and a finite output.
    struct Case
    {
        const char* name;
        int sampleRate;
        float minimum, maximum, knob, tempo, phase, modulation;
        bool sync;
    };
    const float huge = 1e30f;
    // Each row makes one input extreme. A huge phase or rate would stall a wrap done by repeated
    // subtraction, since taking 441000 from such a number leaves it unchanged. A tiny negative
    // phase is the opposite trap: -1e-20 + 1 rounds to exactly 1, which would land on kN, one past
    // the table.
    const Case cases[] = {
        {"infinite rate", 44100, 0.0f, kInf, 1.0f, 120.0f, 0.0f, 0.0f, false},
        {"NaN rate", 44100, kNaN, kNaN, 0.5f, 120.0f, 0.0f, 0.0f, false},
        {"huge rate", 44100, huge, huge, 1.0f, 120.0f, 0.0f, 0.0f, false},
        {"NaN knob", 44100, 0.01f, 40.0f, kNaN, 120.0f, 0.0f, 0.0f, true},
        {"infinite tempo", 44100, 0.01f, 40.0f, 1.0f, kInf, 0.0f, 0.0f, true},
        {"NaN tempo", 44100, 0.01f, 40.0f, 1.0f, kNaN, 0.0f, 0.0f, true},
        {"huge tempo", 44100, 0.01f, 40.0f, 1.0f, huge, 0.0f, 0.0f, true},
        {"negative tempo", 44100, 0.01f, 40.0f, 1.0f, -120.0f, 0.0f, 0.0f, true},
        {"tiny tempo", 44100, 0.01f, 40.0f, 1.0f, 1e-30f, 0.0f, 0.0f, true},
        {"sample rate 0", 0, 0.01f, 40.0f, 1.0f, 120.0f, 0.0f, 0.0f, false},
        {"negative sample rate", -44100, 0.01f, 40.0f, 1.0f, 120.0f, 0.0f, 0.0f, false},
        {"negative phase", 44100, 0.01f, 40.0f, 0.5f, 120.0f, -0.3f, 0.0f, false},
        {"huge phase", 44100, 0.01f, 40.0f, 0.5f, 120.0f, 1e20f, 0.0f, false},
        {"NaN phase", 44100, 0.01f, 40.0f, 0.5f, 120.0f, kNaN, 0.0f, false},
        {"tiny negative phase", 44100, 0.01f, 40.0f, 0.0f, 120.0f, -1e-20f, 0.0f, false},
        {"huge modulation", 44100, 0.01f, 40.0f, 0.5f, 120.0f, 0.0f, huge, false},
        {"NaN modulation", 44100, 0.01f, 40.0f, 0.5f, 120.0f, 0.0f, kNaN, false},
    };
    for (const Case& c : cases) {
        // All six waveforms run, since the sample-and-hold pair takes its output from the noise
        // input rather than from a table.
        for (int waveform = 0; waveform <= 5; ++waveform) {
            ILFOscillator lfo = oscillator(c.sampleRate);
            lfo.setWaveform(waveform);
            lfo.setMinimumRate(c.minimum);
            lfo.setMaximumRate(c.maximum);
            lfo.setTempo(c.tempo);
            lfo.setSync(c.sync);
            lfo.setFrequencyNormalized(c.knob);
            lfo.setPhase(c.phase);
            lfo.setFrequencyModulation(c.modulation);
            lfo.setNoiseInput(0.5f);
            for (int n = 0; n < 2000; ++n) {
                const float out = lfo.step();
                ASSERT_TRUE(std::isfinite(out)) << c.name << ", waveform " << waveform;
                ASSERT_GE(lfo.phase(), 0.0) << c.name;
                ASSERT_LT(lfo.phase(), double(kN)) << c.name;
            }
        }
    }
}

TEST(LFOscillator, SetPhaseFoldsIntoOneCycle)
{
    ILFOscillator lfo = oscillator();
    const struct
    {
        float cycles;
        // The whole cycles are dropped and negatives count back from the end: -0.25 becomes 0.75 *
        // 441000 = 330750. A full cycle gives 0, not 441000, and infinity also gives 0. The finite
        // inputs are exact in binary, which allows exact comparison.
        double phase;
    } cases[] = {{0.25f, 110250.0}, {0.0f, 0.0},        {1.0f, 0.0},
                 {1.5f, 220500.0},  {-0.25f, 330750.0}, {kInf, 0.0}};
    for (const auto& c : cases) {
        lfo.setPhase(c.cycles);
        EXPECT_EQ(lfo.phase(), c.phase) << c.cycles;
    }
}

TEST(LFOscillator, StartDelaySilencesThenFadesIn)
{
    ILFOscillator lfo = oscillator();
    lfo.setWaveform(ILFOscillator::Square);
    // Trigger leaves the phase alone in the default phase mode, so this start point survives. At
    // 0.01 Hz the phase moves 0.1 point per step and stays on the positive half throughout, so a
    // growing output can come only from the fade.
    lfo.setPhase(0.1f); // on the flat top
    lfo.setFrequencyNormalized(0.0f);
    lfo.setMinimumRate(0.01f);
    lfo.setFrequencyNormalized(0.0f);

    lfo.setDelay(0.5f); // 3 s: 66150 samples
    lfo.trigger();
    // The first 66149 steps are silent and step 66150, 1.5 s at 44100 Hz, is the first that must
    // rise above 0.
    for (int n = 1; n < 66150; ++n)
        ASSERT_EQ(lfo.step(), 0.0f) << n;
    float previous = 0.0f;
    for (int n = 0; n < 1000; ++n) {
        const float out = lfo.step();
        ASSERT_GT(out, previous);
        previous = out;
    }

    // No delay at 0 (the fade cutoff would be 1 / 0): the output is the plain wave.
    ILFOscillator plain = oscillator();
    ILFOscillator zero = oscillator();
    zero.setDelay(0.0f);
    zero.trigger();
    for (int n = 0; n < 1000; ++n)
        ASSERT_EQ(zero.step(), plain.step());
}

TEST(LFOscillator, TriggerRestartsTheCycleInPhaseMode1)
{
    ILFOscillator lfo = oscillator();
    for (int n = 0; n < 500; ++n)
        lfo.step();
    // In the default phase mode a trigger lets the cycle run on; only the second trigger, after
    // the mode change, goes back to 0.
    lfo.trigger();
    EXPECT_GT(lfo.phase(), 0.0);
    lfo.setPhaseMode(1);
    lfo.trigger();
    EXPECT_EQ(lfo.phase(), 0.0);
}

TEST(Constants, TimeDivisions)
{
    // Values are fractions of a whole note in rising order, and the synced knob depends on that
    // order. T is two thirds of the plain length (1/32T = 1/48) and D is one and a half times it
    // (1/64D = 3/128).
    const struct
    {
        const char* label;
        float value;
    } rows[] = {{"1/128", 1.0f / 128}, {"1/64", 1.0f / 64}, {"1/32T", 1.0f / 48},
                {"1/64D", 3.0f / 128}, {"1/32", 1.0f / 32}, {"1/16T", 1.0f / 24},
                {"1/32D", 3.0f / 64},  {"1/16", 1.0f / 16}, {"1/8T", 1.0f / 12},
                {"1/16D", 3.0f / 32},  {"1/8", 1.0f / 8},   {"1/4T", 1.0f / 6},
                {"1/8D", 3.0f / 16},   {"1/4", 1.0f / 4},   {"1/2T", 1.0f / 3},
                {"1/4D", 3.0f / 8},    {"1/2", 1.0f / 2},   {"1T", 2.0f / 3},
                {"1/2D", 3.0f / 4},    {"1", 1.0f},         {"2", 2.0f}};
    static_assert(sizeof(rows) / sizeof(rows[0]) == IConstants::kTimeDivisionCount);
    for (int i = 0; i < IConstants::kTimeDivisionCount; ++i) {
        EXPECT_STREQ(IConstants::timeDivisionLabel(i), rows[i].label) << i;
        EXPECT_EQ(IConstants::timeDivision(i), rows[i].value) << i;
        EXPECT_EQ(IConstants::timeDivisionExtended(i), rows[i].value) << i;
    }
    EXPECT_EQ(IConstants::timeDivision(2), 0.020833334f);
    // The extended list adds 4 and 8 whole notes after the common 21 entries. In both lists an
    // index out of range is clamped to the nearest end, whereas labels return an empty string.
    EXPECT_EQ(IConstants::timeDivisionExtended(21), 4.0f);
    EXPECT_EQ(IConstants::timeDivisionExtended(22), 8.0f);
    EXPECT_EQ(IConstants::timeDivisionExtended(99), 8.0f);
    EXPECT_EQ(IConstants::timeDivision(25), 2.0f);
    EXPECT_EQ(IConstants::timeDivision(-3), 1.0f / 128);
    EXPECT_STREQ(IConstants::timeDivisionLabel(21), "");
    EXPECT_STREQ(IConstants::timeDivisionLabel(-1), "");
}

TEST(Constants, NotesAndFrequencies)
{
    const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    for (int i = 0; i < 12; ++i)
        EXPECT_STREQ(IConstants::noteNames(i), names[i]);
    // The index is a pitch class from 0 to 11; a higher note number gives an empty string and is
    // not folded into the octave.
    EXPECT_STREQ(IConstants::noteNames(12), "");
    EXPECT_STREQ(IConstants::noteNames(-1), "");

    for (int n = 0; n < 128; ++n) {
        const double exact = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        // The tolerance scales with the frequency, which spans about 8 Hz to 12544 Hz, and allows
        // little more than one float rounding step.
        EXPECT_NEAR(IConstants::midiToFrequency(n), exact, exact * 1.5e-7) << n;
    }
    const struct
    {
        int note;
        double hz;
    } listed[] = {{69, 440.0},         {0, 8.175799},  {60, 261.625565},
                  {127, 12543.855333}, {-4, 8.175799}, {300, 12543.855333}};
    for (const auto& c : listed)
        EXPECT_NEAR(IConstants::midiToFrequency(c.note), c.hz, c.hz * 1.5e-7) << c.note;

    EXPECT_EQ(IConstants::frequencyToMidi(440.0f), 69.0f);
    // Doubling the frequency adds 12 semitones: 69 + 12 = 81.
    EXPECT_FLOAT_EQ(IConstants::frequencyToMidi(880.0f), 81.0f);
    EXPECT_NEAR(IConstants::frequencyToMidi(261.6256f), 60.0f, 1e-4f);
}
