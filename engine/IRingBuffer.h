#pragma once

#include <QObject>

#include <atomic>
#include <memory>

// A fixed-length circular buffer of float samples.
//
// One writer (the render thread) and one reader (the scope's painter) may use
// it at the same time without a lock: every slot and the write position are
// single words accessed atomically (relaxed), so a reader may see a mix of
// older and newer samples but never a torn value. setSize() runs only while
// nobody writes or reads (at set-up, on the GUI thread).
class IRingBuffer : public QObject
{
    Q_OBJECT

public:
    explicit IRingBuffer(QObject* parent = nullptr);

    // Resizes keeping the first min(old, n) samples at their indices and
    // restarts writing at 0. A size below 1 leaves an empty ring that ignores
    // writes and reads 0.
    void setSize(int n);
    int size() const { return m_size; }

    // Render thread. Returns 1 when this write filled the last slot, else 0.
    int write(float x) noexcept
    {
        if (m_size < 1)
            return 0;
        int position = m_position.load(std::memory_order_relaxed);
        if (position >= m_size || position < 0)
            position = 0;
        m_data[position].store(x, std::memory_order_relaxed);
        const int next = position + 1;
        m_position.store(next == m_size ? 0 : next, std::memory_order_relaxed);
        return next == m_size ? 1 : 0;
    }

    // Reader thread. read(0) is the oldest sample, read(size - 1) the newest;
    // i is taken modulo the size.
    float read(int i) const noexcept
    {
        if (m_size < 1)
            return 0.0f;
        int index = (i % m_size + m_position.load(std::memory_order_relaxed)) % m_size;
        if (index < 0)
            index += m_size;
        return m_data[index].load(std::memory_order_relaxed);
    }

private:
    std::unique_ptr<std::atomic<float>[]> m_data;
    int m_size = 0;
    std::atomic<int> m_position{0};
};
