// The MIDI manager's threads side by side: the event queue's one writer and
// one lock-free reader, and MIDI clock out from a render thread while input
// arrives on another and the GUI thread changes the device lists.
//
// GoogleTest rather than QtTest: QtTest's watchdog thread synchronises
// through Qt's own locks, which ThreadSanitizer cannot see.

#include "FakeMidiBackend.h"
#include "IMidiManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

class MidiConcurrencyTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "devices_midi_concurrency";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    FakeMidiSystem m_system;
};

TEST_F(MidiConcurrencyTest, QueueKeepsOrderAcrossThreads)
{
    IMidiManager manager(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
    manager.outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
    constexpr int kEvents = 20000;
    std::atomic<bool> done{false};

    std::thread writer([&] {
        for (int i = 0; i < kEvents; ++i)
            manager.midiOut(QStringLiteral("Plug"),
                            QList<quint8>{0x90, quint8(i & 0x7F), quint8((i >> 7) & 0x7F)}, i);
        done = true;
    });

    int last = -1;
    int received = 0;
    bool consistent = true;
    _IMidiQueuedEvent event{};
    for (;;) {
        const bool finished = done.load();
        while (manager.nextQueuedMidiEvent(&event)) {
            // Each record is seen whole and in order; a full ring drops the newest.
            consistent = consistent && event.offset > last && event.data1 == (event.offset & 0x7F) &&
                         event.data2 == ((event.offset >> 7) & 0x7F) && event.size == 3;
            last = event.offset;
            ++received;
        }
        if (finished)
            break;
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_TRUE(consistent);
    EXPECT_GE(received, IMidiManager::kEventQueueSize - 1);
    EXPECT_LE(received, kEvents);
}

// Closing an input port waits for its input thread, which may be waiting
// for the manager's lock: stop(), a replaced device and switching off
// must close ports without holding that lock.
TEST_F(MidiConcurrencyTest, ClosingPortsNeverDeadlocksWithInput)
{
    FakeMidiSystem system;
    system.inputs = QStringList{QStringLiteral("Keys")};
    IMidiManager manager(nullptr, 0, std::make_shared<FakeMidiBackend>(&system));
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};

    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!finished.load()) {
            std::fprintf(stderr, "deadlock: closing a port waited for the input thread\n");
            std::abort();
        }
    });
    std::thread input([&] {
        while (!stop.load())
            delivered += system.deliver(QStringLiteral("Keys"), QList<quint8>{0xB0, 7, 1});
    });

    QElapsedTimer elapsed;
    elapsed.start();
    for (int round = 0; round < 300 || (delivered.load() == 0 && elapsed.elapsed() < 5000); ++round) {
        manager.inputDeviceAdded(QStringLiteral("Keys"), IMidiManager::RtMidi); // replaces the last one
        IMidiDevice* keys = manager.inputDeviceAt(manager.inputDeviceCount() - 1);
        keys->setActive(false);
        keys->setActive(true);
        manager.start();
        manager.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    stop = true;
    input.join();
    finished = true;
    watchdog.join();
    EXPECT_GT(delivered.load(), 0);
}

TEST_F(MidiConcurrencyTest, ClockInputAndListChangesInterleaved)
{
    IMidiManager manager(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
    manager.outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
    manager.inputDeviceAdded(QStringLiteral("Keys"), IMidiManager::CoreMidi);
    std::atomic<int> controlChanges{0};
    QObject::connect(
        &manager, &IMidiManager::controlChange, &manager, [&] { ++controlChanges; }, Qt::DirectConnection);
    std::atomic<bool> stop{false};

    std::thread render([&] {
        const std::uint8_t tick = 0xF8;
        while (!stop.load()) {
            manager.sendMidiClockMessage(&tick, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread input([&] {
        int i = 0;
        while (!stop.load()) {
            manager.handleMidiIn("Keys", 0xB0, 7, i++ & 0x7F, 0);
            manager.handleMidiIn("Keys", 0xF8, 0, 0, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    // The GUI thread reshapes the lists and drains the queue meanwhile.
    _IMidiQueuedEvent event{};
    QElapsedTimer elapsed;
    elapsed.start();
    for (int round = 0; round < 200 || elapsed.elapsed() < 300; ++round) {
        const QString name = QStringLiteral("Out %1").arg(round % 5);
        manager.outputDeviceAdded(name, round % 2 ? IMidiManager::AudioUnit : IMidiManager::InternalMidi);
        manager.inputDeviceAdded(QStringLiteral("Keys"), IMidiManager::CoreMidi);
        manager.inputDeviceAt(0)->setActive(round % 3 != 0);
        if (round % 7 == 0)
            manager.outputDeviceRemoved(name);
        while (manager.nextQueuedMidiEvent(&event)) {
        }
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    stop = true;
    render.join();
    input.join();
    QCoreApplication::processEvents();
    EXPECT_GT(controlChanges.load(), 0);
}
