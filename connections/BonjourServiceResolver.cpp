/*
 * Resolves one record by chaining two queries: the SRV answer gives host and port, then an A
 * query, or failing that the system lookup, gives the address. The static replies run inside the
 * library's processing call, so they only copy what they need and queue a lambda that carries the
 * current m_generation. A lambda acts only if that number is still current, which discards
 * whatever an ended resolve left in the event queue. Success and failure both go through
 * cleanupResolve before their signal, so a receiver finds the object idle and may start the next
 * resolve from its slot.
 */
#include "BonjourServiceResolver.h"

#include "DnsSdRecordData.h"
#include "DnsSdReference.h"

#include <QDebug>
#include <QMetaObject>
#include <QtEndian>

#include <dns_sd.h>

BonjourServiceResolver::BonjourServiceResolver(QObject* parent)
    : QObject(parent), m_resolve(new DnsSdReference(this)), m_addressQuery(new DnsSdReference(this))
{
    // DnsSdReference emits failed from readyRead after it has released itself and the library call
    // has returned, so fail can run directly here, unlike for errors seen inside a reply callback.
    connect(m_resolve, &DnsSdReference::failed, this, &BonjourServiceResolver::fail);
    connect(m_addressQuery, &DnsSdReference::failed, this, &BonjourServiceResolver::fail);
}

BonjourServiceResolver::~BonjourServiceResolver()
{
    // Stops a system lookup still under way and ends both queries; the two DnsSdReference objects
    // themselves are children and go with the QObject base.
    cleanupResolve();
}

void BonjourServiceResolver::resolveBonjourRecord(const BonjourRecord& record)
{
    if (m_resolving) {
        qWarning() << "resolve in process, aborting";
        return;
    }
    m_resolving = true;
    ++m_generation;
    // The service's record (SRV) names its host and port as soon as the
    // responder knows it, also where the host's address never comes (a
    // resolve through the responder would wait for the address as well).
    char fullName[kDNSServiceMaxDomainName];
    if (DNSServiceConstructFullName(fullName, record.serviceName.toUtf8().constData(),
                                    record.registeredType.toUtf8().constData(),
                                    record.replyDomain.toUtf8().constData()) != kDNSServiceErr_NoError) {
        failLater(int(kDNSServiceErr_BadParam));
        return;
    }
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType result =
        DNSServiceQueryRecord(&ref, 0, kDNSServiceInterfaceIndexAny, fullName, kDNSServiceType_SRV,
                              kDNSServiceClass_IN, &BonjourServiceResolver::serviceReply, this);
    if (result != kDNSServiceErr_NoError)
        failLater(int(result));
    else if (!m_resolve->watch(ref))
        failLater(int(kDNSServiceErr_BadReference));
}

void BonjourServiceResolver::failLater(int errorCode)
{
    // Never from inside the call that asked for the resolve.
    const quint64 generation = m_generation;
    // m_resolving stays true until the queued call runs, so a caller sees a resolve in progress
    // even when starting it failed. If cleanupResolve runs in between, the error is swallowed.
    QMetaObject::invokeMethod(
        this,
        [this, generation, errorCode] {
            if (m_resolving && m_generation == generation)
                fail(errorCode);
        },
        Qt::QueuedConnection);
}

void BonjourServiceResolver::serviceReply(DNSServiceRef, DNSServiceFlags flags, uint32_t,
                                          DNSServiceErrorType errorCode, const char*, uint16_t recordType,
                                          uint16_t, uint16_t dataLength, const void* data, uint32_t,
                                          void* context)
{
    auto* self = static_cast<BonjourServiceResolver*>(context);
    if (errorCode != kDNSServiceErr_NoError) {
        self->failLater(int(errorCode));
        return;
    }
    // Only an added service record is an answer.
    if (!(flags & kDNSServiceFlagsAdd) || recordType != kDNSServiceType_SRV || !data)
        return;
    ServiceLocation location;
    if (!readServiceRecord(QByteArray(static_cast<const char*>(data), dataLength), &location)) {
        qWarning() << "BonjourServiceResolver: ignoring a service record that cannot be read";
        return;
    }
    // Handled from the event loop, once the library's callback has returned.
    const quint64 generation = self->m_generation;
    QMetaObject::invokeMethod(
        self,
        [self, generation, location] {
            // Several SRV answers can be queued before the first is handled. hostResolved sets
            // m_port to 0 or more, so the first one wins and the others fall through here.
            if (self->m_resolving && self->m_generation == generation && self->m_port < 0)
                self->hostResolved(location.host, location.port);
        },
        Qt::QueuedConnection);
}

void BonjourServiceResolver::hostResolved(const QString& hostTarget, int port)
{
    // The SRV query has done its work; without this it would keep delivering updates while the
    // address is looked for.
    m_resolve->release();
    m_port = port;
    m_hostTarget = hostTarget;
    // m_resolving alone would not do for the check after the signal: a receiver may end this
    // resolve and start another, which leaves the flag true but the generation changed.
    const quint64 generation = m_generation;
    emit hostFound(hostTarget);
    // A receiver may have ended the resolve.
    if (!m_resolving || m_generation != generation)
        return;
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType result = DNSServiceQueryRecord(
        &ref, 0, kDNSServiceInterfaceIndexAny, hostTarget.toUtf8().constData(), kDNSServiceType_A,
        kDNSServiceClass_IN, &BonjourServiceResolver::addressReply, this);
    // When watch fails it has already released ref, so falling through to the system lookup leaks
    // nothing.
    if (result == kDNSServiceErr_NoError && m_addressQuery->watch(ref))
        return;
    // No address query through the responder: the system's name lookup.
    m_lookupId = QHostInfo::lookupHost(hostTarget, this, &BonjourServiceResolver::finishConnect);
}

void BonjourServiceResolver::addressReply(DNSServiceRef, DNSServiceFlags flags, uint32_t,
                                          DNSServiceErrorType errorCode, const char*, uint16_t recordType,
                                          uint16_t, uint16_t dataLength, const void* data, uint32_t,
                                          void* context)
{
    auto* self = static_cast<BonjourServiceResolver*>(context);
    if (errorCode != kDNSServiceErr_NoError) {
        self->failLater(int(errorCode));
        return;
    }
    // Only an added IPv4 record of the right size is an answer.
    if (!(flags & kDNSServiceFlagsAdd) || recordType != kDNSServiceType_A || dataLength != 4 || !data)
        return;
    // The record holds the address in network byte order, while QHostAddress takes a host-order
    // number: bytes 192, 168, 1, 20 become 0xC0A80114, which is 192.168.1.20.
    const QHostAddress address(qFromBigEndian<quint32>(data));
    const quint64 generation = self->m_generation;
    QMetaObject::invokeMethod(
        self,
        [self, generation, address] {
            // The first address ends the resolve and raises the generation, so further addresses
            // of the same host queued behind it are dropped here.
            if (!self->m_resolving || self->m_generation != generation)
                return;
            QHostInfo info;
            info.setHostName(self->m_hostTarget);
            info.setAddresses({address});
            self->finishConnect(info);
        },
        Qt::QueuedConnection);
}

void BonjourServiceResolver::finishConnect(QHostInfo hostInfo)
{
    // The lookup that called this is finished, so its id is cleared before cleanupResolve could
    // try to abort it. A failed lookup also ends here, with an empty address list that is passed
    // on as it is.
    m_lookupId = -1;
    if (!m_resolving)
        return;
    // Copied because cleanupResolve sets m_port back to -1.
    const int port = m_port;
    cleanupResolve();
    emit bonjourRecordResolved(hostInfo, port);
}

void BonjourServiceResolver::fail(int errorCode)
{
    if (!m_resolving)
        return;
    cleanupResolve();
    emit error(errorCode);
}

void BonjourServiceResolver::cleanupResolve()
{
    m_resolving = false;
    // Makes every lambda queued so far stale. The function may be called when nothing runs, and
    // also from a receiver of hostFound.
    ++m_generation;
    m_resolve->release();
    m_addressQuery->release();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    m_port = -1;
    m_hostTarget.clear();
}
