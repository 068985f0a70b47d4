/*
 * Puts credential operations in a queue and runs them one at a time through a replaceable job
 * runner. read(), write() and remove() all go through enqueue(); startNext() hands the front
 * operation to the runner, and jobEnded() takes it off, answers its caller and starts the next.
 * Beside this runs a single deadline: when it passes, the first unanswered caller is told of
 * failure while its entry stays queued, and m_answered counts such entries at the front. Handlers
 * may destroy the store, so code that goes on after answering first checks a weak reference to
 * m_alive.
 */
#include "KeychainCredentialStore.h"

#include <qt5keychain/keychain.h>

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

const char* operationName(KeychainCredentialStore::Kind kind)
{
    switch (kind) {
    case KeychainCredentialStore::Kind::Read:
        return "read";
    case KeychainCredentialStore::Kind::Write:
        return "write";
    case KeychainCredentialStore::Kind::Remove:
        return "removal";
    }
    return "operation";
}

} // namespace

KeychainCredentialStore::JobRunner KeychainCredentialStore::keychainRunner()
{
    return [](const Job& job, JobDone done) {
        QKeychain::Job* keychainJob = nullptr;
        switch (job.kind) {
        case Kind::Read:
            keychainJob = new QKeychain::ReadPasswordJob(job.service);
            break;
        case Kind::Write: {
            auto* write = new QKeychain::WritePasswordJob(job.service);
            write->setTextData(job.secret);
            keychainJob = write;
            break;
        }
        case Kind::Remove:
            keychainJob = new QKeychain::DeletePasswordJob(job.service);
            break;
        }
        keychainJob->setKey(job.key);
        // The job deletes itself once it has finished.
        keychainJob->setAutoDelete(true);
        keychainJob->setInsecureFallback(false);
        // The job is its own connection context, so the connection, and the done callback held in
        // it, go away with the job.
        QObject::connect(keychainJob, &QKeychain::Job::finished, keychainJob,
                         [done = std::move(done)](QKeychain::Job* finished) {
                             QString secret;
                             // The cast gives null for write and delete jobs, which leaves their
                             // secret empty.
                             if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                                 secret = read->textData();
                             const Status status = finished->error() == QKeychain::NoError ? Status::Ok
                                                   : finished->error() == QKeychain::EntryNotFound
                                                       ? Status::NotFound
                                                       : Status::Failed;
                             done(status, status == Status::Ok ? secret : QString(), finished->errorString());
                         });
        keychainJob->start();
    };
}

KeychainCredentialStore::KeychainCredentialStore(QString service, int timeoutMs, JobRunner runner)
    : m_service(std::move(service)), m_timeoutMs(timeoutMs), m_runner(std::move(runner)),
      m_deadlines(std::make_unique<QObject>())
{
}

// A job still running answers into nothing: its answer checks m_alive.
KeychainCredentialStore::~KeychainCredentialStore() = default;

std::shared_ptr<KeychainCredentialStore> KeychainCredentialStore::shared(const QString& service)
{
    // Holds one store, that of the service asked for last; asking again with the same name gives
    // the same object.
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
    // Kept apart from the pointer because a QPointer also turns null when its object is destroyed:
    // null with hasContext set means the caller is gone, null without it means no context was
    // given.
    operation.hasContext = context != nullptr;
    operation.context = context;
    operation.handler = std::move(handler);
    if (!QCoreApplication::instance()) {
        // No event loop: no job could ever answer.
        answer(operation, Status::Failed, QString(), QStringLiteral("no Qt application object"));
        return;
    }
    m_queue.push_back(std::move(operation));
    armDeadline();
    // Must stay last: a runner may finish before it returns, and the handler it reaches may
    // destroy this store.
    startNext();
}

void KeychainCredentialStore::startNext()
{
    // A read whose caller has given up on it changes nothing: it is not run.
    while (!m_running && m_answered > 0 && !m_queue.empty() && m_queue.front().kind == Kind::Read) {
        // m_answered counts entries at the front, so both must shrink together. With an answered
        // read and an answered write queued, m_answered goes from 2 to 1 and the write is still
        // run.
        m_queue.pop_front();
        --m_answered;
    }
    if (m_running || m_queue.empty())
        return;
    // Set before the runner is called, because a runner that finishes at once would otherwise have
    // its answer dropped by the m_running test below.
    m_running = true;
    const Operation& operation = m_queue.front();
    const quint64 serial = ++m_jobSerial;
    const std::weak_ptr<int> alive = m_alive;
    m_runner(Job{operation.kind, m_service, operation.key, operation.secret},
             [this, alive, serial](Status status, const QString& secret, const QString& error) {
                 // expired() has to be tested first, since the other two tests read members of a
                 // store that may be gone. The serial turns away an answer from an earlier job,
                 // and m_running a second answer from a job that has already ended.
                 if (alive.expired() || serial != m_jobSerial || !m_running)
                     return;
                 jobEnded(status, secret, error);
             });
}

void KeychainCredentialStore::jobEnded(Status status, const QString& secret, const QString& error)
{
    // The flag is cleared and the entry taken off before any handler runs, so that a handler which
    // asks for another operation finds a consistent queue and can start the next job from within
    // its call.
    m_running = false;
    const Operation operation = std::move(m_queue.front());
    m_queue.pop_front();
    if (m_answered > 0) {
        --m_answered;
        // Its caller was told it failed; what it did stands, and what was
        // asked after it is carried out after it.
        qInfo().noquote() << QStringLiteral(
                                 "Credential store: the %1 of \"%2\" that timed out has ended (%3)")
                                 .arg(QLatin1String(operationName(operation.kind)), operation.key,
                                      status == Status::Failed ? error : QStringLiteral("done"));
    } else {
        // With m_answered at 0 the pending deadline belongs to this very operation; left armed, it
        // would later fail whichever one came next.
        cancelDeadline();
        const std::weak_ptr<int> alive = m_alive;
        answer(operation, status, secret, error);
        // The handler may have let go of the last reference to this store.
        if (alive.expired())
            return;
    }
    // Does nothing if the handler has already armed a deadline by making a new operation;
    // startNext() likewise returns at once if a job is running.
    armDeadline();
    startNext();
}

void KeychainCredentialStore::armDeadline()
{
    // At most one deadline exists at a time, and none when every queued operation has been
    // answered.
    if (m_deadline || m_answered >= m_queue.size())
        return;
    m_deadline = new QObject(m_deadlines.get());
    QObject* deadline = m_deadline;
    QTimer::singleShot(m_timeoutMs, deadline, [this, deadline] {
        // A cancelled deadline object lives on until deleteLater() takes effect, so its timer can
        // still fire; the comparison makes that firing harmless.
        if (deadline == m_deadline)
            deadlinePassed();
    });
}

void KeychainCredentialStore::cancelDeadline()
{
    if (!m_deadline)
        return;
    // Later: this may run inside the deadline's own time-out.
    m_deadline->deleteLater();
    m_deadline = nullptr;
}

// Answers the first operation without an answer, which need not be the running one. With 5000 ms,
// a stuck write and a removal queued behind it at the same moment: the write is failed at about
// 5000 ms and m_answered becomes 1, then m_queue[1], the removal, is failed at about 10000 ms.
// Both stay queued.
void KeychainCredentialStore::deadlinePassed()
{
    cancelDeadline();
    Operation& operation = m_queue[m_answered];
    ++m_answered;
    // A local copy is answered because the handler may destroy the store and the queue with it.
    // The handler is moved out of the entry, while kind, key and secret stay there for the job
    // that may yet have to run.
    Operation answered;
    answered.kind = operation.kind;
    answered.key = operation.key;
    answered.hasContext = operation.hasContext;
    answered.context = operation.context;
    answered.handler = std::move(operation.handler);
    const std::weak_ptr<int> alive = m_alive;
    answer(answered, Status::Failed, QString(), QStringLiteral("no answer within %1 ms").arg(m_timeoutMs));
    if (!alive.expired())
        armDeadline();
}

void KeychainCredentialStore::answer(const Operation& operation, Status status, const QString& secret,
                                     const QString& error)
{
    if (status == Status::Failed) {
        const QString line = QStringLiteral("Credential store: %1 of \"%2\" failed: %3")
                                 .arg(QLatin1String(operationName(operation.kind)), operation.key, error);
        // A read that fails leaves the product as without a stored entry (a
        // machine without a credential store is one); a secret that could
        // not be written or removed is worth a warning.
        if (operation.kind == Kind::Read)
            qInfo().noquote() << line;
        else
            qWarning().noquote() << line;
    }
    // A handler given a context is dropped silently once that object is destroyed. Nothing may
    // follow this call that relies on the store still existing.
    if (operation.handler && (!operation.hasContext || operation.context))
        operation.handler(status, secret);
}
