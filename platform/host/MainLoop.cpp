/*
 * Runs GLib's default main context until nothing is pending, until a flag is set, or for a given
 * time, which is the flag wait with a timeout to set the flag.
 */
#include "MainLoop.h"

#include <glib.h>

namespace MainLoop {

void drainPending(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Checked between dispatches only, so one slow callback can overrun the limit.
    while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
}

void runUntil(const std::atomic<bool>& done)
{
    while (!done.load(std::memory_order_acquire))
        g_main_context_iteration(nullptr, TRUE);
}

void runFor(std::chrono::milliseconds duration)
{
    std::atomic<bool> done{false};
    const guint source = g_timeout_add(
        guint(duration.count()),
        [](gpointer flag) -> gboolean {
            static_cast<std::atomic<bool>*>(flag)->store(true, std::memory_order_release);
            return G_SOURCE_REMOVE;
        },
        &done);
    // Returns only once the callback has run, so its pointer to done never outlives this frame.
    runUntil(done);
    (void)source; // removed by its own callback
}

void wake()
{
    g_main_context_wakeup(nullptr);
}

} // namespace MainLoop
