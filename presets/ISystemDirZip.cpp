/*
 * Packs a folder tree into a file of consecutive records and unpacks such a file into a folder. A
 * record is a path in QDataStream's QString form, then qCompress output in its QByteArray form;
 * there is no header or count, so the end of the file ends the archive. compressFolder and
 * decompressFolder attach a local file to the shared m_stream and detach it before they return.
 * compress, readPath and inflateInto work on that device and so run only in between.
 */
#include "ISystemDirZip.h"

#include "IFileWriter.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zlib.h>

#include <memory>

namespace {

constexpr int kChunkBytes = 64 * 1024;
// QDataStream writes this length for a null string or byte array; it is a marker and must not be
// taken as a size.
constexpr quint32 kNullString = 0xffffffffu;
// qCompress's leading size field.
constexpr quint32 kSizeFieldBytes = 4;

// Skipping symbolic links keeps the recursion from leaving the folder or running in circles.
// Hidden entries are not listed either, as QDir::Hidden is not set.
const QDir::Filters kFileFilters = QDir::Files | QDir::NoSymLinks;
const QDir::Filters kFolderFilters = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
const QDir::SortFlags kOrder = QDir::Name | QDir::IgnoreCase;

// "/" followed by one or more non-empty components, none of them "." or
// "..", without backslash or NUL: a path that stays inside the folder.
bool isSafeRecordPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return false;
    // "/a/../b" yields "a", ".." and "b" and is refused; "/" alone yields one empty component and
    // is refused too.
    const QStringList components = path.mid(1).split(QLatin1Char('/'));
    for (const QString& component : components) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return false;
    }
    return true;
}

// Paths that name the same file on a file system that ignores case and
// Unicode normalisation (as macOS does by default) have the same key.
QString sameFileKey(const QString& path)
{
    // Folding turns a one-character "É" into "é", and decomposition splits that into "e" plus an
    // accent, the same key as for a name stored decomposed.
    return path.toCaseFolded().normalized(QString::NormalizationForm_D);
}

// Ties zlib's state to the scope, so each early return of inflateInto releases it. Only an
// initialised stream may be ended, hence ready; copies would end the same state twice.
struct InflateStream
{
    z_stream zs{};
    bool ready = false;
    InflateStream() { ready = inflateInit(&zs) == Z_OK; }
    ~InflateStream()
    {
        if (ready)
            inflateEnd(&zs);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

} // namespace

ISystemDirZip::ISystemDirZip(QObject* parent) : QObject(parent) {}

// Writing -------------------------------------------------------------------

bool ISystemDirZip::compressFolder(const QString& folder, const QString& archive)
{
    if (!QFileInfo(folder).isDir())
        return false;

    // Whole or not at all: an archive already there stays as it was unless
    // every byte of the new one reached the disk.
    IFileWriter file(archive);
    const auto cannotWrite = [&] {
        qWarning().noquote() << QStringLiteral("Cannot write the archive %1: %2; it is left as it was")
                                    .arg(archive, file.errorString());
        return false;
    };
    if (!file.open())
        return cannotWrite();
    m_stream.setDevice(&file);
    // The status outlives a change of device, and an old error would turn every write into a
    // no-op.
    m_stream.resetStatus();
    m_packedTotal = 0;
    const bool packed = compress(folder, QString());
    // Packing can fail at the source or at the archive. The stream status tells them apart, so
    // only the latter is reported as a write failure.
    const bool streamed = m_stream.status() == QDataStream::Ok;
    m_stream.setDevice(nullptr);
    if (!packed && streamed) {
        // (What could not be read has said so.)
        file.cancel();
        return false;
    }
    if (!streamed || !file.commit())
        return cannotWrite();
    return true;
}

// Writes subfolders first, then files, with prefix as the path inside the archive: a file b.txt in
// subfolder a is recorded as "/a/b.txt". Folders get no record of their own, so an empty one
// leaves no trace.
bool ISystemDirZip::compress(const QString& folder, const QString& prefix)
{
    const QDir dir(folder);
    if (!dir.exists() || !m_stream.device())
        return false;

    const QStringList folders = dir.entryList(kFolderFilters, kOrder);
    for (const QString& name : folders) {
        if (!compress(dir.filePath(name), prefix + QLatin1Char('/') + name))
            return false;
    }

    const QStringList files = dir.entryList(kFileFilters, kOrder);
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "Cannot read" << file.fileName() << "for the archive:" << file.errorString();
            return false;
        }
        // The total runs across the whole recursion and is checked before the file is read, so an
        // oversized file never reaches memory.
        m_packedTotal += file.size();
        if (m_packedTotal > kMaxUnpackedBytes) {
            qWarning() << "The folder" << folder << "holds more than an archive may carry";
            return false;
        }
        const QByteArray content = file.readAll();
        // readAll has no failure result; without this comparison a partly read file would be
        // packed as if complete.
        if (content.size() != file.size()) {
            qWarning() << "Cannot read" << file.fileName() << "for the archive:" << file.errorString();
            return false;
        }
        m_stream << QString(prefix + QLatin1Char('/') + name) << qCompress(content);
    }
    return m_stream.status() == QDataStream::Ok;
}

// Reading -------------------------------------------------------------------

bool ISystemDirZip::readPath(QString& path)
{
    QIODevice* device = m_stream.device();
    quint32 bytes = 0;
    m_stream >> bytes;
    // The string is read by hand so that its length is checked before memory is allocated for it.
    // UTF-16 units take two bytes, so an odd length cannot be a path.
    if (m_stream.status() != QDataStream::Ok || bytes == kNullString || bytes % 2 != 0 ||
        bytes > quint32(2 * kMaxPathLength) || qint64(bytes) > device->bytesAvailable())
        return false;

    const QByteArray raw = device->read(bytes);
    if (raw.size() != int(bytes))
        return false;
    path.resize(int(bytes / 2));
    // QDataStream's default byte order is big-endian: the bytes 0x00 0x41 become "A".
    for (int i = 0; i < path.size(); ++i)
        path[i] = QChar(ushort((uchar(raw.at(2 * i)) << 8) | uchar(raw.at(2 * i + 1))));
    return true;
}

// Unpacks one record's zlib data in chunks, so memory use does not grow with the record.
// unpackedTotal is carried from record to record by decompressFolder, which makes the limit cover
// the whole archive.
bool ISystemDirZip::inflateInto(QIODevice& out, qint64 compressedBytes, qint64& unpackedTotal)
{
    QIODevice* in = m_stream.device();
    InflateStream stream;
    if (!stream.ready)
        return false;

    auto input = std::make_unique<char[]>(kChunkBytes);
    auto output = std::make_unique<char[]>(kChunkBytes);
    int result = Z_OK;
    while (compressedBytes > 0 && result != Z_STREAM_END) {
        // Reading stops at the record's end, leaving the next record untouched: 150000 bytes
        // arrive as 65536, 65536 and 18928.
        const qint64 got = in->read(input.get(), qMin<qint64>(compressedBytes, kChunkBytes));
        if (got <= 0)
            return false;
        compressedBytes -= got;
        stream.zs.next_in = reinterpret_cast<Bytef*>(input.get());
        stream.zs.avail_in = uInt(got);
        do {
            stream.zs.next_out = reinterpret_cast<Bytef*>(output.get());
            stream.zs.avail_out = kChunkBytes;
            result = inflate(&stream.zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that no progress was possible, as when the last output
            // exactly filled the buffer and the input is used up.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return false;
            const qint64 produced = kChunkBytes - qint64(stream.zs.avail_out);
            unpackedTotal += produced;
            if (unpackedTotal > kMaxUnpackedBytes) {
                qWarning() << "The archive unpacks to more than" << kMaxUnpackedBytes << "bytes";
                return false;
            }
            if (produced > 0 && out.write(output.get(), produced) != produced)
                return false;
        } while (stream.zs.avail_out == 0 && result != Z_STREAM_END);
    }
    // The stream must end exactly where the record ends.
    return result == Z_STREAM_END && compressedBytes == 0 && stream.zs.avail_in == 0;
}

bool ISystemDirZip::decompressFolder(const QString& archive, const QString& folder)
{
    if (!QFileInfo(archive).isFile() || folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxArchiveBytes) {
        qWarning() << "Refusing the archive" << archive << ": it holds more than" << kMaxArchiveBytes
                   << "bytes";
        return false;
    }

    m_stream.setDevice(&file);
    m_stream.resetStatus();
    // Detaches the stream from the local file before returning. Files unpacked from earlier
    // records stay in the folder.
    const auto fail = [&](const char* reason, const QString& path) {
        qWarning() << "Refusing the archive" << archive << ":" << reason << path;
        m_stream.setDevice(nullptr);
        return false;
    };

    qint64 unpackedTotal = 0;
    int entries = 0;
    QSet<QString> written;
    while (!file.atEnd()) {
        QString path;
        if (!readPath(path))
            return fail("a record's path is cut short or malformed", QString());
        if (!isSafeRecordPath(path))
            return fail("a record leads outside the folder:", path);
        if (++entries > kMaxEntries)
            return fail("too many records", QString());
        // A second record of a file would replace the first one's content.
        const QString key = sameFileKey(path);
        if (written.contains(key))
            return fail("two records name the same file:", path);
        written.insert(key);

        quint32 contentBytes = 0;
        quint32 sizeHint = 0;
        m_stream >> contentBytes;
        if (m_stream.status() != QDataStream::Ok || contentBytes == kNullString ||
            contentBytes < kSizeFieldBytes || qint64(contentBytes) > file.bytesAvailable())
            return fail("the content is cut short or malformed:", path);
        m_stream >> sizeHint;
        // The size field is part of the content: 30 bytes leave 26 of zlib data. An empty file is
        // stored as the field alone, holding zero, so only a non-zero hint without data is
        // refused. The hint is not used as a size.
        const qint64 compressedBytes = qint64(contentBytes) - kSizeFieldBytes;
        if (compressedBytes == 0 && sizeHint != 0)
            return fail("the content is missing:", path);

        // The checked path starts with "/", so plain joining is enough.
        const QString target = folder + path;
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return fail("cannot create the folder of", path);
        // Scratch files, read at once by the import: each is checked to
        // hold every byte unpacked (a failed write removes it), without
        // the cost of a sync per file.
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail("cannot create", path);
        if (compressedBytes > 0 && !inflateInto(out, compressedBytes, unpackedTotal)) {
            out.remove();
            return fail("the content does not unpack:", path);
        }
        // Buffered bytes may fail only when flushed, for example on a full disk, so success is
        // decided after the flush.
        if (!out.flush() || out.error() != QFileDevice::NoError) {
            qWarning().noquote() << QStringLiteral("Cannot write %1: %2").arg(target, out.errorString());
            out.remove();
            return fail("cannot write", path);
        }
        out.close();
    }
    m_stream.setDevice(nullptr);
    return true;
}
