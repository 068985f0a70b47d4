#include "FailingCalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Which calls fail: read first, without a lock, so that a call while nothing
// is armed costs one load.
std::atomic<unsigned> g_armed{0};
std::atomic<int> g_failures{0};
// The parts of the path that choose a file: plain arrays, so that calls
// made while the process ends (after static objects are gone) find them.
std::mutex g_partsLock;
char g_parts[failing_calls::kMostParts][PATH_MAX] = {};

// Whether fd is open for writing, and its file's path holds a chosen part.
bool chosenFile(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX + 1];
    const ssize_t length = ::readlink(link, path, PATH_MAX);
    if (length <= 0)
        return false;
    path[length] = '\0';
    const std::lock_guard<std::mutex> lock(g_partsLock);
    for (const char* part : g_parts) {
        if (part[0] != '\0' && std::strstr(path, part) != nullptr)
            return true;
    }
    return false;
}

// Whether call fails for fd; errno stays as it was.
bool chosen(unsigned call, int fd)
{
    if ((g_armed.load(std::memory_order_acquire) & call) == 0 || fd < 0)
        return false;
    const int error = errno;
    const bool failing = chosenFile(fd);
    errno = error;
    return failing;
}

int fail()
{
    g_failures.fetch_add(1);
    errno = EIO;
    return -1;
}

// The definition that the one in this executable stands in front of.
template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using FdCall = int (*)(int);

} // namespace

namespace failing_calls {

void arm(unsigned calls, const std::vector<std::string>& parts)
{
    const std::lock_guard<std::mutex> lock(g_partsLock);
    g_armed.store(0);
    bool any = false;
    for (int i = 0; i < kMostParts; ++i) {
        const std::string part = i < int(parts.size()) ? parts[size_t(i)] : std::string();
        const size_t length = std::min(part.size(), sizeof g_parts[i] - 1);
        std::memcpy(g_parts[i], part.data(), length);
        g_parts[i][length] = '\0';
        any = any || length > 0;
    }
    g_failures.store(0);
    g_armed.store(any ? calls : 0u, std::memory_order_release);
}

void disarm()
{
    const std::lock_guard<std::mutex> lock(g_partsLock);
    g_armed.store(0);
    for (char* part : g_parts)
        part[0] = '\0';
}

int failures()
{
    return g_failures.load();
}

} // namespace failing_calls

extern "C" int fsync(int fd)
{
    if (chosen(failing_calls::Fsync, fd))
        return fail();
    static const FdCall system = next<FdCall>("fsync");
    return system(fd);
}

extern "C" int fdatasync(int fd)
{
    if (chosen(failing_calls::Fdatasync, fd))
        return fail();
    static const FdCall system = next<FdCall>("fdatasync");
    return system(fd);
}

extern "C" int close(int fd)
{
    // Looked at before the descriptor goes: then its number names nothing.
    const bool failing = chosen(failing_calls::Close, fd);
    static const FdCall system = next<FdCall>("close");
    const int closed = system(fd);
    if (closed != 0 || !failing)
        return closed;
    return fail();
}
