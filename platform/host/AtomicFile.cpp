/*
 * Replaces a file in one step by writing beside it and renaming, and reads whole files into
 * strings. open() makes the temporary file, the caller writes through descriptor(), and commit()
 * flushes, closes and renames it; write() runs that sequence for a string. The destructor undoes
 * what is left: an open descriptor is closed and a recorded temporary name is unlinked.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

AtomicFile::AtomicFile(std::string target) : m_target(std::move(target)) {}

AtomicFile::~AtomicFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

bool AtomicFile::open(std::string* error)
{
    std::vector<char> name(m_target.begin(), m_target.end());
    const char suffix[] = ".tmp-XXXXXX";
    // sizeof counts the terminating null, so 12 bytes are added: 11 characters and the end mkstemp
    // needs. It fills in the X's in place, hence the writable copy.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    m_fd = mkstemp(name.data());
    if (m_fd < 0) {
        *error = "cannot create a file beside " + m_target + ": " + std::strerror(errno);
        return false;
    }
    m_temporary = name.data();
    // mkstemp makes the file private; give it the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022 this gives 0644.
    fchmod(m_fd, 0666 & ~mask);
    return true;
}

bool AtomicFile::commit(std::string* error)
{
    if (m_fd < 0) {
        *error = "nothing to commit for " + m_target;
        return false;
    }
    // The flush comes before the rename, so the target's name does not move to data that has yet
    // to reach the disk. Closing is a separate statement so that it happens even when the flush
    // fails.
    const bool synced = ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    // Cleared whether or not close succeeded, so the destructor does not close the number again
    // and a second commit() is refused.
    m_fd = -1;
    if (!synced || !closed || ::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        *error = "cannot write " + m_target + ": " + std::strerror(errno);
        return false;
    }
    // The temporary name is gone after the rename; forgetting it keeps the destructor from
    // unlinking it.
    m_temporary.clear();
    return true;
}

bool AtomicFile::write(const std::string& target, const std::string& data, std::string* error)
{
    AtomicFile file(target);
    if (!file.open(error))
        return false;
    size_t written = 0;
    while (written < data.size()) {
        // write may take fewer bytes than asked, so each pass goes on from the count so far. Empty
        // data skips the loop and commits an empty file.
        const ssize_t n = ::write(file.descriptor(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = "cannot write " + target + ": " + std::strerror(errno);
            return false;
        }
        written += size_t(n);
    }
    return file.commit(error);
}

bool readWholeFile(const std::string& path, std::string* data, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    std::ostringstream content;
    // An empty file sets the fail bit on content, not on file, so it still succeeds with an empty
    // string.
    content << file.rdbuf();
    if (file.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    *data = content.str();
    return true;
}
