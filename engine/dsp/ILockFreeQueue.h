#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The bounded lock-free queues of the project, for handing small records
// from one thread to another where a lock or an allocation is not allowed
// (the render thread, MIDI input, the clock thread). Both keep their storage
// in the object: push() and pop() never allocate, never take a lock and never
// block, and a full queue makes push() return false at once without touching
// what is already queued. Elements are copied, so they must be trivially
// copyable; the capacity is a power of two.
//
//   ISpscQueue<T, N>   exactly one thread pushes and one thread pops; wait-free.
//   IMpscQueue<T, N>   any number of threads push and one thread pops.

namespace lockfree {

// Producer and consumer indices live on cache lines of their own so that the
// two threads do not write to the same line.
constexpr std::size_t kCacheLine = 64;

template <typename T, std::size_t Capacity> struct QueueTraits
{
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied between threads");

    static constexpr std::size_t kMask = Capacity - 1;
};

} // namespace lockfree

// A bounded single-producer / single-consumer queue. The indices are
// published with release and read with acquire ordering, so a popped element
// is seen complete.
template <typename T, std::size_t Capacity> class ISpscQueue
{
    using Traits = lockfree::QueueTraits<T, Capacity>;

public:
    ISpscQueue() noexcept = default;
    ISpscQueue(const ISpscQueue&) = delete;
    ISpscQueue& operator=(const ISpscQueue&) = delete;

    // Producer thread. Returns false (and drops nothing already queued) when full.
    bool push(const T& value) noexcept
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        const std::size_t tail = m_tail.load(std::memory_order_acquire);
        if (head - tail == Capacity)
            return false;
        m_items[head & Traits::kMask] = value;
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer thread. Returns false when empty.
    bool pop(T& value) noexcept
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t head = m_head.load(std::memory_order_acquire);
        if (head == tail)
            return false;
        value = m_items[tail & Traits::kMask];
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Either thread; a snapshot that may be stale by the time it is used.
    bool empty() const noexcept
    {
        return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire);
    }

    // Either thread; a snapshot. On the producer thread it never counts
    // fewer elements than are queued (pops it has not seen yet only make the
    // queue emptier).
    std::size_t size() const noexcept
    {
        const std::size_t tail = m_tail.load(std::memory_order_acquire);
        const std::size_t head = m_head.load(std::memory_order_acquire);
        return head - tail;
    }

    static constexpr std::size_t capacity() noexcept { return Capacity; }

private:
    alignas(lockfree::kCacheLine) std::atomic<std::size_t> m_head{0};
    alignas(lockfree::kCacheLine) std::atomic<std::size_t> m_tail{0};
    std::array<T, Capacity> m_items{};
};

// A bounded multi-producer / single-consumer queue. A producer only retries
// its compare-and-swap when another producer claimed the same slot first.
// Every slot carries a sequence number that the producer publishes with
// release ordering after the value is written, and the consumer reads with
// acquire ordering, so a popped value is always seen complete; each
// producer's elements come out in the order it pushed them.
template <typename T, std::size_t Capacity> class IMpscQueue
{
    using Traits = lockfree::QueueTraits<T, Capacity>;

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
            Cell& cell = m_cells[position & Traits::kMask];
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
        Cell& cell = m_cells[m_dequeue & Traits::kMask];
        const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
        if (sequence != m_dequeue + 1)
            return false;
        value = cell.value;
        cell.sequence.store(m_dequeue + Capacity, std::memory_order_release);
        ++m_dequeue;
        return true;
    }

    static constexpr std::size_t capacity() noexcept { return Capacity; }

private:
    struct Cell
    {
        std::atomic<std::size_t> sequence{0};
        T value{};
    };

    std::array<Cell, Capacity> m_cells;
    alignas(lockfree::kCacheLine) std::atomic<std::size_t> m_enqueue{0};
    alignas(lockfree::kCacheLine) std::size_t m_dequeue = 0;
};
