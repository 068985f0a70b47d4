#pragma once

#include <atomic>
#include <chrono>

// The host's main thread runs the default GLib main context, where the
// module's Qt event loop lives (timers, queued calls, rendering). Nothing
// here may be called from another thread, except wake().
namespace MainLoop {

// Dispatches whatever is ready until nothing is pending (queued calls,
// zero timers), for at most the given time.
void drainPending(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// Runs the main context until done is set; another thread that sets it
// calls wake() afterwards.
void runUntil(const std::atomic<bool>& done);

// Runs the main context for the given time.
void runFor(std::chrono::milliseconds duration);

// Any thread: makes a waiting runUntil look at its flag again.
void wake();

} // namespace MainLoop
