#pragma once

// Makes fsync, fdatasync and close fail for chosen files, as a disk that
// loses a write or a network file system that reports one late would: the
// calls are interposed for the whole test process, and every descriptor
// open for writing whose file's path (as /proc/self/fd names it at the call)
// contains one of the chosen parts fails them with EIO. A failing fsync or
// fdatasync syncs nothing; a failing close closes the descriptor all the
// same (as the system does), then reports the error. Any other descriptor,
// and every call while nothing is armed, goes to the system's own call.
//
// A writer that renames its file before it closes it closes the file under
// its new name: choose the file's final name as well as the one it is
// written under.
//
// Link the object library zelm_test_failing_calls into one test executable
// (defined there, the calls come before those of any library, the
// sanitizers' included). Arm and disarm from one thread; the calls may come
// from any. While armed, a call takes a lock: start no process meanwhile
// (a child forked while another thread held it would wait for it for good).

#include <string>
#include <vector>

namespace failing_calls {

enum Call : unsigned
{
    Fsync = 1u << 0,
    Fdatasync = 1u << 1,
    Close = 1u << 2,
};

// From now on, the calls named in calls (Call values or'ed) fail for every
// file written whose path contains one of parts (at most kMostParts, none
// empty). Replaces what was armed.
constexpr int kMostParts = 4;
void arm(unsigned calls, const std::vector<std::string>& parts);
// Every call goes to the system again.
void disarm();
// How many calls failed since the last arm().
int failures();

} // namespace failing_calls
