#pragma once

#include "IAudioGenerator.h"
#include "IFilterRC.h"
#include "ILFOTables.h"

#include <cmath>

// Low-frequency oscillator over the band-limited wave tables, or a sample and
// hold of an external noise input (optionally smoothed). It runs free in Hz
// within [minimumRate, maximumRate] or locked to a tempo at a note division.
//
// The phase always stays within [0, kTableSize): a rate that is negative or
// NaN runs at 0.01 Hz, a step that is not a finite number leaves the phase
// where it is, and steps of more than a cycle fold back with a modulo, so no
// rate, tempo or sample rate can hang the wrap or index outside a table.
//
// Threads: construction (which makes sure the tables exist) on the GUI
// thread; step() on the render thread; the setters between blocks.
class ILFOscillator : public IAudioGenerator
{
public:
    static constexpr int kTableSize = ILFOTables::kSize;
    enum Waveform
    {
        Sine = 0,
        Square = 1,
        Saw = 2,
        Triangle = 3,
        SampleAndHold = 4,
        FilteredSampleAndHold = 5
    };

    ILFOscillator();
    ~ILFOscillator() override = default;

    void setSampleRate(int sampleRate) override;

    // Rate knob 0..1: minimumRate + (maximumRate - minimumRate) * n^2 Hz, or
    // the synced division of the knob.
    void setFrequencyNormalized(float n) noexcept;
    float frequencyNormalized() const noexcept { return m_frequencyNormalized; }
    float frequency() const noexcept { return m_frequency; }
    float frequencyInHz() const noexcept { return m_frequency; }

    // Take effect at the next rate, sync or tempo change.
    void setMinimumRate(float hz) noexcept { m_minimumRate = hz; }
    void setMaximumRate(float hz) noexcept { m_maximumRate = hz; }
    float minimumRate() const noexcept { return m_minimumRate; }
    float maximumRate() const noexcept { return m_maximumRate; }

    int waveform() const noexcept { return m_waveform; }
    // 0..3 also select the table; other values keep the table they find.
    void setWaveform(int waveform) noexcept;
    const char* waveformLabel() const noexcept;

    bool sync() const noexcept { return m_sync; }
    // Restarts the cycle at phase 0.
    void setSync(bool on) noexcept;
    float tempo() const noexcept { return m_tempo; }
    void setTempo(float bpm) noexcept;
    bool timeDivisionExtendedEnabled() const noexcept { return m_timeDivisionExtendedEnabled; }
    void setTimeDivisionExtendedEnabled(bool on) noexcept { m_timeDivisionExtendedEnabled = on; }
    // The division a synced LFO plays for the rate knob n: an index into
    // IConstants' divisions (timeDivisionExtended with extended set),
    // trunc((1 - n) * 20) (22 extended) within the table; the top of the knob
    // is the shortest division. NaN gives 0.
    static int syncedDivisionIndex(float n, bool extended) noexcept;

    int phaseMode() const noexcept { return m_phaseMode; }
    void setPhaseMode(int mode) noexcept { m_phaseMode = mode; }
    // Position in cycles; any value is folded into [0, 1).
    void setPhase(float cycles) noexcept;
    double phase() const noexcept { return m_phase; }
    double increment() const noexcept { return m_increment; }

    // Start delay: after trigger() the output stays silent for 3 * x seconds
    // and then fades in. x <= 0 switches the delay off.
    void setDelay(float x) noexcept;
    void trigger() noexcept;

    float frequencyModulation() const noexcept { return m_frequencyModulation; }
    void setFrequencyModulation(float v) noexcept
    {
        m_frequencyModulation = v;
        updateAdvance();
    }
    float noiseInput() const noexcept { return m_noiseInput; }
    void setNoiseInput(float v) noexcept { m_noiseInput = v; }
    float held() const noexcept { return m_held; }

    inline float step() noexcept override;

    class Block;

private:
    void configureFilters(int sampleRate) noexcept;
    void applyRate() noexcept;
    float freeRate() const noexcept;
    float syncedRate() const noexcept;
    void wrapPhase() noexcept { m_phase = wrapped(m_phase); }
    // A phase of one cycle or more brought back into [0, kTableSize); both
    // forms are exact, the modulo only runs for a step of more than a cycle.
    static double wrapped(double phase) noexcept
    {
        return phase < 2.0 * kTableSize ? phase - kTableSize
                                        : std::fmod(phase, static_cast<double>(kTableSize));
    }
    void updateAdvance() noexcept;
    inline float heldOutput() noexcept;
    inline float startDelayGain() noexcept;

    float m_frequencyModulation = 0.0f;
    float m_noiseInput = 0.0f;
    bool m_sync = false;
    bool m_timeDivisionExtendedEnabled = false;
    float m_frequencyNormalized = 0.0f;
    float m_frequency = 1.0f;
    float m_tempo = 120.0f;
    float m_held = 0.0f;
    float m_minimumRate = 0.01f;
    float m_maximumRate = 40.0f;
    double m_increment = static_cast<double>(kTableSize) / 44100.0;
    double m_phase = 0.0;
    int m_delayCounter = 0;
    int m_delaySamples = 0;
    int m_phaseMode = 0;
    int m_waveform = Sine;
    IFilterRC m_delayEnvelope;
    IFilterRC m_holdFilter;
    const float* m_table = nullptr;
    // Derived from the fields above whenever they change: the rate in Hz
    // after the modulation input (never negative or NaN) and the phase
    // advance per sample (0 when not finite).
    float m_rate = 1.0f;
    double m_advance = static_cast<double>(kTableSize) / 44100.0;
};

inline float ILFOscillator::step() noexcept
{
    m_phase += m_advance;
    if (m_phase >= kTableSize) {
        wrapPhase();
        if (m_waveform >= SampleAndHold)
            m_held = m_noiseInput;
    }
    float out =
        static_cast<unsigned>(m_waveform) <= Triangle ? m_table[static_cast<int>(m_phase)] : heldOutput();
    if (m_delaySamples > 0)
        out *= startDelayGain();
    return out;
}

inline float ILFOscillator::heldOutput() noexcept
{
    if (m_waveform == SampleAndHold)
        return m_held;
    if (m_waveform != FilteredSampleAndHold)
        return 0.0f;
    // The cutoff follows the rate; the coefficient is only recomputed when
    // the rate has changed.
    if (m_rate != m_holdFilter.cutoff())
        m_holdFilter.setCutoff(m_rate);
    return m_holdFilter.process(m_held);
}

inline float ILFOscillator::startDelayGain() noexcept
{
    if (m_delayCounter < m_delaySamples)
        ++m_delayCounter;
    m_delayEnvelope.process(m_delayCounter >= m_delaySamples ? 1.0f : 0.0f);
    return static_cast<float>(m_delayEnvelope.state());
}

// The oscillator for the length of one block: next(noise) is
// setNoiseInput(noise) followed by step(), computed on working copies of the
// phase, the held value and the hold filter's state that stay in registers,
// with the waveform and the rate taken once. The copies are written back when
// the Block goes out of scope, except the noise input, which the owner sets
// afterwards (it passes the same value to several oscillators). The
// oscillator's setters must not run meanwhile. An oscillator with a start
// delay or a waveform outside 0..5 simply steps itself.
//
// Threads: the render thread. Create it only for a block of at least one sample.
class ILFOscillator::Block
{
public:
    explicit Block(ILFOscillator& lfo) noexcept
        : m_lfo(lfo), m_kind(kindOf(lfo)), m_table(lfo.m_table), m_phase(lfo.m_phase),
          m_advance(lfo.m_advance), m_held(lfo.m_held)
    {
        if (m_kind == Filtered && lfo.m_rate != lfo.m_holdFilter.cutoff())
            lfo.m_holdFilter.setCutoff(lfo.m_rate); // what the first step() would do
        m_holdState = lfo.m_holdFilter.state();
        m_holdCoefficient = lfo.m_holdFilter.coefficient();
    }
    ~Block()
    {
        if (m_kind == Direct)
            return;
        m_lfo.m_phase = m_phase;
        m_lfo.m_held = m_held;
        m_lfo.m_holdFilter.setState(m_holdState);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    float next(float noise) noexcept
    {
        if (m_kind != Table)
            return nextHeld(noise);
        m_phase += m_advance;
        if (m_phase >= kTableSize)
            m_phase = wrapped(m_phase);
        return m_table[static_cast<int>(m_phase)];
    }

private:
    enum Kind
    {
        Table,    // waveforms 0..3
        Held,     // sample and hold
        Filtered, // filtered sample and hold
        Direct    // anything else: step() itself
    };

    static Kind kindOf(const ILFOscillator& lfo) noexcept
    {
        if (lfo.m_delaySamples > 0 || lfo.m_waveform < Sine || lfo.m_waveform > FilteredSampleAndHold)
            return Direct;
        if (lfo.m_waveform <= Triangle)
            return Table;
        return lfo.m_waveform == SampleAndHold ? Held : Filtered;
    }

    float nextHeld(float noise) noexcept
    {
        if (m_kind == Direct) {
            m_lfo.setNoiseInput(noise);
            return m_lfo.step();
        }
        m_phase += m_advance;
        if (m_phase >= kTableSize) {
            m_phase = wrapped(m_phase);
            m_held = noise;
        }
        if (m_kind == Held)
            return m_held;
        // IFilterRC::process on the copy of the hold filter's state.
        m_holdState =
            m_holdState - m_holdState * m_holdCoefficient + static_cast<double>(m_held) * m_holdCoefficient;
        return static_cast<float>(m_holdState);
    }

    ILFOscillator& m_lfo;
    const Kind m_kind;
    const float* const m_table;
    double m_phase;
    const double m_advance;
    float m_held;
    double m_holdState = 0.0;
    double m_holdCoefficient = 0.0;
};
