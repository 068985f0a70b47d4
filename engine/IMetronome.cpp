/*
 * Mixes a decaying sine click into the output on the beats of the audio host. For each block,
 * render() applies a pending cut, lets update() turn the beat time into the frame of the next
 * beat, and calls startClick() when its loop reaches that frame. Phase, frequency and remaining
 * length outlive the block, so a click can span several. The setters reach the render thread
 * through atomics.
 */
#include "IMetronome.h"

#include "IAudioHost.h"

#include <algorithm>
#include <limits>

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

IMetronome::IMetronome(QObject* parent) : QObject(parent) {}

void IMetronome::setEnabled(bool enabled)
{
    m_enabled.store(enabled, std::memory_order_relaxed);
    // Drops a click left half played. The release makes a block that takes the cut also see the
    // new enabled flag.
    m_cutPending.store(true, std::memory_order_release);
    emit enabledChanged();
}

void IMetronome::setVolume(float volume)
{
    if (std::isfinite(volume))
        m_volume.store(volume, std::memory_order_relaxed);
}

void IMetronome::setSignatureNumerator(int numerator)
{
    // A numerator of 0 would make the fmod in startClick() NaN, which has no int value.
    if (numerator > 0)
        m_numerator.store(numerator, std::memory_order_relaxed);
}

void IMetronome::setSignatureDenominator(int denominator)
{
    if (denominator > 0)
        m_denominator.store(denominator, std::memory_order_relaxed);
}

void IMetronome::update(int frames) noexcept
{
    const IAudioHost* audioHost = host();
    const double beatTime = audioHost ? audioHost->beatTime() : 0.0;
    const int samplesPerBeat = audioHost ? audioHost->samplesPerBeat() : 0;
    const float denominator = static_cast<float>(m_denominator.load(std::memory_order_relaxed));
    const double beatUnit = static_cast<double>(4.0f / denominator); // in quarter notes

    // A beat clock that stands still gives one click, not one per block.
    const bool moved = !(beatTime == m_previousBeatTime);
    // An empty block must not record the beat time, or the next block at that time would count as
    // standing still and lose its click.
    if (frames > 0)
        m_previousBeatTime = beatTime;
    m_blockBeatTime = beatTime;
    m_blockSamplesPerBeat = samplesPerBeat;
    m_blockBeatUnit = beatUnit;

    if (samplesPerBeat <= 0 || !std::isfinite(beatTime)) {
        m_samplesToNextBeat = 0;
        m_nextBeatOffset = -1;
        return;
    }

    // The position within the beat, in [0, beat unit) also for negative beat times.
    const double withinBeat = beatTime - std::floor(beatTime / beatUnit) * beatUnit;
    // With a beat unit of 1, beat time 2.99 and 22050 samples per beat, 220.5 samples remain, cut
    // to frame 220.
    const double toNextBeat = std::max(0.0, (beatUnit - withinBeat) * samplesPerBeat);
    m_samplesToNextBeat = toNextBeat >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                        : static_cast<int>(toNextBeat);
    // A block starting exactly on a beat clicks at frame 0, since the distance computed above is
    // then a whole beat.
    if (!moved)
        m_nextBeatOffset = -1;
    else if (withinBeat == 0.0)
        m_nextBeatOffset = 0;
    else if (m_samplesToNextBeat < frames)
        m_nextBeatOffset = m_samplesToNextBeat;
}

void IMetronome::startClick(int frame, int length) noexcept
{
    // The beat number just past the click's frame, in floating point: the
    // bar position of beat units of any length.
    const double position = (frame + 1) / m_blockSamplesPerBeat + m_blockBeatTime;
    const double beatNumber = std::floor(position / m_blockBeatUnit);
    const int numerator = m_numerator.load(std::memory_order_relaxed);
    double beatOfBar = std::fmod(beatNumber, static_cast<double>(numerator));
    // fmod keeps the sign: in a bar of 4, beat -1 becomes 3.
    if (beatOfBar < 0.0)
        beatOfBar += numerator;
    m_beat = static_cast<int>(beatOfBar);
    m_frequency = m_beat == 0 ? kAccentFrequency : kBeatFrequency;
    m_remaining = length;
    m_nextBeatOffset = -1;
}

template <typename Mix> void IMetronome::render(int frames, Mix mix) noexcept
{
    if (m_cutPending.exchange(false, std::memory_order_acquire))
        m_remaining = 0;
    update(frames);
    const int rate = sampleRate();
    if (frames <= 0 || rate <= 0)
        return;

    const float length = static_cast<float>(rate) * kClickSeconds;
    const int lengthFrames = static_cast<int>(length);
    const double volume = m_volume.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; ++i) {
        if (i == m_nextBeatOffset)
            startClick(i, lengthFrames);
        // The phase also advances between clicks, so a click begins wherever the sine stands.
        m_phase += m_frequency * kTwoPi / rate;
        if (m_phase >= kTwoPi)
            m_phase = std::fmod(m_phase, kTwoPi);
        if (m_remaining > 0) {
            // A linear decay from full level to 0 over the click.
            mix(i, static_cast<float>(volume * std::sin(m_phase) * (m_remaining - 1) / length));
            --m_remaining;
        }
    }
}

void IMetronome::processInterleaved(float* out, float* in, int frames)
{
    // Returns before render(), so a pending cut waits for a block with output.
    if (!out)
        return;
    render(frames, [out](int i, float value) {
        out[2 * i] += value;
        out[2 * i + 1] += value;
    });
}

void IMetronome::processSplit(float* outL, float* outR, float* inL, float* inR, int frames)
{
    if (!outL)
        return;
    render(frames, [outL, outR](int i, float value) {
        outL[i] += value;
        if (outR)
            outR[i] += value;
    });
}
