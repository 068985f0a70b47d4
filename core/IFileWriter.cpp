#include "IFileWriter.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes gathered before they go to the file; a larger write goes at once.
constexpr qint64 kChunkBytes = 64 * 1024;
// One write() call at most (Linux writes no more than about 2 GiB at once).
constexpr qint64 kMostPerCall = qint64(1) << 30;
// The temporary file's suffix: hidden and never ending in a data file's
// extension, so no listing of the folder (banks, archives, kept copies)
// takes a file in the making for one of its own.
constexpr char kTemporarySuffix[] = ".part";

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// What an entry that is not a regular file is, for a refusal.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    return QStringLiteral("something other than a file");
}

QString notRegular(mode_t mode)
{
    return QStringLiteral("it is %1, not a regular file").arg(kindOf(mode));
}

} // namespace

IFileWriter::IFileWriter(const QString& path, Mode mode, Access access)
    : IFileWriter(path, resolve(path, mode), mode, access)
{
}

IFileWriter::IFileWriter(const QString& path, const Target& target, Mode mode, Access access)
    : m_path(path), m_target(target.path), m_refusal(target.refusal), m_mode(mode), m_access(access),
      m_lock(target.path)
{
}

IFileWriter::~IFileWriter()
{
    discard();
}

IFileWriter::Target IFileWriter::resolve(const QString& path, Mode mode)
{
    Target target{path, {}};
    if (path.isEmpty()) {
        target.refusal = QStringLiteral("No file name");
        return target;
    }
    const QByteArray name = native(path);
    struct stat entry
    {
    };
    if (::lstat(name.constData(), &entry) != 0) {
        // A new file (a missing folder shows when the writer opens).
        if (errno != ENOENT)
            target.refusal = qt_error_string(errno);
        return target;
    }
    if (mode == Mode::CreateNew) {
        target.refusal = qt_error_string(EEXIST);
        return target;
    }
    if (S_ISREG(entry.st_mode))
        return target;
    if (!S_ISLNK(entry.st_mode)) {
        target.refusal = notRegular(entry.st_mode);
        return target;
    }

    // A link: written through to a regular file, never anywhere else.
    QByteArray pointed(PATH_MAX, '\0');
    const ssize_t length = ::readlink(name.constData(), pointed.data(), size_t(pointed.size()));
    pointed.resize(length > 0 ? int(length) : 0);
    struct stat end
    {
    };
    if (::stat(name.constData(), &end) != 0) {
        target.refusal =
            errno == ENOENT
                ? QStringLiteral("it is a link to %1, which does not exist").arg(QFile::decodeName(pointed))
                : qt_error_string(errno);
        return target;
    }
    if (!S_ISREG(end.st_mode)) {
        target.refusal =
            QStringLiteral("it is a link to %1, %2").arg(QFile::decodeName(pointed), kindOf(end.st_mode));
        return target;
    }
    char* real = ::realpath(name.constData(), nullptr);
    if (!real) {
        target.refusal = qt_error_string(errno);
        return target;
    }
    target.path = QFile::decodeName(real);
    std::free(real);
    return target;
}

bool IFileWriter::open(OpenMode mode)
{
    if (isOpen() || m_fd >= 0 || mode != QIODevice::WriteOnly) {
        setErrorString(QStringLiteral("The writer opens once, for writing only"));
        return false;
    }
    m_failed = false;
    m_sealed = false;
    m_pending.clear();
    if (!m_refusal.isEmpty())
        return fail(m_refusal);
    if (!m_lock.lock())
        return fail(m_lock.errorString());
    if (!checkTarget()) {
        discard();
        return false;
    }

    // A temporary file of this name is what a killed writer left: the lock
    // says that no writer of the target is at work.
    const QByteArray temporary = m_lock.sideName(kTemporarySuffix);
    if (::unlinkat(m_lock.folder(), temporary.constData(), 0) != 0 && errno != ENOENT && errno != EISDIR) {
        const int error = errno;
        discard();
        return failWithErrno(error);
    }
    m_fd = ::openat(m_lock.folder(), temporary.constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (m_fd < 0) {
        const int error = errno;
        discard();
        return failWithErrno(error);
    }
    m_temporary = temporary;

    // A replaced file keeps who may read it; the product's own records stay
    // the user's to read and write.
    mode_t permissions = m_targetExisted ? mode_t(m_targetMode) : mode_t(0);
    if (!m_targetExisted) {
        struct stat created
        {
        };
        if (::fstat(m_fd, &created) == 0)
            permissions = created.st_mode & 07777;
    }
    if (m_access == Access::OwnerReadWrite)
        permissions |= S_IRUSR | S_IWUSR;
    if ((m_targetExisted || m_access == Access::OwnerReadWrite) && ::fchmod(m_fd, permissions) != 0) {
        const int error = errno;
        discard();
        return failWithErrno(error);
    }
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool IFileWriter::checkTarget()
{
    // Under the lock, by name in the folder: what the target is now.
    struct stat status
    {
    };
    const QByteArray name = m_lock.fileName();
    if (::fstatat(m_lock.folder(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return failWithErrno(errno);
        m_targetExisted = false;
        return true;
    }
    if (m_mode == Mode::CreateNew)
        return failWithErrno(EEXIST);
    if (!S_ISREG(status.st_mode))
        return fail(notRegular(status.st_mode));
    if (m_access == Access::KeepMode && ::faccessat(m_lock.folder(), name.constData(), W_OK, 0) != 0)
        return failWithErrno(errno);
    m_targetExisted = true;
    m_targetMode = unsigned(status.st_mode & 07777);
    return true;
}

QString IFileWriter::temporaryPath() const
{
    if (m_temporary.isEmpty())
        return {};
    return m_target.left(m_target.lastIndexOf(QLatin1Char('/')) + 1) + QFile::decodeName(m_temporary);
}

qint64 IFileWriter::readData(char* data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}

qint64 IFileWriter::writeData(const char* data, qint64 size)
{
    if (m_failed || m_fd < 0)
        return -1;
    if (m_pending.size() + size > kChunkBytes && !flushPending())
        return -1;
    if (size >= kChunkBytes) {
        if (!writeOut(data, size))
            return -1;
    } else {
        m_pending.append(data, int(size));
    }
    return size;
}

bool IFileWriter::writeOut(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(qMin(size, kMostPerCall)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failWithErrno(errno);
        }
        if (written == 0)
            return fail(QStringLiteral("The file takes no more bytes"));
        data += written;
        size -= written;
    }
    return true;
}

bool IFileWriter::flushPending()
{
    if (m_pending.isEmpty())
        return !m_failed;
    const bool written = writeOut(m_pending.constData(), m_pending.size());
    m_pending.clear();
    return written;
}

bool IFileWriter::seal()
{
    if (m_sealed)
        return true;
    if (!isOpen() || m_fd < 0) {
        if (!m_failed)
            setErrorString(QStringLiteral("The writer is not open"));
        return false;
    }
    bool done = !m_failed && flushPending();

    // On the disk, not only in the system's cache.
    QString reason;
    if (done && !syncToDisk(m_fd, &reason))
        done = fail(reason);
    if (done) {
        // Some file systems (network ones) report a failed write only here.
        const int closed = ::close(m_fd);
        const int error = errno;
        m_fd = -1;
        if (closed != 0 && error != EINTR)
            done = failWithErrno(error);
    }
    if (!done) {
        discard();
        QIODevice::close();
        return false;
    }
    m_sealed = true;
    return true;
}

bool IFileWriter::putInPlace()
{
    // The target may have changed since open() under a program that takes
    // no lock; it is still replaced only when it is a file that may be.
    if (!checkTarget())
        return false;
    const int folder = m_lock.folder();
    const QByteArray name = m_lock.fileName();
    if (m_mode == Mode::Replace) {
        if (::renameat(folder, m_temporary.constData(), folder, name.constData()) != 0)
            return failWithErrno(errno);
        m_temporary.clear();
    } else if (::linkat(folder, m_temporary.constData(), folder, name.constData(), 0) == 0) {
        // A hard link never replaces an entry.
        ::unlinkat(folder, m_temporary.constData(), 0);
        m_temporary.clear();
    } else {
        const int error = errno;
        if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != ENOSYS && error != EMLINK)
            return failWithErrno(error);
        // Where the file system has no hard links, the look above (under the
        // lock) stands in for one.
        if (::renameat(folder, m_temporary.constData(), folder, name.constData()) != 0)
            return failWithErrno(errno);
        m_temporary.clear();
    }
    // The rename itself on the disk too. Best effort: the file is in place,
    // complete, either way.
    ::fsync(folder);
    return true;
}

bool IFileWriter::commit()
{
    if (!seal())
        return false;
    const bool done = putInPlace();
    discard();
    QIODevice::close();
    return done;
}

void IFileWriter::cancel()
{
    discard();
    if (isOpen())
        QIODevice::close();
}

void IFileWriter::close()
{
    cancel();
}

bool IFileWriter::fail(const QString& reason)
{
    if (!m_failed)
        setErrorString(reason);
    m_failed = true;
    return false;
}

bool IFileWriter::failWithErrno(int error)
{
    return fail(qt_error_string(error));
}

void IFileWriter::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlinkat(m_lock.folder(), m_temporary.constData(), 0);
        m_temporary.clear();
    }
    m_pending.clear();
    m_sealed = false;
    m_lock.unlock();
}

bool IFileWriter::replace(const QString& path, const QByteArray& data, QString* reason, Access access)
{
    IFileWriter writer(path, Mode::Replace, access);
    const bool written = writer.open() && writer.write(data) == data.size() && writer.commit();
    if (!written && reason)
        *reason = writer.errorString();
    return written;
}

bool IFileWriter::createNew(const QString& path, const QByteArray& data, QString* reason)
{
    IFileWriter writer(path, Mode::CreateNew);
    const bool written = writer.open() && writer.write(data) == data.size() && writer.commit();
    if (!written && reason)
        *reason = writer.errorString();
    return written;
}

bool IFileWriter::syncToDisk(int fd, QString* reason)
{
#ifdef F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return true;
#endif
    while (::fsync(fd) != 0) {
        // (A file system that cannot sync has written what it holds.)
        if (errno == EINVAL || errno == ENOTSUP)
            return true;
        if (errno != EINTR) {
            if (reason)
                *reason = qt_error_string(errno);
            return false;
        }
    }
    return true;
}

QString IFileWriter::whyNotWritable(const QString& path)
{
    // What a writer of path does, up to its last byte on the disk, without
    // ever putting the file in place.
    IFileWriter probe(path, Mode::Replace, Access::OwnerReadWrite);
    const bool written = probe.open() && probe.write("\n", 1) == 1 && probe.seal();
    const QString reason = written ? QString() : probe.errorString();
    probe.cancel();
    return reason;
}
