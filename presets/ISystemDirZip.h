#pragma once

#include <QDataStream>
#include <QObject>
#include <QString>

// Packs every file of a folder tree into one archive file and unpacks such a
// file into a folder. The archive is a plain sequence of records up to the
// end of the file, in QDataStream's big-endian form:
//
//   path      QString: 4-byte length in bytes, then UTF-16BE code units;
//             relative to the archived folder, starting with "/"
//   content   QByteArray: 4-byte length, then qCompress() output: the 4-byte
//             big-endian size of the file, then a zlib stream (absent for an
//             empty file)
//
// Records come depth first: each folder's sub-folders (each with its whole
// content), then its files, both in name order ignoring case. Hidden entries,
// symbolic links and folders themselves leave no record.
//
// Archives are untrusted input when read: a record path must be a plain
// relative path ("/" followed by non-empty components, none of them "." or
// "..", no backslash, no NUL), every record must be complete and inflate as
// one zlib stream, no two records may name the same file (ignoring case and
// Unicode normalisation, as the file systems of some platforms do), the
// archive file may hold at most kMaxArchiveBytes and the whole archive may
// unpack to at most kMaxUnpackedBytes in at most kMaxEntries files. Anything
// else fails the unpacking; a file written before the failure stays in the
// folder.
//
// Writing is atomic: a failed write leaves an archive already at the target
// as it was. Both directions stream, so memory stays small whatever the
// archive claims.
//
// GUI thread only; one object per export or import.
class ISystemDirZip : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxUnpackedBytes = qint64(64) * 1024 * 1024;
    // zlib never grows incompressible content by more than a fraction of a
    // percent, so twice the unpacked limit leaves room for record headers.
    static constexpr qint64 kMaxArchiveBytes = 2 * kMaxUnpackedBytes;
    static constexpr int kMaxEntries = 10000;
    static constexpr int kMaxPathLength = 4096;

    explicit ISystemDirZip(QObject* parent = nullptr);

    // Writes the archive of folder's tree to the file archive. False when the
    // folder is missing, a file cannot be read, the tree holds more than
    // kMaxUnpackedBytes, or the archive cannot be written whole (IFileWriter:
    // an archive already there is then as it was, with one log line).
    bool compressFolder(const QString& folder, const QString& archive);
    // Writes the records of folder, with paths under prefix, into the archive
    // that compressFolder has open (the recursive step).
    bool compress(const QString& folder, const QString& prefix);
    // Unpacks archive into folder (created when missing).
    bool decompressFolder(const QString& archive, const QString& folder);

private:
    bool readPath(QString& path);
    bool inflateInto(QIODevice& out, qint64 compressedBytes, qint64& unpackedTotal);

    QDataStream m_stream;
    qint64 m_packedTotal = 0;
};
