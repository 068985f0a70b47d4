// IMidiManager: MIDI clock out, from the render thread through a wait-free
// queue to the manager's clock thread.

#include "IMidiManager.h"

#include <algorithm>
#include <cerrno>

void IMidiManager::sendMidiClockMessage(const std::uint8_t* bytes, int size) noexcept
{
    if (!bytes || size <= 0 || size > 3)
        return;
    ClockMessage message{};
    std::copy(bytes, bytes + size, message.bytes);
    message.size = static_cast<std::uint8_t>(size);
    // Without the clock thread there is no output to send to, and ticks
    // kept until it starts would leave in a burst.
    if (!m_clockThreadRunning.load(std::memory_order_acquire))
        return;
    if (m_clockQueue.push(message))
        sem_post(&m_clockWake); // wakes the clock thread; never blocks
}

// GUI thread, once the first output device is listed.
void IMidiManager::startClockThread()
{
    if (m_clockThread.joinable())
        return;
    m_clockThread = std::thread(&IMidiManager::clockThreadRun, this);
    m_clockThreadRunning.store(true, std::memory_order_release);
}

void IMidiManager::clockThreadRun()
{
    for (;;) {
        while (sem_wait(&m_clockWake) != 0 && errno == EINTR) {
        }
        if (m_clockQuit.load(std::memory_order_acquire))
            return;
        ClockMessage message;
        while (m_clockQueue.pop(message)) {
            QList<quint8> bytes;
            for (int i = 0; i < message.size; ++i)
                bytes.append(message.bytes[i]);
            midiOutAllDevices(bytes);
        }
    }
}
