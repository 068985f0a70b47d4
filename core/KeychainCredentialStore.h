#pragma once

#include "ICredentialStore.h"

#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

// The platform's credential store through QtKeychain (the Secret Service on
// Linux, the keychain on macOS), one generic password item per key under the
// given service name. The plain-text fallback is never used: without a
// credential store every operation fails (within milliseconds when there is no
// session bus).
//
// One job runs at a time, in the order the operations were made. A caller
// whose job has not answered after timeoutMs is answered Failed, but the job
// is not abandoned: the next one starts only once it has really ended, so a
// write that lands late still lands before a removal asked after it, never
// after (the removal of a token at sign-out holds). Each operation's time-out
// counts from the answer to the one before it. An operation whose caller has
// been answered still takes effect; only a read, which changes nothing, is
// skipped then. Nothing here ever waits: the jobs' answers arrive through the
// GUI thread's event loop, whoever drives it (a host's own GLib loop in a
// plug-in).
//
// GUI thread only.
class KeychainCredentialStore : public ICredentialStore
{
public:
    static constexpr int kDefaultTimeoutMs = 5000;

    enum class Kind
    {
        Read,
        Write,
        Remove
    };
    // One job of the platform store.
    struct Job
    {
        Kind kind = Kind::Read;
        QString service;
        QString key;
        QString secret; // what a write stores
    };
    // A job's real end: its outcome, a read's secret and the store's error text.
    using JobDone = std::function<void(Status status, const QString& secret, const QString& error)>;
    // Starts one job; calls done exactly once, when the job has really ended
    // (from the event loop, or before it returns).
    using JobRunner = std::function<void(const Job& job, JobDone done)>;

    // QtKeychain's jobs.
    static JobRunner keychainRunner();

    explicit KeychainCredentialStore(QString service, int timeoutMs = kDefaultTimeoutMs,
                                     JobRunner runner = keychainRunner());
    ~KeychainCredentialStore() override;
    KeychainCredentialStore(const KeychainCredentialStore&) = delete;
    KeychainCredentialStore& operator=(const KeychainCredentialStore&) = delete;

    // The store of this service that every settings object of the process
    // shares, so that their operations keep one order. It lives until the
    // process ends: an operation made just before its maker goes away (the
    // removal of a token at sign-out) is still carried out.
    static std::shared_ptr<KeychainCredentialStore> shared(const QString& service);

    void read(const QString& key, const QObject* context, Handler handler) override;
    void write(const QString& key, const QString& secret, const QObject* context, Handler handler) override;
    void remove(const QString& key, const QObject* context, Handler handler) override;

private:
    struct Operation
    {
        Kind kind = Kind::Read;
        QString key;
        QString secret;
        bool hasContext = false;
        QPointer<const QObject> context;
        Handler handler;
    };

    void enqueue(Kind kind, const QString& key, const QString& secret, const QObject* context,
                 Handler handler);
    void startNext();
    void jobEnded(Status status, const QString& secret, const QString& error);
    // Starts the time-out of the first operation not yet answered.
    void armDeadline();
    void deadlinePassed();
    void cancelDeadline();
    // Answers an operation's caller (when its context is still there); may destroy the store.
    static void answer(const Operation& operation, Status status, const QString& secret,
                       const QString& error);

    QString m_service;
    int m_timeoutMs = kDefaultTimeoutMs;
    JobRunner m_runner;
    // Every operation whose job has not ended yet, in call order; the front
    // one's job runs while m_running is set.
    std::deque<Operation> m_queue;
    // How many operations at the front of m_queue have been answered (at their time-out).
    std::size_t m_answered = 0;
    bool m_running = false;
    // Numbers the jobs, so that an answer can only end the job it belongs to.
    quint64 m_jobSerial = 0;
    // The time-out of the first operation not yet answered hangs on this
    // object; deleting it cancels the time-out.
    QObject* m_deadline = nullptr;
    std::unique_ptr<QObject> m_deadlines;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
