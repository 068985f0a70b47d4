#pragma once

#include <QObject>

#include <functional>

typedef struct _DNSServiceRef_t* DNSServiceRef;
class QSocketNotifier;

// One DNS-SD operation in flight: its service reference and a read notifier
// on the reference's socket that hands every answer to the DNS-SD library,
// which then calls the operation's callback on this thread. Releasing the
// reference ends the operation; no callback runs after that.
//
// Threads: the thread of the object (the GUI thread).
class DnsSdReference : public QObject
{
    Q_OBJECT

public:
    explicit DnsSdReference(QObject* parent = nullptr);
    ~DnsSdReference() override;

    // Takes over ref (from a successful DNSService* call) and starts
    // watching its socket. False (and ref released) when it has no socket.
    bool watch(DNSServiceRef ref);
    // Ends the operation. Safe at any time, also from inside its callback:
    // the reference is then released once the callback has returned.
    void release();
    bool isActive() const { return m_ref != nullptr; }

signals:
    // The library reported an error while processing an answer; the
    // operation has ended.
    void failed(int error);

private slots:
    void readyRead();

private:
    void releaseNow();

    DNSServiceRef m_ref = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    bool m_processing = false;
    bool m_releasePending = false;
};
