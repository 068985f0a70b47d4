/*
 * Turns knob values, tempo and sample rate into a phase advance per sample, which step() and Block
 * in the header add to the phase. Rate, sync and tempo changes pass through applyRate(), which
 * picks the free or synced rate and ends in updateAdvance(); modulation and sample rate changes
 * enter at updateAdvance() directly. setDelay() counts in samples of the current rate, and
 * setSampleRate() puts the envelope cutoff back to 20 kHz, so the delay is set after the rate.
 */
#include "ILFOscillator.h"

#include "IConstants.h"
#include "IDspMath.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kCycle = ILFOscillator::kTableSize;

} // namespace

ILFOscillator::ILFOscillator() : m_table(ILFOTables::table(ILFOTables::Sine))
{
    configureFilters(sampleRate());
}

void ILFOscillator::setSampleRate(int sampleRate)
{
    IAudioGenerator::setSampleRate(sampleRate);
    // A rate of 0 (or less) would make the step infinite: the oscillator then
    // stands still.
    m_increment = sampleRate > 0 ? kCycle / sampleRate : 0.0;
    configureFilters(sampleRate);
    updateAdvance();
}

void ILFOscillator::updateAdvance() noexcept
{
    // Modulation is added after the knob limits, 5 Hz per unit, so it can leave them: 2 Hz with
    // -0.5 gives -0.5, which runs at 0.01 Hz.
    float f = 5.0f * m_frequencyModulation + m_frequency;
    if (!(f >= 0.0f)) // negative, or NaN from a non-finite tempo or knob
        f = 0.01f;
    m_rate = f;
    const double advance = static_cast<double>(f) * m_increment;
    m_advance = std::isfinite(advance) ? advance : 0.0;
}

void ILFOscillator::configureFilters(int sampleRate) noexcept
{
    m_delayEnvelope.setSampleRate(sampleRate);
    m_delayEnvelope.setCutoff(20000.0f);
    m_holdFilter.setSampleRate(sampleRate);
    m_holdFilter.setCutoff(5.0f);
}

float ILFOscillator::freeRate() const noexcept
{
    // Squaring gives the low rates more knob travel: with limits 0.01 and 40, n = 0.5 gives about
    // 10 Hz.
    return m_minimumRate + (m_maximumRate - m_minimumRate) * (m_frequencyNormalized * m_frequencyNormalized);
}

int ILFOscillator::syncedDivisionIndex(float n, bool extended) noexcept
{
    const int count = extended ? 22 : 20;
    // Index count itself is valid, reached at n = 0; n = 0.5 gives 10 of 20.
    const float position = (1.0f - n) * static_cast<float>(count);
    // The float is limited first so that no knob value makes the conversion
    // undefined.
    const int index = IDspMath::truncToInt(std::clamp(position, -1.0f, count + 1.0f));
    return std::clamp(index, 0, count);
}

// One cycle lasts the division's whole notes of four beats each.
float ILFOscillator::syncedRate() const noexcept
{
    const int index = syncedDivisionIndex(m_frequencyNormalized, m_timeDivisionExtendedEnabled);
    const float division = m_timeDivisionExtendedEnabled ? IConstants::timeDivisionExtended(index)
                                                         : IConstants::timeDivision(index);
    // At 120 bpm a whole note lasts 2 s, so a division of 0.25 gives 2 Hz. Tempo 0 gives rate 0
    // through the infinite beat length.
    return 1.0f / ((1.0f / (m_tempo / 60.0f)) * 4.0f * division);
}

void ILFOscillator::applyRate() noexcept
{
    m_frequency = freeRate();
    // A synced rate ignores the limits. For a free one the maximum wins if the two are crossed, a
    // case std::clamp leaves undefined.
    if (m_sync)
        m_frequency = syncedRate();
    else
        m_frequency = std::min(std::max(m_frequency, m_minimumRate), m_maximumRate);
    updateAdvance();
}

void ILFOscillator::setFrequencyNormalized(float n) noexcept
{
    m_frequencyNormalized = n;
    applyRate();
}

void ILFOscillator::setSync(bool on) noexcept
{
    m_sync = on;
    m_phase = 0.0;
    applyRate();
}

void ILFOscillator::setTempo(float bpm) noexcept
{
    m_tempo = bpm;
    if (m_sync)
        applyRate();
}

void ILFOscillator::setWaveform(int waveform) noexcept
{
    m_waveform = waveform;
    if (const float* table = ILFOTables::table(waveform))
        m_table = table;
}

const char* ILFOscillator::waveformLabel() const noexcept
{
    static const char* const kLabels[] = {"SIN", "SQR", "SAW", "TRI", "S&H", "FS&H"};
    if (m_waveform < 0 || m_waveform > FilteredSampleAndHold)
        return "";
    return kLabels[m_waveform];
}

void ILFOscillator::setPhase(float cycles) noexcept
{
    m_phase = static_cast<double>(cycles) * kCycle;
    if (!(m_phase >= 0.0 && m_phase < kCycle)) {
        if (!std::isfinite(m_phase))
            m_phase = 0.0;
        // fmod keeps the sign: -0.25 cycles is -110250, lifted below to 330750.
        m_phase = std::fmod(m_phase, kCycle);
        if (m_phase < 0.0)
            m_phase += kCycle;
        if (!(m_phase >= 0.0 && m_phase < kCycle)) // -tiny + kCycle rounding to kCycle
            m_phase = 0.0;
    }
}

void ILFOscillator::setDelay(float x) noexcept
{
    const float d = 6.0f * x;
    if (!(d > 0.0f) || !std::isfinite(d)) {
        // No start delay (the cutoff 1 / d^2 has no value at d = 0).
        m_delaySamples = 0;
        return;
    }
    // For x = 0.5, d is 3: a cutoff of 1/9 Hz and, at 44100 Hz, 66150 silent samples.
    m_delayEnvelope.setCutoff(1.0f / (d * d));
    m_delaySamples = IDspMath::truncToInt(static_cast<float>(sampleRate()) * d * 0.5f);
}

void ILFOscillator::trigger() noexcept
{
    m_delayCounter = 0;
    m_delayEnvelope.discharge();
    // In any other mode the cycle runs on through a trigger.
    if (m_phaseMode == 1)
        m_phase = 0.0;
}
