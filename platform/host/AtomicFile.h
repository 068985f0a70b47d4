#pragma once

#include <string>

// A file written under a temporary name beside its target and renamed over
// it at commit(), so that a failed or interrupted write leaves the old file
// as it was. Without commit() the temporary file is removed.
class AtomicFile
{
public:
    explicit AtomicFile(std::string target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file; its path is then temporaryPath().
    bool open(std::string* error);
    const std::string& temporaryPath() const { return m_temporary; }
    int descriptor() const { return m_fd; }
    bool commit(std::string* error);

    // The whole of data, atomically.
    static bool write(const std::string& target, const std::string& data, std::string* error);

private:
    std::string m_target;
    std::string m_temporary;
    int m_fd = -1;
};

// The whole of a file; false (error set) when it cannot be read.
bool readWholeFile(const std::string& path, std::string* data, std::string* error);
