#pragma once

#include "IFileLock.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

// The one way the product replaces or creates a file: whole, or not at all.
//
// The bytes go to a temporary file beside the target, ".<name>.part" (the
// same folder, so the final rename never leaves the file system). commit()
// puts it in the target's place only once every byte was written, flushed,
// synced to the disk (on macOS through F_FULLFSYNC, which reaches the
// drive's own cache) and the file closed without error; any failure before
// that, and a writer destroyed without commit(), removes the temporary file
// and leaves the target exactly as it was. Every failure sticks: once one
// write failed, commit() fails whatever came after, with errorString()
// saying why in the words of the call that failed ("No space left on
// device"). Nothing is buffered out of sight: what Qt's QSaveFile can lose
// in its buffer, and then commit over the target all the same, never
// happens here.
//
// From open() to the end the writer holds the target's lock (IFileLock), so
// writers of one file, in any process, take turns, and the temporary name
// is the writer's alone. A temporary file that a killed writer left is
// removed by the next writer of the same file.
//
// One rule for what may be written (resolve()): a regular file, a new file,
// or a link to a regular file, which is written through (the file it points
// to is replaced, the link stays). Anything else, at the path or at the
// link's end (a folder, a FIFO, a socket, a device, a dangling link), is
// refused with its reason and left as it is. A file the user may not write
// is left as it is too (Access::KeepMode), and a replaced file keeps its
// permissions. CreateNew never replaces anything: when an entry of that
// name exists (a link included), it fails.
//
// A QIODevice, so a stream can write into it (QDataStream). One writer
// belongs to one thread at a time.
class IFileWriter : public QIODevice
{
public:
    enum class Mode
    {
        Replace,
        CreateNew,
    };

    // Whose word counts on the file's permissions.
    enum class Access
    {
        // The user's: a file they may not write is not replaced, and the new
        // file has the old one's permissions.
        KeepMode,
        // The product's, for its own records: the file is replaced whatever
        // its permissions were, and the user may read and write the new one.
        OwnerReadWrite,
    };

    explicit IFileWriter(const QString& path, Mode mode = Mode::Replace, Access access = Access::KeepMode);
    ~IFileWriter() override;

    IFileWriter(const IFileWriter&) = delete;
    IFileWriter& operator=(const IFileWriter&) = delete;

    // Takes the target's lock and creates the temporary file (only
    // QIODevice::WriteOnly is taken). False, with errorString() saying why,
    // when the target may not be written or nothing can be made beside it.
    bool open(OpenMode mode = QIODevice::WriteOnly) override;
    // Puts every byte written on the disk and closes the temporary file,
    // which temporaryPath() names until commit() or cancel(): it can be
    // read, checked or mapped before it takes the target's place. False,
    // with the writer cancelled, when any of it did not get there.
    bool seal();
    // Puts the written bytes in the target's place (sealing them first);
    // see above. False when the target is as it was.
    bool commit();
    // Drops what was written; the target stays as it was. close() does the
    // same for a writer not committed.
    void cancel();
    void close() override;
    bool isSequential() const override { return true; }

    // The path as given, the file that commit() replaces or creates, and
    // the temporary file while the writer is open.
    QString path() const { return m_path; }
    QString targetPath() const { return m_target; }
    QString temporaryPath() const;

    // What writing path would replace or create: the path itself, or for a
    // link to a regular file the file it points to. refusal says why
    // nothing may be written there (empty when it may).
    struct Target
    {
        QString path;
        QString refusal;
    };
    static Target resolve(const QString& path, Mode mode = Mode::Replace);

    // One writer's whole course for bytes at hand. On failure, reason (when
    // given) says why, in the system's words.
    static bool replace(const QString& path, const QByteArray& data, QString* reason = nullptr,
                        Access access = Access::KeepMode);
    static bool createNew(const QString& path, const QByteArray& data, QString* reason = nullptr);
    // Why nothing can be written beside path (the folder is read-only, the
    // disk full, ...): a temporary file is made there, a byte written to it
    // and synced, and the file removed. Empty when all of that worked.
    static QString whyNotWritable(const QString& path);
    // Puts what was written to the open file fd on the disk (F_FULLFSYNC
    // where there is one, else fsync; a file system that cannot sync counts
    // as synced). False, with the reason in reason (when given), otherwise.
    static bool syncToDisk(int fd, QString* reason = nullptr);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    IFileWriter(const QString& path, const Target& target, Mode mode, Access access);

    bool checkTarget();
    bool writeOut(const char* data, qint64 size);
    bool flushPending();
    bool putInPlace();
    bool fail(const QString& reason);
    bool failWithErrno(int error);
    void discard();

    QString m_path;
    QString m_target;
    QString m_refusal;
    Mode m_mode;
    Access m_access;
    IFileLock m_lock;
    QByteArray m_temporary;
    int m_fd = -1;
    // The target at open(): whether it existed, and its permissions then.
    bool m_targetExisted = false;
    unsigned m_targetMode = 0;
    bool m_sealed = false;
    bool m_failed = false;
    QByteArray m_pending;
};
