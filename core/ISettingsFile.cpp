#include "ISettingsFile.h"

#include "IFile.h"
#include "IFileWriter.h"
#include "SettingsText.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUnreadableSuffix = QStringLiteral(".unreadable-");
const QString kFullSuffix = QStringLiteral(".full-");

// True for text that starts with the byte-order mark of UTF-16 or UTF-32, in
// either byte order (that of UTF-32 little-endian starts as UTF-16's does).
bool isWideText(const QByteArray& text)
{
    return text.startsWith("\xff\xfe") || text.startsWith("\xfe\xff") ||
           text.startsWith(QByteArray("\0\0\xfe\xff", 4));
}

// A file the reader refused, as it was when it was read.
struct FileIdentity
{
    qint64 device = -1;
    qint64 inode = -1;
    qint64 size = -1;
    qint64 modified = -1;

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified == other.modified;
    }
};

FileIdentity identityOf(const struct stat& status)
{
    return {qint64(status.st_dev), qint64(status.st_ino), qint64(status.st_size), qint64(status.st_mtime)};
}

// A file left as it is on purpose: refused as over a cap when it was read,
// or held: an entry that had to be set aside or kept a copy of and could not
// be (said in the log when that was found; the settings run on their
// defaults and never read or write it while it stands there unchanged).
struct Refusal
{
    FileIdentity identity;
    bool held = false;
};

// The refused files by path; QSettings' own lock keeps reads and writes of
// one file apart, this one the tables of this file.
QMutex& refusedLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, Refusal>& refusedFiles()
{
    static QHash<QString, Refusal> files;
    return files;
}

void rememberRefused(const QString& path, QIODevice& device, bool held = false)
{
    auto* file = qobject_cast<QFileDevice*>(&device);
    struct stat status
    {
    };
    if (path.isEmpty() || !file || file->handle() < 0 || ::fstat(file->handle(), &status) != 0)
        return;
    QMutexLocker locker(&refusedLock());
    refusedFiles().insert(path, {identityOf(status), held});
}

void hold(const QString& path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 &&
        ::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return;
    QMutexLocker locker(&refusedLock());
    refusedFiles().insert(path, {identityOf(status), true});
}

void forgetRefused(const QString& path)
{
    QMutexLocker locker(&refusedLock());
    refusedFiles().remove(path);
}

// True while the file refused or held at path still stands there unchanged
// (held only, when heldOnly).
bool isRefused(const QString& path, bool heldOnly = false)
{
    QMutexLocker locker(&refusedLock());
    const auto it = refusedFiles().constFind(path);
    if (it == refusedFiles().cend())
        return false;
    struct stat status
    {
    };
    const QByteArray name = QFile::encodeName(path);
    if ((::stat(name.constData(), &status) == 0 || ::lstat(name.constData(), &status) == 0) &&
        identityOf(status) == it->identity)
        return !heldOnly || it->held;
    refusedFiles().remove(path);
    return false;
}

// How the last write of each settings file went, as the registered writer
// saw it: counted, so that a caller can tell whether its sync reached the
// writer at all, and with the identity of the file written, so that it can
// tell whether that file took the settings file's place.
struct WriteRecord
{
    quint64 serial = 0;
    bool refused = false;
    QString failure;
    qint64 device = -1;
    qint64 inode = -1;
};

QHash<QString, WriteRecord>& writeRecords()
{
    static QHash<QString, WriteRecord> records;
    return records;
}

// Paths the settings were made over in place of an entry that must never be
// opened and could not be set aside: nothing is ever read or written there.
QSet<QString>& unusablePaths()
{
    static QSet<QString> paths;
    return paths;
}

QString fileNameOf(QIODevice& device)
{
    auto* file = qobject_cast<QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

// Reads the device up to one byte past the cap: a regular file says its size
// first; a device that does not (a link to one) is read no further.
bool readCapped(QIODevice& device, QByteArray& text)
{
    if (!device.isSequential() && device.size() > ISettingsFile::kMaxBytes)
        return false;
    text.clear();
    while (text.size() <= ISettingsFile::kMaxBytes) {
        const QByteArray more = device.read(ISettingsFile::kMaxBytes + 1 - text.size());
        if (more.isEmpty())
            break;
        text += more;
    }
    return text.size() <= ISettingsFile::kMaxBytes;
}

QString timeSuffix(const QString& kind)
{
    return kind + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
}

// Keeps text, the file at path as it was read, beside it as
// "<file><kind><time>", once: a copy of that kind with the same bytes kept
// before counts. Returns the copy's path, or an empty string when none could
// be written (reason says why; nothing of the failed copy is left).
QString keepCopy(const QString& path, const QByteArray& text, const QString& kind, QString& reason)
{
    const QFileInfo file(path);
    const QDir folder = file.absoluteDir();
    const QFileInfoList kept = folder.entryInfoList({file.fileName() + kind + QLatin1Char('*')}, QDir::Files);
    for (const QFileInfo& copy : kept) {
        QByteArray bytes;
        if (copy.size() == text.size() && !copy.isSymLink() &&
            IFile::readRegularFile(copy.absoluteFilePath(), bytes, text.size()) && bytes == text)
            return copy.absoluteFilePath();
    }
    const QString name = path + timeSuffix(kind);
    return IFileWriter::createNew(name, text, &reason) ? name : QString();
}

QString keyList(const QStringList& keys)
{
    constexpr int kShown = 3;
    QString list = QStringList(keys.mid(0, kShown)).join(QStringLiteral(", "));
    if (keys.size() > kShown)
        list += QStringLiteral(" and %1 more").arg(keys.size() - kShown);
    return list;
}

// Trimming a file that a change takes past a cap -------------------------------

QSet<QString>& ownKeys()
{
    static QSet<QString> keys;
    return keys;
}

// The entries each path's last trimmed file left out, with the text of the
// value each had: QSettings still holds them in memory, and hands them to
// every later write, until it reads the file again.
QHash<QString, QHash<QString, QByteArray>>& leftOutEntries()
{
    static QHash<QString, QHash<QString, QByteArray>> entries;
    return entries;
}

// The bytes one entry adds to the written file at most: as if it stood in a
// section of its own.
qint64 entryCost(const QString& key, const QVariant& value)
{
    return SettingsText::write({{key, value}}).size() + 1;
}

// What a trimmed file holds, built entry by entry within its caps.
class TrimmedFile
{
public:
    bool add(const QString& key, const QVariant& value, int maxKeys, qint64 maxBytes)
    {
        const qint64 cost = entryCost(key, value);
        if (m_map.size() + 1 > maxKeys || m_bytes + cost > maxBytes)
            return false;
        m_map.insert(key, value);
        m_bytes += cost;
        return true;
    }

    const QSettings::SettingsMap& map() const { return m_map; }

private:
    QSettings::SettingsMap m_map;
    qint64 m_bytes = 0;
};

// Fits map within the caps: first every value that differs from the file on
// disk (onDisk), then the own keys, then the others in the order of their
// names while the file stays within half of each cap. False when the changes
// alone do not fit. leftOut receives what was left out.
bool trimToCaps(const QSettings::SettingsMap& map, const QSettings::SettingsMap& onDisk,
                QSettings::SettingsMap& trimmed, QHash<QString, QByteArray>& leftOut)
{
    QSet<QString> ownKeySet;
    {
        QMutexLocker locker(&refusedLock());
        ownKeySet = ownKeys();
    }
    TrimmedFile file;
    QStringList own;
    QStringList others;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const auto stored = onDisk.constFind(it.key());
        const bool changed = stored == onDisk.cend() ||
                             SettingsText::valueText(*stored) != SettingsText::valueText(it.value());
        if (!changed)
            (ownKeySet.contains(it.key()) ? own : others).append(it.key());
        else if (!file.add(it.key(), it.value(), ISettingsFile::kMaxKeys, ISettingsFile::kMaxBytes))
            return false;
    }
    const auto addAll = [&](const QStringList& keys, int maxKeys, qint64 maxBytes) {
        for (const QString& key : keys) {
            if (!file.add(key, map.value(key), maxKeys, maxBytes))
                leftOut.insert(key, SettingsText::valueText(map.value(key)));
        }
    };
    addAll(own, ISettingsFile::kMaxKeys, ISettingsFile::kMaxBytes);
    addAll(others, ISettingsFile::kMaxKeys / 2, ISettingsFile::kMaxBytes / 2);
    trimmed = file.map();
    return true;
}

// The registered read and write functions ------------------------------------------

// What the reader makes of the file on disk at path, for a write that trims
// it: the map, or an empty one for a file it would not read.
QSettings::SettingsMap readOnDisk(const QString& path, QByteArray& text)
{
    QSettings::SettingsMap map;
    if (!IFile::readRegularFile(path, text, ISettingsFile::kMaxBytes) ||
        ISettingsFile::parse(text, map) != ISettingsFile::Result::Read)
        map.clear();
    return map;
}

bool readSettings(QIODevice& device, QSettings::SettingsMap& map)
{
    const QString path = fileNameOf(device);
    map.clear();
    // A held file is never read: the settings run on their defaults.
    if (!path.isEmpty() && isRefused(path, true))
        return false;
    QByteArray text;
    QStringList unreadable;
    const ISettingsFile::Result result = readCapped(device, text)
                                             ? ISettingsFile::parse(text, map, &unreadable)
                                             : ISettingsFile::Result::TooLarge;
    if (result == ISettingsFile::Result::TooLarge || result == ISettingsFile::Result::TooManyKeys) {
        map.clear();
        rememberRefused(path, device);
        const QString reason = result == ISettingsFile::Result::TooLarge
                                   ? QStringLiteral("is larger than %1 bytes").arg(ISettingsFile::kMaxBytes)
                                   : QStringLiteral("has more than %1 keys").arg(ISettingsFile::kMaxKeys);
        qWarning().noquote() << QStringLiteral("The settings file %1 %2: not read and left as it is; the "
                                               "settings run on their defaults")
                                    .arg(path, reason);
        return false;
    }
    forgetRefused(path);
    {
        // QSettings now holds what the file holds.
        QMutexLocker locker(&refusedLock());
        leftOutEntries().remove(path);
    }
    if (result != ISettingsFile::Result::WrongEncoding && unreadable.isEmpty())
        return true;

    // The next save writes the file without what the settings cannot hold:
    // only once a copy of it holds every byte.
    QString reason;
    const QString kept = keepCopy(path, text, kUnreadableSuffix, reason);
    const QString what = result == ISettingsFile::Result::WrongEncoding
                             ? QStringLiteral("is UTF-16 or UTF-32 text, which the settings never are")
                             : QStringLiteral("holds values of forms the product never stores (keys %1)")
                                   .arg(keyList(unreadable));
    if (kept.isEmpty()) {
        map.clear();
        rememberRefused(path, device, true);
        qWarning().noquote() << QStringLiteral(
                                    "The settings file %1 %2, and no copy of it could be kept (%3): "
                                    "it is left as it is, and the settings run on their defaults "
                                    "and are not saved while it stands there")
                                    .arg(path, what, reason);
        return false;
    }
    if (result == ISettingsFile::Result::WrongEncoding) {
        map.clear();
        qWarning().noquote() << QStringLiteral("The settings file %1 %2: kept it as %3; the settings start "
                                               "afresh")
                                    .arg(path, what, kept);
    } else {
        qWarning().noquote() << QStringLiteral("The settings file %1 %2: they are left out; the file is kept "
                                               "as %3")
                                    .arg(path, what, kept);
    }
    return true;
}

// Puts what was written to the device on the disk before QSettings puts the
// file in the settings file's place: QSaveFile's commit() alone would put a
// file there that lost the bytes its buffer could not write. On success the
// record receives the identity of the file written.
bool finishWrite(QIODevice& device, WriteRecord& record)
{
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (!file)
        return true;
    if (!file->flush()) {
        record.failure = file->errorString();
        return false;
    }
    const int fd = file->handle();
    if (!IFileWriter::syncToDisk(fd, &record.failure))
        return false;
    struct stat status
    {
    };
    if (::fstat(fd, &status) == 0) {
        record.device = qint64(status.st_dev);
        record.inode = qint64(status.st_ino);
    }
    return true;
}

// Writes text to the device and onto the disk; false, with the reason in
// record, when any of it did not get there.
bool writeAll(QIODevice& device, const QByteArray& text, WriteRecord& record)
{
    if (device.write(text) != text.size()) {
        record.failure = device.errorString();
        return false;
    }
    return finishWrite(device, record);
}

bool writeSettingsTo(QIODevice& device, const QString& path, const QSettings::SettingsMap& map,
                     WriteRecord& record)
{
    // Nothing is ever written in place of an entry that must not be opened.
    {
        QMutexLocker locker(&refusedLock());
        if (unusablePaths().contains(path)) {
            record.refused = true;
            return false;
        }
    }
    // A refused or held file stays as it is for as long as it stands there.
    if (!path.isEmpty() && isRefused(path)) {
        record.refused = true;
        return false;
    }
    // Written only where every writer of the product writes: a regular file,
    // or through a link to one. (A link put there since the start that leads
    // nowhere would take the settings out of their folder.)
    if (const IFileWriter::Target target = IFileWriter::resolve(path); !target.refusal.isEmpty()) {
        record.failure = target.refusal;
        return false;
    }

    // Entries an earlier trimmed file left out, still unchanged in memory,
    // stay out.
    QSettings::SettingsMap current;
    QStringList skipped;
    {
        QMutexLocker locker(&refusedLock());
        QHash<QString, QByteArray>& leftOut = leftOutEntries()[path];
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!SettingsPayload::isStorable(it.value())) {
                skipped.append(it.key());
                continue;
            }
            const auto left = leftOut.find(it.key());
            if (left == leftOut.end()) {
                current.insert(it.key(), it.value());
            } else if (*left != SettingsText::valueText(it.value())) {
                // Set again since: a change like any other.
                leftOut.erase(left);
                current.insert(it.key(), it.value());
            }
        }
        if (leftOut.isEmpty())
            leftOutEntries().remove(path);
    }
    if (!skipped.isEmpty())
        qWarning().noquote() << QStringLiteral(
                                    "Settings of forms the settings file never holds are not saved "
                                    "(keys %1)")
                                    .arg(keyList(skipped));

    QByteArray text = SettingsText::write(current);
    if (text.size() <= ISettingsFile::kMaxBytes && current.size() <= ISettingsFile::kMaxKeys)
        return writeAll(device, text, record);

    // Past a cap: keep the file as it stands and write one that takes the
    // changes.
    QByteArray onDiskText;
    const QSettings::SettingsMap onDisk =
        path.isEmpty() ? QSettings::SettingsMap() : readOnDisk(path, onDiskText);
    QSettings::SettingsMap trimmed;
    QHash<QString, QByteArray> leftOut;
    if (!trimToCaps(current, onDisk, trimmed, leftOut)) {
        record.failure = QStringLiteral("the changes alone would take more than %1 bytes or %2 keys")
                             .arg(ISettingsFile::kMaxBytes)
                             .arg(ISettingsFile::kMaxKeys);
        return false;
    }
    QString reason;
    const QString kept = onDiskText.isEmpty() ? QString() : keepCopy(path, onDiskText, kFullSuffix, reason);
    if (!onDiskText.isEmpty() && kept.isEmpty()) {
        record.failure = QStringLiteral("the settings would take more than %1 bytes or %2 keys, and no copy "
                                        "of the file could be kept (%3)")
                             .arg(ISettingsFile::kMaxBytes)
                             .arg(ISettingsFile::kMaxKeys)
                             .arg(reason);
        return false;
    }
    text = SettingsText::write(trimmed);
    if (!writeAll(device, text, record))
        return false;

    QStringList leftOutKeys = leftOut.keys();
    leftOutKeys.sort();
    qWarning().noquote() << QStringLiteral("The settings file %1 would take more than %2 bytes or %3 keys: "
                                           "%4; it now holds %5 keys (the changes, the product's own and the "
                                           "first of the others) and leaves out %6")
                                .arg(path)
                                .arg(ISettingsFile::kMaxBytes)
                                .arg(ISettingsFile::kMaxKeys)
                                .arg(kept.isEmpty() ? QStringLiteral("there was no file to keep")
                                                    : QStringLiteral("kept it as ") + kept)
                                .arg(trimmed.size())
                                .arg(keyList(leftOutKeys));
    {
        QMutexLocker locker(&refusedLock());
        QHash<QString, QByteArray>& left = leftOutEntries()[path];
        for (auto it = leftOut.cbegin(); it != leftOut.cend(); ++it)
            left.insert(it.key(), it.value());
    }
    return true;
}

bool writeSettings(QIODevice& device, const QSettings::SettingsMap& map)
{
    const QString path = fileNameOf(device);
    quint64 serial = 0;
    {
        QMutexLocker locker(&refusedLock());
        serial = ++writeRecords()[path].serial;
    }
    WriteRecord record;
    record.serial = serial;
    const bool written = writeSettingsTo(device, path, map, record);
    QMutexLocker locker(&refusedLock());
    writeRecords()[path] = record;
    return written;
}

// Why the reader cannot read the regular file at path, judged by its first
// bytes: a property list or UTF-16 or UTF-32 text; empty for any other.
QString unreadableKind(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat status
    {
    };
    char head[8] = {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t read = regular ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    if (read < 0)
        return {};
    const QByteArray start(head, int(read));
    if (start.startsWith("bplist") || start.startsWith("<?xml"))
        return QStringLiteral("is a property list of an earlier version");
    if (isWideText(start))
        return QStringLiteral("is UTF-16 or UTF-32 text, which the settings never are");
    return {};
}

} // namespace

QSettings::Format ISettingsFile::format()
{
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("conf"), &readSettings, &writeSettings, Qt::CaseSensitive);
    return registered;
}

ISettingsFile::Result ISettingsFile::parse(const QByteArray& text, QSettings::SettingsMap& map,
                                           QStringList* unreadable)
{
    map.clear();
    if (text.size() > kMaxBytes)
        return Result::TooLarge;
    if (isWideText(text))
        return Result::WrongEncoding;
    // The keys are counted before anything is parsed.
    if (SettingsText::countEntries(text, kMaxKeys) > kMaxKeys)
        return Result::TooManyKeys;
    SettingsText::read(text, map, unreadable);
    return Result::Read;
}

QByteArray ISettingsFile::serialize(const QSettings::SettingsMap& map, QStringList* skipped)
{
    return SettingsText::write(map, skipped);
}

void ISettingsFile::setOwnKeys(const QStringList& keys)
{
    QMutexLocker locker(&refusedLock());
    ownKeys() = QSet<QString>(keys.cbegin(), keys.cend());
}

QString ISettingsFile::setAsideIfUnsafe(const QString& path)
{
    // The entry itself: a link that leads nowhere counts too.
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    QString reason;
    if (const IFileWriter::Target target = IFileWriter::resolve(path); !target.refusal.isEmpty())
        reason = QStringLiteral("cannot be used (%1)").arg(target.refusal);
    else
        reason = unreadableKind(path);
    if (reason.isEmpty())
        return {};

    const QString kept = path + timeSuffix(kUnreadableSuffix);
    // A plain rename of the entry: it never opens what the entry is.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) != 0) {
        // Left exactly where and as it is, and never opened or written over
        // while it stands there.
        const QString why = qt_error_string(errno);
        hold(path);
        qWarning().noquote() << QStringLiteral(
                                    "The settings file %1 %2, and it cannot be set aside as %3 (%4): "
                                    "it is left as it is; the settings run on their defaults and "
                                    "are not saved while it stands there")
                                    .arg(path, reason, kept, why);
        return {};
    }
    qWarning().noquote() << QStringLiteral("The settings file %1 %2: kept it as %3 and started afresh")
                                .arg(path, reason, kept);
    return kept;
}

QString ISettingsFile::usablePath(const QString& path)
{
    if (!isRefused(path, true))
        return path;
    // A held regular file or folder is safe to open: the reader and the
    // writer leave it alone. Anything else (a FIFO would block the open for
    // good) is never opened: the settings go over a path below it, where
    // nothing can be created.
    const QFileInfo entry(path);
    if (entry.isFile() || entry.isDir())
        return path;
    const QString below = path + QStringLiteral("/settings");
    QMutexLocker locker(&refusedLock());
    unusablePaths().insert(below);
    return below;
}

quint64 ISettingsFile::writeMark(const QString& path)
{
    QMutexLocker locker(&refusedLock());
    return writeRecords().value(path).serial;
}

QString ISettingsFile::notSavedReason(const QString& path, quint64 mark)
{
    WriteRecord record;
    {
        QMutexLocker locker(&refusedLock());
        if (unusablePaths().contains(path))
            return {};
        record = writeRecords().value(path);
    }
    if (record.serial == mark) {
        // QSettings never reached the writer: it could not make the lock
        // file or the new file beside the settings file.
        if (isRefused(path))
            return {};
        const QString reason = IFileWriter::whyNotWritable(path);
        return reason.isEmpty() ? QStringLiteral("it could not be opened for writing") : reason;
    }
    if (record.refused)
        return {};
    if (!record.failure.isEmpty())
        return record.failure;
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || qint64(status.st_dev) != record.device ||
        qint64(status.st_ino) != record.inode)
        return QStringLiteral("the file written could not take its place");
    return {};
}
