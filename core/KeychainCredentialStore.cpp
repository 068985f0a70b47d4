#include "KeychainCredentialStore.h"

#include <qt5keychain/keychain.h>

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>

namespace {

struct Outcome
{
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

// Starts job and waits until it finishes or the time-out passes. The job
// deletes itself once it has finished, also when that happens after the
// time-out, so a late answer never reaches freed memory.
Outcome runJob(QKeychain::Job* job, int timeoutMs)
{
    Outcome outcome;
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    if (!QCoreApplication::instance()) {
        outcome.errorString = QStringLiteral("no Qt application object");
        delete job;
        return outcome;
    }

    // Declared after outcome: the loop goes first, and with it the connection
    // that writes into outcome.
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&outcome, &loop](QKeychain::Job* done) {
        outcome.finished = true;
        outcome.error = done->error();
        outcome.errorString = done->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            outcome.text = read->textData();
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

    job->start();
    if (!outcome.finished) {
        timer.start(timeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!outcome.finished)
        outcome.errorString = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
    return outcome;
}

ICredentialStore::Status statusOf(const Outcome& outcome, const char* operation, const QString& key)
{
    if (outcome.finished && outcome.error == QKeychain::NoError)
        return ICredentialStore::Status::Ok;
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound)
        return ICredentialStore::Status::NotFound;
    qWarning().noquote() << QStringLiteral("Credential store: %1 of \"%2\" failed: %3")
                                .arg(QLatin1String(operation), key, outcome.errorString);
    return ICredentialStore::Status::Failed;
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, int timeoutMs)
    : m_service(std::move(service)), m_timeoutMs(timeoutMs)
{
}

ICredentialStore::Status KeychainCredentialStore::read(const QString& key, QString* secret)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    const Outcome outcome = runJob(job, m_timeoutMs);
    const Status status = statusOf(outcome, "read", key);
    if (status == Status::Ok && secret)
        *secret = outcome.text;
    return status;
}

ICredentialStore::Status KeychainCredentialStore::write(const QString& key, const QString& secret)
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(secret);
    return statusOf(runJob(job, m_timeoutMs), "write", key);
}

ICredentialStore::Status KeychainCredentialStore::remove(const QString& key)
{
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    return statusOf(runJob(job, m_timeoutMs), "removal", key);
}
