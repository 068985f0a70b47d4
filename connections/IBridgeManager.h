#pragma once

#include "BonjourRecord.h"

#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class IServiceDiscovery;

// Turns DNS service discovery into two signals: bridgeAdded(name, address,
// port) once a found service is resolved, and bridgeRemoved(name) when it
// goes away. It also publishes the application's own service.
//
// Found services wait in a queue until resolved. Up to kMaxResolves of them
// are resolved at once, each with its own time-out, the latest found first:
// a service that never resolves holds back neither the others nor one found
// after it. Each answer names its own record; a resolve that fails, times
// out or whose service disappears meanwhile is dropped and makes room. The
// queue holds at most kMaxPendingRecords services; when it is full, the one
// found longest ago gives way to a newly found one.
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
    // Services resolved at the same time.
    static constexpr int kMaxResolves = 8;
    // Found services waiting for (or in) their resolve.
    static constexpr int kMaxPendingRecords = 128;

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

    // How long one resolve may take before its service is given up
    // (kResolveTimeoutMs unless set); for resolves started afterwards.
    void setResolveTimeout(int milliseconds) { m_resolveTimeoutMs = qMax(1, milliseconds); }
    // How many services are resolved at once (kMaxResolves unless set).
    void setMaxResolves(int count);
    // How many found services may wait (kMaxPendingRecords unless set).
    void setMaxPendingRecords(int count);

    // Service names found and waiting for their address (those being
    // resolved included), in the order found.
    QStringList pendingNames() const;
    // Service names being resolved now, in the order found.
    QStringList resolvingNames() const;

signals:
    // Part of the interface; no discovery path here emits them.
    void androidBridgeAdded(QString name, QString address, int port);
    void androidBridgeRemoved(QString name);
    void bridgeAdded(QString name, QString address, int port);
    void bridgeRemoved(QString name);

public slots:
    void recordAdded(BonjourRecord record);
    void recordRemoved(BonjourRecord record);
    // The answer for the record whose resolve has run longest.
    void bonjourRecordResolved(QHostInfo hostInfo, int port);
    // The answer for record.
    void recordResolved(BonjourRecord record, QHostInfo hostInfo, int port);

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    void resolveFailed(BonjourRecord record, int error);

private:
    struct Pending
    {
        BonjourRecord record;
        // The resolve's time-out while it is being resolved; 0 while it waits.
        int timer = 0;
    };

    int indexOf(const BonjourRecord& record) const;
    // Starts resolves while there is room for them, the latest found first.
    void resolveMore();
    // Drops the entry at index, ending its resolve if one runs.
    void drop(int index, bool cancel);
    void dropAll();

    IServiceDiscovery* m_discovery = nullptr;
    // In the order found.
    QList<Pending> m_pending;
    int m_resolving = 0;
    int m_resolveTimeoutMs = kResolveTimeoutMs;
    int m_maxResolves = kMaxResolves;
    int m_maxPending = kMaxPendingRecords;
    // Set once a full queue has been logged; cleared when it empties.
    bool m_queueFullLogged = false;
};
