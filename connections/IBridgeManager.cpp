#include "IBridgeManager.h"

#include "IServiceDiscovery.h"

#include <QDebug>
#include <QHostAddress>
#include <QTimerEvent>

namespace {
IBridgeManager* s_instance = nullptr;
}

IBridgeManager::IBridgeManager(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<BonjourRecord>("BonjourRecord");
    qRegisterMetaType<QHostInfo>("QHostInfo");
    s_instance = this;
}

IBridgeManager::~IBridgeManager()
{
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
    dropAll();
    delete m_discovery;
    m_discovery = discovery;
    if (!discovery)
        return;
    discovery->setParent(this);
    connect(discovery, &IServiceDiscovery::recordAdded, this, &IBridgeManager::recordAdded);
    connect(discovery, &IServiceDiscovery::recordRemoved, this, &IBridgeManager::recordRemoved);
    connect(discovery, &IServiceDiscovery::resolved, this, &IBridgeManager::recordResolved);
    connect(discovery, &IServiceDiscovery::resolveFailed, this, &IBridgeManager::resolveFailed);
}

IServiceDiscovery* IBridgeManager::discovery()
{
    if (!m_discovery)
        setDiscovery(createPlatformServiceDiscovery(this));
    return m_discovery;
}

void IBridgeManager::setMaxResolves(int count)
{
    m_maxResolves = qMax(1, count);
    resolveMore();
}

void IBridgeManager::setMaxPendingRecords(int count)
{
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
    if (!m_discovery || indexOf(record) >= 0)
        return;
    if (m_pending.size() >= m_maxPending) {
        // Whoever announces services decides how many there are: the one
        // found longest ago gives way, waiting or not, so that the latest is
        // always resolved.
        if (!m_queueFullLogged)
            qWarning() << "IBridgeManager:" << m_pending.size()
                       << "found services wait for their address; dropping the oldest,"
                       << m_pending.first().record.serviceName << "(logged once until the queue empties)";
        m_queueFullLogged = true;
        drop(0, true);
    }
    m_pending.append(Pending{record, 0});
    resolveMore();
}

void IBridgeManager::recordRemoved(BonjourRecord record)
{
    const int index = indexOf(record);
    if (index >= 0) {
        drop(index, true);
        resolveMore();
    }
    emit bridgeRemoved(record.serviceName);
}

void IBridgeManager::resolveMore()
{
    if (!m_discovery)
        return;
    for (int i = m_pending.size() - 1; i >= 0 && m_resolving < m_maxResolves; --i) {
        Pending& pending = m_pending[i];
        if (pending.timer)
            continue;
        pending.timer = startTimer(m_resolveTimeoutMs, Qt::CoarseTimer);
        ++m_resolving;
        // Copied: the back end may answer through a signal that changes the queue.
        const BonjourRecord record = pending.record;
        m_discovery->resolve(record);
    }
}

void IBridgeManager::drop(int index, bool cancel)
{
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
    while (!m_pending.isEmpty())
        drop(m_pending.size() - 1, true);
}

void IBridgeManager::bonjourRecordResolved(QHostInfo hostInfo, int port)
{
    for (const Pending& pending : qAsConst(m_pending)) {
        if (pending.timer) {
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
        if (m_pending.at(i).timer != event->timerId())
            continue;
        qWarning() << "IBridgeManager: resolving" << m_pending.at(i).record.serviceName << "timed out after"
                   << m_resolveTimeoutMs << "ms";
        drop(i, true);
        resolveMore();
        return;
    }
    QObject::timerEvent(event);
}
