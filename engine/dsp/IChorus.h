#pragma once

#include "IAudioGenerator.h"
#include "IDelay.h"
#include "IFilterRC.h"
#include "ILFOscillator.h"
#include "IProperty.h"
#include "IStereo.h"

// The effect's sound: a stereo pair of modulated delay lines with feedback,
// driven by two LFOs a quarter cycle apart, filtered in the wet path, mixed
// in one of two modes ("ANA" 0: plain stereo chorus/flanger; "DIM" 1: each
// side also receives the other side's 550 Hz low-passed wet signal) and
// spread from a mono blend (0) to full stereo (1).
//
// setSampleRate() must run before the first process(). Setters take the
// knob values 0..1 unless stated; a delay time or depth that does not come
// out as a finite number is ignored, since it would stay in its smoother.
//
// Levels: what goes into a delay line (the input plus the feedback) is held
// to +-kSampleCeiling, far beyond any real signal, so that a loop that grows
// (a feedback gain above 1, or one that the modulated delay drives up) stops
// there instead of overflowing into infinities and then NaNs that would stay
// in the lines and filters for good. With inputs within +-2 kSampleCeiling
// (what the kernel's high band of a sanitized input can reach), every filter
// coefficient in [0, 1) and the interpolation's weights summing to at most
// 1.4 in magnitude, no value inside the engine exceeds a few hundred times
// kSampleCeiling, which leaves the float range untouched by many orders of
// magnitude. Samples within the ceiling pass bit for bit as without it.
//
// Threads: construction on the GUI thread; process() on the render thread;
// every setter between two blocks, never while process() runs.
class IChorus : public IAudioGenerator
{
public:
    enum Mode
    {
        Ana = 0,
        Dim = 1
    };

    // 2^40, about 240 dB above full scale.
    static constexpr float kSampleCeiling = 1099511627776.0f;

    IChorus();
    ~IChorus() override = default;

    // (Re)initialises everything that depends on the rate (and allocates the
    // delay lines). It also returns the delay time to that of Time 0.2 and
    // the feedback to 0.5. Threads: GUI thread, while no block is processed.
    void setSampleRate(int sampleRate) override;

    // Base delay (99 t^2 + 1) ms, reached through a 20 ms ramp.
    void setTime(float t) noexcept;
    // LFO rate knob (both channels).
    void setRate(float x) noexcept;
    // Modulation depth 0.01 + 0.99 x^2, reached through a 20 ms ramp.
    void setDepth(float x) noexcept;
    float feedback() const noexcept { return m_feedback; }
    void setFeedback(float feedback) noexcept { m_feedback = feedback; }
    float spread() const noexcept { return m_spread; }
    void setSpread(float spread) noexcept { m_spread = spread; }
    float dry() const noexcept { return m_dry; }
    void setDry(float dry) noexcept { m_dry = dry; }
    int mode() const noexcept { return m_mode; }
    void setMode(int mode) noexcept { m_mode = mode; }
    float minimumRate() const noexcept { return m_minimumRate; }
    void setMinimumRate(float hz) noexcept;
    float maximumRate() const noexcept { return m_maximumRate; }
    void setMaximumRate(float hz) noexcept;
    // Beats per minute for synced LFOs, as received from the host.
    void setTempo(float bpm) noexcept;
    // Restarts both LFOs at phase 0.
    void setSync(bool on) noexcept;
    // trunc(5 x): sine, square, saw, triangle, sample and hold, filtered S&H.
    // NaN keeps the waveform.
    void setWaveform(float x) noexcept;
    // The ILFOscillator::Waveform a WAVE value x selects: trunc(5 x), 0 for NaN.
    // Values far outside 0..1 select no waveform (a silent LFO), as 1.2 does.
    static int waveformIndex(float x) noexcept;
    // The sample-and-hold source, written every sample by the owner.
    void setNoise(float v) noexcept
    {
        m_lfoLeft.setNoiseInput(v);
        m_lfoRight.setNoiseInput(v);
    }

    // One stereo sample; the outputs may be the inputs. Threads: render thread.
    inline void process(const float* inL, const float* inR, float* outL, float* outR) noexcept;

    // A block of stereo samples: the same as process() frame by frame, with
    // noise[i] (when noise is not null) given to setNoise() before frame i.
    // Each output may be its own input but must not overlap anything else.
    // Threads: render thread.
    void processBlock(const float* inL, const float* inR, float* outL, float* outR, int frames,
                      const float* noise = nullptr) noexcept;

    class Block;

    // Read access for the owner's display and for tests.
    const IProperty& delayTime() const noexcept { return m_delayTime; }
    const IProperty& depth() const noexcept { return m_depth; }
    const ILFOscillator& lfoLeft() const noexcept { return m_lfoLeft; }
    const ILFOscillator& lfoRight() const noexcept { return m_lfoRight; }
    const IDelay& delayLeft() const noexcept { return m_delayLeft; }
    const IDelay& delayRight() const noexcept { return m_delayRight; }

private:
    void setBaseDelay(float samples) noexcept;

    int m_mode = Ana;
    float m_minimumRate = 0.35f;
    float m_maximumRate = 10.0f;
    float m_feedback = 0.5f;
    float m_feedbackLeft = 0.0f;
    float m_feedbackRight = 0.0f;
    float m_spread = 1.0f;
    float m_dry = 1.0f;
    IProperty m_delayTime;
    IProperty m_depth;
    ILFOscillator m_lfoLeft;
    ILFOscillator m_lfoRight;
    IDelay m_delayLeft;
    IDelay m_delayRight;
    IFilterRC m_wetLowPassLeft1;
    IFilterRC m_wetLowPassLeft2;
    IFilterRC m_dryLowPassLeft;
    IFilterRCHP m_wetHighPassLeft;
    IFilterRC m_wetLowPassRight1;
    IFilterRC m_wetLowPassRight2;
    IFilterRC m_dryLowPassRight;
    IFilterRCHP m_wetHighPassRight;
    IFilterRC m_crossLowPassLeft;
    IFilterRC m_crossLowPassRight;
};

inline void IChorus::process(const float* inL, const float* inR, float* outL, float* outR) noexcept
{
    // The two channels are independent up to the mix; their steps are
    // interleaved so that the processor can overlap them. Each unit still
    // sees its own operations in the documented order.
    const float xL = *inL;
    const float xR = *inR;
    const float d = m_depth.next();
    // The time smoother advances twice per sample, left first: its 20 ms
    // ramps take 10 ms.
    m_delayLeft.setTime(m_delayTime.next());
    m_delayRight.setTime(m_delayTime.next());
    m_delayLeft.setModulation(m_lfoLeft.step() * d);
    m_delayRight.setModulation(-(d * m_lfoRight.step())); // inverted on the right

    const float feedLeft = IStereo::clamp(m_feedbackLeft * m_feedback + xL, -kSampleCeiling, kSampleCeiling);
    const float feedRight =
        IStereo::clamp(m_feedbackRight * m_feedback + xR, -kSampleCeiling, kSampleCeiling);
    const float yL = m_delayLeft.process(&feedLeft);
    const float yR = m_delayRight.process(&feedRight);

    // Wet paths: 160 Hz high-pass, then two 6600 Hz low-passes; the result
    // is also the feedback signal.
    const float hL = yL - m_wetHighPassLeft.process(yL);
    const float hR = yR - m_wetHighPassRight.process(yR);
    const float wL = m_wetLowPassLeft2.process(m_wetLowPassLeft1.process(hL));
    const float wR = m_wetLowPassRight2.process(m_wetLowPassRight1.process(hR));
    m_feedbackLeft = wL;
    m_feedbackRight = wR;
    const float dL = m_dryLowPassLeft.process(xL);
    const float dR = m_dryLowPassRight.process(xR);
    const float cL = m_crossLowPassLeft.process(wL);
    const float cR = m_crossLowPassRight.process(wR);

    float mixL;
    float mixR;
    if (m_mode == Dim) {
        mixL = 0.5f * m_dry * xL + 0.25f * dL + 0.5f * wL + 2.0f * cR;
        mixR = 0.5f * m_dry * xR + 0.25f * dR + 0.5f * wR + 2.0f * cL;
    } else {
        mixL = 0.5f * m_dry * xL + wL;
        mixR = wR + 0.5f * m_dry * xR;
    }

    // Spread matrix: at 1 each side keeps 1.05 times its own mix, at 0 both
    // sides carry 0.7 (L + R).
    const float z = 1.0f - m_spread;
    const float l = static_cast<float>(0.7 * mixL);
    const float r = static_cast<float>(0.7 * mixR);
    const float gain = 2.0f * m_spread + 1.0f;
    *outL = (z * r + l) * gain / (2.0f - z);
    *outR = (z * l + r) * gain / (2.0f - z);
}

// The engine for the length of one block, for owners that run it inside their
// own per-frame loops. Each frame takes three steps: modulate(j, noise), the
// part that does not depend on the audio (the smoothers, the oscillators
// with the frame's noise, the delay read positions); process(j, x), the delay
// lines and filters on the input pair x, the only part that carries state
// from frame to frame; and output(j, x), the mix and spread. Together they
// equal setNoise(noise) followed by IChorus::process(x) (see IStereo.h for
// why the pairs give the same bits). Each step runs as its own pass over a
// chunk of frames, with readAhead(n) between the first two: the long chains
// from the oscillator to the interpolated delay read and from the filters to
// the output then stay out of the loop that carries the state, which keeps
// that loop short and fast.
//
// Frames are numbered within a chunk of at most kChunk frames. Per chunk:
// modulate(j) for each frame, readAhead(n), process(j) for each frame,
// output(j) for each frame (output may also follow each process). Everything that
// stays fixed during a block (mode, spread, dry level, feedback gain, idle
// smoothers) is taken once, and the states live in working copies
// (IFilterRCPair, IDelayPair, ILFOscillator::Block) written back when the
// Block goes out of scope. Setters of the engine must not run meanwhile.
//
// Threads: the render thread. Create it only for a block of at least one frame.
class IChorus::Block
{
public:
    static constexpr int kChunk = 32;

    explicit Block(IChorus& chorus) noexcept
        : m_chorus(chorus), m_lfoLeft(chorus.m_lfoLeft), m_lfoRight(chorus.m_lfoRight),
          m_delays(chorus.m_delayLeft, chorus.m_delayRight),
          m_wetHighPass(chorus.m_wetHighPassLeft, chorus.m_wetHighPassRight),
          m_wetLowPass1(chorus.m_wetLowPassLeft1, chorus.m_wetLowPassRight1),
          m_wetLowPass2(chorus.m_wetLowPassLeft2, chorus.m_wetLowPassRight2),
          m_dryLowPass(chorus.m_dryLowPassLeft, chorus.m_dryLowPassRight),
          m_crossLowPass(chorus.m_crossLowPassLeft, chorus.m_crossLowPassRight),
          m_depthRamping(chorus.m_depth.ramping()), m_timeRamping(chorus.m_delayTime.ramping()),
          m_ramping(m_depthRamping || m_timeRamping), m_dim(chorus.m_mode == Dim),
          m_depth(IStereo::splat(chorus.m_depth.value())),
          // Without a ramp every frame has the smoother's value.
          m_time(m_timeRamping ? IStereo::floats(chorus.m_delayLeft.time(), chorus.m_delayRight.time())
                               : IStereo::splat(chorus.m_delayTime.value())),
          m_modulation(IStereo::floats(chorus.m_delayLeft.modulation(), chorus.m_delayRight.modulation())),
          m_noise(chorus.m_lfoLeft.noiseInput()),
          m_feedback(IStereo::floats(chorus.m_feedbackLeft, chorus.m_feedbackRight)),
          m_feedbackGain(IStereo::splat(chorus.m_feedback)), m_halfDry(IStereo::splat(0.5f * chorus.m_dry)),
          m_spreadZ(IStereo::splat(1.0f - chorus.m_spread)),
          m_spreadGain(IStereo::splat(2.0f * chorus.m_spread + 1.0f)),
          m_spreadDivisor(IStereo::splat(2.0f - (1.0f - chorus.m_spread))),
          // At the usual spreads 1 and 0 the divisor is 2 or 1, and x / 2 is
          // x * 0.5 bit for bit (the same real number, rounded once; NaN and
          // infinity alike): a multiplication then takes the division's place.
          m_spreadDividesExactly(2.0f - (1.0f - chorus.m_spread) == 2.0f ||
                                 2.0f - (1.0f - chorus.m_spread) == 1.0f),
          m_spreadReciprocal(IStereo::splat(1.0f / (2.0f - (1.0f - chorus.m_spread))))
    {
    }
    ~Block()
    {
        m_chorus.setNoise(m_noise);
        m_chorus.m_feedbackLeft = IStereo::left(m_feedback);
        m_chorus.m_feedbackRight = IStereo::right(m_feedback);
        m_delays.finish(m_time, m_modulation);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // The first step of frame j: the smoothers, the oscillators and the
    // modulation of IChorus::process, up to the delay read position.
    void modulate(int j, float noise) noexcept
    {
        using namespace IStereo;
        Floats d = m_depth;
        if (m_ramping) {
            if (m_depthRamping)
                d = splat(m_chorus.m_depth.next());
            if (m_timeRamping) {
                const float timeLeft = m_chorus.m_delayTime.next(); // left first
                m_time = floats(timeLeft, m_chorus.m_delayTime.next());
            }
        }
        // Left lfo * d; right -(d * lfo): the product commutes, the sign flip is exact.
        m_modulation = negateRight(floats(m_lfoLeft.next(noise), m_lfoRight.next(noise)) * d);
        m_noise = noise;
        m_taps[j] = m_delays.locate(m_time, m_modulation);
    }

    // Between the first and the second step of a chunk of n frames: when no
    // frame of the chunk reads a sample written within it (the delay is
    // longer than the chunk, the usual case), all the delay reads are done
    // here, so that the second step is left with the state it carries.
    void readAhead(int n) noexcept
    {
        m_readAhead = m_delays.readsOnlyOlderSamples(n);
        if (!m_readAhead)
            return;
        for (int j = 0; j < n; ++j)
            m_reads[j] = m_delays.read(m_taps[j]);
    }

    // The second step of frame j, after readAhead(): the delay lines and the
    // filters of IChorus::process on the input pair x.
    void process(int j, IStereo::Floats x) noexcept
    {
        using namespace IStereo;
        m_delays.write(clamp(m_feedback * m_feedbackGain + x, m_floor, m_ceiling));
        const Floats y = m_readAhead ? m_reads[j] : m_delays.read(m_taps[j]);
        const Floats h = y - m_wetHighPass.process(y);
        const Floats w = m_wetLowPass2.process(m_wetLowPass1.process(h));
        m_feedback = w;
        m_wet[j] = w;
        m_dry[j] = m_dryLowPass.process(x);
        m_cross[j] = m_crossLowPass.process(w);
    }

    // The last step of frame j, after process(j) with the same x: the mix and
    // the spread matrix of IChorus::process.
    IStereo::Floats output(int j, IStereo::Floats x) const noexcept
    {
        using namespace IStereo;
        const Floats w = m_wet[j];
        // The right side's w + d x is the same sum as d x + w.
        const Floats mix = m_dim ? m_halfDry * x + 0.25f * m_dry[j] + 0.5f * w + 2.0f * swapped(m_cross[j])
                                 : m_halfDry * x + w;
        // 0.7 x is taken in double, as in process().
        const Floats scaled = narrow(widen(mix) * doubles(0.7, 0.7));
        const Floats spread = (m_spreadZ * swapped(scaled) + scaled) * m_spreadGain;
        return m_spreadDividesExactly ? spread * m_spreadReciprocal : spread / m_spreadDivisor;
    }

private:
    IChorus& m_chorus;
    ILFOscillator::Block m_lfoLeft;
    ILFOscillator::Block m_lfoRight;
    IDelayPair m_delays;
    IFilterRCPair m_wetHighPass;
    IFilterRCPair m_wetLowPass1;
    IFilterRCPair m_wetLowPass2;
    IFilterRCPair m_dryLowPass;
    IFilterRCPair m_crossLowPass;
    const bool m_depthRamping;
    const bool m_timeRamping;
    const bool m_ramping;
    const bool m_dim;
    const IStereo::Floats m_depth; // while the depth does not ramp
    IStereo::Floats m_time;        // of the last frame modulated (fixed without a ramp)
    IStereo::Floats m_modulation;  // of the last frame modulated
    float m_noise;                 // of the last frame modulated
    IStereo::Floats m_feedback;
    const IStereo::Floats m_feedbackGain;
    const IStereo::Floats m_floor = IStereo::splat(-kSampleCeiling);
    const IStereo::Floats m_ceiling = IStereo::splat(kSampleCeiling);
    const IStereo::Floats m_halfDry;
    const IStereo::Floats m_spreadZ;
    const IStereo::Floats m_spreadGain;
    const IStereo::Floats m_spreadDivisor;
    const bool m_spreadDividesExactly; // by a power of two
    const IStereo::Floats m_spreadReciprocal;
    // What each step leaves for the next one, per frame of the chunk.
    bool m_readAhead = false;
    IDelayPair::Tap m_taps[kChunk];
    IStereo::Floats m_reads[kChunk];
    IStereo::Floats m_wet[kChunk];
    IStereo::Floats m_dry[kChunk];
    IStereo::Floats m_cross[kChunk];
};
