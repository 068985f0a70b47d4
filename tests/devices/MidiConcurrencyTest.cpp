// The MIDI manager's threads side by side: the event queue's one writer and
// one lock-free reader, and MIDI clock out from a render thread while input
// arrives on another and the GUI thread changes the device lists.

#include "FakeMidiBackend.h"
#include "IMidiManager.h"

#include <QtTest>

#include <atomic>
#include <thread>

class MidiConcurrencyTest : public QObject
{
    Q_OBJECT

    FakeMidiSystem m_system;

private slots:
    void queueKeepsOrderAcrossThreads()
    {
        IMidiManager manager(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
        manager.outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
        constexpr int kEvents = 20000;
        std::atomic<bool> done{false};

        std::thread writer([&] {
            for (int i = 0; i < kEvents; ++i)
                manager.midiOut(QStringLiteral("Plug"), QList<quint8>{0x90, quint8(i & 0x7F), quint8((i >> 7) & 0x7F)},
                                i);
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
        QVERIFY(consistent);
        QVERIFY(received >= IMidiManager::kEventQueueSize - 1);
        QVERIFY(received <= kEvents);
    }

    // The clock thread sends to a companion-app connection through the
    // connection's own thread.
    void clockOutReachesARemoteDeviceOnItsThread()
    {
        IMidiManager manager(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
        FakeConnection connection;
        manager.remoteMidiAdded(QStringLiteral("Tablet"), &connection);
        std::thread render([&] {
            const std::uint8_t tick = 0xF8;
            for (int i = 0; i < 50; ++i) {
                manager.sendMidiClockMessage(&tick, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        render.join();
        QTRY_COMPARE(connection.written.size(), 50);
        QVERIFY(!connection.writtenOffItsThread);
        QCOMPARE(connection.written.last().value(QStringLiteral("status")).toInt(), 0xF8);
    }

    void clockInputAndListChangesInterleaved()
    {
        IMidiManager manager(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
        manager.outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
        manager.inputDeviceAdded(QStringLiteral("Keys"), IMidiManager::CoreMidi);
        std::atomic<int> controlChanges{0};
        connect(&manager, &IMidiManager::controlChange, &manager, [&] { ++controlChanges; }, Qt::DirectConnection);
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
        QVERIFY(controlChanges.load() > 0);
    }
};

QTEST_GUILESS_MAIN(MidiConcurrencyTest)
#include "MidiConcurrencyTest.moc"
