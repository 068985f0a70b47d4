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

// A bounded multi-producer / single-consumer queue after Dmitry Vyukov's
// published bounded MPMC queue (a ring of slots, each with a sequence stamp),
// here with a single consumer.
//
// Tickets count every push and pop since construction; ticket t uses slot
// t % Capacity. A slot's stamp tells whose turn it is:
//   stamp == t        free for the producer that holds ticket t;
//   stamp == t + 1    filled by that producer, ready for the pop of ticket t;
//   stamp == t + Capacity   emptied by that pop, free for ticket t + Capacity.
// A producer takes its ticket with a compare-and-swap only once it has seen
// the slot free, fills the slot, then publishes the stamp with release
// ordering; the consumer reads the stamp with acquire ordering, so a popped
// value is always seen complete. A producer only retries when another
// producer took the same ticket first. Each producer's elements come out in
// the order it pushed them.
template <typename T, std::size_t Capacity> class IMpscQueue
{
    using Traits = lockfree::QueueTraits<T, Capacity>;
    static_assert(std::atomic<std::size_t>::is_always_lock_free, "stamps must be lock-free atomics");

public:
    IMpscQueue() noexcept
    {
        std::size_t ticket = 0;
        for (Slot& slot : m_slots)
            slot.stamp.store(ticket++, std::memory_order_relaxed);
    }
    IMpscQueue(const IMpscQueue&) = delete;
    IMpscQueue& operator=(const IMpscQueue&) = delete;

    // Any thread. Returns false (and changes nothing) when the queue is full.
    bool push(const T& value) noexcept
    {
        std::size_t ticket = m_writeTicket.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slotOf(ticket);
            const std::size_t stamp = slot.stamp.load(std::memory_order_acquire);
            if (stamp == ticket) {
                // Free for this ticket: take it, unless another producer did.
                // A failed exchange leaves the current ticket in ticket.
                if (!m_writeTicket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed))
                    continue;
                slot.value = value;
                slot.stamp.store(ticket + 1, std::memory_order_release);
                return true;
            }
            // The slot still holds the element pushed one lap before, which
            // the consumer has not taken yet: the queue is full.
            if (isEarlier(stamp, ticket))
                return false;
            // Another producer took this ticket and moved on.
            ticket = m_writeTicket.load(std::memory_order_relaxed);
        }
    }

    // The consumer thread only. Returns false when nothing is ready.
    bool pop(T& value) noexcept
    {
        Slot& slot = slotOf(m_readTicket);
        if (slot.stamp.load(std::memory_order_acquire) != m_readTicket + 1)
            return false;
        value = slot.value;
        slot.stamp.store(m_readTicket + Capacity, std::memory_order_release);
        ++m_readTicket;
        return true;
    }

    static constexpr std::size_t capacity() noexcept { return Capacity; }

private:
    struct Slot
    {
        std::atomic<std::size_t> stamp{0};
        T value{};
    };

    Slot& slotOf(std::size_t ticket) noexcept { return m_slots[ticket & Traits::kMask]; }

    // Whether stamp a comes before b, also across the wrap of the counters.
    static bool isEarlier(std::size_t a, std::size_t b) noexcept
    {
        return static_cast<std::make_signed_t<std::size_t>>(a - b) < 0;
    }

    alignas(lockfree::kCacheLine) std::atomic<std::size_t> m_writeTicket{0};
    // Written by the consumer alone.
    alignas(lockfree::kCacheLine) std::size_t m_readTicket = 0;
    alignas(lockfree::kCacheLine) std::array<Slot, Capacity> m_slots;
};
