#pragma once

// Moves the test into a network namespace of its own with only loopback up,
// so that an enabled Link multicasts nowhere but there. Call it first in
// main(), before any thread is started. Tests that cannot get one skip.

#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace linktest {

constexpr int kSkipReturnCode = 77;

inline bool writeFile(const char* path, const QString& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray bytes = text.toUtf8();
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

// Returns an empty string on success, else why it failed.
inline QString enterPrivateNetwork()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNET) != 0) {
        // Without the right to do that here, a user namespace may give it.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return QString("unshare: %1").arg(std::strerror(errno));
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", QString("%1 %1 1").arg(uid)) ||
            !writeFile("/proc/self/gid_map", QString("%1 %1 1").arg(gid)))
            return "cannot map the user into the new user namespace";
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QString("socket: %1").arg(std::strerror(errno));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    if (!up)
        return QString("cannot bring loopback up: %1").arg(std::strerror(errno));

    // Make sure loopback is all there is.
    struct if_nameindex* interfaces = ::if_nameindex();
    if (!interfaces)
        return "cannot list the interfaces";
    QString other;
    for (struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
        if (std::strcmp(i->if_name, "lo") != 0)
            other = i->if_name;
    }
    ::if_freenameindex(interfaces);
    if (!other.isEmpty())
        return QString("interface %1 is visible in the new namespace").arg(other);
    return {};
}

} // namespace linktest
