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
// they are full, a newcomer takes the place of an inactive wired connection
// (never the active one), chosen so that peers which crowd the servers give
// way before a companion the user can see:
//   1. one from the remote address that holds the most places (counting the
//      newcomer), where an address holds more than the others;
//   2. then the one whose peer (its address and the name it gave) has
//      connected most often before, so peers that come back whenever they
//      are dropped displace each other;
//   3. then one whose peer has not named itself (what it has sent is read
//      first, so a companion that has named itself counts as named);
//   4. then one that found its place free before one that had to displace
//      another to get it, so a newcomer is not the next to go just because
//      it is the newest;
//   5. and of those, the one listed last.
// Discovery lists at most kMaxDiscoveredConnections services; a further one
// takes the place of a listed one (never the active one) only from a host
// (address) that holds more of them than its own, the oldest of the host
// holding most; otherwise it is not listed. So one host's flood never
// displaces a service of another.
//
// A connection added under the name of one already listed replaces it only
// when the listed one's name is its own (a discovered service, or a peer
// that named itself) and it is not the active connection. Otherwise, and
// whenever a connection is renamed to a name another one has, it is listed
// under its name with a suffix (" (2)", " (3)", ...), so no two listed
// connections share a name: every wired newcomer is called
// "Wired Connection" until its peer names it.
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
    // Wired peers whose connections are counted.
    static constexpr int kRememberedPeers = 256;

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
    // Keeps listed names unique and follows the names wired peers give.
    void connectionRenamed();

private:
    // A wired connection's remote address and peer, as its places are judged.
    struct WiredPlace
    {
        QString address;
        // The name its peer gave, once it has.
        QString peer;
        // It had to displace another connection to get its place.
        bool displacedAnother = false;
    };
    // How often a wired peer (address and name) has connected.
    struct PeerRecord
    {
        int connections = 0;
        quint64 lastSeen = 0;
    };

    IConnection* findDiscovered(const QString& serviceName) const;
    // Removes an inactive wired connection to make room for a newcomer from
    // address (see the class comment); false when there is none.
    bool makeRoomForWired(const QString& newcomerAddress);
    // How often the connection's peer connected before this connection
    // (0 for a peer that has not named itself).
    int reconnects(const IConnection* connection) const;
    // Counts a connection of the peer that a wired connection's peer now names.
    void notePeer(IConnection* connection);
    // Removes a discovered connection of a host (address) that holds more
    // places than address does, for a newcomer; false when there is none.
    bool makeRoomForDiscovered(const QString& newcomer, const QString& address);
    // base, or base with the first suffix no other listed connection uses.
    QString uniqueName(const QString& base, const IConnection* connection) const;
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
    // Set once a discovered service that finds no place has been logged; cleared when there is room.
    bool m_discoveryRefusalLogged = false;

    QHostAddress m_remoteAddress = QHostAddress::Any;
    quint16 m_remotePort = kRemotePort;
    // The name under which the active connection's MIDI devices were announced.
    QString m_announcedName;
    // The service name each discovered connection was found under (its own
    // name follows the peer's "device_name").
    QHash<IConnection*, QString> m_serviceNames;
    QHash<IConnection*, WiredPlace> m_wiredPlaces;
    // Wired peers seen, at most kRememberedPeers (the least recently seen are forgotten).
    QHash<QString, PeerRecord> m_wiredPeers;
    quint64 m_peerClock = 0;
};
