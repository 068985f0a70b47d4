#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Data-folder paths for the MIDI mapping and the stand-alone state file, and
// the careful file reads that every path named from outside goes through.
// Only the static functions are used; the class is never instantiated.
class IFile : public QObject
{
    Q_OBJECT

public:
    explicit IFile(QObject* parent = nullptr);

    // The same path, by the same rule, as ISystem::path: the data folder
    // (created when missing) followed by "/" and name; an empty string for a
    // name that would lead outside the data folder. Any thread.
    static QString path(const QString& name);

    // Reads the regular file at path (a link to one is followed). The file is
    // opened without blocking and checked to be a regular file before a byte
    // is read, so a FIFO, a device or a socket never hangs or feeds the
    // caller. False (and data left empty) for anything else, for a file that
    // does not open, or for one longer than maxBytes. Any thread.
    static bool readRegularFile(const QString& path, QByteArray& data, qint64 maxBytes = kMaxReadBytes);

    // Copies the regular file at from to the new file to, never over an
    // existing entry (IFileWriter::CreateNew): a copy is there only once it
    // holds every byte. The source is opened as by readRegularFile. False
    // when nothing was copied, with the reason in reason (when given). Any
    // thread.
    static bool copyRegularFile(const QString& from, const QString& to, qint64 maxBytes = kMaxReadBytes,
                                QString* reason = nullptr);

    // The size in bytes of the regular file at path without reading it, or -1
    // for anything that is not one. Any thread.
    static qint64 regularFileSize(const QString& path);

    // What tells one state of a file from another without reading it: its
    // device, inode, size and modification time. A refused file stays
    // refused only while its identity is the one it had when it was refused;
    // a file put right (edited in place or replaced) has another one.
    struct Identity
    {
        qint64 device = -1;
        qint64 inode = -1;
        qint64 size = -1;
        qint64 modifiedNs = -1;

        bool exists() const { return inode >= 0; }
        bool operator==(const Identity& other) const
        {
            return device == other.device && inode == other.inode && size == other.size &&
                   modifiedNs == other.modifiedNs;
        }
        bool operator!=(const Identity& other) const { return !(*this == other); }
    };
    // The identity of whatever stands at path (a link is followed); one that
    // does not exist() when nothing does. Any thread.
    static Identity identity(const QString& path);

    static constexpr qint64 kMaxReadBytes = qint64(1) << 30;
};
