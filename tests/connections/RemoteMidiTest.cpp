// Remote MIDI devices on a companion-app connection, end to end over
// loopback: the active connection's devices appear in the MIDI manager and
// follow a rename, MIDI from the peer arrives as MIDI input, and MIDI clock
// sent on the render thread reaches the peer's socket through the
// connection's own thread, with no allocation on the sending thread.

#include "AllocationCounter.h"
#include "FakeMidiBackend.h"
#include "IConnectionManager.h"
#include "IMidiManager.h"
#include "LoopbackPeer.h"
#include "RemoteMidiLink.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace loopback;

namespace {
// A MIDI manager following a connection manager, and a companion app on
// loopback that the manager's "Tablet" connection reaches.
struct Fixture
{
    FakeMidiSystem system;
    IMidiManager midi{nullptr, 0, std::make_shared<FakeMidiBackend>(&system)};
    IConnectionManager connections;
    QTcpServer companion;
    std::unique_ptr<QTcpSocket> peer;
    IConnection* tablet = nullptr;

    bool open()
    {
        linkRemoteMidi(&connections, &midi);
        if (!companion.listen(QHostAddress::LocalHost, 0))
            return false;
        emit connections.bridgeManager()->bridgeAdded(QStringLiteral("Tablet"), QStringLiteral("127.0.0.1"),
                                                      companion.serverPort());
        tablet = connections.findConnectionWithName(QStringLiteral("Tablet"));
        if (!tablet)
            return false;
        connections.setActiveConnection(tablet);
        if (!QTest::qWaitFor([this] { return companion.hasPendingConnections(); }, 5000))
            return false;
        peer.reset(companion.nextPendingConnection());
        return QTest::qWaitFor(
            [this] { return tablet->socket()->state() == QAbstractSocket::ConnectedState; });
    }

    QStringList names() const { return midi.inputDeviceSelectList() + midi.outputDeviceSelectList(); }
};

bool isClockTick(const QJsonObject& frame)
{
    return frame.value(QStringLiteral("recipient")).toString() == QStringLiteral("zazezer") &&
           frame.value(QStringLiteral("operation")).toString() == QStringLiteral("midi_out") &&
           frame.value(QStringLiteral("status")).toInt() == 0xF8 &&
           frame.value(QStringLiteral("data1")).toInt() == 0 &&
           frame.value(QStringLiteral("data2")).toInt() == 0;
}
} // namespace

class RemoteMidiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("RemoteMidiTest")); }

    void devicesFollowTheActiveConnection()
    {
        Fixture f;
        QVERIFY(f.open());
        QCOMPARE(f.names(), (QStringList{"None", "Tablet", "None", "Tablet"}));
        QCOMPARE(f.midi.outputDeviceWithName(QStringLiteral("Tablet"))->type(),
                 int(IMidiManager::RemoteMidi));

        // The peer names itself: the devices move to the new name.
        f.peer->write(frame(QJsonObject{{"recipient", "app"}, {"device_name", "Studio iPad"}}));
        QTRY_COMPARE(f.names(), (QStringList{"None", "Studio iPad", "None", "Studio iPad"}));

        f.connections.setActiveConnection(nullptr);
        QCOMPARE(f.names(), (QStringList{"None", "None"}));
    }

    void peerRenamedLikeOurOwnPortKeepsIt()
    {
        Fixture f;
        f.midi.createVirtualPort(QStringLiteral("ZELM"));
        QPointer<IMidiDevice> ownInput = f.midi.virtualInputDevice();
        QVERIFY(f.open());
        QCOMPARE(f.names(), (QStringList{"None", "ZELM Input", "Tablet", "None", "ZELM Output", "Tablet"}));

        f.peer->write(frame(QJsonObject{{"recipient", "app"}, {"device_name", "ZELM Input"}}));
        QTRY_COMPARE(f.names(), (QStringList{"None", "ZELM Input", "ZELM Input (2)", "None", "ZELM Output",
                                             "ZELM Input (2)"}));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(f.midi.virtualInputDevice(), ownInput.data());
        QVERIFY(!ownInput.isNull());

        f.connections.setActiveConnection(nullptr);
        QCOMPARE(f.names(), (QStringList{"None", "ZELM Input", "None", "ZELM Output"}));
        f.midi.stop();
    }

    void peerMidiArrivesAsInput()
    {
        Fixture f;
        QVERIFY(f.open());
        QSignalSpy midiIn(&f.midi, &IMidiManager::midiIn);
        f.peer->write(frame(QJsonObject{{"status", 0x90}, {"data1", 60}, {"data2", 100}}));
        QTRY_COMPARE(midiIn.count(), 1);
        QCOMPARE(midiIn.at(0).mid(0, 4), (QList<QVariant>{"Tablet", 0x90, 60, 100}));
    }

    void renderThreadClockReachesThePeer()
    {
        Fixture f;
        QVERIFY(f.open());
        FrameReader reader(f.peer.get());
        constexpr int kTicks = 48;
        std::thread render([&f] {
            const std::uint8_t tick = 0xF8;
            for (int i = 0; i < kTicks; ++i) {
                f.midi.sendMidiClockMessage(&tick, 1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        render.join();
        QTRY_COMPARE_WITH_TIMEOUT(
            [&reader] {
                reader.read();
                int ticks = 0;
                for (const QJsonObject& frame : reader.frames())
                    ticks += isClockTick(frame) ? 1 : 0;
                return ticks;
            }(),
            kTicks, 5000);
    }

#ifndef ZELM_SANITIZER_BUILD
    // The sanitizer runtime owns malloc: the allocations are counted in the normal build only.
    void handingMidiToTheConnectionDoesNotAllocate()
    {
        Fixture f;
        QVERIFY(f.open());
        FrameReader reader(f.peer.get());
        int accepted = 0;
        const auto counted = allocation_counter::countOnThread([&] {
            for (int i = 0; i < 100; ++i)
                accepted += f.tablet->sendMidi(0x90, quint8(i), 100) ? 1 : 0;
        });
        QVERIFY(counted.counterWorks);
        QCOMPARE(counted.allocations, 0);
        QCOMPARE(accepted, 100);
        QVERIFY(reader.waitFor(100));
        const QList<QJsonObject> messages = reader.messages();
        for (int i = 0; i < 100; ++i)
            QCOMPARE(messages.at(i).value(QStringLiteral("data1")).toInt(), i);
    }
#endif

    void fullQueueDropsAndCounts()
    {
        IConnection connection;
        // No tick runs while this loop does, so nothing is taken out meanwhile.
        int accepted = 0;
        for (std::size_t i = 0; i < IConnection::kMidiQueueSize + 10; ++i)
            accepted += connection.sendMidi(0xB0, 1, 2) ? 1 : 0;
        QCOMPARE(accepted, int(IConnection::kMidiQueueSize));
        QCOMPARE(connection.droppedMidiMessages(), quint64(10));
        // Inactive, nothing takes from the queue (no tick runs); what it
        // holds was never going out and goes when the connection becomes active.
        connection.setActive(true);
        QVERIFY(connection.sendMidi(0xB0, 1, 2));
    }
};

QTEST_GUILESS_MAIN(RemoteMidiTest)
#include "RemoteMidiTest.moc"
