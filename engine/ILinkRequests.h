#pragma once

#include <mutex>

// The requests the GUI thread posts for Ableton Link (a tempo, start, stop,
// the quantum) and their hand-over to the render thread. Setters hold the
// mutex only for the store; the render thread only tries it, so it never
// waits: when the mutex is busy the requests stay pending for a later block.
// It is a std::mutex (pthread-based), so that ThreadSanitizer sees the
// hand-over; QMutex would serve as well but is invisible to it.
class ILinkRequests
{
public:
    // What the render thread took over for one block.
    struct Taken
    {
        double tempo = 0.0; // 0 = no tempo request
        bool start = false;
        bool stop = false;
        double quantum = 4.0;
    };

    // GUI thread. A tempo of 0 or less is no request.
    void proposeTempo(double tempo)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tempo = tempo;
    }
    // GUI thread.
    void requestStart()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_start = true;
    }
    // GUI thread.
    void requestStop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // GUI thread. The caller has checked the value.
    void setQuantum(double quantum)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quantum = quantum;
    }
    // GUI thread.
    double quantum() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_quantum;
    }
    // GUI thread: a start is pending.
    bool startRequested() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_start;
    }

    // Render thread. Takes the pending requests and clears them; when the
    // mutex is busy, takes nothing and keeps previousQuantum.
    Taken tryTake(double previousQuantum) noexcept
    {
        Taken taken;
        taken.quantum = previousQuantum;
        if (!m_mutex.try_lock())
            return taken;
        taken = Taken{m_tempo, m_start, m_stop, m_quantum};
        m_tempo = 0.0;
        m_start = false;
        m_stop = false;
        m_mutex.unlock();
        return taken;
    }

    // The mutex itself, for tests that hold it (on another thread) to show
    // that a block then takes nothing.
    std::mutex& mutex() { return m_mutex; }

private:
    mutable std::mutex m_mutex;
    double m_tempo = 0.0;
    bool m_start = false;
    bool m_stop = false;
    double m_quantum = 4.0;
};
