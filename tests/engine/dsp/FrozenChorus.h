/*
 * Runs a stereo chorus one sample at a time. Kernel clamps parameter values, maps them onto Chorus
 * and, for each frame, splits the input into a high band that goes through the chorus and a low
 * band that is added back. Chorus reads two modulated lines, filters what they return and feeds it
 * back into the lines with the next sample. Ramps, filters, oscillators and lines carry state
 * between samples, so frames must arrive in order. The lines are empty until setSampleRate() has
 * run, and that call also resets the base delay and the feedback, so parameters must follow it.
 */
#pragma once

// A frozen, test-only copy of the chorus engine and of the kernel's per-frame
// loop in their plain scalar form: one sample at a time, every unit stepped
// in the documented order, each formula written exactly as the engine first
// computed it. The golden tests hold the optimised engine to this copy bit for
// bit, so any change of operation order, precision or rounding shows up as a
// difference. Keep it as it is: it is the reference, not code to improve.
//
// The low-frequency oscillators are the engine's own ILFOscillator, stepped
// one sample at a time through step(); the block path of the engine uses the
// oscillator's own block form, which these tests thereby compare with step().

#include "IDspMath.h"
#include "ILFOscillator.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace frozen {

// One-pole low-pass, state in double.
struct OnePole
{
    double state = 0.0;
    double coefficient = 0.0;
    int sampleRate = 44100;
    float cutoff = 0.0f;

    void update()
    {
        constexpr double kTwoPi = 6.283185307179586476925286766559;
        if (sampleRate <= 0) {
            coefficient = 0.0;
            return;
        }
        // At 44100 Hz a cutoff of 6600 Hz gives 1 - exp(-0.940), about 0.61, and 160 Hz gives
        // about 0.023.
        const double c =
            1.0 - std::exp(-kTwoPi * static_cast<double>(cutoff) / static_cast<double>(sampleRate));
        // A NaN coefficient would enter the state on the next sample and never leave it.
        coefficient = std::isnan(c) ? 0.0 : c;
    }
    void setSampleRate(int sr)
    {
        sampleRate = sr;
        update();
    }
    void setCutoff(float hz)
    {
        cutoff = hz;
        update();
    }
    float process(float x)
    {
        // Equal to (1 - c) * state + c * x in exact arithmetic, but that grouping rounds
        // differently and would break a bitwise comparison.
        state = state - state * coefficient + static_cast<double>(x) * coefficient;
        return static_cast<float>(state);
    }
};

// The linear smoother.
struct Ramp
{
    float target = 0.0f, current = 0.0f, step = 0.0f;
    int remaining = 0, interpolationTime = 20, steps = 1, sampleRate = 44100;

    void setSampleRate(int sr)
    {
        sampleRate = sr;
        // At 44100 Hz this is 882000 / 1000 = 882 steps. The 64-bit product keeps high rates from
        // overflowing, and a ramp already running keeps its old step and count.
        const std::int64_t product = static_cast<std::int64_t>(sampleRate) * interpolationTime;
        const int s = IDspMath::truncToInt(static_cast<float>(product) / 1000.0f);
        steps = s < 0 ? 0 : s;
    }
    void setTarget(float v)
    {
        if (steps != 0) {
            target = v;
            step = (v - current) / static_cast<float>(steps);
        } else {
            target = v;
            current = v;
        }
        remaining = steps;
    }
    float next()
    {
        if (remaining > 0) {
            // The step is added only while it leads towards the target, and reaching or passing
            // the target snaps to it. If rounding leaves the last step short, the value stays that
            // little bit off.
            if ((target > current && step > 0.0f) || (current > target && step < 0.0f))
                current += step;
            --remaining;
            if ((current >= target && step > 0.0f) || (target >= current && step < 0.0f))
                current = target;
        }
        return current;
    }
};

// The circular delay line with its cubic read and its fold of positions
// outside the buffer.
struct Delay
{
    static constexpr int kMaxSize = 1 << 22;
    float modulation = 0.0f, time = 0.0f, sizeF = 0.0f;
    int size = 0, writeIndex = 0, modulationRange = 0;
    std::vector<float> buffer;

    void setSize(int n)
    {
        n = n < 0 ? 0 : (n > kMaxSize ? kMaxSize : n);
        // Samples that still fit are kept and added ones are 0: going from 8820 to 9600 appends
        // 780 zeros. Writing starts again at slot 0.
        buffer.resize(static_cast<std::size_t>(n), 0.0f);
        size = n;
        sizeF = static_cast<float>(n);
        writeIndex = 0;
    }
    void write(float x)
    {
        if (size == 0)
            return;
        if (writeIndex >= size)
            writeIndex = 0;
        else if (writeIndex < 0)
            writeIndex = size - 1;
        buffer[writeIndex] = x;
        // writeIndex ends on the slot to be written next, which is also the oldest sample; read()
        // counts back from there, so a time of 1 is the newest sample.
        if (++writeIndex == size)
            writeIndex = 0;
    }
    float safePosition(float pos) const
    {
        if (std::isfinite(pos)) {
            // fmod brings any finite position within one length: for size 8820, -20000 becomes
            // -2360 and then 6460.
            pos = std::fmod(pos, sizeF);
            if (pos < -0.5f)
                pos += sizeF;
            if (pos + 0.5f > sizeF)
                pos -= sizeF;
        } else {
            pos = static_cast<float>(writeIndex) - 1.0f;
            if (pos < -0.5f)
                pos += sizeF;
        }
        if (!(pos >= -0.5f && pos + 0.5f <= sizeF))
            pos = 0.0f;
        return pos;
    }
    float read() const
    {
        if (size == 0)
            return 0.0f;
        // With size 8820, writeIndex 100, time 218.736 and no modulation: 100 - 218.736 =
        // -118.736, folded to 8701.264, so i = 8701 and f = 0.264.
        float pos = static_cast<float>(writeIndex) - time - static_cast<float>(modulationRange) * modulation;
        if (pos < -0.5f)
            pos += sizeF;
        if (pos + 0.5f > sizeF)
            pos -= sizeF;
        // One fold covers offsets up to about a line length; the negated test also sends NaN to
        // safePosition(), as every ordered comparison with NaN is false.
        if (!(pos >= -0.5f && pos + 0.5f <= sizeF))
            pos = safePosition(pos);
        // The cast truncates towards zero: a position from -0.5 up to 0 gives i = 0 and a negative
        // f, and the upper limit of size - 0.5 keeps i below size.
        const int i = static_cast<int>(pos);
        const float f = pos - static_cast<float>(i);
        const int iPrev = i == 0 ? size - 1 : i - 1;
        const int iNext = i + 1 == size ? 0 : i + 1;
        const int iNext2 = iNext + 1 == size ? 0 : iNext + 1;
        const float ym1 = buffer[iPrev], y0 = buffer[i], y1 = buffer[iNext], y2 = buffer[iNext2];
        // Catmull-Rom cubic in Horner form: f = 0 yields y0 and f = 1 yields y1, with the outer
        // points setting the slopes.
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
        return ((c3 * f + c2) * f + c1) * f + y0;
    }
    float process(float x)
    {
        write(x);
        return read();
    }
};

struct Noise
{
    double state = 1900.0 / 99.0;
    float step()
    {
        // There is no random seed, so every instance repeats one sequence: the start value leads
        // to y = 738.907 and a first output of about 0.8146.
        const double a = (state + 19.0) * (state + 19.0);
        // A small difference in state grows about 37 to 41 times per step, so regrouping this
        // expression would soon give another sequence.
        const double y = (state - a) * 0.5 + a;
        state = 2.0 * (y - std::trunc(y)) - 1.0;
        return static_cast<float>(state);
    }
};

class Chorus
{
public:
    Chorus()
    {
        m_depth.setTarget(0.1f);
        for (ILFOscillator* lfo : {&m_lfoLeft, &m_lfoRight}) {
            lfo->setMinimumRate(m_minimumRate);
            lfo->setMaximumRate(m_maximumRate);
            lfo->setWaveform(ILFOscillator::Sine);
        }
    }

    void setSampleRate(int sr)
    {
        m_sampleRate = sr;
        // Aimed before m_delayTime learns the new rate, so this ramp uses the earlier step count:
        // 1 on the first call, 882 on a call that follows 44100 Hz.
        setBaseDelay(static_cast<float>(sr * 4.96 / 1000.0));
        m_depth.setSampleRate(sr);
        m_delayTime.setSampleRate(sr);
        m_feedback = 0.5f;
        for (ILFOscillator* lfo : {&m_lfoLeft, &m_lfoRight}) {
            lfo->setSampleRate(sr);
            lfo->setFrequencyNormalized(lfo->frequencyNormalized());
        }
        m_lfoRight.setPhase(0.25f);
        // 200 ms, 8820 samples at 44100 Hz. That is twice the longest base delay of setTime(1),
        // the farthest a modulation of 1 can reach.
        const std::int64_t product = static_cast<std::int64_t>(sr) * 200;
        const int size = IDspMath::truncToInt(static_cast<float>(product) / 1000.0f);
        m_delayLeft.setSize(size);
        m_delayRight.setSize(size);
        const std::pair<OnePole*, float> filters[] = {
            {&m_wetLowPassLeft1, 6600.0f},  {&m_wetLowPassLeft2, 6600.0f},  {&m_dryLowPassLeft, 226.0f},
            {&m_wetHighPassLeft, 160.0f},   {&m_wetLowPassRight1, 6600.0f}, {&m_wetLowPassRight2, 6600.0f},
            {&m_dryLowPassRight, 226.0f},   {&m_wetHighPassRight, 160.0f},  {&m_crossLowPassLeft, 550.0f},
            {&m_crossLowPassRight, 550.0f},
        };
        for (const auto& f : filters) {
            f.first->setSampleRate(sr);
            f.first->setCutoff(f.second);
        }
    }

    void setTime(float t)
    {
        // From 1 ms at t = 0 to 100 ms at t = 1; t = 0.2 gives 4.96 ms, 218.736 samples at 44100
        // Hz.
        const float samples = static_cast<float>(m_sampleRate) * (99.0f * (t * t) + 1.0f) / 1000.0f;
        if (std::isfinite(samples))
            setBaseDelay(samples);
    }
    void setRate(float x)
    {
        m_lfoLeft.setFrequencyNormalized(x);
        m_lfoRight.setFrequencyNormalized(x);
    }
    void setDepth(float x)
    {
        const double xd = x;
        const float depth = static_cast<float>(0.01 + 0.99 * (xd * xd));
        if (std::isfinite(depth))
            m_depth.setTarget(depth);
    }
    void setFeedback(float v) { m_feedback = v; }
    void setSpread(float v) { m_spread = v; }
    void setDry(float v) { m_dry = v; }
    void setMode(int m) { m_mode = m; }
    void setMinimumRate(float hz)
    {
        m_minimumRate = hz;
        m_lfoLeft.setMinimumRate(hz);
        m_lfoRight.setMinimumRate(hz);
    }
    void setMaximumRate(float hz)
    {
        m_maximumRate = hz;
        m_lfoLeft.setMaximumRate(hz);
        m_lfoRight.setMaximumRate(hz);
    }
    void setTempo(float bpm)
    {
        m_lfoLeft.setTempo(bpm);
        m_lfoRight.setTempo(bpm);
    }
    void setSync(bool on)
    {
        m_lfoLeft.setSync(on);
        m_lfoRight.setSync(on);
    }
    void setWaveform(float x)
    {
        if (std::isnan(x))
            return;
        const int waveform = IDspMath::truncToInt(5.0f * x);
        m_lfoLeft.setWaveform(waveform);
        m_lfoRight.setWaveform(waveform);
    }
    void setNoise(float v)
    {
        m_lfoLeft.setNoiseInput(v);
        m_lfoRight.setNoiseInput(v);
    }

    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        // Inputs are copied first and outputs written last, so both may share the same memory.
        const float xL = *inL;
        const float xR = *inR;
        const float d = m_depth.next();

        // Both sides advance the one delay ramp, so it takes two steps per sample: 882 steps last
        // 441 samples, and during a glide the sides differ by one step.
        m_delayLeft.time = m_delayTime.next();
        m_delayLeft.modulation = m_lfoLeft.step() * d;
        const float yL = m_delayLeft.process(m_feedbackLeft * m_feedback + xL);
        const float hL = yL - m_wetHighPassLeft.process(yL);
        const float wL = m_wetLowPassLeft2.process(m_wetLowPassLeft1.process(hL));
        m_feedbackLeft = wL;
        // This and the cross low-pass run in both modes, though only mode 1 mixes them in, so
        // their state is current when the mode changes.
        const float dL = m_dryLowPassLeft.process(xL);
        const float cL = m_crossLowPassLeft.process(wL);

        m_delayRight.time = m_delayTime.next();
        m_delayRight.modulation = -(d * m_lfoRight.step());
        const float yR = m_delayRight.process(m_feedbackRight * m_feedback + xR);
        const float hR = yR - m_wetHighPassRight.process(yR);
        const float wR = m_wetLowPassRight2.process(m_wetLowPassRight1.process(hR));
        m_feedbackRight = wR;
        const float dR = m_dryLowPassRight.process(xR);
        const float cR = m_crossLowPassRight.process(wR);

        float mixL, mixR;
        if (m_mode == 1) {
            mixL = 0.5f * m_dry * xL + 0.25f * dL + 0.5f * wL + 2.0f * cR;
            mixR = 0.5f * m_dry * xR + 0.25f * dR + 0.5f * wR + 2.0f * cL;
        } else {
            mixL = 0.5f * m_dry * xL + wL;
            mixR = wR + 0.5f * m_dry * xR;
        }
        // At spread 1, z is 0 and each side is scaled by 3 / 2 on its own; at spread 0, both
        // outputs are l + r.
        const float z = 1.0f - m_spread;
        const float l = static_cast<float>(0.7 * mixL);
        const float r = static_cast<float>(0.7 * mixR);
        const float gain = 2.0f * m_spread + 1.0f;
        *outL = (z * r + l) * gain / (2.0f - z);
        *outR = (z * l + r) * gain / (2.0f - z);
    }

    // The state that the engine's accessors show, for comparisons after a run.
    float currentDelayTime() const { return m_delayTime.current; }
    float currentDepth() const { return m_depth.current; }
    const Delay& delayLeft() const { return m_delayLeft; }
    const Delay& delayRight() const { return m_delayRight; }
    const ILFOscillator& lfoLeft() const { return m_lfoLeft; }
    const ILFOscillator& lfoRight() const { return m_lfoRight; }

private:
    void setBaseDelay(float samples)
    {
        // The time glides to the new value while the range changes at once. As the range is the
        // delay itself, truncated, modulation from -1 to 1 sweeps from about 0 to twice the delay.
        m_delayTime.setTarget(samples);
        const int range = IDspMath::truncToInt(samples);
        m_delayLeft.modulationRange = range;
        m_delayRight.modulationRange = range;
    }

    int m_sampleRate = 44100;
    int m_mode = 0;
    float m_minimumRate = 0.35f, m_maximumRate = 10.0f;
    float m_feedback = 0.5f, m_feedbackLeft = 0.0f, m_feedbackRight = 0.0f;
    float m_spread = 1.0f, m_dry = 1.0f;
    Ramp m_delayTime, m_depth;
    ILFOscillator m_lfoLeft, m_lfoRight;
    Delay m_delayLeft, m_delayRight;
    OnePole m_wetLowPassLeft1, m_wetLowPassLeft2, m_dryLowPassLeft, m_wetHighPassLeft;
    OnePole m_wetLowPassRight1, m_wetLowPassRight2, m_dryLowPassRight, m_wetHighPassRight;
    OnePole m_crossLowPassLeft, m_crossLowPassRight;
};

// The product kernel's parameter mapping and per-frame loop, without the
// thread hand-over: apply() takes a value the way the render thread applies it.
class Kernel
{
public:
    // The values index kDefaults in apply() and set the order in which m_known is replayed, so the
    // order of the names is part of the behaviour.
    enum Id
    {
        Mode,
        Time,
        Rate,
        Depth,
        Feedback,
        Spread,
        Crossover,
        DryWet,
        Sync,
        Waveform,
        Count
    };

    Kernel()
    {
        m_chorus.setMinimumRate(0.005f);
        m_chorus.setMaximumRate(20.0f);
    }

    // The kernel applies the last value of every parameter again after a
    // sample-rate change, in id order.
    void setSampleRate(int sr)
    {
        m_chorus.setSampleRate(sr);
        for (OnePole* f : {&m_lowPassLeft, &m_lowPassRight, &m_highPassLeft, &m_highPassRight}) {
            f->setSampleRate(sr);
            f->setCutoff(500.0f);
        }
        for (const auto& [id, value] : m_known)
            apply(id, value);
    }

    void setTempo(double bpm) { m_chorus.setTempo(static_cast<float>(bpm)); }

    void apply(int id, float value)
    {
        static const float kDefaults[Count] = {0.0f, 0.2f, 0.4f, 0.1f, 0.1f, 1.0f, 0.2f, 0.5f, 0.0f, 0.0f};
        if (id < 0 || id >= Count)
            return;
        // The raw value is stored, even a NaN, and is clamped anew on every replay.
        m_known[id] = value;
        // NaN is tested first because fmax() would turn it into 0 instead of the default.
        const float v = std::isnan(value) ? kDefaults[id] : std::fmin(std::fmax(value, 0.0f), 1.0f);
        switch (id) {
        case Mode:
            m_chorus.setMode(static_cast<int>(v));
            break;
        case Time:
            m_chorus.setTime(v);
            break;
        case Rate:
            m_chorus.setRate(v);
            break;
        case Depth:
            m_chorus.setDepth(v);
            break;
        case Feedback:
            m_chorus.setFeedback(v);
            break;
        case Spread:
            m_chorus.setSpread(v);
            break;
        case Crossover:
            // All four filters share one cutoff, so each low band and the matching
            // input-minus-low-pass band add up to the input again, apart from rounding.
            for (OnePole* f : {&m_lowPassLeft, &m_lowPassRight, &m_highPassLeft, &m_highPassRight})
                f->setCutoff(1000.0f * v);
            break;
        case DryWet:
            m_dryWet = v;
            // The dry share acts twice: inside the chorus, and as 1 - m_dryWet in the mix of
            // processSplit().
            m_chorus.setDry(1.0f - v);
            break;
        case Sync:
            m_chorus.setSync(v != 0.0f);
            break;
        case Waveform:
            m_chorus.setWaveform(v);
            break;
        }
    }

    // One block; scopeIn and scopeOut, when given, receive one sample per frame.
    void processSplit(float* outL, float* outR, const float* inL, const float* inR, int frames, bool mono,
                      bool muted, std::vector<float>* scopeIn = nullptr,
                      std::vector<float>* scopeOut = nullptr)
    {
        if (frames <= 0)
            return;
        const bool monoInput = mono || !inR;
        float sumL = 0.0f, sumR = 0.0f;
        for (int i = 0; i < frames; ++i) {
            const float inLeft = inL[i];
            if (scopeIn)
                scopeIn->push_back(inLeft);
            m_chorus.setNoise(m_noise.step());
            const float hL = inLeft - m_highPassLeft.process(inLeft);
            const float srcR = monoInput ? inLeft : inR[i];
            const float hR = srcR - m_highPassRight.process(srcR);
            float wL = 0.0f, wR = 0.0f;
            m_chorus.process(&hL, &hR, &wL, &wR);
            const float lL = m_lowPassLeft.process(inLeft);
            const float lR = m_lowPassRight.process(srcR);
            const float mixL = m_dryWet * wL + (1.0f - m_dryWet) * hL + lL;
            const float mixR = m_dryWet * wR + (1.0f - m_dryWet) * hR + lR;
            if (outR) {
                // Muting clears only the output; filters, level sums and the scope carry on with
                // the mix.
                outL[i] = muted ? 0.0f : mixL;
                outR[i] = muted ? 0.0f : mixR;
            } else {
                outL[i] = muted ? 0.0f : (mixL + mixR) * 0.5f;
            }
            sumL += mixL * mixL;
            sumR += mixR * mixR;
            if (scopeOut)
                scopeOut->push_back(mixL);
        }
        const float rmsL = std::sqrt(sumL / static_cast<float>(frames));
        const float rmsR = std::sqrt(sumR / static_cast<float>(frames));
        // The held level falls by 2.3 percent per block, not per unit of time: 1 becomes 0.977 and
        // then 0.9545 over two silent blocks.
        m_leftHold = std::fmax(rmsL, 0.977f * m_leftHold);
        m_rightHold = std::fmax(rmsR, 0.977f * m_rightHold);
    }

    float leftDisplay() const { return m_leftHold; }
    float rightDisplay() const { return m_rightHold; }

private:
    Chorus m_chorus;
    OnePole m_lowPassLeft, m_lowPassRight, m_highPassLeft, m_highPassRight;
    Noise m_noise;
    float m_dryWet = 0.5f;
    float m_leftHold = 0.0f, m_rightHold = 0.0f;
    std::map<int, float> m_known;
};

} // namespace frozen
