#include "IConnectionManager.h"

#include <QDebug>
#include <QHostInfo>
#include <QJsonObject>
#include <QQmlEngine>
#include <QTcpSocket>

#include <algorithm>

namespace {
const QString kWiredName = QStringLiteral("Wired Connection");
const QString kRemoteName = QStringLiteral("Remote Connection");

// Connections have no QObject parent (the manager deletes them); QML must
// never take one over.
void keepOwnership(IConnection* connection)
{
    QQmlEngine::setObjectOwnership(connection, QQmlEngine::CppOwnership);
}

int connectionCount(QQmlListProperty<IConnection>* list)
{
    return static_cast<QList<IConnection*>*>(list->data)->size();
}

IConnection* connectionAt(QQmlListProperty<IConnection>* list, int index)
{
    const auto* connections = static_cast<QList<IConnection*>*>(list->data);
    return index >= 0 && index < connections->size() ? connections->at(index) : nullptr;
}
} // namespace

IConnectionManager::IConnectionManager(QObject* parent)
    : QObject(parent), m_hostname(hostnameFrom(QHostInfo::localHostName()))
{
    connect(&m_bridgeManager, &IBridgeManager::bridgeAdded, this, &IConnectionManager::bridgeAdded);
    connect(&m_bridgeManager, &IBridgeManager::bridgeRemoved, this, &IConnectionManager::bridgeRemoved);
    connect(&m_wiredServer1, &QTcpServer::newConnection, this, &IConnectionManager::newWiredConnection);
    connect(&m_wiredServer2, &QTcpServer::newConnection, this, &IConnectionManager::newWiredConnection);
    connect(&m_remoteServer, &QTcpServer::newConnection, this, &IConnectionManager::newRemoteConnection);
}

IConnectionManager::~IConnectionManager()
{
    setActiveConnection(nullptr);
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
    return localHostName.toUpper().section(QLatin1Char('.'), 0, 0);
}

QQmlListProperty<IConnection> IConnectionManager::connectionList()
{
    // Read-only for the QML: the manager owns what is in the list.
    return QQmlListProperty<IConnection>(this, &m_connections, &connectionCount, &connectionAt);
}

void IConnectionManager::setActiveConnection(IConnection* connection)
{
    if (connection == m_activeConnection)
        return;
    if (IConnection* previous = m_activeConnection) {
        disconnect(previous, &IConnection::nameChanged, this, &IConnectionManager::activeConnectionRenamed);
        m_activeConnection = nullptr;
        // Under the name the devices were announced with, whatever the connection is called now.
        const QString announced = m_announcedName;
        m_announcedName.clear();
        emit remoteMidiRemoved(announced);
        previous->stop();
    }
    if (connection) {
        connection->start();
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
    if (!connection || sender() != connection || connection->name() == m_announcedName)
        return;
    // The devices follow the connection's new name; the old ones go.
    const QString previous = m_announcedName;
    m_announcedName = connection->name();
    emit remoteMidiRemoved(previous);
    emit remoteMidiAdded(m_announcedName, connection);
}

void IConnectionManager::startServiceBrowser(const QString& type)
{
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
        return;
    }
    m_serverStarted = true;
    m_bridgeManager.startService(m_hostname, type, m_remoteServer.serverPort());
}

void IConnectionManager::stopServiceServer()
{
    if (!m_serverStarted)
        return;
    m_serverStarted = false;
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
    m_frameTimeoutMs = qMax(0, milliseconds);
    for (IConnection* connection : qAsConst(m_connections))
        connection->setFrameTimeout(m_frameTimeoutMs);
    if (m_masterConnection)
        m_masterConnection->setFrameTimeout(m_frameTimeoutMs);
}

IConnection* IConnectionManager::adopt(IConnection* connection)
{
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
            removeConnection(existing);
            break;
        }
    }
    keepOwnership(connection);
    connect(connection, &IConnection::connected, this, &IConnectionManager::connectionInitiated);
    connect(connection, &IConnection::disconnected, this, &IConnectionManager::connectionLost);
    m_connections.append(connection);
    emit connectionsChanged(m_connections);
}

void IConnectionManager::removeConnection(IConnection* connection)
{
    if (connection && m_connections.contains(connection)) {
        if (connection == m_activeConnection)
            setActiveConnection(nullptr);
        m_connections.removeOne(connection);
        if (m_serviceNames.remove(connection) > 0 && m_serviceNames.size() < kMaxDiscoveredConnections)
            m_discoveryCapLogged = false;
        if (connection->type() == IConnection::Wired && wiredConnectionCount() < m_maxWiredConnections)
            m_wiredCapLogged = false;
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
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        // Each connection holds buffers of its own: their number is capped.
        if (wiredConnectionCount() >= m_maxWiredConnections && !makeRoomForWired()) {
            qWarning() << "IConnectionManager: refusing a wired connection from"
                       << socket->peerAddress().toString() << "- already" << m_maxWiredConnections;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        addConnection(adopt(new IConnection(kWiredName, QString(), 0, socket, IConnection::Wired)));
    }
}

bool IConnectionManager::ownsItsName(const IConnection* connection)
{
    return connection->type() == IConnection::Wireless || connection->namedByPeer();
}

bool IConnectionManager::makeRoomForWired()
{
    // A companion names itself once connected; a peer that has not done so
    // goes first. Of either kind the latest goes, so a peer that keeps coming
    // back only ever takes its own place again, and however chatty the peers
    // are, a newcomer always finds one.
    IConnection* unnamed = nullptr;
    IConnection* named = nullptr;
    for (IConnection* connection : qAsConst(m_connections)) {
        if (connection->type() != IConnection::Wired || connection == m_activeConnection)
            continue;
        (connection->namedByPeer() ? named : unnamed) = connection;
    }
    IConnection* leaving = unnamed ? unnamed : named;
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

bool IConnectionManager::makeRoomForDiscovered(const QString& newcomer)
{
    for (IConnection* connection : qAsConst(m_connections)) {
        if (connection == m_activeConnection || !m_serviceNames.contains(connection))
            continue;
        if (!m_discoveryCapLogged)
            qWarning() << "IConnectionManager:" << kMaxDiscoveredConnections
                       << "discovered services are listed; dropping the oldest," << connection->name()
                       << "to make room for" << newcomer << "(logged once until there is room)";
        removeConnection(connection);
        // After the removal, which counts as room.
        m_discoveryCapLogged = true;
        return true;
    }
    return false;
}

int IConnectionManager::wiredConnectionCount() const
{
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(), [](const IConnection* connection) {
        return connection->type() == IConnection::Wired;
    }));
}

void IConnectionManager::newRemoteConnection()
{
    while (QTcpSocket* socket = m_remoteServer.nextPendingConnection()) {
        if (IConnection* previous = m_masterConnection) {
            m_masterConnection = nullptr;
            previous->stop();
            previous->deleteLater();
        }
        auto* master = adopt(new IConnection(kRemoteName, QString(), 0, socket, IConnection::Wired));
        keepOwnership(master);
        m_masterConnection = master;
        master->setActive(true);
        QJsonObject greeting;
        greeting.insert(QStringLiteral("recipient"), QStringLiteral("app"));
        greeting.insert(QStringLiteral("device_name"), m_hostname);
        master->write(greeting, false);
        emit incomingMasterConnection(master);
    }
}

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
    if (connection->type() == IConnection::Wired)
        removeConnection(connection);
    else if (connection == m_activeConnection)
        setActiveConnection(nullptr);
}

void IConnectionManager::bridgeAdded(QString name, QString address, int port)
{
    // Both come from the network.
    if (QHostAddress(address).isNull() || port <= 0 || port > 0xFFFF) {
        qWarning() << "IConnectionManager: ignoring" << name << "at" << address << "port" << port;
        return;
    }
    // A peer renames its connection; the service it was found under still names it.
    IConnection* previous = findDiscovered(name);
    // Whoever announces services decides how many there are: the list keeps
    // the latest, so that one announced after a flood is still listed.
    if (!previous && m_serviceNames.size() >= kMaxDiscoveredConnections && !makeRoomForDiscovered(name)) {
        qWarning() << "IConnectionManager: ignoring the discovered service" << name;
        return;
    }
    if (previous)
        removeConnection(previous);
    auto* connection = adopt(new IConnection(name, address, port, nullptr, IConnection::Wireless));
    m_serviceNames.insert(connection, name);
    addConnection(connection);
}

void IConnectionManager::bridgeRemoved(QString name)
{
    IConnection* connection = findDiscovered(name);
    if (!connection)
        connection = findConnectionWithName(name);
    if (connection)
        removeConnection(connection);
}
