#include "IBridgeManager.h"

#include "IServiceDiscovery.h"

#include <QDebug>
#include <QHostAddress>

namespace {
IBridgeManager* s_instance = nullptr;
}

IBridgeManager::IBridgeManager(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<BonjourRecord>("BonjourRecord");
    qRegisterMetaType<QHostInfo>("QHostInfo");
    m_resolveTimer.setSingleShot(true);
    m_resolveTimer.setInterval(kResolveTimeoutMs);
    connect(&m_resolveTimer, &QTimer::timeout, this, &IBridgeManager::resolveTimedOut);
    s_instance = this;
}

IBridgeManager::~IBridgeManager()
{
    if (s_instance == this)
        s_instance = nullptr;
    // The back end is a child; stop it before it goes so that nothing stays published.
    if (m_discovery) {
        m_discovery->cancelResolve();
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
    m_pending.clear();
    m_resolving = false;
    m_resolveTimer.stop();
    delete m_discovery;
    m_discovery = discovery;
    if (!discovery)
        return;
    discovery->setParent(this);
    connect(discovery, &IServiceDiscovery::recordAdded, this, &IBridgeManager::recordAdded);
    connect(discovery, &IServiceDiscovery::recordRemoved, this, &IBridgeManager::recordRemoved);
    connect(discovery, &IServiceDiscovery::resolved, this, &IBridgeManager::bonjourRecordResolved);
    connect(discovery, &IServiceDiscovery::resolveFailed, this, &IBridgeManager::resolveFailed);
}

IServiceDiscovery* IBridgeManager::discovery()
{
    if (!m_discovery)
        setDiscovery(createPlatformServiceDiscovery(this));
    return m_discovery;
}

void IBridgeManager::startBrowser(const QString& type)
{
    m_pending.clear();
    if (m_resolving)
        discovery()->cancelResolve();
    m_resolving = false;
    m_resolveTimer.stop();
    if (!discovery()->startBrowser(type))
        qWarning() << "IBridgeManager: cannot browse for" << type;
}

void IBridgeManager::stopBrowser()
{
    if (!m_discovery)
        return;
    if (m_resolving)
        m_discovery->cancelResolve();
    m_resolving = false;
    m_resolveTimer.stop();
    m_pending.clear();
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
    for (const BonjourRecord& record : m_pending)
        names << record.serviceName;
    return names;
}

void IBridgeManager::recordAdded(BonjourRecord record)
{
    if (!m_discovery || m_pending.contains(record))
        return;
    m_pending.append(record);
    if (!m_resolving)
        resolveNext();
}

void IBridgeManager::recordRemoved(BonjourRecord record)
{
    const int index = m_pending.indexOf(record);
    if (index == 0 && m_resolving) {
        m_discovery->cancelResolve();
        m_resolving = false;
        m_resolveTimer.stop();
        m_pending.removeFirst();
        resolveNext();
    } else if (index >= 0) {
        m_pending.removeAt(index);
    }
    emit bridgeRemoved(record.serviceName);
}

void IBridgeManager::resolveNext()
{
    if (m_resolving || m_pending.isEmpty() || !m_discovery)
        return;
    m_resolving = true;
    m_resolveTimer.start();
    m_discovery->resolve(m_pending.first());
}

void IBridgeManager::bonjourRecordResolved(QHostInfo hostInfo, int port)
{
    if (!m_resolving || m_pending.isEmpty())
        return;
    m_resolving = false;
    m_resolveTimer.stop();
    const BonjourRecord record = m_pending.takeFirst();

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
    resolveNext();
}

void IBridgeManager::resolveFailed(int error)
{
    if (!m_resolving)
        return;
    qWarning() << "IBridgeManager: resolving failed with error" << error;
    abandonResolve("failed");
}

void IBridgeManager::resolveTimedOut()
{
    if (!m_resolving)
        return;
    m_discovery->cancelResolve();
    abandonResolve("timed out");
}

void IBridgeManager::abandonResolve(const char* reason)
{
    m_resolving = false;
    m_resolveTimer.stop();
    if (!m_pending.isEmpty())
        qWarning().nospace() << "IBridgeManager: resolving " << m_pending.takeFirst().serviceName << " "
                             << reason;
    resolveNext();
}
