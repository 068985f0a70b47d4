#pragma once

#include <QByteArray>
#include <QString>

// Keeps everyone else from replacing one file while its holder reads,
// checks and writes it: other processes (two hosts with the plug-in open, a
// host and the stand-alone app), and other threads of this one.
//
// The lock is an exclusive advisory lock (flock) on a hidden file beside the
// one it guards, ".<name>.lock". The system releases it when its holder
// ends, however it ends: a lock of a dead process is simply free, and the
// file it left is taken over and removed by the next holder. A holder that
// finds the lock file gone or replaced when it got it (its last holder
// removed it meanwhile) tries again on the new one.
//
// Within a process the lock is counted per thread: a thread that holds it
// may take it again (a bank's save holds it around the writer, which takes
// it too); another thread waits as another process does.
//
// Every call beside the file goes through the folder's descriptor with the
// file's name alone, so the names beside the file (the lock, the writer's
// temporary file) fit wherever the file's own name fits: only the system's
// limit on one name counts, and sideName() keeps within it.
//
// One lock object belongs to one thread.
class IFileLock
{
public:
    // How long lock() waits for another holder by default.
    static constexpr int kDefaultWaitMs = 5000;

    // Guards the file at path, as named: a caller that writes through a
    // link locks the file it points to (IFileWriter::resolve), so that every
    // way to one file shares its lock.
    explicit IFileLock(const QString& path);
    ~IFileLock();

    IFileLock(const IFileLock&) = delete;
    IFileLock& operator=(const IFileLock&) = delete;

    // Takes the lock, waiting at most waitMs for another holder. False, with
    // errorString() saying why (another process holds it, the folder is
    // missing or read-only), when it is not held.
    bool lock(int waitMs = kDefaultWaitMs);
    // Gives it back (once per lock()); the lock file goes with the last.
    void unlock();
    bool isLocked() const { return m_locked; }
    QString errorString() const { return m_error; }

    // The file guarded and, while locked, its folder's open descriptor and
    // its name in it.
    QString filePath() const { return m_path; }
    int folder() const { return m_folder; }
    QByteArray fileName() const { return m_name; }
    // ".<name><suffix>", the name cut short where the whole would pass the
    // system's limit on one name (two files that share a lock then, at
    // worst, are not written at once). Only while locked.
    QByteArray sideName(const char* suffix) const;

private:
    bool openFolder();

    QString m_path;
    QByteArray m_name;
    QByteArray m_key;
    QString m_error;
    int m_folder = -1;
    long m_nameMax = 255;
    bool m_locked = false;
};
