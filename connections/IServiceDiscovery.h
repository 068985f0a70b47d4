#pragma once

#include "BonjourRecord.h"

#include <QHostInfo>
#include <QObject>
#include <QString>

// The DNS service discovery back end of a bridge manager: browsing for a
// service type, publishing one service, and resolving a found service to an
// address and port. The platform's back end talks to the system's mDNS
// responder; tests put a fake in its place.
//
// Threads: GUI thread only; every signal comes from the event loop, never
// from inside the call that started the work.
class IServiceDiscovery : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Browses for services of type; a running browse is replaced. False when
    // the responder cannot be reached.
    virtual bool startBrowser(const QString& type) = 0;
    virtual void stopBrowser() = 0;
    // Publishes one service; a published one is replaced. False when the
    // responder cannot be reached.
    virtual bool startService(const QString& name, const QString& type, quint16 port) = 0;
    virtual void stopService() = 0;
    // Starts resolving record; several records may be resolved at once. Each
    // answers with exactly one resolved() or resolveFailed() that names it,
    // unless cancelResolve() runs for it first; before that it may tell the
    // host the service resides on (hostFound()). Resolving a record again
    // restarts its resolve.
    virtual void resolve(const BonjourRecord& record) = 0;
    virtual void cancelResolve(const BonjourRecord& record) = 0;

signals:
    // A service appeared or went away (each reported once, whatever the number of interfaces).
    void recordAdded(BonjourRecord record);
    void recordRemoved(BonjourRecord record);
    // The name of the host a service being resolved resides on, once known
    // and before its address is (a back end that cannot tell leaves it out).
    void hostFound(BonjourRecord record, QString host);
    void resolved(BonjourRecord record, QHostInfo hostInfo, int port);
    void resolveFailed(BonjourRecord record, int error);
};

// The platform's back end (DNS-SD over the system's responder).
IServiceDiscovery* createPlatformServiceDiscovery(QObject* parent);
