// The threads that meet in a connection: MIDI handed to a live connection
// from other threads while it writes on its own, and MIDI clock from a
// render thread while the GUI thread switches the active connection (and so
// the remote devices) on and off.
//
// GoogleTest rather than QtTest: QtTest's watchdog thread synchronises
// through Qt's own locks, which ThreadSanitizer cannot see.

#include "FakeMidiBackend.h"
#include "IConnectionManager.h"
#include "IMidiManager.h"
#include "LoopbackPeer.h"
#include "Polling.h"
#include "RemoteMidiLink.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using test_support::pollUntil;

class ConnectionConcurrencyTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "connections_concurrency";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
};

TEST_F(ConnectionConcurrencyTest, MidiFromOtherThreadsWhileTheConnectionWrites)
{
    loopback::Pair pair;
    ASSERT_TRUE(pair.open());
    IConnection connection(QStringLiteral("Peer"), QString(), 0, pair.accepted, IConnection::Wired);
    connection.setActive(true);
    loopback::FrameReader reader(&pair.peer);

    constexpr int kProducers = 3;
    constexpr int kEach = 120;
    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&connection, &finished, p] {
            for (int i = 0; i < kEach; ++i) {
                while (!connection.sendMidi(quint8(0x90 | p), quint8(i), 1))
                    std::this_thread::yield();
                if (i % 10 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            finished.fetch_add(1);
        });
    }
    // The connection's thread drains and writes while the producers run.
    EXPECT_TRUE(pollUntil([&] {
        reader.read();
        return finished.load() == kProducers && reader.messages().size() >= kProducers * kEach;
    }));
    for (std::thread& producer : producers)
        producer.join();

    std::vector<int> next(kProducers, 0);
    for (const QJsonObject& message : reader.messages()) {
        const int producer = message.value(QStringLiteral("status")).toInt() & 0x0F;
        ASSERT_LT(producer, kProducers);
        EXPECT_EQ(message.value(QStringLiteral("data1")).toInt(), next[producer]++);
    }
    EXPECT_EQ(next, std::vector<int>(kProducers, kEach));
}

TEST_F(ConnectionConcurrencyTest, ClockWhileTheActiveConnectionChanges)
{
    FakeMidiSystem system;
    IMidiManager midi(nullptr, 0, std::make_shared<FakeMidiBackend>(&system));
    auto connections = std::make_unique<IConnectionManager>();
    linkRemoteMidi(connections.get(), &midi);
    // Keeps the clock thread running whatever the remote devices do.
    midi.outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);

    QTcpServer companion;
    ASSERT_TRUE(companion.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    QObject::connect(&companion, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = companion.nextPendingConnection())
            peers.emplace_back(socket);
    });
    emit connections->bridgeManager()->bridgeAdded(QStringLiteral("Tablet"), QStringLiteral("127.0.0.1"),
                                                   companion.serverPort());
    IConnection* tablet = connections->findConnectionWithName(QStringLiteral("Tablet"));
    ASSERT_TRUE(tablet);

    std::atomic<bool> running{true};
    std::atomic<int> ticks{0};
    std::thread render([&] {
        const std::uint8_t tick = 0xF8;
        while (running.load(std::memory_order_acquire)) {
            midi.sendMidiClockMessage(&tick, 1);
            ticks.fetch_add(1, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // a render thread's pace
        }
    });
    // Runs the event loop while the render thread sends `count` more ticks.
    const auto whileTicking = [&ticks](int count) {
        const int target = ticks.load(std::memory_order_acquire) + count;
        return pollUntil([&] { return ticks.load(std::memory_order_acquire) >= target; });
    };

    // On and off while ticks go out; then the connection goes away for good.
    for (int round = 0; round < 20; ++round) {
        connections->setActiveConnection(round % 2 == 0 ? tablet : nullptr);
        ASSERT_TRUE(whileTicking(20));
    }
    const size_t before = peers.size();
    connections->setActiveConnection(tablet);
    ASSERT_TRUE(pollUntil([&] { return peers.size() > before; }));
    // Ticks reach the peer of the connection that is active now.
    loopback::FrameReader reader(peers.back().get());
    EXPECT_TRUE(pollUntil([&] {
        reader.read();
        for (const QJsonObject& frame : reader.frames())
            if (frame.value(QStringLiteral("status")).toInt() == 0xF8)
                return true;
        return false;
    }));
    connections->removeConnection(tablet);
    connections.reset();
    EXPECT_EQ(midi.outputDeviceSelectList(), QStringList({QStringLiteral("None"), QStringLiteral("Plug")}));
    ASSERT_TRUE(whileTicking(20)); // into what is left

    running.store(false, std::memory_order_release);
    render.join();
}
