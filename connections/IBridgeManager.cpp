/*
 * Turns found services into bridge addresses by running a limited number of resolves at a time. A
 * record enters m_pending, gets a slot through resolveMore and leaves on an answer, a failure, a
 * time-out or its removal. A non-zero timer marks an entry that holds a slot, and m_resolving
 * counts those entries, so the two must change together. When the queue is full, entries move to
 * m_setAside and return as room appears. Code that frees a slot or changes the queue while
 * browsing goes on calls resolveMore afterwards; otherwise waiting services would stall.
 */
#include "IBridgeManager.h"

#include "IServiceDiscovery.h"

#include <QDebug>
#include <QHostAddress>
#include <QTimerEvent>

#include <algorithm>
#include <tuple>

namespace {
IBridgeManager* s_instance = nullptr;
}

IBridgeManager::IBridgeManager(QObject* parent) : QObject(parent)
{
    // Lets both types travel through queued connections, which need them registered by name.
    qRegisterMetaType<BonjourRecord>("BonjourRecord");
    qRegisterMetaType<QHostInfo>("QHostInfo");
    s_instance = this;
}

IBridgeManager::~IBridgeManager()
{
    // A later object may have taken over as the instance; destroying an older one must not clear
    // it.
    if (s_instance == this)
        s_instance = nullptr;
    // The back end is a child; stop it before it goes so that nothing stays published.
    if (m_discovery) {
        dropAll();
        m_discovery->stopBrowser();
        m_discovery->stopService();
    }
}

IBridgeManager* IBridgeManager::instance()
{
    return s_instance;
}

void IBridgeManager::setDiscovery(IServiceDiscovery* discovery)
{
    if (discovery == m_discovery)
        return;
    // Runs while m_discovery still points to the old back end, so running resolves are cancelled
    // there before it is deleted.
    dropAll();
    delete m_discovery;
    m_discovery = discovery;
    if (!discovery)
        return;
    // Ownership passes to this object, which deletes the back end when it is replaced or as a
    // child.
    discovery->setParent(this);
    connect(discovery, &IServiceDiscovery::recordAdded, this, &IBridgeManager::recordAdded);
    connect(discovery, &IServiceDiscovery::recordRemoved, this, &IBridgeManager::recordRemoved);
    connect(discovery, &IServiceDiscovery::resolved, this, &IBridgeManager::recordResolved);
    connect(discovery, &IServiceDiscovery::resolveFailed, this, &IBridgeManager::resolveFailed);
    connect(discovery, &IServiceDiscovery::hostFound, this, &IBridgeManager::hostFound);
}

IServiceDiscovery* IBridgeManager::discovery()
{
    // The platform back end is created at first need, unless setDiscovery has supplied another
    // before.
    if (!m_discovery)
        setDiscovery(createPlatformServiceDiscovery(this));
    return m_discovery;
}

void IBridgeManager::setMaxResolves(int count)
{
    // At least one slot, or nothing would ever be resolved. After a lowering, new resolves start
    // only once the running count has fallen below the new limit.
    m_maxResolves = qMax(1, count);
    resolveMore();
}

void IBridgeManager::setMaxPendingRecords(int count)
{
    // A queue already longer than a lowered limit is not trimmed here; each new record then sets
    // one entry aside.
    m_maxPending = qMax(1, count);
}

void IBridgeManager::startBrowser(const QString& type)
{
    IServiceDiscovery* backEnd = discovery();
    dropAll();
    if (!backEnd->startBrowser(type))
        qWarning() << "IBridgeManager: cannot browse for" << type;
}

void IBridgeManager::stopBrowser()
{
    if (!m_discovery)
        return;
    dropAll();
    m_discovery->stopBrowser();
}

void IBridgeManager::startService(const QString& name, const QString& type, int port)
{
    // Checked before the cast to quint16, which would turn 65536 into 0.
    if (port <= 0 || port > 0xFFFF) {
        qWarning() << "IBridgeManager: not publishing" << name << "on port" << port;
        return;
    }
    if (!discovery()->startService(name, type, quint16(port)))
        qWarning() << "IBridgeManager: cannot publish" << name << "as" << type;
}

void IBridgeManager::stopService()
{
    if (m_discovery)
        m_discovery->stopService();
}

QStringList IBridgeManager::pendingNames() const
{
    QStringList names;
    for (const Pending& pending : m_pending)
        names << pending.record.serviceName;
    return names;
}

QStringList IBridgeManager::resolvingNames() const
{
    QStringList names;
    for (const Pending& pending : m_pending)
        if (pending.timer)
            names << pending.record.serviceName;
    return names;
}

int IBridgeManager::indexOf(const BonjourRecord& record) const
{
    for (int i = 0; i < m_pending.size(); ++i)
        if (m_pending.at(i).record == record)
            return i;
    return -1;
}

void IBridgeManager::recordAdded(BonjourRecord record)
{
    // A record is in the queue or set aside, never in both, so a repeated announcement changes
    // nothing.
    if (!m_discovery || indexOf(record) >= 0 || m_setAsideIndex.contains(record))
        return;
    if (m_pending.size() >= m_maxPending)
        setAsideOne();
    Pending pending;
    pending.record = record;
    // The running number serves as the record's age: m_pending stays sorted by it, and m_setAside
    // uses it as key.
    pending.found = ++m_foundCount;
    m_pending.append(pending);
    // The newcomer has already taken the place freed above, so the entry just set aside is not
    // fetched straight back.
    resolveMore();
}

void IBridgeManager::setAsideOne()
{
    // Whoever announces services decides how many there are: the host with
    // most services waiting (those whose host is not known yet count as one)
    // gives way, so that its flood sets aside none of another's. Of its
    // services the one found longest ago goes, waiting or not.
    QHash<QString, int> waiting;
    for (const Pending& pending : qAsConst(m_pending))
        ++waiting[pending.host];
    ++waiting[QString()]; // the newcomer's
    // Taken over queued entries only, so the search below always finds a match in a non-empty
    // queue. With host a at 5, host b at 2 and 3 unknown plus the newcomer at 4, most is 5 and the
    // first entry of a goes.
    int most = 0;
    for (const Pending& pending : qAsConst(m_pending))
        most = qMax(most, waiting.value(pending.host));
    int index = 0;
    while (waiting.value(m_pending.at(index).host) < most)
        ++index;

    if (!m_queueFullLogged)
        qWarning() << "IBridgeManager:" << m_pending.size()
                   << "found services wait for their address; setting aside"
                   << m_pending.at(index).record.serviceName << "to ask for it again once there is room"
                   << "(logged once until the queue empties)";
    m_queueFullLogged = true;
    // Copied before drop removes it. Host, retry and usedMs are kept for its return; the time of
    // an attempt cut off here is not added to usedMs.
    Pending pending = m_pending.at(index);
    drop(index, true);
    pending.timer = 0;
    pending.inSlice = pending.pastSlice = false;
    // The lowest key is the service found longest ago, and that one is forgotten for good unless
    // it is announced again.
    if (m_setAside.size() >= kMaxSetAside) {
        const Pending forgotten = m_setAside.take(m_setAside.firstKey());
        m_setAsideIndex.remove(forgotten.record);
        if (!m_setAsideFullLogged)
            qWarning() << "IBridgeManager:" << kMaxSetAside << "found services are set aside; forgetting"
                       << forgotten.record.serviceName << "(logged once until none is set aside)";
        m_setAsideFullLogged = true;
    }
    // m_setAside gives the order and m_setAsideIndex finds a record's number; each change has to
    // be made in both.
    m_setAsideIndex.insert(pending.record, pending.found);
    m_setAside.insert(pending.found, pending);
}

void IBridgeManager::recordRemoved(BonjourRecord record)
{
    const int index = indexOf(record);
    if (index >= 0) {
        drop(index, true);
        resolveMore();
    } else if (m_setAsideIndex.contains(record)) {
        m_setAside.remove(m_setAsideIndex.take(record));
    }
    // Emitted even when the record is in neither place, since a service already resolved has left
    // the queue long before.
    emit bridgeRemoved(record.serviceName);
}

QHash<QString, int> IBridgeManager::resolvesPerHost() const
{
    QHash<QString, int> resolves;
    for (const Pending& pending : m_pending)
        if (pending.timer && !pending.host.isEmpty())
            ++resolves[pending.host];
    return resolves;
}

// Picks the waiting entry to start next, or -1 if none may start. One host, and likewise all
// retries together, can hold at most halfTheSlots() slots, so neither a busy host nor a set of
// silent services blocks the rest. Entries with an unknown host are exempt from the host limit.
int IBridgeManager::nextToResolve() const
{
    const QHash<QString, int> perHost = resolvesPerHost();
    const int retries = int(std::count_if(m_pending.cbegin(), m_pending.cend(), [](const Pending& pending) {
        return pending.timer && pending.retry;
    }));
    int best = -1;
    // The larger, the sooner: not tried yet, the host holding fewest slots, the latest found.
    const auto rank = [&perHost](const Pending& pending) {
        // Compared from left to right: an untried service found as number 3 beats a retry found as
        // number 9; between two untried ones of equally loaded hosts, number 9 beats number 3.
        return std::make_tuple(!pending.retry, -perHost.value(pending.host), pending.found);
    };
    for (int i = 0; i < m_pending.size(); ++i) {
        const Pending& pending = m_pending.at(i);
        if (pending.timer)
            continue;
        if (!pending.host.isEmpty() && perHost.value(pending.host) >= halfTheSlots())
            continue;
        if (pending.retry && retries >= halfTheSlots())
            continue;
        if (best < 0 || rank(m_pending.at(best)) < rank(pending))
            best = i;
    }
    return best;
}

void IBridgeManager::resolveMore()
{
    if (!m_discovery)
        return;
    // Set-aside services come back, the oldest first, as there is room.
    while (m_pending.size() < m_maxPending && !m_setAside.isEmpty()) {
        const Pending pending = m_setAside.take(m_setAside.firstKey());
        m_setAsideIndex.remove(pending.record);
        // Inserted by its number, not appended: setAsideOne takes the first match as the oldest,
        // which needs the queue sorted.
        const auto at =
            std::lower_bound(m_pending.begin(), m_pending.end(), pending.found,
                             [](const Pending& each, quint64 found) { return each.found < found; });
        m_pending.insert(at, pending);
    }
    if (m_setAside.isEmpty())
        m_setAsideFullLogged = false;

    // Chosen anew each round, because start and yield change the slots and may remove entries,
    // which makes earlier indexes stale.
    for (int index = nextToResolve(); index >= 0; index = nextToResolve()) {
        if (m_resolving >= m_maxResolves) {
            // A first attempt that has had its slice gives its slot up to one not tried yet.
            if (m_pending.at(index).retry)
                return;
            const auto past = std::find_if(m_pending.cbegin(), m_pending.cend(),
                                           [](const Pending& pending) { return pending.pastSlice; });
            if (past == m_pending.cend())
                return;
            // Frees one slot and turns that entry into a retry, so the next round can start the
            // untried service. Each yield uses up one pastSlice mark, so this cannot go on
            // forever.
            yield(int(past - m_pending.cbegin()));
            continue;
        }
        start(index);
    }
}

void IBridgeManager::start(int index)
{
    Pending& pending = m_pending[index];
    const qint64 left = m_resolveTimeoutMs - pending.usedMs;
    if (left <= 0) {
        // The time-out was shortened after its earlier attempts.
        qWarning() << "IBridgeManager: resolving" << pending.record.serviceName << "timed out after"
                   << m_resolveTimeoutMs << "ms";
        drop(index, false);
        return;
    }
    // Only a first attempt is sliced, and only if time remains after the slice. With a time-out of
    // 30000 ms and a slice of 5000 ms, the first timer runs 5000 ms; a retry after 6000 ms used
    // gets the remaining 24000 ms in one piece.
    pending.inSlice = !pending.retry && m_resolveSliceMs < left;
    pending.pastSlice = false;
    // Timer and count are set before the back end is asked, since an answer for an entry without a
    // timer is ignored.
    pending.timer = startTimer(int(pending.inSlice ? m_resolveSliceMs : left), Qt::CoarseTimer);
    pending.attempt.start();
    ++m_resolving;
    // Copied: the back end may answer through a signal that changes the queue.
    const BonjourRecord record = pending.record;
    m_discovery->resolve(record);
}

void IBridgeManager::yield(int index)
{
    Pending& pending = m_pending[index];
    killTimer(pending.timer);
    pending.timer = 0;
    --m_resolving;
    // Carries the time spent over to the next attempt, so all attempts together share one
    // time-out.
    pending.usedMs += pending.attempt.elapsed();
    pending.retry = true;
    pending.inSlice = pending.pastSlice = false;
    m_discovery->cancelResolve(pending.record);
}

void IBridgeManager::drop(int index, bool cancel)
{
    // A copy, as the entry is gone from the queue while its timer and resolve are still being
    // ended. Callers pass cancel as false when the back end has already finished with the record
    // or was never asked.
    const Pending pending = m_pending.takeAt(index);
    if (pending.timer) {
        killTimer(pending.timer);
        --m_resolving;
        if (cancel && m_discovery)
            m_discovery->cancelResolve(pending.record);
    }
    if (m_pending.isEmpty())
        m_queueFullLogged = false;
}

void IBridgeManager::dropAll()
{
    // Emits no bridgeRemoved. The set-aside services go too, so nothing of the old browse can come
    // back through resolveMore.
    while (!m_pending.isEmpty())
        drop(m_pending.size() - 1, true);
    m_setAside.clear();
    m_setAsideIndex.clear();
    m_setAsideFullLogged = false;
}

void IBridgeManager::hostFound(BonjourRecord record, QString host)
{
    const int index = indexOf(record);
    // A late report for an entry that no longer holds a slot is ignored.
    if (index < 0 || !m_pending.at(index).timer)
        return;
    Pending& pending = m_pending[index];
    // Host names are not case-sensitive; a trailing dot ends a full one.
    pending.host = host.toLower();
    if (pending.host.endsWith(QLatin1Char('.')))
        pending.host.chop(1);
    // The count includes this entry, whose timer and host are both set by now. If half the slots
    // is 2, a host's third resolve makes it 3 and has to wait.
    if (pending.host.isEmpty() || resolvesPerHost().value(pending.host) <= halfTheSlots())
        return;
    // The host holds its share of the slots: this one waits for one of them,
    // without counting the wait against its time-out.
    killTimer(pending.timer);
    pending.timer = 0;
    --m_resolving;
    // retry stays as it was, so a first attempt still ranks as untried when the host has a free
    // share again.
    pending.inSlice = pending.pastSlice = false;
    m_discovery->cancelResolve(pending.record);
    resolveMore();
}

void IBridgeManager::bonjourRecordResolved(QHostInfo hostInfo, int port)
{
    for (const Pending& pending : qAsConst(m_pending)) {
        if (pending.timer) {
            // The answer names no record, so it is credited to the running entry found longest
            // ago. The loop must end here, because recordResolved changes the queue.
            recordResolved(pending.record, hostInfo, port);
            return;
        }
    }
}

void IBridgeManager::recordResolved(BonjourRecord record, QHostInfo hostInfo, int port)
{
    const int index = indexOf(record);
    if (index < 0 || !m_pending.at(index).timer)
        return;
    // The slot is freed before bridgeAdded goes out, so receivers see the queue without this
    // record. An answer with no usable address or port also ends here and is not tried again.
    drop(index, false);

    // An IPv4 address where there is one: it needs no interface scope.
    const QList<QHostAddress> addresses = hostInfo.addresses();
    QHostAddress address;
    for (const QHostAddress& candidate : addresses) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
            address = candidate;
            break;
        }
    }
    // Without an IPv4 address the first one listed is taken.
    if (address.isNull() && !addresses.isEmpty())
        address = addresses.first();

    if (address.isNull() || port <= 0 || port > 0xFFFF)
        qWarning() << "IBridgeManager: no usable address for" << record.serviceName;
    else
        emit bridgeAdded(record.serviceName, address.toString(), port);
    resolveMore();
}

void IBridgeManager::resolveFailed(BonjourRecord record, int error)
{
    const int index = indexOf(record);
    if (index < 0 || !m_pending.at(index).timer)
        return;
    qWarning() << "IBridgeManager: resolving" << record.serviceName << "failed with error" << error;
    drop(index, false);
    resolveMore();
}

void IBridgeManager::timerEvent(QTimerEvent* event)
{
    for (int i = 0; i < m_pending.size(); ++i) {
        Pending& pending = m_pending[i];
        if (pending.timer != event->timerId())
            continue;
        if (pending.inSlice) {
            // Its slice is over: it gives its slot up if another service
            // waits for one, and otherwise keeps it until someone does.
            killTimer(pending.timer);
            pending.inSlice = false;
            // The resolve itself runs on undisturbed; only the mark changes, which allows
            // resolveMore to take the slot away.
            pending.pastSlice = true;
            pending.timer = startTimer(
                int(qMax<qint64>(1, m_resolveTimeoutMs - pending.usedMs - pending.attempt.elapsed())),
                Qt::CoarseTimer);
            resolveMore();
            // resolveMore may have reordered or emptied the queue, so neither pending nor i may be
            // used after it.
            return;
        }
        qWarning() << "IBridgeManager: resolving" << pending.record.serviceName << "timed out after"
                   << m_resolveTimeoutMs << "ms";
        // The back end is still working on this record, so it has to be told to stop.
        drop(i, true);
        resolveMore();
        return;
    }
    QObject::timerEvent(event);
}
