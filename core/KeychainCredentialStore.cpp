#include "KeychainCredentialStore.h"

#include <qt5keychain/keychain.h>

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

const char* operationName(int kind)
{
    static const char* const names[] = {"read", "write", "removal"};
    return names[kind];
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, int timeoutMs)
    : m_service(std::move(service)), m_timeoutMs(timeoutMs), m_attempts(std::make_unique<QObject>())
{
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

std::shared_ptr<KeychainCredentialStore> KeychainCredentialStore::shared(const QString& service)
{
    static std::shared_ptr<KeychainCredentialStore> store;
    if (!store || store->m_service != service)
        store = std::make_shared<KeychainCredentialStore>(service);
    return store;
}

void KeychainCredentialStore::read(const QString& key, const QObject* context, Handler handler)
{
    enqueue(Kind::Read, key, QString(), context, std::move(handler));
}

void KeychainCredentialStore::write(const QString& key, const QString& secret, const QObject* context,
                                    Handler handler)
{
    enqueue(Kind::Write, key, secret, context, std::move(handler));
}

void KeychainCredentialStore::remove(const QString& key, const QObject* context, Handler handler)
{
    enqueue(Kind::Remove, key, QString(), context, std::move(handler));
}

void KeychainCredentialStore::enqueue(Kind kind, const QString& key, const QString& secret,
                                      const QObject* context, Handler handler)
{
    Operation operation;
    operation.kind = kind;
    operation.key = key;
    operation.secret = secret;
    operation.hasContext = context != nullptr;
    operation.context = context;
    operation.handler = std::move(handler);
    m_queue.push_back(std::move(operation));
    startNext();
}

void KeychainCredentialStore::startNext()
{
    if (m_attempt || m_queue.empty())
        return;
    const Operation& operation = m_queue.front();
    m_attempt = new QObject(m_attempts.get());
    QObject* attempt = m_attempt;
    if (!QCoreApplication::instance())
        return finish(attempt, Status::Failed, QString(), QStringLiteral("no Qt application object"));

    QKeychain::Job* job = nullptr;
    switch (operation.kind) {
    case Kind::Read:
        job = new QKeychain::ReadPasswordJob(m_service);
        break;
    case Kind::Write: {
        auto* write = new QKeychain::WritePasswordJob(m_service);
        write->setTextData(operation.secret);
        job = write;
        break;
    }
    case Kind::Remove:
        job = new QKeychain::DeletePasswordJob(m_service);
        break;
    }
    job->setKey(operation.key);
    // The job deletes itself once it has finished, also after a time-out.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, attempt, [this, attempt](QKeychain::Job* done) {
        QString secret;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            secret = read->textData();
        const Status status = done->error() == QKeychain::NoError         ? Status::Ok
                              : done->error() == QKeychain::EntryNotFound ? Status::NotFound
                                                                          : Status::Failed;
        finish(attempt, status, status == Status::Ok ? secret : QString(), done->errorString());
    });
    QTimer::singleShot(m_timeoutMs, attempt, [this, attempt] {
        finish(attempt, Status::Failed, QString(), QStringLiteral("no answer within %1 ms").arg(m_timeoutMs));
    });
    job->start();
}

void KeychainCredentialStore::finish(QObject* attempt, Status status, const QString& secret,
                                     const QString& error)
{
    if (attempt != m_attempt)
        return;
    m_attempt = nullptr;
    // Later signals of this attempt (a job that answers after its time-out)
    // have no receiver once it is gone.
    attempt->deleteLater();
    Operation operation = std::move(m_queue.front());
    m_queue.pop_front();
    if (status == Status::Failed) {
        const QString line =
            QStringLiteral("Credential store: %1 of \"%2\" failed: %3")
                .arg(QLatin1String(operationName(int(operation.kind))), operation.key, error);
        // A read that fails leaves the product as without a stored entry (a
        // machine without a credential store is one); a secret that could
        // not be written or removed is worth a warning.
        if (operation.kind == Kind::Read)
            qInfo().noquote() << line;
        else
            qWarning().noquote() << line;
    }

    const std::weak_ptr<int> alive = m_alive;
    if (operation.handler && (!operation.hasContext || operation.context))
        operation.handler(status, secret);
    // The handler may have let go of the last reference to this store.
    if (!alive.expired())
        startNext();
}
