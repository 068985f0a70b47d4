#pragma once

#include <boost/lockfree/policies.hpp>
#include <boost/lockfree/queue.hpp>
#include <boost/lockfree/spsc_queue.hpp>

#include <cstddef>
#include <type_traits>

// The bounded queues that hand small records from one thread to another
// where a lock or an allocation is not allowed (the render thread, MIDI
// input, the clock thread). Both are Boost.Lockfree containers whose capacity
// is fixed at compile time, so their storage is part of the object: push()
// and pop() never allocate, never take a lock and never wait for another
// thread, and a full queue makes push() return false at once without
// touching what is already queued. Elements are copied in and out, so they
// must be trivially copyable. A queue holds exactly Capacity elements.
//
//   ISpscQueue<T, N>   exactly one thread pushes and one thread pops; wait-free.
//   IMpscQueue<T, N>   any number of threads push and one thread pops; lock-free.
//
// isLockFree() says whether the atomics the queue is built on are lock-free
// on this machine (the tests check it for both kinds).

// A bounded single-producer / single-consumer queue (a ring buffer).
//
// Inlined into a function that also made the queue, pop() makes GCC 12 take
// the ring's storage for maybe uninitialised: it cannot see that a slot is
// read only once the write index, loaded with acquire, shows it written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <typename T, std::size_t Capacity> class ISpscQueue
{
    static_assert(Capacity >= 1, "a queue holds at least one element");
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied between threads");

public:
    ISpscQueue() = default;
    ISpscQueue(const ISpscQueue&) = delete;
    ISpscQueue& operator=(const ISpscQueue&) = delete;

    // Producer thread. Returns false (and drops nothing already queued) when full.
    bool push(const T& value) noexcept { return m_queue.push(value); }

    // Consumer thread. Returns false, and leaves value as it was, when empty.
    bool pop(T& value) noexcept { return m_queue.pop(value); }

    // Consumer thread: how many elements are ready to pop. A snapshot: the
    // producer may have pushed more by the time it is used.
    std::size_t size() const noexcept { return m_queue.read_available(); }
    bool empty() const noexcept { return size() == 0; }

    bool isLockFree() const noexcept { return m_queue.is_lock_free(); }
    static constexpr std::size_t capacity() noexcept { return Capacity; }

private:
    boost::lockfree::spsc_queue<T, boost::lockfree::capacity<Capacity>> m_queue;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A bounded multi-producer / single-consumer queue. Each producer's elements
// come out in the order it pushed them. The nodes live in an array inside
// the object, addressed by 16-bit indices, hence the upper bound.
template <typename T, std::size_t Capacity> class IMpscQueue
{
    static_assert(Capacity >= 1 && Capacity < 65535, "the fixed-size queue holds 1 to 65534 elements");
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied between threads");

public:
    IMpscQueue() = default;
    IMpscQueue(const IMpscQueue&) = delete;
    IMpscQueue& operator=(const IMpscQueue&) = delete;

    // Any thread. Returns false (and changes nothing) when the queue is full.
    bool push(const T& value) noexcept { return m_queue.push(value); }

    // The consumer thread only. Returns false, and leaves value as it was,
    // when nothing is queued. (With a second consumer a failed pop could leave
    // value overwritten by an element the other one took.)
    bool pop(T& value) noexcept { return m_queue.pop(value); }

    bool isLockFree() const noexcept { return m_queue.is_lock_free(); }
    static constexpr std::size_t capacity() noexcept { return Capacity; }

private:
    boost::lockfree::queue<T, boost::lockfree::capacity<Capacity>> m_queue;
};
