#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

// The one way the product replaces or creates a file: whole, or not at all.
//
// The bytes go to a temporary file beside the target (a hidden name in the
// same folder, so the final rename never leaves the file system). commit()
// puts it in the target's place only once every byte was written, flushed
// and synced to the disk (on macOS through F_FULLFSYNC, which reaches the
// drive's own cache); any failure before that, and a writer destroyed
// without commit(), removes the temporary file and leaves the target
// exactly as it was. Every failure sticks: once one write failed, commit()
// fails whatever came after, with errorString() saying why in the system's
// words ("No space left on device"). Nothing is buffered out of sight: what
// Qt's QSaveFile can lose in its buffer, and then commit over the target
// all the same, never happens here.
//
// Replace follows a link to an existing file and replaces that file (users
// link bank files in from elsewhere; callers decide whether a link may be
// written through); a replaced file keeps its permissions. CreateNew never
// replaces anything: when an entry of that name exists (a link included),
// commit() fails.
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

    explicit IFileWriter(const QString& path, Mode mode = Mode::Replace);
    ~IFileWriter() override;

    IFileWriter(const IFileWriter&) = delete;
    IFileWriter& operator=(const IFileWriter&) = delete;

    // Creates the temporary file (only QIODevice::WriteOnly is taken). False,
    // with errorString() saying why, when it cannot be made.
    bool open(OpenMode mode = QIODevice::WriteOnly) override;
    // Puts the written bytes in the target's place; see above. False when the
    // target is as it was.
    bool commit();
    // Drops what was written; the target stays as it was. close() does the
    // same for a writer not committed.
    void cancel();
    void close() override;
    bool isSequential() const override { return true; }

    // The path as given, and the file that commit() replaces or creates.
    QString path() const { return m_path; }
    QString targetPath() const { return m_target; }

    // One writer's whole course for bytes at hand. On failure, reason (when
    // given) says why, in the system's words.
    static bool replace(const QString& path, const QByteArray& data, QString* reason = nullptr);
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
    bool writeOut(const char* data, qint64 size);
    bool flushPending();
    bool fail(const QString& reason);
    bool failWithErrno(int error);
    void discard();

    QString m_path;
    QString m_target;
    QString m_temporary;
    Mode m_mode;
    int m_fd = -1;
    bool m_failed = false;
    QByteArray m_pending;
};
