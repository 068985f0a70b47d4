#pragma once

#include "ICredentialStore.h"

#include <QPointer>

#include <deque>
#include <memory>

// The platform's credential store through QtKeychain (the Secret Service on
// Linux, the keychain on macOS), one generic password item per key under the
// given service name. The plain-text fallback is never used: without a
// credential store every operation fails (within milliseconds when there is no
// session bus).
//
// One QtKeychain job runs at a time; the others wait in a queue in the order
// they were made. A job that has not answered after timeoutMs counts as
// Failed and the next one starts; its late answer is dropped. Nothing here
// ever waits: the jobs' answers arrive through the GUI thread's event loop,
// whoever drives it (a host's own GLib loop in a plug-in).
//
// GUI thread only.
class KeychainCredentialStore : public ICredentialStore
{
public:
    static constexpr int kDefaultTimeoutMs = 5000;

    explicit KeychainCredentialStore(QString service, int timeoutMs = kDefaultTimeoutMs);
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
    enum class Kind
    {
        Read,
        Write,
        Remove
    };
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
    void finish(QObject* attempt, Status status, const QString& secret, const QString& error);

    QString m_service;
    int m_timeoutMs = kDefaultTimeoutMs;
    std::deque<Operation> m_queue; // the front one runs while m_attempt is set
    // The running job's connections and its time-out hang on this object;
    // deleting it drops a late answer.
    QObject* m_attempt = nullptr;
    std::unique_ptr<QObject> m_attempts;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
