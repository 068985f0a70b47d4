// MIDI clock out from the render thread: it never waits for the MIDI
// manager's lock and never allocates, and the ticks still reach every output.

#include "AllocationCounter.h"
#include "FakeMidiBackend.h"
#include "IMidiManager.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

int drainCount(IMidiManager& manager)
{
    int count = 0;
    _IMidiQueuedEvent event{};
    while (manager.nextQueuedMidiEvent(&event))
        count += event.status == 0xF8 ? 1 : 0;
    return count;
}

} // namespace

class MidiRealtimeTest : public QObject
{
    Q_OBJECT

    FakeMidiSystem m_system;

private slots:
    void clockOutNeverWaitsForTheLock()
    {
        IMidiManager manager(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
        manager.outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);

        constexpr int kTicks = 20;
        std::promise<void> locked;
        std::promise<void> release;
        std::thread holder([&] {
            std::lock_guard<std::recursive_mutex> locker(manager.mutex());
            locked.set_value();
            release.get_future().wait();
        });
        locked.get_future().wait();

        auto render = std::async(std::launch::async, [&] {
            const std::uint8_t tick = 0xF8;
            for (int i = 0; i < kTicks; ++i)
                manager.sendMidiClockMessage(&tick, 1);
        });
        const bool finished = render.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        release.set_value();
        holder.join();
        QVERIFY2(finished, "the render thread waited for the MIDI manager's lock");

        // Once the lock is free the clock thread hands every tick on.
        int received = 0;
        QTRY_VERIFY((received += drainCount(manager)) == kTicks);
    }

#ifndef ZELM_SANITIZER_BUILD
    // The sanitizer runtime owns malloc: the allocations are counted in the normal build only.
    void clockOutDoesNotAllocate()
    {
        IMidiManager manager(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
        manager.outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
        const std::uint8_t tick = 0xF8;
        const auto counted = allocation_counter::countOnThread(
            [&] {
                for (int i = 0; i < 1000; ++i) {
                    manager.sendMidiClockMessage(&tick, 1);
                    if (i % 100 == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            },
            [&] { manager.sendMidiClockMessage(&tick, 1); });
        QVERIFY(counted.counterWorks);
        QCOMPARE(counted.allocations, 0);
    }
#endif
};

QTEST_GUILESS_MAIN(MidiRealtimeTest)
#include "MidiRealtimeTest.moc"
