#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// A bounded multi-producer / single-consumer queue. push() never allocates,
// never takes a lock and never blocks: a producer only retries its
// compare-and-swap when another producer claimed the same slot first, and a
// full queue makes push() return false at once. The storage is part of the
// object.
//
// Any number of threads push; exactly one thread pops. Every slot carries a
// sequence number that the producer publishes with release ordering after the
// value is written, and the consumer reads with acquire ordering, so a popped
// value is always seen complete.
template <typename T, std::size_t Capacity> class IMpscQueue
{
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied between threads");

public:
    IMpscQueue() noexcept
    {
        for (std::size_t i = 0; i < Capacity; ++i)
            m_cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    IMpscQueue(const IMpscQueue&) = delete;
    IMpscQueue& operator=(const IMpscQueue&) = delete;

    // Any thread. Returns false (and changes nothing) when the queue is full.
    bool push(const T& value) noexcept
    {
        std::size_t position = m_enqueue.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[position & (Capacity - 1)];
            const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto difference =
                static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position);
            if (difference == 0) {
                if (m_enqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    cell.value = value;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false;
            } else {
                position = m_enqueue.load(std::memory_order_relaxed);
            }
        }
    }

    // The consumer thread only. Returns false when nothing is ready.
    bool pop(T& value) noexcept
    {
        Cell& cell = m_cells[m_dequeue & (Capacity - 1)];
        const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
        if (sequence != m_dequeue + 1)
            return false;
        value = cell.value;
        cell.sequence.store(m_dequeue + Capacity, std::memory_order_release);
        ++m_dequeue;
        return true;
    }

private:
    struct Cell
    {
        std::atomic<std::size_t> sequence{0};
        T value{};
    };

    std::array<Cell, Capacity> m_cells;
    alignas(64) std::atomic<std::size_t> m_enqueue{0};
    alignas(64) std::size_t m_dequeue = 0;
};
