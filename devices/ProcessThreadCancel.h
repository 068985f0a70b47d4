#pragma once

#include <pthread.h>

// JACK stops a client's process thread with an asynchronous cancel
// (pthread_cancel) when the client is deactivated or closed; on a loaded
// machine that can come while the thread is still inside one of our
// callbacks. A cancel unwinding through our noexcept render path ends the
// process (std::terminate). Callbacks that may run on that thread hold
// cancellation off while they run: a cancel that came meanwhile acts when
// they let go, in their own plain frame, on the way back into the library.
// Neither call allocates, locks or waits.
namespace ProcessThreadCancel {

inline int hold()
{
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    return previous;
}

// Must not be called from a noexcept function or a destructor: a pending
// cancel unwinds from here.
inline void release(int previous)
{
    pthread_setcancelstate(previous, nullptr);
}

} // namespace ProcessThreadCancel
