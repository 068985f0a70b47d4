/*
 * Stores incoming samples after gain and optional saturation, and gives them back by index or by
 * fractional position. The sign of m_size picks the storage: write() feeds either the rings or the
 * growing vectors, and sampleAt() hides that choice from both read methods. Writes and reads step
 * the same gain smoother, so the gain acts twice: at a settled gain of 0.5 and without saturation,
 * 0.8 is stored as 0.4 and read as 0.2. Writes update m_frames at once, but checkFrames() limits
 * how often framesChanged is emitted.
 */
#include "IAudioBuffer.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kFramesCheckInterval = 4096;
}

IAudioBuffer::IAudioBuffer(QObject* parent) : QObject(parent)
{
    m_gainSmoother.setImmediate(1.0f);
}

void IAudioBuffer::setSampleRate(int sampleRate)
{
    m_sampleRate = sampleRate;
    m_gainSmoother.setSampleRate(sampleRate);
    emit sampleRateChanged();
}

void IAudioBuffer::setChannels(int channels)
{
    m_channels = channels;
    emit channelsChanged();
}

void IAudioBuffer::setFrames(int frames)
{
    // Changes only the reported count, not the storage; the next unfrozen write sets m_frames from
    // the storage again.
    m_frames = frames;
    m_lastReportedFrames = frames;
    emit framesChanged();
}

void IAudioBuffer::setFreeze(bool freeze)
{
    m_freeze.store(freeze, std::memory_order_relaxed);
    emit freezeChanged();
}

void IAudioBuffer::setSize(int n)
{
    m_size = n;
    // A negative n leaves the rings as they are, and neither case clears the vectors, so samples
    // from an earlier growing phase are still there on return.
    if (n >= 0) {
        m_ringLeft.setSize(n);
        m_ringRight.setSize(n);
    }
    m_frames = recordedLength();
    // Reported here, so a ring of constant length never signals from writes.
    m_lastReportedFrames = m_frames;
    emit sizeChanged();
    emit framesChanged();
}

void IAudioBuffer::setGain(float gain, bool immediate)
{
    if (immediate)
        m_gainSmoother.setImmediate(gain);
    else
        m_gainSmoother.setTarget(gain);
    emit gainChanged();
}

float IAudioBuffer::gain()
{
    return m_gainSmoother.next();
}

int IAudioBuffer::recordedLength() const
{
    return ringMode() ? m_ringLeft.size() : static_cast<int>(m_growLeft.size());
}

float IAudioBuffer::prepare(float x)
{
    x *= m_gainSmoother.next();
    // The curve gives 0.78 for an input of 1 and exactly 1 for 3. Beyond that it keeps rising
    // slowly (6 gives about 1.08), so it is no hard limit.
    if (m_inputSaturate)
        x = x * (x * x + 27.0f) / (9.0f * x * x + 27.0f);
    return x;
}

void IAudioBuffer::syncRingFrames()
{
    // Stored only when it differs, so the render thread does not write a
    // field that the GUI thread reads while the ring keeps its length.
    if (m_frames != m_ringLeft.size())
        m_frames = m_ringLeft.size();
}

void IAudioBuffer::checkFrames()
{
    // The count is compared before it is raised, so 4096 calls return here and the next one
    // compares the lengths.
    if (m_writeCount++ < kFramesCheckInterval)
        return;
    m_writeCount = 0;
    if (m_frames != m_lastReportedFrames) {
        m_lastReportedFrames = m_frames;
        emit framesChanged();
    }
}

void IAudioBuffer::write(float x)
{
    if (freeze())
        return;
    x = prepare(x);
    if (ringMode()) {
        m_ringLeft.write(x);
        syncRingFrames();
    } else {
        m_growLeft.push_back(x);
        m_frames = static_cast<int>(m_growLeft.size());
    }
    checkFrames();
}

void IAudioBuffer::write(float left, float right)
{
    if (freeze())
        return;
    // One gain step serves both channels; calling prepare() for each would advance the ramp twice
    // per frame and give left and right different gains.
    const float g = m_gainSmoother.next();
    left *= g;
    right *= g;
    if (m_inputSaturate) {
        left = left * (left * left + 27.0f) / (9.0f * left * left + 27.0f);
        right = right * (right * right + 27.0f) / (9.0f * right * right + 27.0f);
    }
    if (ringMode()) {
        m_ringLeft.write(left);
        m_ringRight.write(right);
        syncRingFrames();
    } else {
        m_growLeft.push_back(left);
        m_growRight.push_back(right);
        m_frames = static_cast<int>(m_growLeft.size());
    }
    checkFrames();
}

float IAudioBuffer::sampleAt(int channel, int i) const
{
    if (ringMode())
        return channel == 0 ? m_ringLeft.read(i) : m_ringRight.read(i);
    const auto& samples = channel == 0 ? m_growLeft : m_growRight;
    return i >= 0 && i < static_cast<int>(samples.size()) ? samples[static_cast<std::size_t>(i)] : 0.0f;
}

void IAudioBuffer::read(int i, float* left, float* right)
{
    // Taken before the range check, so the ramp also advances for an index outside the recording.
    const float g = m_gainSmoother.next();
    if (i < 0 || i >= recordedLength())
        return;
    const float l = sampleAt(0, i) * g;
    *left = l;
    *right = m_channels == 1 ? l : sampleAt(1, i) * g;
}

void IAudioBuffer::readInterpolated(float position, float* left, float* right)
{
    const float g = m_gainSmoother.next();
    const int length = recordedLength();
    if (length < 4 || !std::isfinite(position))
        return;
    // The clamp comes first because converting a float outside the int range is undefined. The
    // four points k - 1 to k + 2 must exist, so k stays within 1 and length - 3. For length 10,
    // position 8.5 gives k = 8, lowered to 7, and f = 1.5.
    int k = std::max(1, static_cast<int>(std::clamp(position, -1.0f, static_cast<float>(length))));
    k = std::min(k, length - 3);
    const float f = position - static_cast<float>(k);
    auto channelValue = [&](int channel) {
        return interpolate(f, sampleAt(channel, k - 1), sampleAt(channel, k), sampleAt(channel, k + 1),
                           sampleAt(channel, k + 2)) *
               g;
    };
    const float l = channelValue(0);
    *left = l;
    *right = m_channels == 1 ? l : channelValue(1);
}

// A cubic through y0 at f = 0 and y1 at f = 1, with slopes taken from the neighbours. It can
// overshoot: the points 0, 1, 1, 0 give 1.125 at f = 0.5.
float IAudioBuffer::interpolate(float f, float ym1, float y0, float y1, float y2)
{
    const float c1 = 0.5f * (y1 - ym1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return ((c3 * f + c2) * f + c1) * f + y0;
}

void IAudioBuffer::normalize()
{
    auto scaleToPeak = [](std::vector<float>& samples) {
        float peak = 0.0f;
        for (float s : samples)
            peak = std::max(peak, std::fabs(s));
        // A silent or empty channel is left alone, since its scale would divide by zero.
        if (peak == 0.0f)
            return;
        const float scale = 1.0f / peak;
        for (float& s : samples)
            s *= scale;
    };
    // Each channel gets its own scale, so peaks of 0.5 and 0.25 are multiplied by 2 and 4 and the
    // stereo balance changes.
    scaleToPeak(m_growLeft);
    if (m_channels != 1)
        scaleToPeak(m_growRight);
}

void IAudioBuffer::updateFrames()
{
    m_frames = recordedLength();
    // Counts like a write, so the signal may come only after later calls.
    checkFrames();
}
