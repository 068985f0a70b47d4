#pragma once

#include "IAudioGenerator.h"
#include "IStereo.h"

#include <vector>

// A circular delay line with a modulated, cubic-interpolated read.
//
// The owner sets the base delay (`setTime`, in samples; 1 reads the sample
// just written) and the modulation (`setModulation`, usually -1..1, scaled by
// the modulation range in samples) before every `process`.
//
// The read position is always kept inside the buffer: a position beyond one
// buffer length is folded back into it and a non-finite one reads the sample
// just written. Audio samples themselves pass untouched.
//
// Layout: the samples sit between guard copies (one in front repeating the
// last sample, two behind repeating the first two), so the four neighbours of
// any index lie next to each other and a read needs no wrap-around.
//
// Threads: `setSize` allocates and runs on the GUI thread while no block is
// processed; everything else runs on the render thread and never allocates.
class IDelay : public IAudioGenerator
{
public:
    ~IDelay() override = default;

    // Longest line accepted by setSize: 95 s at 44.1 kHz. It keeps every
    // index exactly representable in the float read position.
    static constexpr int kMaxSize = 1 << 22;

    int size() const noexcept { return m_size; }
    // Resizes to n samples (clamped to 0..kMaxSize), keeping the first
    // samples and zero-filling new ones; writing restarts at index 0.
    void setSize(int n);

    int modulationRange() const noexcept { return m_modulationRange; }
    void setModulationRange(int samples) noexcept { m_modulationRange = samples; }
    float time() const noexcept { return m_time; }
    void setTime(float samples) noexcept { m_time = samples; }
    float modulation() const noexcept { return m_modulation; }
    void setModulation(float modulation) noexcept { m_modulation = modulation; }
    int writeIndex() const noexcept { return m_writeIndex; }
    // The size() samples of the line, index 0 first.
    const float* data() const noexcept { return m_storage.data() + kGuardFront; }

    inline void write(const float* x) noexcept;
    inline float read() const noexcept;
    float process(const float* x) noexcept
    {
        write(x);
        return read();
    }

    // The 4-point cubic Hermite (Catmull-Rom) value at fraction f between y0
    // and y1, for a float or a stereo pair of floats.
    template <typename T>
    static T interpolate(T f, T ym1, T y0, T y1, T y2) noexcept
    {
        const T c1 = 0.5f * (y1 - ym1);
        const T c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const T c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
        return ((c3 * f + c2) * f + c1) * f + y0;
    }

private:
    friend class IDelayPair;
    static constexpr int kGuardFront = 1;
    static constexpr int kGuardBack = 2;

    // Cold path of the read position: folds any finite position into
    // [-0.5, size - 0.5]; a non-finite one reads the sample just written.
    float safePosition(float pos) const noexcept;
    // y[i - 1], y[i], y[i + 1], y[i + 2] (modulo the size) for 0 <= i < size;
    // four zeros for i = 0 on an empty line.
    const float* neighbours(int i) const noexcept { return m_storage.data() + i; }

    float m_modulation = 0.0f;
    float m_time = 0.0f;
    int m_size = 0;
    int m_writeIndex = 0;
    int m_modulationRange = 0;
    float m_sizeF = 0.0f; // m_size as float, for the read position
    // kGuardFront + size + kGuardBack floats (see the class comment) and one
    // spare, so that four neighbours can be loaded even from an empty line.
    std::vector<float> m_storage = std::vector<float>(kGuardFront + kGuardBack + 1, 0.0f);
};

inline void IDelay::write(const float* x) noexcept
{
    const int length = m_size;
    if (length == 0)
        return;
    if (m_writeIndex >= length)
        m_writeIndex = 0;
    else if (m_writeIndex < 0)
        m_writeIndex = length - 1;
    const int i = m_writeIndex;
    float* s = m_storage.data();
    s[kGuardFront + i] = *x;
    // The guards follow the samples they repeat.
    if (i == length - 1)
        s[0] = *x;
    if (i < kGuardBack) {
        s[kGuardFront + length + i] = *x;
        if (length == 1)
            s[kGuardFront + length + 1] = *x;
    }
    if (++m_writeIndex == length)
        m_writeIndex = 0;
}

inline float IDelay::read() const noexcept
{
    const int length = m_size;
    if (length == 0)
        return 0.0f;
    const float flength = m_sizeF;

    float pos =
        static_cast<float>(m_writeIndex) - m_time - static_cast<float>(m_modulationRange) * m_modulation;
    if (pos < -0.5f)
        pos += flength;
    if (pos + 0.5f > flength)
        pos -= flength;
    // Owners keep the delay within one buffer length; anything else (a
    // non-finite time or modulation, a range larger than the buffer) is
    // brought back here before it becomes an index.
    if (!(pos >= -0.5f && pos + 0.5f <= flength))
        pos = safePosition(pos);

    const int i = static_cast<int>(pos);
    const float f = pos - static_cast<float>(i);
    const float* y = neighbours(i);
    return interpolate(f, y[0], y[1], y[2], y[3]);
}

// Two delay lines written and read side by side, the left in lane 0 and the
// right in lane 1: write() and read() of IDelay on each lane with the same
// arithmetic (see IStereo.h), the per-block constants taken once. The time
// and modulation are passed to read() instead of being stored per sample;
// finish() stores the last ones.
//
// Threads: the render thread, for the length of one block.
class IDelayPair
{
public:
    IDelayPair(IDelay& left, IDelay& right) noexcept
        : m_left(left),
          m_right(right),
          m_range(IStereo::floats(static_cast<float>(left.m_modulationRange),
                                  static_cast<float>(right.m_modulationRange))),
          m_length(IStereo::floats(left.m_sizeF, right.m_sizeF))
    {
    }

    void write(IStereo::Floats x) noexcept
    {
        const float l = IStereo::left(x);
        const float r = IStereo::right(x);
        m_left.write(&l);
        m_right.write(&r);
    }

    IStereo::Floats read(IStereo::Floats time, IStereo::Floats modulation) const noexcept
    {
        using namespace IStereo;
        const Floats half = splat(0.5f);
        const Floats minusHalf = splat(-0.5f);
        const Floats index =
            floats(static_cast<float>(m_left.m_writeIndex), static_cast<float>(m_right.m_writeIndex));
        Floats pos = index - time - m_range * modulation;
        // The two wraps of IDelay::read as choices per lane.
        pos = select(pos < minusHalf, pos + m_length, pos);
        pos = select(pos + half > m_length, pos - m_length, pos);
        const int inside = bits((pos >= minusHalf) & (pos + half <= m_length));
        if (inside != 3) // rare: as in IDelay::read
            pos = floats((inside & 1) ? left(pos) : m_left.safePosition(left(pos)),
                         (inside & 2) ? right(pos) : m_right.safePosition(right(pos)));

        int iLeft;
        int iRight;
        truncate(pos, &iLeft, &iRight);
        const Floats f = pos - floats(static_cast<float>(iLeft), static_cast<float>(iRight));
        Floats ym1, y0, y1, y2;
        loadNeighbours(m_left.neighbours(iLeft), m_right.neighbours(iRight), &ym1, &y0, &y1, &y2);
        return IDelay::interpolate(f, ym1, y0, y1, y2);
    }

    // Leaves the last time and modulation in the lines, as per-sample use would.
    void finish(IStereo::Floats time, IStereo::Floats modulation) noexcept
    {
        m_left.setTime(IStereo::left(time));
        m_right.setTime(IStereo::right(time));
        m_left.setModulation(IStereo::left(modulation));
        m_right.setModulation(IStereo::right(modulation));
    }

private:
    IDelay& m_left;
    IDelay& m_right;
    IStereo::Floats m_range;
    IStereo::Floats m_length;
};
