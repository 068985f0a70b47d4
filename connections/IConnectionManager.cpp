/*
 * Keeps the list of peer connections, the one that is active and a separate master, driven by
 * sockets waiting on the TCP servers, services the bridge manager reports and the connections' own
 * signals. A newcomer passes a check for room, is given the frame time-out by adopt() and is
 * listed by addConnection(), which settles its name and connects its signals. removeConnection()
 * undoes this and clears the tables keyed by the connection's pointer, so no entry outlives its
 * connection there. Entries in those tables are made before addConnection(), whose signals may
 * already lead back here. Activating or dropping a connection goes through setActiveConnection(),
 * which keeps the MIDI announcements paired.
 */
#include "IConnectionManager.h"

#include <QDebug>
#include <QHostInfo>
#include <QJsonObject>
#include <QQmlEngine>
#include <QTcpSocket>

#include <algorithm>
#include <tuple>

namespace {
const QString kWiredName = QStringLiteral("Wired Connection");
// Given to the master, which stays out of m_connections and so is not run through uniqueName().
const QString kRemoteName = QStringLiteral("Remote Connection");

// Connections have no QObject parent (the manager deletes them); QML must
// never take one over.
void keepOwnership(IConnection* connection)
{
    QQmlEngine::setObjectOwnership(connection, QQmlEngine::CppOwnership);
}

// list->data is the &m_connections that connectionList() passed in, so both callbacks read the
// live list rather than a copy.
int connectionCount(QQmlListProperty<IConnection>* list)
{
    return static_cast<QList<IConnection*>*>(list->data)->size();
}

// An address as text, an IPv4 one in its own form also where it reached a dual-stack server.
QString addressText(const QHostAddress& address)
{
    // The flag is also set for an IPv4-mapped IPv6 address, so one host gives the same text
    // whichever way it came in. Places are counted by this text; two spellings would split a
    // host's count.
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
}

IConnection* connectionAt(QQmlListProperty<IConnection>* list, int index)
{
    const auto* connections = static_cast<QList<IConnection*>*>(list->data);
    // An index outside the list gives null, so a stale index from the QML does not read past the
    // end.
    return index >= 0 && index < connections->size() ? connections->at(index) : nullptr;
}
} // namespace

IConnectionManager::IConnectionManager(QObject* parent)
    : QObject(parent), m_hostname(hostnameFrom(QHostInfo::localHostName()))
{
    connect(&m_bridgeManager, &IBridgeManager::bridgeAdded, this, &IConnectionManager::bridgeAdded);
    connect(&m_bridgeManager, &IBridgeManager::bridgeRemoved, this, &IConnectionManager::bridgeRemoved);
    // Both wired servers share one slot, which tells them apart by sender().
    connect(&m_wiredServer1, &QTcpServer::newConnection, this, &IConnectionManager::newWiredConnection);
    connect(&m_wiredServer2, &QTcpServer::newConnection, this, &IConnectionManager::newWiredConnection);
    connect(&m_remoteServer, &QTcpServer::newConnection, this, &IConnectionManager::newRemoteConnection);
}

IConnectionManager::~IConnectionManager()
{
    // Done first, while the list is still whole, so that listeners get remoteMidiRemoved and the
    // change to null before anything is deleted.
    setActiveConnection(nullptr);
    // The loop walks a copy and the member is emptied, so code called back during a deletion finds
    // no half-deleted list. Each connection is disconnected first, or a signal from its
    // destruction could reach connectionLost() and remove it a second time.
    const QList<IConnection*> connections = m_connections;
    m_connections.clear();
    for (IConnection* connection : connections) {
        disconnect(connection, nullptr, this, nullptr);
        delete connection;
    }
    delete m_masterConnection.data();
}

QString IConnectionManager::hostnameFrom(const QString& localHostName)
{
    // "studio.local" becomes "STUDIO"; a name without a dot is kept whole.
    return localHostName.toUpper().section(QLatin1Char('.'), 0, 0);
}

QQmlListProperty<IConnection> IConnectionManager::connectionList()
{
    // Read-only for the QML: the manager owns what is in the list.
    return QQmlListProperty<IConnection>(this, &m_connections, &connectionCount, &connectionAt);
}

void IConnectionManager::setActiveConnection(IConnection* connection)
{
    // Choosing the active connection again neither restarts it nor announces its devices twice.
    if (connection == m_activeConnection)
        return;
    if (IConnection* previous = m_activeConnection) {
        disconnect(previous, &IConnection::nameChanged, this, &IConnectionManager::activeConnectionRenamed);
        m_activeConnection = nullptr;
        // Under the name the devices were announced with, whatever the connection is called now.
        const QString announced = m_announcedName;
        // Pointer and name are cleared before the signal, so a slot that asks for the active
        // connection gets null. stop() comes last: the devices are withdrawn before their
        // connection stops, and should stopping raise disconnected, connectionLost() no longer
        // finds this connection active.
        m_announcedName.clear();
        emit remoteMidiRemoved(announced);
        previous->stop();
    }
    if (connection) {
        connection->start();
        // Read after start() and before the rename slot is connected, so a name that changes
        // during start() is announced once instead of being added, removed and added again.
        m_announcedName = connection->name();
        m_activeConnection = connection;
        connect(connection, &IConnection::nameChanged, this, &IConnectionManager::activeConnectionRenamed);
        emit remoteMidiAdded(m_announcedName, connection);
    }
    emit activeConnectionChanged(connection);
}

void IConnectionManager::activeConnectionRenamed()
{
    IConnection* connection = m_activeConnection;
    // The name test absorbs nested renames. If the active connection is renamed to "Studio" while
    // another has that name, connectionRenamed() runs first and sets "Studio (2)"; the nameChanged
    // from that announces the new name, and when the outer signal arrives here the names already
    // match.
    if (!connection || sender() != connection || connection->name() == m_announcedName)
        return;
    // The devices follow the connection's new name; the old ones go.
    const QString previous = m_announcedName;
    // Updated before the signals, so that a rename made by one of their slots is compared with the
    // new name.
    m_announcedName = connection->name();
    emit remoteMidiRemoved(previous);
    emit remoteMidiAdded(m_announcedName, connection);
}

void IConnectionManager::startServiceBrowser(const QString& type)
{
    // While browsing, a further start is ignored even with another type; changing the type takes a
    // stop first.
    if (m_browserStarted)
        return;
    m_browserStarted = true;
    m_bridgeManager.startBrowser(type);
}

void IConnectionManager::stopServiceBrowser()
{
    if (!m_browserStarted)
        return;
    m_browserStarted = false;
    m_bridgeManager.stopBrowser();
}

void IConnectionManager::startServiceServer(const QString& type)
{
    if (m_serverStarted)
        return;
    if (!m_remoteServer.isListening() && !m_remoteServer.listen(m_remoteAddress, m_remotePort)) {
        // Nothing is published for a server that does not listen.
        qWarning() << "IConnectionManager: the remote server cannot listen on port" << m_remotePort << ":"
                   << m_remoteServer.errorString();
        // m_serverStarted is still false here, so a later call tries again, for instance after
        // setRemoteServerEndpoint().
        return;
    }
    m_serverStarted = true;
    // The port is asked of the server, not taken from m_remotePort: with port 0 the system picks a
    // free one, and that is what peers must be told.
    m_bridgeManager.startService(m_hostname, type, m_remoteServer.serverPort());
}

void IConnectionManager::stopServiceServer()
{
    if (!m_serverStarted)
        return;
    m_serverStarted = false;
    // Withdrawn before the server closes, so the service is not advertised for a port that no
    // longer listens. Closing ends only the listening; a master already accepted stays connected.
    m_bridgeManager.stopService();
    m_remoteServer.close();
}

void IConnectionManager::setRemoteServerEndpoint(const QHostAddress& address, quint16 port)
{
    m_remoteAddress = address;
    m_remotePort = port;
}

quint16 IConnectionManager::remoteServerPort() const
{
    return m_remoteServer.isListening() ? m_remoteServer.serverPort() : 0;
}

bool IConnectionManager::listenWired(int server, const QHostAddress& address, quint16 port)
{
    QTcpServer* target = server == 0 ? &m_wiredServer1 : server == 1 ? &m_wiredServer2 : nullptr;
    if (!target)
        return false;
    // A server that already listens cannot listen again, so it is closed first. If the new
    // endpoint then fails, the server stays closed and the former endpoint is not restored.
    target->close();
    return target->listen(address, port);
}

quint16 IConnectionManager::wiredServerPort(int server) const
{
    const QTcpServer* target = server == 0 ? &m_wiredServer1 : server == 1 ? &m_wiredServer2 : nullptr;
    return target && target->isListening() ? target->serverPort() : 0;
}

void IConnectionManager::setFrameTimeout(int milliseconds)
{
    // Negative values become 0. The value is kept for adopt() to give to later connections and is
    // passed on to the present ones.
    m_frameTimeoutMs = qMax(0, milliseconds);
    for (IConnection* connection : qAsConst(m_connections))
        connection->setFrameTimeout(m_frameTimeoutMs);
    if (m_masterConnection)
        m_masterConnection->setFrameTimeout(m_frameTimeoutMs);
}

IConnection* IConnectionManager::adopt(IConnection* connection)
{
    // A connection made elsewhere and handed to addConnection() does not pass through here; it
    // keeps its own time-out until setFrameTimeout() is next called.
    connection->setFrameTimeout(m_frameTimeoutMs);
    return connection;
}

void IConnectionManager::addConnection(IConnection* connection)
{
    if (!connection || m_connections.contains(connection))
        return;
    // Only a connection whose name is its own is replaced by a namesake, and
    // never the active one.
    for (IConnection* existing : qAsConst(m_connections)) {
        if (existing->name() == connection->name() && existing != m_activeConnection &&
            ownsItsName(existing)) {
            // The loop must end after this, since removeConnection() changes the list being
            // walked. Listed names are unique, so there is no second namesake to look for.
            removeConnection(existing);
            break;
        }
    }
    keepOwnership(connection);
    // Settled before nameChanged is connected below, so this setName() does not run
    // connectionRenamed() for a connection that is not yet listed.
    const QString name = uniqueName(connection->name(), connection);
    if (name != connection->name())
        connection->setName(name);
    connect(connection, &IConnection::connected, this, &IConnectionManager::connectionInitiated);
    connect(connection, &IConnection::disconnected, this, &IConnectionManager::connectionLost);
    // Before any other of the manager's connections to nameChanged: the
    // active connection's devices are announced under the unique name.
    connect(connection, &IConnection::nameChanged, this, &IConnectionManager::connectionRenamed);
    m_connections.append(connection);
    emit connectionsChanged(m_connections);
}

QString IConnectionManager::uniqueName(const QString& base, const IConnection* connection) const
{
    // The connection itself is left out, so one that is already listed can keep the name it has.
    const auto taken = [this, connection](const QString& name) {
        return std::any_of(m_connections.cbegin(), m_connections.cend(), [&](const IConnection* other) {
            return other != connection && other->name() == name;
        });
    };
    if (!taken(base))
        return base;
    // With "Wired Connection" and "Wired Connection (2)" listed, the next is "Wired Connection
    // (3)". The search ends because the finite list can take only so many suffixes.
    for (int suffix = 2;; ++suffix) {
        const QString name = QStringLiteral("%1 (%2)").arg(base).arg(suffix);
        if (!taken(name))
            return name;
    }
}

void IConnectionManager::connectionRenamed()
{
    auto* connection = qobject_cast<IConnection*>(sender());
    if (!connection || !m_connections.contains(connection))
        return;
    // The peer name is compared with the recorded one so that each new name counts once: the
    // further nameChanged caused by adding a suffix must not pass for another connection of the
    // same peer.
    if (m_wiredPlaces.contains(connection) && connection->namedByPeer() &&
        connection->peerName() != m_wiredPlaces.value(connection).peer)
        notePeer(connection);
    // Renaming emits nameChanged again, which finds the name unique.
    const QString name = uniqueName(connection->name(), connection);
    if (name != connection->name())
        connection->setName(name);
}

void IConnectionManager::notePeer(IConnection* connection)
{
    // operator[] would create a missing entry; connectionRenamed() has checked that there is one.
    WiredPlace& place = m_wiredPlaces[connection];
    place.peer = connection->peerName();
    // An address has no line break in it, so the first one ends the address and two different
    // pairs cannot give the same key, whatever name the peer sends.
    const QString key = place.address + QLatin1Char('\n') + place.peer;
    auto record = m_wiredPeers.find(key);
    if (record == m_wiredPeers.end()) {
        if (m_wiredPeers.size() >= kRememberedPeers) {
            // The table is full: the entry with the smallest lastSeen goes, found by a scan
            // because the hash has no order.
            auto oldest = m_wiredPeers.begin();
            for (auto it = m_wiredPeers.begin(); it != m_wiredPeers.end(); ++it)
                if (it->lastSeen < oldest->lastSeen)
                    oldest = it;
            m_wiredPeers.erase(oldest);
        }
        record = m_wiredPeers.insert(key, PeerRecord{});
    }
    ++record->connections;
    // m_peerClock is a counter, not a time, so changes to the system clock cannot disturb the
    // order.
    record->lastSeen = ++m_peerClock;
}

int IConnectionManager::reconnects(const IConnection* connection) const
{
    const auto place = m_wiredPlaces.constFind(const_cast<IConnection*>(connection));
    // An unnamed peer has no record to look up, and its connections count as first ones.
    if (place == m_wiredPlaces.cend() || place->peer.isEmpty())
        return 0;
    const auto record = m_wiredPeers.constFind(place->address + QLatin1Char('\n') + place->peer);
    // The record includes the present connection, hence the subtraction: a peer counted three
    // times has 2 reconnects. A peer whose record was dropped for space starts again from 0.
    return record == m_wiredPeers.cend() ? 0 : qMax(0, record->connections - 1);
}

void IConnectionManager::removeConnection(IConnection* connection)
{
    if (connection && m_connections.contains(connection)) {
        // Deactivated while still listed, so its devices are withdrawn before it leaves the list.
        if (connection == m_activeConnection)
            setActiveConnection(nullptr);
        m_connections.removeOne(connection);
        m_wiredPlaces.remove(connection);
        // remove() returns 0 for a connection that was not discovered, so only a discovered one
        // that leaves can allow the two discovery warnings to be logged again.
        if (m_serviceNames.remove(connection) > 0 && m_serviceNames.size() < kMaxDiscoveredConnections) {
            m_discoveryCapLogged = false;
            m_discoveryRefusalLogged = false;
        }
        if (connection->type() == IConnection::Wired && wiredConnectionCount() < m_maxWiredConnections)
            m_wiredCapLogged = false;
        // Disconnected before stop(), so that a disconnected signal raised by stopping does not
        // lead through connectionLost() back into this method.
        disconnect(connection, nullptr, this, nullptr);
        connection->stop();
        // Later: this may run inside one of the connection's own signals.
        connection->deleteLater();
    }
    emit connectionsChanged(m_connections);
}

IConnection* IConnectionManager::findConnectionWithName(const QString& name) const
{
    for (IConnection* connection : m_connections) {
        if (connection->name() == name)
            return connection;
    }
    return nullptr;
}

// Searches by the name the service was found under, which may differ from the connection's present
// name. bridgeAdded() removes an earlier entry for the same service, so at most one matches.
IConnection* IConnectionManager::findDiscovered(const QString& serviceName) const
{
    for (auto it = m_serviceNames.cbegin(); it != m_serviceNames.cend(); ++it) {
        if (it.value() == serviceName)
            return it.key();
    }
    return nullptr;
}

void IConnectionManager::newWiredConnection()
{
    auto* server = qobject_cast<QTcpServer*>(sender());
    if (!server)
        return;
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        const QString address = addressText(socket->peerAddress());
        // Each connection holds buffers of its own: their number is capped.
        const bool full = wiredConnectionCount() >= m_maxWiredConnections;
        if (full && !makeRoomForWired(address)) {
            qWarning() << "IConnectionManager: refusing a wired connection from" << address << "- already"
                       << m_maxWiredConnections;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = adopt(new IConnection(kWiredName, QString(), 0, socket, IConnection::Wired));
        // Recorded before addConnection(), so the place is known if the connection is renamed or
        // removed from there on. full, as found before room was made, becomes displacedAnother.
        m_wiredPlaces.insert(connection, WiredPlace{address, QString(), full});
        addConnection(connection);
    }
}

bool IConnectionManager::ownsItsName(const IConnection* connection)
{
    return connection->type() == IConnection::Wireless || connection->namedByPeer();
}

bool IConnectionManager::makeRoomForWired(const QString& newcomerAddress)
{
    // Returns a fresh list of guarded pointers: reading one connection below can remove others,
    // which would upset a loop over m_connections or leave plain pointers dangling.
    const auto candidates = [this] {
        QList<QPointer<IConnection>> list;
        for (IConnection* connection : qAsConst(m_connections))
            if (connection->type() == IConnection::Wired && connection != m_activeConnection)
                list << connection;
        return list;
    };
    // A peer may have named itself in what its connection has received but
    // not yet read: read it, so that it is not taken for one that does not.
    for (const QPointer<IConnection>& connection : candidates()) {
        if (connection && !connection->namedByPeer())
            connection->readReceived();
    }
    // Reading may have let a peer go.
    if (wiredConnectionCount() < m_maxWiredConnections)
        return true;

    QHash<QString, int> places;
    // The newcomer counts as if it were already in. With three places held by host A and one by
    // host B, a newcomer from A makes it 4 to 1, and one from B makes it 3 to 2; either way a
    // connection of A goes.
    ++places[newcomerAddress];
    for (const QPointer<IConnection>& connection : candidates())
        ++places[m_wiredPlaces.value(connection).address];
    // The active connection is no candidate but does fill a place, so it adds to its host's count.
    if (m_activeConnection && m_activeConnection->type() == IConnection::Wired)
        ++places[m_wiredPlaces.value(m_activeConnection).address];

    // The key of a connection as a candidate: the larger, the sooner it goes.
    struct Standing
    {
        int places;
        int reconnects;
        bool anonymous;
        bool foundItsPlaceFree;
        int position;
        bool operator<(const Standing& other) const
        {
            // Compared field by field, a later one deciding only when all before it are equal: a
            // connection whose host has 4 places goes before one whose host has 1, even if the
            // latter's peer has reconnected five times. Since true is greater than false, unnamed
            // peers go first; positions differ, so there is no tie.
            return std::tie(places, reconnects, anonymous, foundItsPlaceFree, position) <
                   std::tie(other.places, other.reconnects, other.anonymous, other.foundItsPlaceFree,
                            other.position);
        }
    };
    IConnection* leaving = nullptr;
    Standing leavingStanding{};
    for (int i = 0; i < m_connections.size(); ++i) {
        IConnection* connection = m_connections.at(i);
        if (connection->type() != IConnection::Wired || connection == m_activeConnection)
            continue;
        const WiredPlace place = m_wiredPlaces.value(connection);
        const Standing standing{places.value(place.address), reconnects(connection),
                                !connection->namedByPeer(), !place.displacedAnother, i};
        if (!leaving || leavingStanding < standing) {
            leaving = connection;
            leavingStanding = standing;
        }
    }
    // The active connection may hold the only wired place, as with a cap of 1; the newcomer is
    // then refused.
    if (!leaving)
        return false;
    if (!m_wiredCapLogged)
        qWarning() << "IConnectionManager: every wired place is taken; dropping" << leaving->name()
                   << "to make room for a new wired connection (logged once until there is room)";
    removeConnection(leaving);
    // After the removal, which counts as room.
    m_wiredCapLogged = true;
    return true;
}

bool IConnectionManager::makeRoomForDiscovered(const QString& newcomer, const QString& address)
{
    QHash<QString, int> places;
    for (auto it = m_serviceNames.cbegin(); it != m_serviceNames.cend(); ++it)
        ++places[it.key()->address()];
    // Unlike the wired count, this leaves the newcomer out. If its host lists 3 services, a host
    // with 4 gives one up and a host with 3 does not. When one host fills the whole list, a
    // further service of its own is therefore refused, while one from a new host gets in.
    const int newcomerPlaces = places.value(address);
    // The oldest listed of the host that holds most, if it holds more than the newcomer's.
    IConnection* leaving = nullptr;
    for (IConnection* connection : qAsConst(m_connections)) {
        if (connection == m_activeConnection || !m_serviceNames.contains(connection))
            continue;
        const int held = places.value(connection->address());
        // A later connection must belong to a host holding strictly more to take over, so within
        // the fullest host the first listed, its oldest, is kept as the choice.
        if (held > newcomerPlaces && (!leaving || held > places.value(leaving->address())))
            leaving = connection;
    }
    if (!leaving)
        return false;
    if (!m_discoveryCapLogged)
        qWarning().noquote() << QStringLiteral(
                                    "IConnectionManager: %1 discovered services are listed; dropping "
                                    "\"%2\" of %3, which holds %4 of them, to make room for \"%5\" "
                                    "of %6 (logged once until there is room)")
                                    .arg(kMaxDiscoveredConnections)
                                    .arg(leaving->name(), leaving->address())
                                    .arg(places.value(leaving->address()))
                                    .arg(newcomer, address);
    removeConnection(leaving);
    // After the removal, which counts as room.
    m_discoveryCapLogged = true;
    return true;
}

int IConnectionManager::wiredConnectionCount() const
{
    // Counts the active connection too, but not the master, which is also of type Wired yet not in
    // the list.
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(), [](const IConnection* connection) {
        return connection->type() == IConnection::Wired;
    }));
}

void IConnectionManager::newRemoteConnection()
{
    while (QTcpSocket* socket = m_remoteServer.nextPendingConnection()) {
        // The latest to connect becomes the master. The pointer is cleared before stop(), so code
        // called from there does not find the outgoing one.
        if (IConnection* previous = m_masterConnection) {
            m_masterConnection = nullptr;
            previous->stop();
            previous->deleteLater();
        }
        auto* master = adopt(new IConnection(kRemoteName, QString(), 0, socket, IConnection::Wired));
        // The master skips addConnection(), which does this for the others.
        keepOwnership(master);
        m_masterConnection = master;
        master->setActive(true);
        QJsonObject greeting;
        greeting.insert(QStringLiteral("recipient"), QStringLiteral("app"));
        greeting.insert(QStringLiteral("device_name"), m_hostname);
        master->write(greeting, false);
        // Emitted last, so that whatever a listener writes comes after the greeting.
        emit incomingMasterConnection(master);
    }
}

// Runs for listed connections only; the master's signals are not connected here.
void IConnectionManager::connectionInitiated()
{
    if (auto* connection = qobject_cast<IConnection*>(sender()))
        connection->ping();
}

void IConnectionManager::connectionLost()
{
    auto* connection = qobject_cast<IConnection*>(sender());
    if (!connection)
        return;
    // A wired connection was made from an accepted socket, with no host or port to dial, so it is
    // of no use once lost. A discovered one has both and stays listed, to be activated again.
    if (connection->type() == IConnection::Wired)
        removeConnection(connection);
    else if (connection == m_activeConnection)
        setActiveConnection(nullptr);
}

void IConnectionManager::bridgeAdded(QString name, QString address, int port)
{
    // Both come from the network.
    if (QHostAddress(address).isNull() || port <= 0 || port > 0xFFFF) {
        // A host name ends here too, since QHostAddress parses only literal addresses. Ports 1 to
        // 65535 pass.
        qWarning() << "IConnectionManager: ignoring" << name << "at" << address << "port" << port;
        return;
    }
    // A peer renames its connection; the service it was found under still names it.
    IConnection* previous = findDiscovered(name);
    // A full list takes a new service only in place of one of a host that
    // holds more entries than the newcomer's: one host's flood displaces
    // none of another's.
    const QString host = addressText(QHostAddress(address));
    // A service that is announced again skips the check for room: its old entry goes, so the count
    // does not grow.
    if (!previous && m_serviceNames.size() >= kMaxDiscoveredConnections &&
        !makeRoomForDiscovered(name, host)) {
        if (!m_discoveryRefusalLogged)
            qWarning() << "IConnectionManager: not listing the discovered service" << name << "of" << host
                       << ": every place is held by hosts that hold no more than its own"
                       << "(logged once until there is room)";
        m_discoveryRefusalLogged = true;
        return;
    }
    // If the old entry was the active connection, this also deactivates it; its replacement is
    // listed but not activated.
    if (previous)
        removeConnection(previous);
    auto* connection = adopt(new IConnection(name, host, port, nullptr, IConnection::Wireless));
    // Entered before listing, so a slot of connectionsChanged already finds the service counted.
    m_serviceNames.insert(connection, name);
    addConnection(connection);
}

void IConnectionManager::bridgeRemoved(QString name)
{
    // The service name comes first because a peer may have renamed its connection since. Only if
    // no service is recorded under this name does a listed connection that now bears it go
    // instead.
    IConnection* connection = findDiscovered(name);
    if (!connection)
        connection = findConnectionWithName(name);
    if (connection)
        removeConnection(connection);
}
