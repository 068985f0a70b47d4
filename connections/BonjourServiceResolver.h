#pragma once

#include "BonjourRecord.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>

#include <cstdint>

class DnsSdReference;

// Resolves one found service to its host's address and its port over the
// DNS-SD API: the service's host name and port first, from its service
// (SRV) record, then the host's address records through the responder
// itself (mDNS names need no help from the system's name lookup); where the
// responder cannot query addresses, the system's lookup of the host name is
// used instead. The host's name is told (hostFound) before its address is
// looked for.
//
// One resolve at a time: a second request while one runs is refused with a
// warning. cleanupResolve() ends the running one; afterwards no signal of it
// arrives.
//
// Threads: GUI thread only; both signals come from the event loop.
class BonjourServiceResolver : public QObject
{
    Q_OBJECT

public:
    explicit BonjourServiceResolver(QObject* parent = nullptr);
    ~BonjourServiceResolver() override;

    void resolveBonjourRecord(const BonjourRecord& record);
    bool isResolving() const { return m_resolving; }

signals:
    // The host the service resides on (the text form of its name); a receiver may end the resolve.
    void hostFound(QString host);
    void bonjourRecordResolved(QHostInfo hostInfo, int port);
    void error(int error);

public slots:
    void cleanupResolve();

private slots:
    void finishConnect(QHostInfo hostInfo);

private:
    static void serviceReply(struct _DNSServiceRef_t* ref, uint32_t flags, uint32_t interfaceIndex,
                             int32_t errorCode, const char* fullName, uint16_t recordType,
                             uint16_t recordClass, uint16_t dataLength, const void* data, uint32_t ttl,
                             void* context);
    static void addressReply(struct _DNSServiceRef_t* ref, uint32_t flags, uint32_t interfaceIndex,
                             int32_t errorCode, const char* fullName, uint16_t recordType,
                             uint16_t recordClass, uint16_t dataLength, const void* data, uint32_t ttl,
                             void* context);
    void hostResolved(const QString& hostTarget, int port);
    void fail(int error);
    void failLater(int error);

    DnsSdReference* m_resolve = nullptr;
    DnsSdReference* m_addressQuery = nullptr;
    bool m_resolving = false;
    // Tells the answers of one resolve from those of an earlier one.
    quint64 m_generation = 0;
    int m_port = -1;
    QString m_hostTarget;
    int m_lookupId = -1;
};
