/*
 * Turns knob values into settings for both channels of a stereo chorus and runs its audio in
 * blocks. setSampleRate() sizes the lines, tunes the filters and resets delay time and feedback,
 * so custom values for those two must be set again after it. Delay time and depth go through
 * smoothers, while rate and waveform go straight to the LFOs. processBlock() hands the running
 * state to a Block, which writes it back when destroyed.
 */
#include "IChorus.h"

#include "IDspMath.h"

#include <cmath>
#include <cstdint>

IChorus::IChorus()
{
    m_depth.setTarget(0.1f);
    for (ILFOscillator* lfo : {&m_lfoLeft, &m_lfoRight}) {
        lfo->setMinimumRate(m_minimumRate);
        lfo->setMaximumRate(m_maximumRate);
        lfo->setWaveform(ILFOscillator::Sine);
    }
}

void IChorus::setSampleRate(int sampleRate)
{
    IAudioGenerator::setSampleRate(sampleRate);

    // The delay of Time 0.2, with the ramp length the smoother had so far.
    setBaseDelay(static_cast<float>(sampleRate * 4.96 / 1000.0));
    m_depth.setSampleRate(sampleRate);
    m_delayTime.setSampleRate(sampleRate);
    m_feedback = 0.5f;

    for (ILFOscillator* lfo : {&m_lfoLeft, &m_lfoRight}) {
        lfo->setSampleRate(sampleRate);
        lfo->setFrequencyNormalized(lfo->frequencyNormalized());
    }
    m_lfoRight.setPhase(0.25f);

    // 200 ms of line; the product is taken in 64 bits so that no rate overflows it.
    const std::int64_t product = static_cast<std::int64_t>(sampleRate) * 200;
    // Twice the longest base delay of 100 ms, which leaves room for a full upward swing: at 44100
    // Hz, 8820 samples hold a base of 4410 plus a range of 4410.
    const int size = IDspMath::truncToInt(static_cast<float>(product) / 1000.0f);
    for (IDelay* delay : {&m_delayLeft, &m_delayRight}) {
        delay->setSize(size);
        delay->setSampleRate(sampleRate);
    }

    struct FilterSetting
    {
        IFilterRC* filter;
        float cutoff;
    };
    const FilterSetting filters[] = {
        {&m_wetLowPassLeft1, 6600.0f},  {&m_wetLowPassLeft2, 6600.0f},  {&m_dryLowPassLeft, 226.0f},
        {&m_wetHighPassLeft, 160.0f},   {&m_wetLowPassRight1, 6600.0f}, {&m_wetLowPassRight2, 6600.0f},
        {&m_dryLowPassRight, 226.0f},   {&m_wetHighPassRight, 160.0f},  {&m_crossLowPassLeft, 550.0f},
        {&m_crossLowPassRight, 550.0f},
    };
    for (const FilterSetting& setting : filters) {
        setting.filter->setSampleRate(sampleRate);
        setting.filter->setCutoff(setting.cutoff);
    }
}

// Starts the ramp to a base delay of `samples`; the modulation range follows at once.
void IChorus::setBaseDelay(float samples) noexcept
{
    m_delayTime.setTarget(samples);
    // The range is the whole part of the delay, so a settled 218.736 samples with modulation
    // within -1..1 swings between 0.736 and 436.736 and stays above zero.
    const int range = IDspMath::truncToInt(samples);
    m_delayLeft.setModulationRange(range);
    m_delayRight.setModulationRange(range);
}

void IChorus::setTime(float t) noexcept
{
    const float samples = static_cast<float>(sampleRate()) * (99.0f * (t * t) + 1.0f) / 1000.0f;
    if (std::isfinite(samples))
        setBaseDelay(samples);
}

void IChorus::setRate(float x) noexcept
{
    m_lfoLeft.setFrequencyNormalized(x);
    m_lfoRight.setFrequencyNormalized(x);
}

void IChorus::setDepth(float x) noexcept
{
    const double xd = x;
    // The square makes the low end of the knob finer: 0.5 gives 0.01 + 0.99 * 0.25 = 0.2575.
    const float depth = static_cast<float>(0.01 + 0.99 * (xd * xd));
    if (std::isfinite(depth))
        m_depth.setTarget(depth);
}

void IChorus::setMinimumRate(float hz) noexcept
{
    m_minimumRate = hz;
    m_lfoLeft.setMinimumRate(hz);
    m_lfoRight.setMinimumRate(hz);
}

void IChorus::setMaximumRate(float hz) noexcept
{
    m_maximumRate = hz;
    m_lfoLeft.setMaximumRate(hz);
    m_lfoRight.setMaximumRate(hz);
}

void IChorus::setTempo(float bpm) noexcept
{
    m_lfoLeft.setTempo(bpm);
    m_lfoRight.setTempo(bpm);
}

void IChorus::setSync(bool on) noexcept
{
    m_lfoLeft.setSync(on);
    m_lfoRight.setSync(on);
}

void IChorus::setWaveform(float x) noexcept
{
    // Without this test NaN would select waveform 0, where waveformIndex() maps it.
    if (std::isnan(x))
        return;
    const int waveform = waveformIndex(x);
    m_lfoLeft.setWaveform(waveform);
    m_lfoRight.setWaveform(waveform);
}

int IChorus::waveformIndex(float x) noexcept
{
    return IDspMath::truncToInt(5.0f * x);
}

void IChorus::processBlock(const float* inL, const float* inR, float* outL, float* outR, int frames,
                           const float* noise) noexcept
{
    if (frames <= 0)
        return;
    // Without a noise array the oscillators keep the input they have (setNoise
    // gives both the same).
    const float heldNoise = m_lfoLeft.noiseInput();
    Block block(*this);
    for (int start = 0; start < frames; start += Block::kChunk) {
        const int n = frames - start < Block::kChunk ? frames - start : Block::kChunk;
        for (int j = 0; j < n; ++j)
            block.modulate(j, noise ? noise[start + j] : heldNoise);
        // Needs the taps of the whole chunk from the loop above. A full chunk of 32 frames is read
        // early only if its delays are at least 40 samples and at most the line size less 8;
        // otherwise process() reads frame by frame.
        block.readAhead(n);
        for (int j = 0; j < n; ++j)
            block.process(j, IStereo::load(inL + start + j, inR + start + j));
        for (int j = 0; j < n; ++j) {
            const int i = start + j;
            // Each input is loaded again before its own output is stored, and process() has
            // already read the whole chunk, so an output may be its own input.
            IStereo::store(block.output(j, IStereo::load(inL + i, inR + i)), outL + i, outR + i);
        }
    }
}
