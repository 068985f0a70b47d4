/*
 * Gives tests small or read-only file systems and a process without privileges, using Linux
 * namespaces. enterMountNamespace() comes first: it gains the right to mount and keeps the mounts
 * private. SmallFileSystem then mounts a tmpfs that a filler file can exhaust and release again,
 * and ReadOnlyFolder remounts a folder over itself. Failures come back as text, empty on success,
 * or stay in m_error.
 */
#include "SmallFileSystem.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace test_support {

namespace {

QString systemError(const char* what)
{
    // Reads errno, so call it straight after the failing call, before anything else can change it.
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an id map in a single write, so a short write counts as failure and is not
    // continued.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

} // namespace

QByteArray readBytes(const QString& path)
{
    // A missing file and an empty one both give an empty array.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString enterMountNamespace()
{
    // Read before unshare: in a new user namespace the ids show as the overflow id until a map is
    // written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the right to do that here, a user namespace gives it.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return systemError("unshare");
        // Without privileges outside, gid_map can be written only once setgroups is denied.
        writeProcFile("/proc/self/setgroups", "deny");
        // Each map is "inside outside count": for user 1000 it is "1000 1000 1", so the user keeps
        // its own id.
        if (!writeProcFile("/proc/self/uid_map",
                           QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map",
                           QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1"))
            return QStringLiteral("cannot map the user into the new user namespace");
    }
    // Nothing mounted from here on reaches the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError("making every mount private");
    return {};
}

bool enterMountNamespaceOrSkip()
{
    const QString why = enterMountNamespace();
    if (why.isEmpty())
        return true;
    std::fprintf(stderr,
                 "SKIP: these tests fill small file systems of their own, which needs a mount namespace "
                 "of their own, and none could be made (%s)\n",
                 qPrintable(why));
    return false;
}

// The kernel refuses a new user namespace to a process with several threads, so call this before
// starting any. Mounting is no longer possible afterwards.
QString becomeUnprivileged()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0)
        return systemError("unshare");
    // Root outside is a plain user inside.
    const QByteArray inner = QByteArray::number(uid == 0 ? 1000 : uid);
    const QByteArray innerGroup = QByteArray::number(gid == 0 ? 1000 : gid);
    writeProcFile("/proc/self/setgroups", "deny");
    // Root gets the map "1000 0 1", so it sees itself as 1000 while files it owns outside still
    // belong to it; user 1000 gets "1000 1000 1".
    if (!writeProcFile("/proc/self/uid_map", inner + ' ' + QByteArray::number(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", innerGroup + ' ' + QByteArray::number(gid) + " 1"))
        return QStringLiteral("cannot map the user into the new user namespace");
    // Its maker holds every capability in a new namespace: none is kept.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits the 64 capability bits over two structures; all zero clears the effective,
    // permitted and inheritable sets.
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0)
        return systemError("dropping the capabilities");
    return {};
}

bool becomeUnprivilegedOrSkip()
{
    const QString why = becomeUnprivileged();
    if (why.isEmpty())
        return true;
    std::fprintf(stderr,
                 "SKIP: these tests run as a plain user in a user namespace of their own, and none "
                 "could be made (%s)\n",
                 qPrintable(why));
    return false;
}

qint64 SmallFileSystem::pageSize()
{
    return qint64(::sysconf(_SC_PAGESIZE));
}

// On failure m_error holds the reason and m_mounted stays false, so fill() refuses and the
// destructor unmounts nothing.
SmallFileSystem::SmallFileSystem(const QString& folder, qint64 bytes)
    : m_folder(folder), m_filler(folder + QStringLiteral("/.filler"))
{
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot create %1").arg(folder);
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_error = systemError("mounting a tmpfs");
        return;
    }
    m_mounted = true;
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

// Leaves freePages pages free, or none for 0. False when the file system did not run full or the
// filler is too small to give that many back.
bool SmallFileSystem::fill(int freePages)
{
    if (!m_mounted)
        return false;
    const int fd =
        ::open(QFile::encodeName(m_filler).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Whole pages first, then single bytes into the last one begun.
    const QByteArray page(int(pageSize()), 'f');
    // The write that reaches the limit may be short, so any positive count goes on.
    while (::write(fd, page.constData(), size_t(page.size())) > 0) {
    }
    while (::write(fd, "f", 1) == 1) {
    }
    // Still the errno of the write that ended the loop above; any other error means the space did
    // not run out.
    bool filled = errno == ENOSPC;
    struct stat status
    {
    };
    if (filled && freePages > 0) {
        // With 4096-byte pages, a filler of 40960 bytes and freePages 2, the file is cut to 32768
        // bytes.
        filled = ::fstat(fd, &status) == 0 && status.st_size >= freePages * pageSize() &&
                 ::ftruncate(fd, status.st_size - freePages * pageSize()) == 0;
    }
    ::close(fd);
    return filled;
}

// False when there is no filler to remove, as before the first fill().
bool SmallFileSystem::makeRoom()
{
    return ::unlink(QFile::encodeName(m_filler).constData()) == 0;
}

ReadOnlyFolder::ReadOnlyFolder(const QString& folder) : m_folder(folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // The bind makes the folder a mount of its own, so that it can turn read-only without its
    // surroundings.
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        m_error = systemError("binding the folder to itself");
        return;
    }
    // Set before the remount, so that the destructor also undoes the bind when that step fails.
    m_mounted = true;
    // The flags the mount under it has stay (in a user namespace the
    // kernel refuses to drop them).
    struct statvfs status
    {
    };
    // MS_BIND beside MS_REMOUNT limits the change to this one mount, leaving the file system under
    // it writable elsewhere.
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    if (::statvfs(path.constData(), &status) == 0) {
        const struct
        {
            unsigned long has;
            unsigned long keep;
        } kept[] = {{ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
                    {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
        for (const auto& flag : kept) {
            if (status.f_flag & flag.has)
                flags |= flag.keep;
        }
    }
    // A second call is needed because a plain bind ignores MS_RDONLY.
    if (::mount(nullptr, path.constData(), nullptr, flags, nullptr) != 0)
        m_error = systemError("making the folder read-only");
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // Detaching works even while files in the folder are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

} // namespace test_support
