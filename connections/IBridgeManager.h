#pragma once

#include "BonjourRecord.h"

#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class IServiceDiscovery;

// Turns DNS service discovery into two signals: bridgeAdded(name, address,
// port) once a found service is resolved, and bridgeRemoved(name) when it
// goes away. It also publishes the application's own service.
//
// Found services are resolved one at a time, in the order found; each
// pending name stays paired with its own record, and a resolve that fails,
// times out or whose service disappears meanwhile is dropped so that the next
// answer is never given the wrong name.
//
// The discovery back end is made on first use (the platform's DNS-SD one),
// so a bridge manager that is never started touches no network and no
// daemon; tests hand in their own with setDiscovery().
//
// Threads: GUI thread only.
class IBridgeManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kResolveTimeoutMs = 5000;

    explicit IBridgeManager(QObject* parent = nullptr);
    ~IBridgeManager() override;

    // The most recently constructed bridge manager that still exists, or null.
    static IBridgeManager* instance();

    // Replaces the back end (the bridge manager takes it over); call before starting.
    void setDiscovery(IServiceDiscovery* discovery);
    IServiceDiscovery* discovery();

    void startBrowser(const QString& type);
    void stopBrowser();
    void startService(const QString& name, const QString& type, int port);
    void stopService();

    // How long one resolve may take before its service is given up (5 s).
    void setResolveTimeout(int milliseconds) { m_resolveTimer.setInterval(milliseconds); }

    // Service names found and waiting for their address, oldest first.
    QStringList pendingNames() const;

signals:
    // Part of the interface; no discovery path here emits them.
    void androidBridgeAdded(QString name, QString address, int port);
    void androidBridgeRemoved(QString name);
    void bridgeAdded(QString name, QString address, int port);
    void bridgeRemoved(QString name);

public slots:
    void recordAdded(BonjourRecord record);
    void recordRemoved(BonjourRecord record);
    void bonjourRecordResolved(QHostInfo hostInfo, int port);

private slots:
    void resolveFailed(int error);
    void resolveTimedOut();

private:
    void resolveNext();
    // Drops the record being resolved and moves on to the next.
    void abandonResolve(const char* reason);

    IServiceDiscovery* m_discovery = nullptr;
    QList<BonjourRecord> m_pending;
    bool m_resolving = false;
    QTimer m_resolveTimer;
};
