#include "IFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes gathered before they go to the file; a larger write goes at once.
constexpr qint64 kChunkBytes = 64 * 1024;
// One write() call at most (Linux writes no more than about 2 GiB at once).
constexpr qint64 kMostPerCall = qint64(1) << 30;
// Tries at a free temporary name before giving up.
constexpr int kNameTries = 100;

// A hidden name, so no listing of the folder (banks, archives, kept copies)
// ever takes a file in the making for one of its own; short, so a target
// whose path is near the length limit still gets one.
QString temporaryName()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QStringLiteral(".part-");
    for (int i = 0; i < 8; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
    return name;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Syncs the folder that holds path, so that the rename itself is on the disk
// too. Best effort: the file is in place, complete, either way.
void syncFolderOf(const QString& path)
{
    const int fd =
        ::open(native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

IFileWriter::IFileWriter(const QString& path, Mode mode) : m_path(path), m_target(path), m_mode(mode)
{
    if (mode == Mode::Replace) {
        const QFileInfo entry(path);
        if (entry.isSymLink()) {
            // A link to an existing file is written through; a dangling one
            // is itself replaced, never followed out to wherever it points.
            const QString linked = entry.canonicalFilePath();
            if (!linked.isEmpty())
                m_target = linked;
        }
    }
}

IFileWriter::~IFileWriter()
{
    discard();
}

bool IFileWriter::open(OpenMode mode)
{
    if (isOpen() || m_fd >= 0 || mode != QIODevice::WriteOnly) {
        setErrorString(QStringLiteral("The writer opens once, for writing only"));
        return false;
    }
    m_failed = false;
    m_pending.clear();
    if (m_target.isEmpty())
        return fail(QStringLiteral("No file name"));

    const QString folder = QFileInfo(m_target).absolutePath();
    int error = 0;
    for (int i = 0; i < kNameTries && m_fd < 0; ++i) {
        const QString candidate = folder + QLatin1Char('/') + temporaryName();
        m_fd =
            ::open(native(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd >= 0)
            m_temporary = candidate;
        else if ((error = errno) != EEXIST && error != EINTR)
            break;
    }
    if (m_fd < 0)
        return failWithErrno(error);

    // A replaced file keeps who may read it.
    struct stat status
    {
    };
    if (m_mode == Mode::Replace && ::stat(native(m_target).constData(), &status) == 0 &&
        S_ISREG(status.st_mode))
        ::fchmod(m_fd, status.st_mode & 07777);

    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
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

bool IFileWriter::commit()
{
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

    if (done && m_mode == Mode::Replace) {
        if (::rename(native(m_temporary).constData(), native(m_target).constData()) == 0)
            m_temporary.clear();
        else
            done = failWithErrno(errno);
    } else if (done) {
        // A hard link never replaces an entry; where the file system has
        // none, a rename after a look does (another writer could slip in
        // between, which the product's own writers never do).
        if (::link(native(m_temporary).constData(), native(m_target).constData()) == 0) {
            ::unlink(native(m_temporary).constData());
            m_temporary.clear();
        } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS ||
                   errno == EMLINK) {
            struct stat status
            {
            };
            if (::lstat(native(m_target).constData(), &status) == 0)
                done = failWithErrno(EEXIST);
            else if (::rename(native(m_temporary).constData(), native(m_target).constData()) == 0)
                m_temporary.clear();
            else
                done = failWithErrno(errno);
        } else {
            done = failWithErrno(errno);
        }
    }

    if (!done) {
        discard();
        QIODevice::close();
        return false;
    }
    syncFolderOf(m_target);
    QIODevice::close();
    return true;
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
        ::unlink(native(m_temporary).constData());
        m_temporary.clear();
    }
    m_pending.clear();
}

bool IFileWriter::replace(const QString& path, const QByteArray& data, QString* reason)
{
    IFileWriter writer(path, Mode::Replace);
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
    IFileWriter probe(path, Mode::CreateNew);
    QString reason;
    const bool written = probe.open() && probe.writeOut("\n", 1) && syncToDisk(probe.m_fd, &reason);
    if (!written && reason.isEmpty())
        reason = probe.errorString();
    probe.cancel();
    return written ? QString() : reason;
}
