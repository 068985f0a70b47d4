/*
 * Allocates the ring's storage; writing and reading in the header never allocate.
 */
#include "IRingBuffer.h"

#include <algorithm>

IRingBuffer::IRingBuffer(QObject* parent) : QObject(parent)
{
    setSize(64);
}

void IRingBuffer::setSize(int n)
{
    // An unchanged size returns early, so the write position is not reset.
    if (n == m_size && m_data)
        return;
    const int length = std::max(n, 0);
    auto data = std::make_unique<std::atomic<float>[]>(static_cast<std::size_t>(length));
    // Going from 64 to 16 keeps slots 0..15.
    const int kept = std::min(length, m_size);
    for (int i = 0; i < length; ++i)
        data[i].store(i < kept ? m_data[i].load(std::memory_order_relaxed) : 0.0f, std::memory_order_relaxed);
    m_data = std::move(data);
    m_size = length;
    m_position.store(0, std::memory_order_relaxed);
}
