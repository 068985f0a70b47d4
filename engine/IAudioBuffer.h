#pragma once

#include "IProperty.h"
#include "IRingBuffer.h"
#include "ISaturator.h"

#include <QObject>

#include <vector>

// A record buffer of one or two channels for display: two rings of a fixed
// length (ring mode, after setSize(n >= 0)) or two vectors that grow with
// every sample (growing mode, the initial state), with a smoothed gain, a
// freeze switch and an optional soft saturation of the input.
//
// In ring mode one writer (the render thread) and one reader (the painter)
// share it without a lock (see IRingBuffer). Size, channels, sample rate and
// gain change only while nobody writes; growing mode is for single-threaded
// use, since its vectors grow on write.
class IAudioBuffer : public QObject
{
    Q_OBJECT
    /// Samples per second; also the rate of the gain ramp.
    Q_PROPERTY(int sampleRate READ sampleRate WRITE setSampleRate NOTIFY sampleRateChanged)
    /// 1 or 2; with 1, reads give the left channel on both outputs.
    Q_PROPERTY(int channels READ channels WRITE setChannels NOTIFY channelsChanged)
    /// Recorded frames (the ring length in ring mode).
    Q_PROPERTY(int frames READ frames WRITE setFrames NOTIFY framesChanged)
    /// Linear gain applied on write and again on read, ramped over 20 ms.
    Q_PROPERTY(float gain READ gain WRITE setGain NOTIFY gainChanged)
    /// While set, writes are ignored.
    Q_PROPERTY(bool freeze READ freeze WRITE setFreeze NOTIFY freezeChanged)
    /// Ring length; negative selects growing mode.
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)

public:
    explicit IAudioBuffer(QObject* parent = nullptr);

    void setSampleRate(int sampleRate);
    void setChannels(int channels);
    void setFrames(int frames);
    void setFreeze(bool freeze);
    void setInputSaturate(bool saturate) { m_inputSaturate = saturate; }
    void setSize(int n);
    void setGain(float gain, bool immediate = false);

    // Advances the gain ramp by one step and returns its value.
    float gain();

    int size() const { return m_size; }
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    int frames() const { return m_frames; }
    bool freeze() const { return m_freeze.load(std::memory_order_relaxed); }

    // Writer thread.
    virtual void write(float x);
    virtual void write(float left, float right);

    // Reader thread. Sample i counted from the oldest; outputs are left
    // untouched for an index outside the recording.
    void read(int i, float* left, float* right);
    void readInterpolated(float position, float* left, float* right);

    // Growing mode: scales each channel so that its peak becomes exactly 1.
    void normalize();
    void updateFrames();

    static float interpolate(float f, float ym1, float y0, float y1, float y2);

signals:
    void sampleRateChanged();
    void channelsChanged();
    void framesChanged();
    void gainChanged();
    void freezeChanged();
    void sizeChanged();

private:
    bool ringMode() const { return m_size >= 0; }
    int recordedLength() const;
    float prepare(float x);
    void checkFrames();
    void syncRingFrames();
    float sampleAt(int channel, int i) const;

    std::vector<float> m_growLeft;
    std::vector<float> m_growRight;
    IRingBuffer m_ringLeft;
    IRingBuffer m_ringRight;
    ISaturator m_saturator;
    IProperty m_gainSmoother;
    bool m_inputSaturate = false;
    std::atomic<bool> m_freeze{false};
    int m_size = -1;
    int m_sampleRate = 0;
    int m_channels = 1;
    int m_frames = 0;
    int m_lastReportedFrames = 0;
    int m_writeCount = 0;
};
