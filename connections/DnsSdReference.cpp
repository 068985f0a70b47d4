#include "DnsSdReference.h"

#include <QSocketNotifier>

#include <dns_sd.h>

DnsSdReference::DnsSdReference(QObject* parent) : QObject(parent) {}

DnsSdReference::~DnsSdReference()
{
    releaseNow();
}

bool DnsSdReference::watch(DNSServiceRef ref)
{
    // Callbacks only queue their work, so no new operation starts inside one.
    Q_ASSERT(!m_processing);
    releaseNow();
    const int fd = DNSServiceRefSockFD(ref);
    if (fd < 0) {
        DNSServiceRefDeallocate(ref);
        return false;
    }
    m_ref = ref;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DnsSdReference::readyRead);
    return true;
}

void DnsSdReference::release()
{
    if (m_processing)
        m_releasePending = true;
    else
        releaseNow();
}

void DnsSdReference::releaseNow()
{
    m_releasePending = false;
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_ref) {
        DNSServiceRefDeallocate(m_ref);
        m_ref = nullptr;
    }
}

void DnsSdReference::readyRead()
{
    if (!m_ref)
        return;
    m_processing = true;
    const DNSServiceErrorType error = DNSServiceProcessResult(m_ref);
    m_processing = false;
    if (m_releasePending) {
        releaseNow();
        return;
    }
    if (error != kDNSServiceErr_NoError) {
        // The responder went away or the answer was broken: a socket left
        // watched would only report the same failure again.
        releaseNow();
        emit failed(int(error));
    }
}
