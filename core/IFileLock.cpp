#include "IFileLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QThread>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The locks this process holds, by folder and lock name: the descriptor
// that holds the system's lock, the thread that holds it and how often.
struct Held
{
    int fd = -1;
    Qt::HANDLE thread = nullptr;
    int count = 0;
};

// (A standard mutex: the thread checker sees it, as it cannot see Qt's.)
std::mutex& heldMutex()
{
    static std::mutex mutex;
    return mutex;
}

QHash<QByteArray, Held>& heldLocks()
{
    static QHash<QByteArray, Held> locks;
    return locks;
}

// Waits between two tries at a lock another holder has: short, since a
// holder that saves again at once (another process saving preset after
// preset) leaves it free only for a moment between two of its saves.
constexpr unsigned long kFirstPauseMs = 1;
constexpr unsigned long kLongestPauseMs = 4;

enum class Attempt
{
    Held,
    Busy,
    Failed,
};

} // namespace

IFileLock::IFileLock(const QString& path) : m_path(path) {}

IFileLock::~IFileLock()
{
    while (m_locked)
        unlock();
    if (m_folder >= 0)
        ::close(m_folder);
}

bool IFileLock::openFolder()
{
    if (m_folder >= 0)
        return true;
    const int slash = m_path.lastIndexOf(QLatin1Char('/'));
    const QString name = m_path.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        m_error = QStringLiteral("%1 names no file").arg(m_path);
        return false;
    }
    const QString folder = slash < 0    ? QStringLiteral(".")
                           : slash == 0 ? QStringLiteral("/")
                                        : m_path.left(slash);
    m_name = QFile::encodeName(name);
    m_folder = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        m_error = qt_error_string(errno);
        return false;
    }
    const long nameMax = ::fpathconf(m_folder, _PC_NAME_MAX);
    if (nameMax > 0)
        m_nameMax = nameMax;
    return true;
}

QByteArray IFileLock::sideName(const char* suffix) const
{
    // Cut by whole characters, so that the name stays valid text wherever
    // names must be (as on macOS).
    QString name = QFile::decodeName(m_name);
    QByteArray side = '.' + m_name + suffix;
    while (side.size() > m_nameMax && !name.isEmpty()) {
        name.chop(name.size() > 1 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
        side = '.' + QFile::encodeName(name) + suffix;
    }
    return side;
}

bool IFileLock::lock(int waitMs)
{
    if (m_locked)
        return true;
    m_error.clear();
    if (!openFolder())
        return false;
    struct stat folderStatus
    {
    };
    if (::fstat(m_folder, &folderStatus) != 0) {
        m_error = qt_error_string(errno);
        return false;
    }
    const QByteArray lockName = sideName(".lock");
    m_key = QByteArray::number(qulonglong(folderStatus.st_dev)) + ':' +
            QByteArray::number(qulonglong(folderStatus.st_ino)) + '/' + lockName;

    // One try: the lock is this thread's already, or free in this process
    // and then taken from the system without waiting.
    const auto attempt = [this, &lockName]() -> Attempt {
        const std::lock_guard<std::mutex> locker(heldMutex());
        auto held = heldLocks().find(m_key);
        if (held != heldLocks().end()) {
            if (held->thread != QThread::currentThreadId())
                return Attempt::Busy;
            ++held->count;
            return Attempt::Held;
        }
        const int fd =
            ::openat(m_folder, lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_error = qt_error_string(errno);
            return Attempt::Failed;
        }
        int locked = 0;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            return Attempt::Busy;
        }
        // (A file system without these locks, some network ones, serialises
        // nothing: the file is written as it would be without a lock.)
        // The name must still lead to what was locked: a holder that
        // removed it meanwhile has let go of a file nobody finds again.
        struct stat opened
        {
        };
        struct stat named
        {
        };
        if (::fstat(fd, &opened) != 0 ||
            ::fstatat(m_folder, lockName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
            ::close(fd);
            return Attempt::Busy;
        }
        heldLocks().insert(m_key, {fd, QThread::currentThreadId(), 1});
        return Attempt::Held;
    };

    const QDeadlineTimer deadline(waitMs);
    unsigned long pause = kFirstPauseMs;
    for (;;) {
        switch (attempt()) {
        case Attempt::Held:
            m_locked = true;
            return true;
        case Attempt::Failed:
            return false;
        case Attempt::Busy:
            break;
        }
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("another writer has held it for over %1 s").arg(waitMs / 1000.0);
            return false;
        }
        QThread::msleep(qMin<unsigned long>(pause, qMax<qint64>(1, deadline.remainingTime())));
        pause = qMin(pause * 2, kLongestPauseMs);
    }
}

void IFileLock::unlock()
{
    if (!m_locked)
        return;
    m_locked = false;
    const std::lock_guard<std::mutex> locker(heldMutex());
    auto held = heldLocks().find(m_key);
    if (held == heldLocks().end() || --held->count > 0)
        return;
    // Removed while still held: whoever opened it meanwhile finds it gone
    // once they have it, and tries again.
    ::unlinkat(m_folder, sideName(".lock").constData(), 0);
    ::close(held->fd);
    heldLocks().erase(held);
}
