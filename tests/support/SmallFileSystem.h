#pragma once

#include <QByteArray>
#include <QString>

namespace test_support {

// Tests of writes that fail for real: a small file system filled to its last
// page, a read-only folder. Neither needs root: the test moves itself into a
// user and mount namespace of its own, where it may mount tmpfs and bind
// mounts; nothing of them is seen outside the test process, and they go
// with it. A read-only bind mount stops root as well as anyone.

constexpr int kSkipReturnCode = 77;

// The bytes of the file at path (empty when it does not open).
QByteArray readBytes(const QString& path);
// Writes the file at path in place (its folder made when missing).
bool writeBytes(const QString& path, const QByteArray& bytes);
// The system's words for an error number, as the product reports it.
QString errorText(int error);

// Moves the process into a mount namespace of its own (in a user namespace
// of its own where it has not the right to make one), with no mount shared
// with the machine's. Call it first in main(), before any thread is started.
// Returns an empty string on success, else why it failed (the test skips).
QString enterMountNamespace();
// The same for a test's main(): false, with the line that says why the test
// is skipped written out, when it failed (main then returns kSkipReturnCode).
bool enterMountNamespaceOrSkip();

// Makes the process a plain user for the rest of its life, as anyone may be
// without privileges: a user namespace of its own in which it holds no
// capability, so that a file's mode binds it (root writes a read-only file
// all the same). Files its user owned outside are its own inside. Call it
// first in main(), before any thread is started. Returns an empty string on
// success, else why it failed (the test skips).
QString becomeUnprivileged();
// The same for a test's main(), as enterMountNamespaceOrSkip().
bool becomeUnprivilegedOrSkip();

// A tmpfs of the given size (rounded up to whole pages) mounted over folder
// (created when missing) while the object lives. Anything the folder held
// is hidden meanwhile.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString& folder, qint64 bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Empty when mounted, else why not.
    QString error() const { return m_error; }

    // Fills it to its last page with a file of its own, then frees
    // freePages whole pages of that file again. False when it could not.
    bool fill(int freePages = 0);
    // Removes that file: the room it took is free again.
    bool makeRoom();

    static qint64 pageSize();

private:
    QString m_folder;
    QString m_filler;
    QString m_error;
    bool m_mounted = false;
};

// folder (an existing one) made read-only in place while the object lives.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    QString error() const { return m_error; }

private:
    QString m_folder;
    QString m_error;
    bool m_mounted = false;
};

} // namespace test_support
