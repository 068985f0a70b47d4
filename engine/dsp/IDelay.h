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
    template <typename T> static T interpolate(T f, T ym1, T y0, T y1, T y2) noexcept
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

// Two delay lines of the same length written together (so that their write
// positions are equal, as an owner that resizes and writes them together
// keeps them), run side by side for the length of one block: the left in
// lane 0 and the right in lane 1. IDelay::write() and read() are split into
// two steps that can run in separate passes: locate() computes the read
// position of the next frame from its time and modulation (which do not
// depend on the audio); write() and read(tap) then move the samples, frame
// by frame in the same order. The arithmetic per lane is that of IDelay (see
// IStereo.h). The write position is a working copy, written back together
// with the last time and modulation by finish().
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
        : m_left(left), m_right(right),
          // The shorter length, should the lines ever differ: no index can then
          // leave either line.
          m_size(left.m_size < right.m_size ? left.m_size : right.m_size),
          m_range(IStereo::floats(static_cast<float>(left.m_modulationRange),
                                  static_cast<float>(right.m_modulationRange))),
          m_length(IStereo::splat(static_cast<float>(m_size))),
          m_minusLength(IStereo::splat(-static_cast<float>(m_size))),
          m_leftSamples(left.m_storage.data() + IDelay::kGuardFront),
          m_rightSamples(right.m_storage.data() + IDelay::kGuardFront)
    {
        // The position IDelay::write would use next.
        int i = left.m_writeIndex;
        if (i >= m_size)
            i = 0;
        else if (i < 0)
            i = m_size - 1;
        m_write = i;
        m_locate = i;
    }

    // The tap of the next frame, with the fold of IDelay::read done as a
    // choice per lane.
    Tap locate(IStereo::Floats time, IStereo::Floats modulation) noexcept
    {
        using namespace IStereo;
        // After this frame's write (0 throughout for an empty line).
        m_locate = m_locate + 1 >= m_size ? 0 : m_locate + 1;
        const Floats index = splat(static_cast<float>(m_locate));
        const Floats half = splat(0.5f);
        const Floats minusHalf = splat(-0.5f);
        const Floats unfolded = index - time - m_range * modulation;
        // The delay the tap reads at, near enough (within a sample) to tell
        // which samples it reads, whatever the time and modulation were.
        const Floats delay = index - unfolded;
        m_shortest = min(m_shortest, delay);
        m_longest = max(m_longest, delay);
        // The two wraps of IDelay::read as masked subtractions: x - (-L) is
        // x + L, and x - (+0) is x exactly, so each lane gets what the scalar
        // branch gives it.
        Floats pos = unfolded - masked(unfolded < minusHalf, m_minusLength);
        pos = pos - masked(pos + half > m_length, m_length);
        const int inside = bits((pos >= minusHalf) & (pos + half <= m_length));
        if (inside != 3) { // rare: as in IDelay::read
            pos = floats((inside & 1) ? left(pos) : m_left.safePosition(left(pos), m_locate),
                         (inside & 2) ? right(pos) : m_right.safePosition(right(pos), m_locate));
            m_folded = true;
        }
        Tap tap;
        tap.fraction = pos - truncate(pos, &tap.left, &tap.right);
        return tap;
    }

    // Whether the taps located since the last call, for a run of `frames`
    // frames, read only samples written before the run, so that all of them
    // can be read before the run writes anything. A tap at delay d reads
    // samples between about d - 4 and d + 1 frames old (modulo the length);
    // by its frame the run has written the samples up to `frames` - 1 frames
    // old. The margins leave room for the rounding of d (under a sample for
    // any line up to kMaxSize). Starts the next run.
    bool readsOnlyOlderSamples(int frames) noexcept
    {
        using namespace IStereo;
        constexpr float kMargin = 8.0f;
        const float shortest = left(min(m_shortest, swapped(m_shortest)));
        const float longest = left(max(m_longest, swapped(m_longest)));
        const bool older = !m_folded && shortest >= static_cast<float>(frames) + kMargin &&
                           longest <= static_cast<float>(m_size) - kMargin;
        m_shortest = splat(kFar);
        m_longest = splat(-kFar);
        m_folded = false;
        return older;
    }

    void write(IStereo::Floats x) noexcept
    {
        if (m_size == 0)
            return;
        const int i = m_write;
        IStereo::store(x, m_leftSamples + i, m_rightSamples + i);
        // The guards follow the samples they repeat.
        if (i == m_size - 1 || i < IDelay::kGuardBack)
            writeGuards(i, x);
        m_write = i + 1 == m_size ? 0 : i + 1;
    }

    // The interpolated pair at a tap located for the frame just written.
    IStereo::Floats read(const Tap& tap) const noexcept
    {
        using namespace IStereo;
        Floats ym1, y0, y1, y2;
        loadNeighbours(m_left.neighbours(tap.left), m_right.neighbours(tap.right), &ym1, &y0, &y1, &y2);
        return IDelay::interpolate(tap.fraction, ym1, y0, y1, y2);
    }

    // Leaves the write position, the last time and the last modulation in
    // the lines, as per-sample use would.
    void finish(IStereo::Floats time, IStereo::Floats modulation) noexcept
    {
        if (m_size != 0) {
            m_left.m_writeIndex = m_write;
            m_right.m_writeIndex = m_write;
        }
        m_left.setTime(IStereo::left(time));
        m_right.setTime(IStereo::right(time));
        m_left.setModulation(IStereo::left(modulation));
        m_right.setModulation(IStereo::right(modulation));
    }

private:
    void writeGuards(int i, IStereo::Floats x) noexcept
    {
        float* const left = m_leftSamples;
        float* const right = m_rightSamples;
        if (i == m_size - 1)
            IStereo::store(x, left - IDelay::kGuardFront, right - IDelay::kGuardFront);
        if (i < IDelay::kGuardBack) {
            IStereo::store(x, left + m_size + i, right + m_size + i);
            if (m_size == 1)
                IStereo::store(x, left + m_size + 1, right + m_size + 1);
        }
    }

    IDelay& m_left;
    IDelay& m_right;
    const int m_size;
    const IStereo::Floats m_range;
    const IStereo::Floats m_length;
    const IStereo::Floats m_minusLength;
    float* const m_leftSamples;
    float* const m_rightSamples;
    int m_write;
    int m_locate; // the write position as locate() follows it
    // What the taps located in the current run read (see readsOnlyOlderSamples).
    static constexpr float kFar = 1e30f;
    IStereo::Floats m_shortest = IStereo::splat(kFar);
    IStereo::Floats m_longest = IStereo::splat(-kFar);
    bool m_folded = false;
};
