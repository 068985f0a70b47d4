#pragma once

#include "IAudioObject.h"

#include <QObject>

#include <atomic>
#include <cmath>

// The click node every audio host owns: it mixes a short sine burst into a
// stereo block at the start of every beat, 880 Hz on the first beat of the
// bar and 440 Hz on the others. It takes the beat position and the beat
// length from its audio host, so it follows any clock source.
//
// Threads. The process operations run on the render thread; the setters run
// on the GUI thread. The settings are atomics; setEnabled() cuts a running
// click by a request that the next block applies first.
class IMetronome : public QObject, public IAudioObject
{
    Q_OBJECT
    /// The click is wanted (the caller decides whether to process the node).
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    static constexpr float kAccentFrequency = 880.0f;
    static constexpr float kBeatFrequency = 440.0f;
    static constexpr float kClickSeconds = 0.125f;

    explicit IMetronome(QObject* parent = nullptr);

    // GUI thread.
    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    // Stores the flag, cuts a running click and emits enabledChanged, also
    // when the flag does not change.
    void setEnabled(bool enabled);
    // Peak level of a click; a value that is not a number is refused.
    void setVolume(float volume);
    // Beats per bar and note value of a beat (4 = quarter note); values of
    // 0 or less are refused.
    void setSignatureNumerator(int numerator);
    void setSignatureDenominator(int denominator);
    float volume() const { return m_volume.load(std::memory_order_relaxed); }
    int signatureNumerator() const { return m_numerator.load(std::memory_order_relaxed); }
    int signatureDenominator() const { return m_denominator.load(std::memory_order_relaxed); }

    // Render thread: the block-start computation by itself (where the next
    // beat falls in a block of the given length).
    void update(int frames) noexcept;
    int samplesToNextBeat() const noexcept { return m_samplesToNextBeat; }
    int nextBeatOffset() const noexcept { return m_nextBeatOffset; }

    // Render thread. The click is added to the output; the inputs are not read.
    void processInterleaved(float* out, float* in, int frames) override;
    void processSplit(float* outL, float* outR, float* inL, float* inR, int frames) override;

signals:
    void enabledChanged();

private:
    // Render thread: one block; mix(i, value) adds value to frame i.
    template <typename Mix> void render(int frames, Mix mix) noexcept;
    void startClick(int frame, int length) noexcept;

    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_cutPending{false};
    std::atomic<float> m_volume{0.5f};
    std::atomic<int> m_numerator{4};
    std::atomic<int> m_denominator{4};

    // Render thread only.
    int m_beat = 0; // beat of the bar of the last click, 0 = first
    int m_samplesToNextBeat = 0;
    int m_remaining = 0;
    int m_nextBeatOffset = -1;
    float m_frequency = 0.0f;
    double m_phase = 0.0;
    double m_previousBeatTime = std::nan(""); // the host's beat time at the previous block start
    // The host's values at the block start, kept by update() for the block.
    double m_blockBeatTime = 0.0;
    double m_blockSamplesPerBeat = 0.0;
    double m_blockBeatUnit = 1.0;
};
