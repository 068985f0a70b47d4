#pragma once

// Counts the heap allocations made on the threads a test watches: malloc and
// its relatives are interposed for the whole test process. Sanitizer builds
// interpose them themselves; there nothing is counted (available is false)
// and a test skips its check.
//
// Link the object library zelm_test_allocation_counter into one test
// executable; a test watches a thread (the render or audio thread) and
// reads the count once that thread has done its work, or hands the work to
// countOnThread().

#include <functional>

namespace allocation_counter {

#ifdef ZELM_SANITIZER_BUILD
inline constexpr bool available = false;
#else
inline constexpr bool available = true;
#endif

// The calling thread's allocations count (while counting is on).
void watchThisThread(bool watched);
// Counting on or off for every watched thread (on at start).
void setCounting(bool on);
void reset();
int count();

// What countOnThread() saw: the allocations of the work, and whether one more
// allocation made on purpose afterwards was counted (a count of 0 means
// something only when it was).
struct ThreadCount
{
    int allocations = -1;
    bool counterWorks = false;
};

// Runs warmUp (unwatched: whatever is lazily made on first use), then work
// (watched) on a thread of its own and returns when that thread has ended.
ThreadCount countOnThread(const std::function<void()>& work, const std::function<void()>& warmUp = {});

} // namespace allocation_counter
