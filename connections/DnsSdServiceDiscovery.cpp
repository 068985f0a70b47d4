/*
 * Browses for services, publishes one and resolves found ones, all through the DNS-SD API.
 * Browsing and publishing each hold one DnsSdReference, so starting either again first ends the
 * earlier run. Browse answers are copied in the static callback and queued to browsed, which
 * counts them per record and reports only the first appearance and the last disappearance. Each
 * resolve gets its own BonjourServiceResolver, kept in m_resolvers under the record's key until it
 * answers, fails or is dropped.
 */
#include "DnsSdServiceDiscovery.h"

#include "BonjourServiceResolver.h"
#include "DnsSdReference.h"

#include <QDebug>
#include <QMetaObject>
#include <QtEndian>

#include <dns_sd.h>

namespace {
QString recordKey(const BonjourRecord& record)
{
    // The separator keeps the three fields apart, so that "ab" + "c" and "a" + "bc" do not give
    // the same key.
    return record.serviceName + QLatin1Char('\n') + record.registeredType + QLatin1Char('\n') +
           record.replyDomain;
}

// The compatibility library warns on standard error at first use; it is the
// interface meant here.
void quietCompatibilityWarning()
{
    // A value already set in the environment is left alone.
    if (qEnvironmentVariableIsEmpty("AVAHI_COMPAT_NOWARN"))
        qputenv("AVAHI_COMPAT_NOWARN", "1");
}
} // namespace

IServiceDiscovery* createPlatformServiceDiscovery(QObject* parent)
{
    return new DnsSdServiceDiscovery(parent);
}

DnsSdServiceDiscovery::DnsSdServiceDiscovery(QObject* parent)
    : IServiceDiscovery(parent), m_browser(new DnsSdReference(this)), m_service(new DnsSdReference(this))
{
    // Has to come before the first DNS-SD call, as the library reads the variable when it is first
    // used.
    quietCompatibilityWarning();
    connect(m_browser, &DnsSdReference::failed, this,
            [](int error) { qWarning() << "DnsSdServiceDiscovery: browsing ended with error" << error; });
    connect(m_service, &DnsSdReference::failed, this,
            [](int error) { qWarning() << "DnsSdServiceDiscovery: publishing ended with error" << error; });
}

DnsSdServiceDiscovery::~DnsSdServiceDiscovery() = default;

bool DnsSdServiceDiscovery::startBrowser(const QString& type)
{
    // Also empties the counts, so the new browse reports every service afresh.
    stopBrowser();
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType result =
        DNSServiceBrowse(&ref, 0, kDNSServiceInterfaceIndexAny, type.toUtf8().constData(), nullptr,
                         &DnsSdServiceDiscovery::browseReply, this);
    if (result != kDNSServiceErr_NoError) {
        qWarning() << "DnsSdServiceDiscovery: cannot browse, error" << result;
        return false;
    }
    return m_browser->watch(ref);
}

void DnsSdServiceDiscovery::stopBrowser()
{
    // Browse answers already queued belong to the old run and are dropped by their generation.
    // Clearing m_found emits no recordRemoved; whoever stops the browser has to forget its records
    // itself.
    ++m_browseGeneration;
    m_browser->release();
    m_found.clear();
}

void DnsSdServiceDiscovery::browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t,
                                        DNSServiceErrorType errorCode, const char* serviceName,
                                        const char* registeredType, const char* replyDomain, void* context)
{
    auto* self = static_cast<DnsSdServiceDiscovery*>(context);
    if (errorCode != kDNSServiceErr_NoError) {
        qWarning() << "DnsSdServiceDiscovery: browse error" << errorCode;
        return;
    }
    // The library's strings are valid only during the callback, so they are copied before the work
    // is queued.
    const BonjourRecord record{QString::fromUtf8(serviceName ? serviceName : ""),
                               QString::fromUtf8(registeredType ? registeredType : ""),
                               QString::fromUtf8(replyDomain ? replyDomain : "")};
    const bool added = flags & kDNSServiceFlagsAdd;
    const quint64 generation = self->m_browseGeneration;
    QMetaObject::invokeMethod(
        self,
        [self, generation, added, record] {
            if (self->m_browseGeneration == generation)
                self->browsed(added, record);
        },
        Qt::QueuedConnection);
}

void DnsSdServiceDiscovery::browsed(bool added, const BonjourRecord& record)
{
    const QString key = recordKey(record);
    if (added) {
        // The same service is reported once per interface. Seen on two, the count goes 0, 1, 2 and
        // only the first step emits; when it leaves both, it goes 2, 1, 0 and only the last step
        // emits.
        if (m_found[key]++ == 0)
            emit recordAdded(record);
        return;
    }
    auto found = m_found.find(key);
    // A removal without a counted arrival is ignored, so the count cannot go below zero.
    if (found == m_found.end())
        return;
    if (--found.value() <= 0) {
        m_found.erase(found);
        emit recordRemoved(record);
    }
}

bool DnsSdServiceDiscovery::startService(const QString& name, const QString& type, quint16 port)
{
    stopService();
    DNSServiceRef ref = nullptr;
    // The API takes the port in network byte order: 8080 (0x1F90) is passed as 0x901F on a
    // little-endian machine. A true result means only that the request was accepted; a later
    // refusal, such as a name conflict, reaches registerReply and is logged there.
    const DNSServiceErrorType result = DNSServiceRegister(
        &ref, 0, kDNSServiceInterfaceIndexAny, name.toUtf8().constData(), type.toUtf8().constData(), nullptr,
        nullptr, qToBigEndian<quint16>(port), 0, nullptr, &DnsSdServiceDiscovery::registerReply, this);
    if (result != kDNSServiceErr_NoError) {
        qWarning() << "DnsSdServiceDiscovery: cannot publish, error" << result;
        return false;
    }
    return m_service->watch(ref);
}

void DnsSdServiceDiscovery::registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
                                          const char* name, const char*, const char*, void*)
{
    if (errorCode != kDNSServiceErr_NoError)
        qWarning() << "DnsSdServiceDiscovery: publishing" << name << "failed, error" << errorCode;
}

void DnsSdServiceDiscovery::stopService()
{
    // The registration lives as long as its reference, so releasing it withdraws the service.
    m_service->release();
}

void DnsSdServiceDiscovery::resolve(const BonjourRecord& record)
{
    const QString key = recordKey(record);
    // Asking again for a record that is being resolved restarts it; the earlier attempt ends
    // without a signal.
    dropResolver(key);
    // A resolver of its own, so that a record that never answers holds back no other.
    auto* resolver = new BonjourServiceResolver(this);
    m_resolvers.insert(key, resolver);
    connect(resolver, &BonjourServiceResolver::bonjourRecordResolved, this,
            [this, key, record, resolver](const QHostInfo& hostInfo, int port) {
                // Only the resolver currently stored under the key may speak for the record, not
                // one that a newer request has replaced.
                if (m_resolvers.value(key) != resolver)
                    return;
                // Dropped before the signal, so that a receiver can call resolve for the same
                // record again without its new resolver being removed here.
                dropResolver(key);
                emit resolved(record, hostInfo, port);
            });
    connect(resolver, &BonjourServiceResolver::hostFound, this,
            [this, key, record, resolver](const QString& host) {
                // The host name is an interim result: the resolver stays in place and goes on to
                // look for the address.
                if (m_resolvers.value(key) == resolver)
                    emit hostFound(record, host);
            });
    connect(resolver, &BonjourServiceResolver::error, this, [this, key, record, resolver](int error) {
        if (m_resolvers.value(key) != resolver)
            return;
        dropResolver(key);
        emit resolveFailed(record, error);
    });
    // Started last, once all signals are connected. Failures to start are queued by the resolver,
    // so none arrives before this function returns.
    resolver->resolveBonjourRecord(record);
}

void DnsSdServiceDiscovery::cancelResolve(const BonjourRecord& record)
{
    dropResolver(recordKey(record));
}

void DnsSdServiceDiscovery::dropResolver(const QString& key)
{
    // Taken out of the hash first, so the resolver no longer counts as current during the cleanup.
    // For an unknown key take gives a null pointer and nothing happens.
    BonjourServiceResolver* resolver = m_resolvers.take(key);
    if (!resolver)
        return;
    disconnect(resolver, nullptr, this, nullptr);
    resolver->cleanupResolve();
    // Later: this may run inside one of the resolver's own signals.
    resolver->deleteLater();
}
