#include "IFile.h"

#include "IFileWriter.h"
#include "ISystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens path for reading without blocking (a FIFO would otherwise wait in
// open() for a writer) and accepts it only when it is a regular file. The
// QFile owns the descriptor afterwards.
bool openRegularFile(const QString& path, QFile& file, qint64& size)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    // Plain blocking reads from here on (a regular file never blocks anyway).
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    size = qint64(status.st_size);
    return true;
}

} // namespace

IFile::IFile(QObject* parent) : QObject(parent) {}

QString IFile::path(const QString& name)
{
    return ISystem::path(name);
}

bool IFile::readRegularFile(const QString& path, QByteArray& data, qint64 maxBytes)
{
    data.clear();
    QFile file;
    qint64 size = 0;
    if (!openRegularFile(path, file, size)) {
        qWarning() << "Not reading" << path << ": not a readable regular file";
        return false;
    }
    if (size > maxBytes) {
        qWarning() << "Not reading" << path << ": larger than" << maxBytes << "bytes";
        return false;
    }
    // A buffer the size of the file, not of the limit (which may be a
    // gigabyte). The file may grow after the check: what follows is read in
    // chunks, up to one byte past the limit.
    data = file.read(size);
    constexpr qint64 kChunk = 64 * 1024;
    while (data.size() <= maxBytes && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(qMin(kChunk, maxBytes + 1 - data.size()));
        if (more.isEmpty())
            break;
        data += more;
    }
    if (data.size() > maxBytes || file.error() != QFileDevice::NoError) {
        data.clear();
        return false;
    }
    return true;
}

bool IFile::copyRegularFile(const QString& from, const QString& to, qint64 maxBytes, QString* reason)
{
    const auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (to.isEmpty())
        return refuse(QStringLiteral("No file name"));
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        return refuse(QStringLiteral("%1 already exists").arg(to));
    QByteArray data;
    if (!readRegularFile(from, data, maxBytes))
        return refuse(QStringLiteral("%1 cannot be read").arg(from));
    return IFileWriter::createNew(to, data, reason);
}

IFile::Identity IFile::identity(const QString& path)
{
    struct stat status
    {
    };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {qint64(status.st_dev), qint64(status.st_ino), qint64(status.st_size),
            qint64(status.st_mtim.tv_sec) * 1000000000 + qint64(status.st_mtim.tv_nsec)};
}

qint64 IFile::regularFileSize(const QString& path)
{
    struct stat status
    {
    };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0 ||
        !S_ISREG(status.st_mode))
        return -1;
    return qint64(status.st_size);
}
