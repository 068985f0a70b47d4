// The connection manager with a fake discovery back end and raw loopback
// peers: the host name rule, starting and stopping, the connection list and
// its signals, unique names, who gives way in full wired places and a full
// discovered list, the active connection and its remote MIDI
// announcements, the remote server's greeting, and teardown.

#include "FakeDiscovery.h"
#include "IConnectionManager.h"
#include "LoopbackPeer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace loopback;

namespace {
const QString kType = QStringLiteral("_zelmtest._tcp");

// Records the manager's signals as one ordered list of lines.
class EventLog : public QObject
{
public:
    explicit EventLog(IConnectionManager* manager)
    {
        connect(
            manager, &IConnectionManager::connectionsChanged, this,
            [this](const QList<IConnection*>& list) { lines << QStringLiteral("list %1").arg(list.size()); });
        connect(manager, &IConnectionManager::activeConnectionChanged, this, [this](IConnection* connection) {
            lines
                << QStringLiteral("active %1").arg(connection ? connection->name() : QStringLiteral("none"));
        });
        connect(manager, &IConnectionManager::remoteMidiAdded, this,
                [this](const QString& name, IConnection*) { lines << QStringLiteral("midi+ %1").arg(name); });
        connect(manager, &IConnectionManager::remoteMidiRemoved, this,
                [this](const QString& name) { lines << QStringLiteral("midi- %1").arg(name); });
    }

    QStringList take()
    {
        QStringList taken = lines;
        lines.clear();
        return taken;
    }

    QStringList lines;
};

struct Fixture
{
    IConnectionManager manager;
    FakeDiscovery* discovery = new FakeDiscovery;

    Fixture()
    {
        manager.bridgeManager()->setDiscovery(discovery);
        manager.setRemoteServerEndpoint(QHostAddress::LocalHost, 0);
    }

    // The connection made for the service, or null.
    IConnection* discover(const QString& name, quint16 port = 1,
                          const QString& address = QStringLiteral("127.0.0.1"))
    {
        const QList<IConnection*> before = manager.connections();
        emit manager.bridgeManager()->bridgeAdded(name, address, port);
        for (IConnection* connection : manager.connections())
            if (!before.contains(connection))
                return connection;
        return nullptr;
    }
};

// The listed connection whose socket a raw peer is connected to, or null.
IConnection* connectionOf(Fixture& f, const QTcpSocket& peer)
{
    for (IConnection* connection : f.manager.connections())
        if (connection->socket() && connection->socket()->peerPort() == peer.localPort())
            return connection;
    return nullptr;
}

QByteArray nameFrame(const QString& name)
{
    return frame(QJsonObject{{"recipient", "app"}, {"device_name", name}});
}

// Connects a raw peer to wired server 0 (from a loopback address of its
// own, if given), waits until it is listed and names it.
bool connectNamed(Fixture& f, std::vector<std::unique_ptr<QTcpSocket>>& peers, const QString& name,
                  const QString& from = QString())
{
    peers.push_back(std::make_unique<QTcpSocket>());
    QTcpSocket& peer = *peers.back();
    if (!from.isEmpty() && !peer.bind(QHostAddress(from)))
        return false;
    peer.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
    if (!QTest::qWaitFor([&] { return connectionOf(f, peer) != nullptr; }))
        return false;
    peer.write(nameFrame(name));
    return QTest::qWaitFor([&] {
        IConnection* connection = connectionOf(f, peer);
        return connection && connection->name() == name && connection->namedByPeer();
    });
}
} // namespace

class ConnectionManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("ManagerTest")); }

    void hostnameRule_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("expected");
        QTest::newRow("word.domain") << "studio-mac.local"
                                     << "STUDIO-MAC";
        QTest::newRow("no dot") << "box"
                                << "BOX";
        QTest::newRow("leading dot") << ".hidden"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void hostnameRule()
    {
        QFETCH(QString, local);
        QFETCH(QString, expected);
        QCOMPARE(IConnectionManager::hostnameFrom(local), expected);
    }

    void nothingRunsUntilStarted()
    {
        IConnectionManager manager;
        QCOMPARE(manager.remoteServerPort(), quint16(0));
        QCOMPARE(manager.wiredServerPort(0), quint16(0));
        // No discovery back end (and so no daemon connection) exists yet.
        QVERIFY(!manager.bridgeManager()->findChild<IServiceDiscovery*>());
        QVERIFY(manager.connections().isEmpty());
        QVERIFY(!manager.activeConnection());
        QVERIFY(!manager.masterConnection());
    }

    void startsOnceUntilStopped()
    {
        Fixture f;
        f.manager.startServiceBrowser(kType);
        f.manager.startServiceBrowser(kType);
        QCOMPARE(f.discovery->browseTypes.size(), 1);
        f.manager.stopServiceBrowser();
        QVERIFY(!f.discovery->browsing);
        f.manager.startServiceBrowser(kType);
        QCOMPARE(f.discovery->browseTypes.size(), 2);

        f.manager.startServiceServer(kType);
        f.manager.startServiceServer(kType);
        QCOMPARE(f.discovery->published.size(), 1);
        const quint16 port = f.manager.remoteServerPort();
        QVERIFY(port != 0);
        QCOMPARE(f.discovery->published.first().port, port);
        QCOMPARE(f.discovery->published.first().name, f.manager.hostname());
        QCOMPARE(f.discovery->published.first().type, kType);

        f.manager.stopServiceServer();
        QVERIFY(!f.discovery->publishing);
        QCOMPARE(f.manager.remoteServerPort(), quint16(0));
        f.manager.startServiceServer(kType);
        QCOMPARE(f.discovery->published.size(), 2);
    }

    void publishesOnlyOnceListening()
    {
        Fixture f;
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        f.manager.setRemoteServerEndpoint(QHostAddress::LocalHost, occupant.serverPort());
        f.manager.startServiceServer(kType);
        QVERIFY(f.discovery->published.isEmpty());
        QCOMPARE(f.manager.remoteServerPort(), quint16(0));

        // A later start, once the port is free, listens and publishes.
        const quint16 port = occupant.serverPort();
        occupant.close();
        f.manager.startServiceServer(kType);
        QCOMPARE(f.manager.remoteServerPort(), port);
        QCOMPARE(f.discovery->published.size(), 1);
    }

    void discoveredTwiceKeepsTheNewer()
    {
        Fixture f;
        EventLog log(&f.manager);
        IConnection* first = f.discover(QStringLiteral("Tablet"));
        QPointer<IConnection> older = first;
        IConnection* second = f.discover(QStringLiteral("Tablet"), 2);
        QVERIFY(second != first);
        QCOMPARE(f.manager.connections(), QList<IConnection*>{second});
        QCOMPARE(second->type(), int(IConnection::Wireless));
        QCOMPARE(second->port(), 2);
        QCOMPARE(log.take(), (QStringList{"list 1", "list 0", "list 1"}));
        QTRY_VERIFY(!older); // deleted later

        // Addresses and ports from the network are checked.
        emit f.manager.bridgeManager()->bridgeAdded(QStringLiteral("Bad"), QStringLiteral("not an address"),
                                                    5);
        emit f.manager.bridgeManager()->bridgeAdded(QStringLiteral("Bad"), QStringLiteral("127.0.0.1"), 0);
        QCOMPARE(f.manager.connections().size(), 1);

        emit f.manager.bridgeManager()->bridgeRemoved(QStringLiteral("Tablet"));
        QVERIFY(f.manager.connections().isEmpty());
        // Removing what is not listed still announces the list.
        IConnection stranger;
        f.manager.removeConnection(&stranger);
        QCOMPARE(log.take(), (QStringList{"list 0", "list 0"}));
    }

    void switchesTheActiveConnection()
    {
        Fixture f;
        EventLog log(&f.manager);
        IConnection* tablet = f.discover(QStringLiteral("Tablet"));
        IConnection* phone = f.discover(QStringLiteral("Phone"));
        log.take();

        f.manager.setActiveConnection(tablet);
        QVERIFY(tablet->active());
        QCOMPARE(log.take(), (QStringList{"midi+ Tablet", "active Tablet"}));

        f.manager.setActiveConnection(phone);
        QVERIFY(!tablet->active());
        QVERIFY(phone->active());
        QCOMPARE(log.take(), (QStringList{"midi- Tablet", "midi+ Phone", "active Phone"}));

        f.manager.setActiveConnection(phone);
        QVERIFY(log.take().isEmpty());

        // Removing the active one: its devices go and it stops being active before the list changes.
        f.manager.removeConnection(phone);
        QCOMPARE(log.take(), (QStringList{"midi- Phone", "active none", "list 1"}));
        QVERIFY(!f.manager.activeConnection());
    }

    void renamedConnectionTakesItsOldDevicesAlong()
    {
        Fixture f;
        EventLog log(&f.manager);
        IConnection* tablet = f.discover(QStringLiteral("Tablet"));
        f.manager.setActiveConnection(tablet);
        log.take();

        tablet->setName(QStringLiteral("Studio iPad"));
        QCOMPARE(log.take(), (QStringList{"midi- Tablet", "midi+ Studio iPad"}));
        tablet->setName(QStringLiteral("Studio iPad")); // same name again: nothing to move
        QVERIFY(log.take().isEmpty());

        f.manager.setActiveConnection(nullptr);
        QCOMPARE(log.take(), (QStringList{"midi- Studio iPad", "active none"}));

        // The service it was found under still names it for discovery.
        emit f.manager.bridgeManager()->bridgeRemoved(QStringLiteral("Tablet"));
        QVERIFY(f.manager.connections().isEmpty());
    }

    void droppedConnections()
    {
        Fixture f;
        EventLog log(&f.manager);

        // Wired: accepted by a wired server, gone from the list when the peer leaves.
        QVERIFY(f.manager.listenWired(0, QHostAddress::LocalHost, 0));
        QTcpSocket wiredPeer;
        wiredPeer.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_COMPARE(f.manager.connections().size(), 1);
        QPointer<IConnection> wired = f.manager.connections().first();
        QCOMPARE(wired->name(), QStringLiteral("Wired Connection"));
        QCOMPARE(wired->type(), int(IConnection::Wired));
        wiredPeer.disconnectFromHost();
        QTRY_VERIFY(f.manager.connections().isEmpty());
        QTRY_VERIFY(!wired);

        // Wireless: pinged once connected; when dropped it stays listed, inactive.
        QTcpServer companion;
        QVERIFY(companion.listen(QHostAddress::LocalHost, 0));
        IConnection* tablet = f.discover(QStringLiteral("Tablet"), companion.serverPort());
        f.manager.setActiveConnection(tablet);
        QTRY_VERIFY(companion.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(companion.nextPendingConnection());
        FrameReader reader(peer.get());
        QVERIFY(reader.waitFor(1, 1000)); // the ping on connecting, well before the 500 ms one
        QVERIFY(reader.frames().first().contains(QStringLiteral("ping")));
        QCOMPARE(reader.frames().first().value(QStringLiteral("connection_type")).toString(),
                 QStringLiteral("wireless"));

        log.take();
        peer->disconnectFromHost();
        QTRY_VERIFY(!f.manager.activeConnection());
        QCOMPARE(f.manager.connections(), QList<IConnection*>{tablet});
        QVERIFY(!tablet->active());
        QCOMPARE(log.take().mid(0, 2), (QStringList{"midi- Tablet", "active none"}));
    }

    // Sixteen chatty peers in every wired place: a newcomer still gets one,
    // the place of the peer that connected last; the next newcomer takes the
    // first newcomer's place, which has not named itself, and the peers
    // before them keep theirs.
    void aNewcomerFindsRoomAmongChattyPeers()
    {
        Fixture f;
        QVERIFY(f.manager.listenWired(0, QHostAddress::LocalHost, 0));
        std::vector<std::unique_ptr<QTcpSocket>> chatty;
        for (int i = 0; i < IConnectionManager::kMaxWiredConnections; ++i)
            QVERIFY(connectNamed(f, chatty, QStringLiteral("Peer %1").arg(i)));
        QTimer chatter;
        QObject::connect(&chatter, &QTimer::timeout, [&chatty] {
            for (const auto& peer : chatty)
                if (peer->state() == QAbstractSocket::ConnectedState)
                    peer->write(frame(QJsonObject{}));
        });
        chatter.start(20);

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("every wired place is taken; dropping .Peer 15."));
        QTcpSocket newcomer;
        newcomer.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_VERIFY(connectionOf(f, newcomer));
        QCOMPARE(f.manager.connections().size(), IConnectionManager::kMaxWiredConnections);
        QVERIFY(!f.manager.findConnectionWithName(QStringLiteral("Peer 15")));
        QTRY_COMPARE(chatty.back()->state(), QAbstractSocket::UnconnectedState);

        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_VERIFY(connectionOf(f, second));
        QTRY_COMPARE(newcomer.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(second.state(), QAbstractSocket::ConnectedState);
        for (int i = 0; i < IConnectionManager::kMaxWiredConnections - 1; ++i) {
            QVERIFY(f.manager.findConnectionWithName(QStringLiteral("Peer %1").arg(i)));
            QCOMPARE(chatty.at(size_t(i))->state(), QAbstractSocket::ConnectedState);
        }
    }

    // A companion that named itself and then keeps quiet (longer than the
    // frame time-out) keeps its place however often others come and go.
    void churnLeavesANamedCompanionInPlace()
    {
        Fixture f;
        f.manager.setMaxWiredConnections(4);
        f.manager.setFrameTimeout(50);
        QVERIFY(f.manager.listenWired(0, QHostAddress::LocalHost, 0));
        QVERIFY(f.manager.listenWired(1, QHostAddress::LocalHost, 0));
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        QVERIFY(connectNamed(f, peers, QStringLiteral("Companion")));
        IConnection* companion = f.manager.findConnectionWithName(QStringLiteral("Companion"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(connectNamed(f, peers, QStringLiteral("Peer %1").arg(i)));
        QTRY_VERIFY(companion->idle());

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("every wired place is taken; dropping .Peer 2."));
        std::vector<std::unique_ptr<QTcpSocket>> churn;
        for (int round = 0; round < 10; ++round) {
            churn.push_back(std::make_unique<QTcpSocket>());
            churn.back()->connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(round % 2));
            QTRY_VERIFY(connectionOf(f, *churn.back()));
            if (round > 0)
                QTRY_COMPARE(churn.at(size_t(round) - 1)->state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(f.manager.connections().size(), 4);
            QCOMPARE(f.manager.connections().first(), companion);
        }
        QVERIFY(f.manager.findConnectionWithName(QStringLiteral("Peer 0")));
        QVERIFY(f.manager.findConnectionWithName(QStringLiteral("Peer 1")));
        QCOMPARE(peers.front()->state(), QAbstractSocket::ConnectedState);
    }

    // Every wired newcomer is called "Wired Connection" (with a suffix for
    // repeats): it replaces no namesake that has not named itself, and
    // neither it nor a full list ever closes the active connection.
    void aNewcomerNeverClosesTheActiveConnection()
    {
        Fixture f;
        f.manager.setMaxWiredConnections(2);
        QVERIFY(f.manager.listenWired(0, QHostAddress::LocalHost, 0));
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_VERIFY(connectionOf(f, first));
        IConnection* active = connectionOf(f, first);
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_VERIFY(connectionOf(f, second));
        QCOMPARE(f.manager.connections().first(), active);
        QCOMPARE(f.manager.connections().size(), 2);
        f.manager.setActiveConnection(active);

        // Full: the inactive one makes room.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("every wired place is taken"));
        QTcpSocket third;
        third.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_VERIFY(connectionOf(f, third));
        QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.manager.activeConnection(), active);

        // Only the active one in the only place: the newcomer is turned away.
        third.disconnectFromHost();
        QTRY_COMPARE(f.manager.connections(), QList<IConnection*>{active});
        f.manager.setMaxWiredConnections(1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing a wired connection"));
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_COMPARE(refused.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.manager.activeConnection(), active);

        // Named, it is still not replaced by a namesake while it is active.
        first.write(frame(QJsonObject{{"recipient", "app"}, {"device_name", "Tablet"}}));
        QTRY_COMPARE(active->name(), QStringLiteral("Tablet"));
        IConnection* discovered = f.discover(QStringLiteral("Tablet"));
        QCOMPARE(f.manager.connections(), (QList<IConnection*>{active, discovered}));
        QCOMPARE(f.manager.activeConnection(), active);
        QCOMPARE(first.state(), QAbstractSocket::ConnectedState);
    }

    // Sixteen peers that name themselves and come back whenever they are
    // dropped: a companion that connects among them gets a place and keeps
    // it, however often they come back.
    void aCompanionKeepsItsPlaceAmongPeersThatComeBack()
    {
        Fixture f;
        QVERIFY(f.manager.listenWired(0, QHostAddress::LocalHost, 0));
        const quint16 port = f.manager.wiredServerPort(0);
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        for (int i = 0; i < IConnectionManager::kMaxWiredConnections; ++i)
            QVERIFY(connectNamed(f, peers, QStringLiteral("Peer %1").arg(i)));
        int comebacks = 0;
        for (size_t i = 0; i < peers.size(); ++i) {
            QTcpSocket* peer = peers.at(i).get();
            const QString name = QStringLiteral("Peer %1").arg(i);
            QObject::connect(peer, &QTcpSocket::disconnected, peer, [peer, port, &comebacks] {
                ++comebacks;
                peer->connectToHost(QHostAddress::LocalHost, port);
            });
            QObject::connect(peer, &QTcpSocket::connected, peer,
                             [peer, name] { peer->write(nameFrame(name)); });
        }

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("every wired place is taken"));
        // The companion names itself as it connects.
        QTcpSocket companion;
        bool dropped = false;
        QObject::connect(&companion, &QTcpSocket::disconnected, [&dropped] { dropped = true; });
        companion.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(companion.waitForConnected(5000));
        companion.write(nameFrame(QStringLiteral("Companion")));
        QVERIFY(companion.waitForBytesWritten(5000));

        QTRY_VERIFY_WITH_TIMEOUT(dropped || comebacks >= 3 * IConnectionManager::kMaxWiredConnections, 60000);
        QVERIFY2(!dropped, qPrintable(QStringLiteral("dropped after %1 comebacks").arg(comebacks)));
        IConnection* listed = connectionOf(f, companion);
        QVERIFY(listed);
        QCOMPARE(listed->name(), QStringLiteral("Companion"));
        QCOMPARE(f.manager.wiredConnectionCount(), IConnectionManager::kMaxWiredConnections);
    }

    // Whom a newcomer displaces when every wired place is taken, four places
    // here: each peer connects from its own loopback address, the earlier
    // ones first, and some come and go before the rest connect.
    void aNewcomerDisplacesWhoCrowdsTheServers_data()
    {
        QTest::addColumn<QStringList>("peers");      // "name@address", in the order they connect
        QTest::addColumn<QStringList>("comingBack"); // peers that connect and leave twice first
        QTest::addColumn<QString>("newcomer");       // the newcomer's address
        QTest::addColumn<QString>("displaced");
        QTest::newRow("an address that holds two places")
            << QStringList{"A@127.0.0.2", "B@127.0.0.2", "C@127.0.0.3", "D@127.0.0.4"} << QStringList{}
            << "127.0.0.5"
            << "B";
        QTest::newRow("the newcomer's own address")
            << QStringList{"A@127.0.0.2", "B@127.0.0.3", "C@127.0.0.4", "D@127.0.0.5"} << QStringList{}
            << "127.0.0.3"
            << "B";
        QTest::newRow("the peer that came back most often")
            << QStringList{"A@127.0.0.2", "B@127.0.0.3", "C@127.0.0.4", "D@127.0.0.5"} << QStringList{"B"}
            << "127.0.0.6"
            << "B";
        QTest::newRow("else the one listed last")
            << QStringList{"A@127.0.0.2", "B@127.0.0.3", "C@127.0.0.4", "D@127.0.0.5"} << QStringList{}
            << "127.0.0.6"
            << "D";
    }

    void aNewcomerDisplacesWhoCrowdsTheServers()
    {
        QFETCH(QStringList, peers);
        QFETCH(QStringList, comingBack);
        QFETCH(QString, newcomer);
        QFETCH(QString, displaced);
        Fixture f;
        f.manager.setMaxWiredConnections(peers.size());
        QVERIFY(f.manager.listenWired(0, QHostAddress::LocalHost, 0));
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        QHash<QString, QTcpSocket*> byName;
        for (const QString& peer : peers) {
            const QString name = peer.section(QLatin1Char('@'), 0, 0);
            const QString address = peer.section(QLatin1Char('@'), 1);
            for (int visit = 0; comingBack.contains(name) && visit < 2; ++visit) {
                QVERIFY(connectNamed(f, sockets, name, address));
                sockets.back()->disconnectFromHost();
                QTRY_VERIFY(!f.manager.findConnectionWithName(name));
            }
            QVERIFY(connectNamed(f, sockets, name, address));
            byName.insert(name, sockets.back().get());
        }

        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("every wired place is taken; dropping .%1.").arg(displaced)));
        QTcpSocket newcomerSocket;
        QVERIFY(newcomerSocket.bind(QHostAddress(newcomer)));
        newcomerSocket.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_VERIFY(connectionOf(f, newcomerSocket));
        QTRY_COMPARE(byName.value(displaced)->state(), QAbstractSocket::UnconnectedState);
        for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
            if (it.key() != displaced) {
                QVERIFY2(f.manager.findConnectionWithName(it.key()), qPrintable(it.key()));
                QCOMPARE(it.value()->state(), QAbstractSocket::ConnectedState);
            }
        }
    }

    // No two listed connections share a name: repeats get a suffix, whether
    // they are added under a name in use or renamed to one.
    void listedNamesAreUnique()
    {
        Fixture f;
        QVERIFY(f.manager.listenWired(0, QHostAddress::LocalHost, 0));
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_VERIFY(connectionOf(f, first));
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_VERIFY(connectionOf(f, second));
        IConnection* tablet = connectionOf(f, first);
        IConnection* other = connectionOf(f, second);
        QCOMPARE(tablet->name(), QStringLiteral("Wired Connection"));
        QCOMPARE(other->name(), QStringLiteral("Wired Connection (2)"));

        first.write(nameFrame(QStringLiteral("Tablet")));
        QTRY_COMPARE(tablet->name(), QStringLiteral("Tablet"));
        f.manager.setActiveConnection(tablet);
        EventLog log(&f.manager);
        second.write(nameFrame(QStringLiteral("Tablet")));
        QTRY_COMPARE(other->name(), QStringLiteral("Tablet (2)"));
        QCOMPARE(other->peerName(), QStringLiteral("Tablet"));
        // The active one is not replaced by a discovered namesake; the newcomer is told apart.
        IConnection* discovered = f.discover(QStringLiteral("Tablet"));
        QVERIFY(discovered);
        QCOMPARE(discovered->name(), QStringLiteral("Tablet (3)"));
        QCOMPARE(f.manager.connections(), (QList<IConnection*>{tablet, other, discovered}));
        // The active one renamed to a name in use: its devices follow the name it is listed under.
        first.write(nameFrame(QStringLiteral("Tablet (2)")));
        QTRY_COMPARE(tablet->name(), QStringLiteral("Tablet (2) (2)"));
        QCOMPARE(log.take(), (QStringList{"list 3", "midi- Tablet", "midi+ Tablet (2) (2)"}));
    }

    // Peers that announce large frames and send them a byte at a time hold
    // only what they have sent of the shared receive budget: a complete large
    // frame from another peer still fits.
    void tricklingPeersLeaveTheBudgetToOthers()
    {
        const qint64 budget = IConnection::receiveBudget();
        IConnection::setReceiveBudget(IConnection::kReceiveBudget);
        Fixture f;
        f.manager.setFrameTimeout(10 * 60 * 1000);
        QVERIFY(f.manager.listenWired(0, QHostAddress::LocalHost, 0));
        constexpr int kTrickling = IConnectionManager::kMaxWiredConnections - 1;
        std::vector<std::unique_ptr<QTcpSocket>> trickling;
        for (int i = 0; i < kTrickling; ++i) {
            trickling.push_back(std::make_unique<QTcpSocket>());
            trickling.back()->connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
            QTRY_COMPARE(f.manager.connections().size(), i + 1);
            trickling.back()->write(
                frame(QJsonObject{{"recipient", "app"}, {"device_name", QString::number(i)}}) +
                header(2200 * 1000) + "{");
            QTRY_COMPARE(f.manager.connections().at(i)->bufferedBytes(), 5);
        }

        QJsonObject large{{"recipient", "app"}, {"device_name", "Legit"}};
        large.insert(QStringLiteral("pad"), QString(2000 * 1000, QLatin1Char('p')));
        QTcpSocket legit;
        legit.connectToHost(QHostAddress::LocalHost, f.manager.wiredServerPort(0));
        QTRY_COMPARE(f.manager.connections().size(), kTrickling + 1);
        legit.write(frame(large));
        QTRY_VERIFY_WITH_TIMEOUT(f.manager.findConnectionWithName(QStringLiteral("Legit")), 30000);
        QCOMPARE(legit.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(IConnection::receiveBudgetInUse(), 0);
        IConnection::setReceiveBudget(budget);
    }

    // However many services discovery announces, it makes at most
    // kMaxDiscoveredConnections connections, and one host's flood displaces
    // none of another's: a companion found after a host's services fill the
    // list takes the place of that host's oldest (never the active one), and
    // the host's later services are not listed (each said once); those not
    // in use hold no timer.
    void oneHostsFloodLeavesACompanionListed()
    {
        Fixture f;
        const QString flooding = QStringLiteral("127.0.0.1");
        f.discovery->onResolve = [&f, flooding](const BonjourRecord& found) {
            const QString address = found.serviceName.startsWith(QLatin1String("Service"))
                                        ? flooding
                                        : QStringLiteral("127.0.0.2");
            QTimer::singleShot(0, f.discovery, [&f, found, address] {
                emit f.discovery->resolved(found, hostInfo({QHostAddress(address)}), 1000);
            });
        };
        static QStringList capMessages;
        capMessages.clear();
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                if (message.contains(QStringLiteral("discovered services are listed; dropping")) ||
                    message.contains(QStringLiteral("not listing the discovered service")))
                    capMessages << message;
                else
                    previous(type, context, message);
            });
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });

        f.manager.startServiceBrowser(kType);
        constexpr int kCap = IConnectionManager::kMaxDiscoveredConnections;
        for (int i = 0; i < kCap; ++i)
            emit f.discovery->recordAdded(record(QStringLiteral("Service %1").arg(i)));
        QTRY_VERIFY_WITH_TIMEOUT(f.manager.connections().size() == kCap &&
                                     f.manager.bridgeManager()->pendingNames().isEmpty(),
                                 30000);
        IConnection* oldest = f.manager.connections().first();
        IConnection* active = f.manager.connections().at(1);
        f.manager.setActiveConnection(active);

        emit f.discovery->recordAdded(record(QStringLiteral("Companion")));
        QTRY_VERIFY_WITH_TIMEOUT(f.manager.findConnectionWithName(QStringLiteral("Companion")), 10000);
        QCOMPARE(f.manager.connections().size(), kCap);
        QVERIFY(!f.manager.connections().contains(oldest));
        QCOMPARE(f.manager.connections().first(), active);

        const QList<IConnection*> listed = f.manager.connections();
        for (int i = kCap; i < kCap + 100; ++i)
            emit f.discovery->recordAdded(record(QStringLiteral("Service %1").arg(i)));
        QTRY_VERIFY_WITH_TIMEOUT(f.discovery->resolving.size() == kCap + 101 &&
                                     f.manager.bridgeManager()->pendingNames().isEmpty(),
                                 30000);
        QCOMPARE(f.manager.connections(), listed);
        QVERIFY(f.manager.findConnectionWithName(QStringLiteral("Companion")));
        QCOMPARE(f.manager.activeConnection(), active);
        QCOMPARE(capMessages.size(), 2);
        for (IConnection* connection : f.manager.connections())
            QVERIFY2(connection == active ||
                         QAbstractEventDispatcher::instance()->registeredTimers(connection).isEmpty(),
                     qPrintable(connection->name()));

        // A service that goes makes room: the next one found displaces nobody.
        emit f.discovery->recordRemoved(record(listed.last()->name()));
        QCOMPARE(f.manager.connections().size(), kCap - 1);
        emit f.discovery->recordAdded(record(QStringLiteral("Service late")));
        QTRY_VERIFY(f.manager.findConnectionWithName(QStringLiteral("Service late")));
        QCOMPARE(f.manager.connections().mid(0, kCap - 1), listed.mid(0, kCap - 1));
    }

    // Services that never resolve keep coming, from one host or each from a
    // host of its own: a companion announced among them is listed within
    // 10 s, and is still listed once all of them have come.
    void aCompanionIsListedDuringATrickleOfSilentServices_data()
    {
        QTest::addColumn<bool>("oneHost");
        QTest::newRow("one host") << true;
        QTest::newRow("a host each") << false;
    }

    void aCompanionIsListedDuringATrickleOfSilentServices()
    {
        QFETCH(bool, oneHost);
        Fixture f;
        IBridgeManager* bridge = f.manager.bridgeManager();
        bridge->setResolveTimeout(60 * 60 * 1000);
        // The host rule alone for one host; first slices for hosts of their own.
        bridge->setResolveSlice(oneHost ? 60 * 60 * 1000 : 10);
        int told = 0;
        f.discovery->onResolve = [&f, &told, oneHost](const BonjourRecord& started) {
            QTimer::singleShot(0, f.discovery, [&f, &told, oneHost, started] {
                ++told;
                if (started.serviceName == QLatin1String("Companion")) {
                    emit f.discovery->hostFound(started, QStringLiteral("companion.local."));
                    emit f.discovery->resolved(started, hostInfo({QHostAddress("127.0.0.2")}), 1000);
                } else {
                    emit f.discovery->hostFound(started,
                                                oneHost ? QStringLiteral("nowhere.local.")
                                                        : started.serviceName + QStringLiteral(".local."));
                }
            });
        };
        f.manager.startServiceBrowser(kType);

        constexpr int kSilent = 300;
        int sent = 0;
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&f, &sent, &trickle] {
            emit f.discovery->recordAdded(record(QStringLiteral("Silent%1").arg(sent)));
            if (++sent == kSilent)
                trickle.stop();
        });
        trickle.start(5);
        QTRY_VERIFY_WITH_TIMEOUT(sent >= kSilent / 3, 30000);
        emit f.discovery->recordAdded(record(QStringLiteral("Companion")));
        QTRY_VERIFY_WITH_TIMEOUT(f.manager.findConnectionWithName(QStringLiteral("Companion")), 10000);
        QVERIFY(sent < kSilent);

        QTRY_VERIFY_WITH_TIMEOUT(sent == kSilent && told == f.discovery->resolving.size(), 60000);
        QVERIFY(f.manager.findConnectionWithName(QStringLiteral("Companion")));
        QCOMPARE(f.manager.connections().size(), 1);
    }

    // Where the list is full, a service displaces the oldest entry of the
    // host that holds most, when that host holds more than its own.
    void aHostWithFewerEntriesTakesAPlace()
    {
        Fixture f;
        constexpr int kCap = IConnectionManager::kMaxDiscoveredConnections;
        // Two hosts share the list: .2 was first and holds a third of it, .1 the rest.
        for (int i = 0; i < kCap; ++i)
            QVERIFY(f.discover(QStringLiteral("S%1").arg(i), 1000,
                               i < kCap / 3 ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1")));
        const QString firstOfOne = QStringLiteral("S%1").arg(kCap / 3);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("dropping .%1. of 127.0.0.1, "
                                                                             "which holds %2")
                                                                  .arg(firstOfOne)
                                                                  .arg(kCap - kCap / 3)));
        QVERIFY(f.discover(QStringLiteral("Third host"), 1000, QStringLiteral("127.0.0.3")));
        QVERIFY(!f.manager.findConnectionWithName(firstOfOne));
        QVERIFY(f.manager.findConnectionWithName(QStringLiteral("S0")));
        // .2 holds fewer than .1: its next service too displaces one of .1.
        QVERIFY(f.discover(QStringLiteral("More of .2"), 1000, QStringLiteral("127.0.0.2")));
        QVERIFY(!f.manager.findConnectionWithName(QStringLiteral("S%1").arg(kCap / 3 + 1)));
        QCOMPARE(f.manager.connections().size(), kCap);
    }

    void greetsARemoteCompanion()
    {
        Fixture f;
        QSignalSpy masterSpy(&f.manager, &IConnectionManager::incomingMasterConnection);
        QSignalSpy listSpy(&f.manager, &IConnectionManager::connectionsChanged);
        f.manager.startServiceServer(kType);

        QTcpSocket companion;
        companion.connectToHost(QHostAddress::LocalHost, f.manager.remoteServerPort());
        FrameReader reader(&companion);
        QVERIFY(reader.waitFor(1));
        const QJsonObject greeting = reader.frames().first();
        QCOMPARE(greeting.value(QStringLiteral("recipient")).toString(), QStringLiteral("app"));
        QCOMPARE(greeting.value(QStringLiteral("device_name")).toString(), f.manager.hostname());
        QCOMPARE(greeting.value(QStringLiteral("sender")).toString(), QStringLiteral("ManagerTest"));
        QCOMPARE(masterSpy.count(), 1);
        QPointer<IConnection> first = f.manager.masterConnection();
        QCOMPARE(masterSpy.at(0).at(0).value<IConnection*>(), first.data());
        QVERIFY(first->active());
        QCOMPARE(listSpy.count(), 0);
        QVERIFY(f.manager.connections().isEmpty());

        // A second companion replaces the master; the first is released.
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, f.manager.remoteServerPort());
        FrameReader secondReader(&second);
        QVERIFY(secondReader.waitFor(1));
        QCOMPARE(masterSpy.count(), 2);
        QTRY_VERIFY(!first);
        QTRY_COMPARE(companion.state(), QAbstractSocket::UnconnectedState);
    }

    void teardownTakesEveryConnection()
    {
        auto f = std::make_unique<Fixture>();
        QVERIFY(f->manager.listenWired(1, QHostAddress::LocalHost, 0));
        f->manager.startServiceServer(kType);

        QTcpSocket wiredPeer;
        wiredPeer.connectToHost(QHostAddress::LocalHost, f->manager.wiredServerPort(1));
        QTcpSocket remotePeer;
        remotePeer.connectToHost(QHostAddress::LocalHost, f->manager.remoteServerPort());
        QTcpServer companion;
        QVERIFY(companion.listen(QHostAddress::LocalHost, 0));
        IConnection* tablet = f->discover(QStringLiteral("Tablet"), companion.serverPort());
        f->manager.setActiveConnection(tablet);
        QTRY_VERIFY(companion.hasPendingConnections());
        std::unique_ptr<QTcpSocket> companionPeer(companion.nextPendingConnection());
        QTRY_COMPARE(f->manager.connections().size(), 2);
        QTRY_VERIFY(f->manager.masterConnection());

        QList<QPointer<IConnection>> all;
        for (IConnection* connection : f->manager.connections())
            all << connection;
        all << f->manager.masterConnection();
        QSignalSpy removedSpy(&f->manager, &IConnectionManager::remoteMidiRemoved);

        f.reset();
        QCOMPARE(removedSpy.count(), 1);
        for (const QPointer<IConnection>& connection : all)
            QVERIFY(!connection); // at once, not later
        QTRY_COMPARE(wiredPeer.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(remotePeer.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(companionPeer->state(), QAbstractSocket::UnconnectedState);
        // The event loop runs on with nothing left behind to tick: a timer
        // due after a connection's own (1 ms) ones fires after them.
        QTimer later;
        later.setSingleShot(true);
        QSignalSpy fired(&later, &QTimer::timeout);
        later.start(20);
        QVERIFY(fired.wait(30000));
    }
};

QTEST_GUILESS_MAIN(ConnectionManagerTest)
#include "ConnectionManagerTest.moc"
