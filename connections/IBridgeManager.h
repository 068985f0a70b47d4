#pragma once

#include "BonjourRecord.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostInfo>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class IServiceDiscovery;

// Turns DNS service discovery into two signals: bridgeAdded(name, address,
// port) once a found service is resolved, and bridgeRemoved(name) when it
// goes away. It also publishes the application's own service.
//
// Found services wait in a queue until resolved. Up to kMaxResolves of them
// are resolved at once, each with its own time-out; each answer names its
// own record, and a resolve that fails, times out or whose service
// disappears meanwhile is dropped and makes room. The slots are shared so
// that services which never resolve cannot hold them all:
//  - a host (as the back end names it while resolving) holds at most half
//    of them: a resolve whose host already holds that many waits again
//    until one of the host's ends;
//  - a first attempt holds its slot for kResolveSliceMs at most while a
//    service not tried yet waits (a service on the local network answers
//    well within it); it then waits for a later attempt with the rest of
//    its time-out, and later attempts hold at most half of the slots;
//  - the next slot goes to a service not tried yet before one tried, then
//    to the host holding fewest slots, then to the latest found.
// The queue holds at most kMaxPendingRecords services; when it is full, the
// one found longest ago of the host with most services waiting gives way
// and is set aside (up to kMaxSetAside of them, the oldest forgotten
// beyond): set-aside services are queued again, the oldest first, as soon
// as the queue has room, unless they have gone away meanwhile.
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
    // How long a first attempt may hold its slot while another service waits.
    static constexpr int kResolveSliceMs = 500;
    // Services resolved at the same time.
    static constexpr int kMaxResolves = 8;
    // Found services waiting for (or in) their resolve.
    static constexpr int kMaxPendingRecords = 128;
    // Services set aside from a full queue.
    static constexpr int kMaxSetAside = 16384;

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
    // How long a first attempt holds its slot while others wait
    // (kResolveSliceMs unless set); for resolves started afterwards.
    void setResolveSlice(int milliseconds) { m_resolveSliceMs = qMax(1, milliseconds); }
    // How many services are resolved at once (kMaxResolves unless set).
    void setMaxResolves(int count);
    // How many found services may wait (kMaxPendingRecords unless set).
    void setMaxPendingRecords(int count);

    // Service names found and waiting for their address (those being
    // resolved included), in the order found.
    QStringList pendingNames() const;
    // Service names being resolved now, in the order found.
    QStringList resolvingNames() const;
    // Services set aside from a full queue.
    int setAsideCount() const { return int(m_setAside.size()); }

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
    void hostFound(BonjourRecord record, QString host);

private:
    struct Pending
    {
        BonjourRecord record;
        // The host the back end named while resolving it (lower case); empty until then.
        QString host;
        // When it was found: the larger, the later.
        quint64 found = 0;
        // The running attempt's timer (its slice or its time-out); 0 while it waits.
        int timer = 0;
        // The timer is a first attempt's slice.
        bool inSlice = false;
        // A first attempt that went past its slice, as nobody waited.
        bool pastSlice = false;
        // An earlier attempt gave its slot up; what it used counts.
        bool retry = false;
        qint64 usedMs = 0;
        QElapsedTimer attempt;
    };

    int indexOf(const BonjourRecord& record) const;
    // Refills the queue from the set-aside services and starts resolves
    // while there are slots for them (see the class comment).
    void resolveMore();
    // The index of the waiting entry to resolve next, or -1.
    int nextToResolve() const;
    void start(int index);
    // Ends the running attempt at index, without a signal; it waits again.
    void yield(int index);
    // Resolves running per host.
    QHash<QString, int> resolvesPerHost() const;
    // What one host, and later attempts together, may hold of the slots.
    int halfTheSlots() const { return qMax(1, m_maxResolves / 2); }
    // Makes room in a full queue for one more service.
    void setAsideOne();
    // Drops the entry at index, ending its resolve if one runs.
    void drop(int index, bool cancel);
    void dropAll();

    IServiceDiscovery* m_discovery = nullptr;
    // In the order found.
    QList<Pending> m_pending;
    // Set aside from a full queue, by the order found.
    QMap<quint64, Pending> m_setAside;
    QHash<BonjourRecord, quint64> m_setAsideIndex;
    quint64 m_foundCount = 0;
    int m_resolving = 0;
    int m_resolveTimeoutMs = kResolveTimeoutMs;
    int m_resolveSliceMs = kResolveSliceMs;
    int m_maxResolves = kMaxResolves;
    int m_maxPending = kMaxPendingRecords;
    // Set once a full queue has been logged; cleared when it empties.
    bool m_queueFullLogged = false;
    // Set once a service forgotten beyond kMaxSetAside has been logged; cleared when none is set aside.
    bool m_setAsideFullLogged = false;
};
