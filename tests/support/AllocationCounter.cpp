/*
 * Puts counting versions of malloc and its relatives in front of glibc's, each noting the call and
 * then handing it to a __libc_ entry point. A call counts only when its own thread is watched and
 * the shared switch is on; the switch and the total are shared by the whole process.
 * countOnThread() ties these together on a new thread: warm up, zero the total, watch, work, read.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <thread>

namespace {
thread_local bool t_watched = false;
std::atomic<bool> g_counting{true};
std::atomic<int> g_allocations{0};

// Sanitizer builds leave out every caller below, hence maybe_unused.
[[maybe_unused]] void noteAllocation()
{
    if (t_watched && g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

namespace allocation_counter {
void watchThisThread(bool watched)
{
    t_watched = watched;
}
void setCounting(bool on)
{
    g_counting.store(on);
}
void reset()
{
    g_allocations.store(0);
}
int count()
{
    return g_allocations.load();
}

ThreadCount countOnThread(const std::function<void()>& work, const std::function<void()>& warmUp)
{
    ThreadCount result;
    std::thread thread([&] {
        if (warmUp)
            warmUp();
        reset();
        watchThisThread(true);
        work();
        result.allocations = count();
        // Volatile, so that the compiler can't drop the unused malloc and free pair.
        void* volatile probe = std::malloc(16);
        // After work that allocated 3 times, the total must now read 4.
        result.counterWorks = count() == result.allocations + 1;
        watchThisThread(false);
        std::free(probe);
    });
    thread.join();
    return result;
}
} // namespace allocation_counter

#ifndef ZELM_SANITIZER_BUILD

extern "C" {
// Calling malloc itself from the replacement would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

// Interposed for the whole process; only watched threads count.
extern "C" void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size)
{
    noteAllocation();
    return __libc_realloc(pointer, size);
}
extern "C" void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** pointer, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *pointer = __libc_memalign(alignment, size);
    return *pointer ? 0 : ENOMEM;
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

#endif
