#pragma once

#include "IBridgeManager.h"
#include "IConnection.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QTcpServer>

// The application's connections to companion apps: peers found by service
// discovery (Wireless) or accepted by one of the two wired servers (Wired)
// form the connection list; one of them can be the active connection, whose
// remote MIDI devices the MIDI manager announces (remoteMidiAdded /
// remoteMidiRemoved); a companion app that connects to the remote server
// becomes the master connection, which is greeted and kept outside the list.
//
// Nothing listens and nothing is browsed or published until the framework
// calls startServiceServer() / startServiceBrowser() (the plug-in never
// does). The remote server's address and port can be set before it starts,
// so that tests use loopback and a free port.
//
// Both are capped. The wired servers hold kMaxWiredConnections peers; when
// they are full, a newcomer takes the place of an inactive wired connection,
// however chatty: one whose peer has not named itself first, and of those
// the one that connected last, so peers that come and go displace each other
// and a companion that named itself before them keeps its place. The active
// connection is never displaced. Discovery makes at most
// kMaxDiscoveredConnections connections; when a further service is found,
// the one listed longest ago (never the active one) gives way to it.
//
// A connection added under the name of one already listed replaces it only
// when the listed one's name is its own (a discovered service, or a peer
// that named itself) and it is not the active connection: every wired
// newcomer is called "Wired Connection" until its peer names it.
//
// The manager owns every connection, the master included: removed
// connections are deleted later through the event loop, and the destructor
// deletes the rest at once, so no connection outlives it.
//
// Threads: GUI thread only.
class IConnectionManager : public QObject
{
    Q_OBJECT
    /// The machine's host name in upper case, up to the first dot; the published service's name.
    Q_PROPERTY(QString hostname READ hostname CONSTANT)
    /// The known connections in the order they were added; owned by the manager.
    Q_PROPERTY(QQmlListProperty<IConnection> connections READ connectionList NOTIFY connectionsChanged)
    /// The connection in use, or null.
    Q_PROPERTY(IConnection* activeConnection READ activeConnection WRITE setActiveConnection NOTIFY
                   activeConnectionChanged)

public:
    static constexpr quint16 kRemotePort = 19002;
    // Wired connections listed at once; beyond it a newcomer takes an inactive one's place.
    static constexpr int kMaxWiredConnections = 16;
    // Connections made from discovered services; a further one replaces the oldest inactive one.
    static constexpr int kMaxDiscoveredConnections = 64;

    explicit IConnectionManager(QObject* parent = nullptr);
    ~IConnectionManager() override;

    // The host name rule: upper case, cut before the first dot.
    static QString hostnameFrom(const QString& localHostName);

    QString hostname() const { return m_hostname; }
    QList<IConnection*> connections() const { return m_connections; }
    QQmlListProperty<IConnection> connectionList();
    IConnection* activeConnection() const { return m_activeConnection; }
    void setActiveConnection(IConnection* connection);
    IConnection* masterConnection() const { return m_masterConnection; }
    IBridgeManager* bridgeManager() { return &m_bridgeManager; }

    void startServiceBrowser(const QString& type);
    void stopServiceBrowser();
    // Makes the remote server listen and, once it does, publishes the
    // service under hostname() with the port it listens on.
    void startServiceServer(const QString& type);
    // Withdraws the service and closes the remote server.
    void stopServiceServer();

    // Where the remote server listens (any address, port 19002 unless set);
    // takes effect at the next startServiceServer().
    void setRemoteServerEndpoint(const QHostAddress& address, quint16 port);
    // The port the remote server listens on, or 0.
    quint16 remoteServerPort() const;
    // Makes wired server 0 or 1 listen; their connections join the list.
    bool listenWired(int server, const QHostAddress& address, quint16 port);
    quint16 wiredServerPort(int server) const;
    // The cap on wired connections (kMaxWiredConnections unless set).
    void setMaxWiredConnections(int count) { m_maxWiredConnections = count; }
    int wiredConnectionCount() const;
    // The frame time-out of every connection the manager makes
    // (IConnection::kFrameTimeoutMs unless set).
    void setFrameTimeout(int milliseconds);
    int discoveredConnectionCount() const { return m_serviceNames.size(); }

    void addConnection(IConnection* connection);
    void removeConnection(IConnection* connection);
    IConnection* findConnectionWithName(const QString& name) const;

signals:
    void connectionsChanged(QList<IConnection*> connections);
    void activeConnectionChanged(IConnection* connection);
    void remoteMidiAdded(QString name, IConnection* connection);
    void remoteMidiRemoved(QString name);
    void incomingMasterConnection(IConnection* connection);

private slots:
    void newWiredConnection();
    void newRemoteConnection();
    void connectionInitiated();
    void connectionLost();
    void bridgeAdded(QString name, QString address, int port);
    void bridgeRemoved(QString name);
    void activeConnectionRenamed();

private:
    IConnection* findDiscovered(const QString& serviceName) const;
    // Removes an inactive wired connection to make room for a newcomer (one
    // whose peer has not named itself first, the latest of them); false when
    // there is none.
    bool makeRoomForWired();
    // Removes the discovered connection listed longest ago that is not the
    // active one; false when there is none.
    bool makeRoomForDiscovered(const QString& newcomer);
    // The connection's name is its own: a discovered service's, or one its peer gave.
    static bool ownsItsName(const IConnection* connection);
    // Gives a connection the manager's settings before it is listed.
    IConnection* adopt(IConnection* connection);

    QTcpServer m_wiredServer1;
    QTcpServer m_wiredServer2;
    QTcpServer m_remoteServer;
    QList<IConnection*> m_connections;
    QPointer<IConnection> m_activeConnection;
    IBridgeManager m_bridgeManager;
    QPointer<IConnection> m_masterConnection;
    QString m_hostname;
    bool m_serverStarted = false;
    bool m_browserStarted = false;
    int m_maxWiredConnections = kMaxWiredConnections;
    int m_frameTimeoutMs = IConnection::kFrameTimeoutMs;
    // Set once the discovery cap has been logged; cleared when there is room again.
    bool m_discoveryCapLogged = false;
    // Set once a full wired list has been logged; cleared when there is room again.
    bool m_wiredCapLogged = false;

    QHostAddress m_remoteAddress = QHostAddress::Any;
    quint16 m_remotePort = kRemotePort;
    // The name under which the active connection's MIDI devices were announced.
    QString m_announcedName;
    // The service name each discovered connection was found under (its own
    // name follows the peer's "device_name").
    QHash<IConnection*, QString> m_serviceNames;
};
