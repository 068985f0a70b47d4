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
    // [-0.5, size - 0.5]; a non-finite one reads the sample just written,
    // the one before writeIndex.
    float safePosition(float pos, int writeIndex) const noexcept;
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
        pos = safePosition(pos, m_writeIndex);

    const int i = static_cast<int>(pos);
    const float f = pos - static_cast<float>(i);
    const float* y = neighbours(i);
    return interpolate(f, y[0], y[1], y[2], y[3]);
}

// Two delay lines written and read side by side, the left in lane 0 and the
// right in lane 1, for the length of one block: IDelay::write() and read()
// split into two steps that can run in separate passes. locate() computes
// the read position of the next frame from its time and modulation (which
// do not depend on the audio), write() and read(tap) then move the samples,
// frame by frame in the same order. The arithmetic per lane is that of
// IDelay (see IStereo.h); the write positions are working copies, written
// back together with the last time and modulation by finish().
//
// Threads: the render thread, for the length of one block.
class IDelayPair
{
public:
    // The read position of one frame: the index of y[-1] in each line's
    // storage and the fraction between y[0] and y[1].
    struct Tap
    {
        int left;
        int right;
        IStereo::Floats fraction;
    };

    IDelayPair(IDelay& left, IDelay& right) noexcept
        : m_left(left),
          m_right(right),
          m_range(IStereo::floats(static_cast<float>(left.m_modulationRange),
                                  static_cast<float>(right.m_modulationRange))),
          m_length(IStereo::floats(left.m_sizeF, right.m_sizeF)),
          m_writeLeft(left.m_writeIndex),
          m_writeRight(right.m_writeIndex),
          m_locateLeft(left.m_writeIndex),
          m_locateRight(right.m_writeIndex)
    {
    }

    // The tap of the next frame, with the fold of IDelay::read done as a
    // choice per lane.
    Tap locate(IStereo::Floats time, IStereo::Floats modulation) noexcept
    {
        using namespace IStereo;
        m_locateLeft = advanced(m_locateLeft, m_left.m_size);
        m_locateRight = advanced(m_locateRight, m_right.m_size);
        const Floats half = splat(0.5f);
        const Floats minusHalf = splat(-0.5f);
        const Floats index = floats(static_cast<float>(m_locateLeft), static_cast<float>(m_locateRight));
        Floats pos = index - time - m_range * modulation;
        pos = select(pos < minusHalf, pos + m_length, pos);
        pos = select(pos + half > m_length, pos - m_length, pos);
        const int inside = bits((pos >= minusHalf) & (pos + half <= m_length));
        if (inside != 3) // rare: as in IDelay::read
            pos = floats((inside & 1) ? left(pos) : m_left.safePosition(left(pos), m_locateLeft),
                         (inside & 2) ? right(pos) : m_right.safePosition(right(pos), m_locateRight));
        Tap tap;
        truncate(pos, &tap.left, &tap.right);
        tap.fraction = pos - floats(static_cast<float>(tap.left), static_cast<float>(tap.right));
        return tap;
    }

    void write(IStereo::Floats x) noexcept
    {
        m_writeLeft = store(m_left, m_writeLeft, IStereo::left(x));
        m_writeRight = store(m_right, m_writeRight, IStereo::right(x));
    }

    // The interpolated pair at a tap located for the frame just written.
    IStereo::Floats read(const Tap& tap) const noexcept
    {
        using namespace IStereo;
        Floats ym1, y0, y1, y2;
        loadNeighbours(m_left.neighbours(tap.left), m_right.neighbours(tap.right), &ym1, &y0, &y1, &y2);
        return IDelay::interpolate(tap.fraction, ym1, y0, y1, y2);
    }

    // Leaves the write positions, the last time and the last modulation in
    // the lines, as per-sample use would.
    void finish(IStereo::Floats time, IStereo::Floats modulation) noexcept
    {
        m_left.m_writeIndex = m_writeLeft;
        m_right.m_writeIndex = m_writeRight;
        m_left.setTime(IStereo::left(time));
        m_right.setTime(IStereo::right(time));
        m_left.setModulation(IStereo::left(modulation));
        m_right.setModulation(IStereo::right(modulation));
    }

private:
    // The write position after IDelay::write at position i.
    static int advanced(int i, int length) noexcept
    {
        if (length == 0)
            return i;
        if (i >= length)
            i = 0;
        else if (i < 0)
            i = length - 1;
        return i + 1 == length ? 0 : i + 1;
    }
    // IDelay::write at position i; returns the next position.
    static int store(IDelay& line, int i, float x) noexcept
    {
        const int length = line.m_size;
        if (length == 0)
            return i;
        if (i >= length)
            i = 0;
        else if (i < 0)
            i = length - 1;
        float* s = line.m_storage.data();
        s[IDelay::kGuardFront + i] = x;
        // The guards follow the samples they repeat.
        if (i == length - 1)
            s[0] = x;
        if (i < IDelay::kGuardBack) {
            s[IDelay::kGuardFront + length + i] = x;
            if (length == 1)
                s[IDelay::kGuardFront + length + 1] = x;
        }
        return i + 1 == length ? 0 : i + 1;
    }
    IDelay& m_left;
    IDelay& m_right;
    const IStereo::Floats m_range;
    const IStereo::Floats m_length;
    int m_writeLeft;
    int m_writeRight;
    int m_locateLeft;
    int m_locateRight;
};
