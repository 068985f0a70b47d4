#include "ISettingsFile.h"

#include "IFile.h"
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
#include <QSaveFile>
#include <QSet>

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

// The refused files by path; QSettings' own lock keeps reads and writes of
// one file apart, this one the tables of this file.
QMutex& refusedLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, FileIdentity>& refusedFiles()
{
    static QHash<QString, FileIdentity> files;
    return files;
}

void rememberRefused(const QString& path, QIODevice& device)
{
    auto* file = qobject_cast<QFileDevice*>(&device);
    struct stat status
    {
    };
    if (path.isEmpty() || !file || file->handle() < 0 || ::fstat(file->handle(), &status) != 0)
        return;
    QMutexLocker locker(&refusedLock());
    refusedFiles().insert(path, identityOf(status));
}

void forgetRefused(const QString& path)
{
    QMutexLocker locker(&refusedLock());
    refusedFiles().remove(path);
}

// True while the file refused at path still stands there unchanged.
bool isRefused(const QString& path)
{
    QMutexLocker locker(&refusedLock());
    const auto it = refusedFiles().constFind(path);
    if (it == refusedFiles().cend())
        return false;
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && identityOf(status) == *it)
        return true;
    refusedFiles().remove(path);
    return false;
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
// be written.
QString keepCopy(const QString& path, const QByteArray& text, const QString& kind = kUnreadableSuffix)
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
    if (QFileInfo::exists(name) || QFileInfo(name).isSymLink())
        return {};
    QSaveFile copy(name);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(text) != text.size()) {
        copy.cancelWriting();
        return {};
    }
    return copy.commit() ? name : QString();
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
    if (result == ISettingsFile::Result::WrongEncoding) {
        map.clear();
        const QString kept = keepCopy(path, text);
        qWarning().noquote() << QStringLiteral("The settings file %1 is UTF-16 or UTF-32 text, which the "
                                               "settings never are: %2; the settings start afresh")
                                    .arg(path, kept.isEmpty() ? QStringLiteral("no copy of it could be kept")
                                                              : QStringLiteral("kept it as ") + kept);
        return true;
    }
    if (!unreadable.isEmpty()) {
        const QString kept = keepCopy(path, text);
        qWarning().noquote() << QStringLiteral("The settings file %1 holds values of forms the product never "
                                               "stores (keys %2): they are left out; %3")
                                    .arg(path, keyList(unreadable),
                                         kept.isEmpty() ? QStringLiteral("no copy of the file could be kept")
                                                        : QStringLiteral("the file is kept as ") + kept);
    }
    return true;
}

bool writeSettings(QIODevice& device, const QSettings::SettingsMap& map)
{
    const QString path = fileNameOf(device);
    // A refused file stays as it is for as long as it stands there.
    if (!path.isEmpty() && isRefused(path))
        return false;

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
        return device.write(text) == text.size();

    // Past a cap: keep the file as it stands and write one that takes the
    // changes.
    QByteArray onDiskText;
    const QSettings::SettingsMap onDisk =
        path.isEmpty() ? QSettings::SettingsMap() : readOnDisk(path, onDiskText);
    QSettings::SettingsMap trimmed;
    QHash<QString, QByteArray> leftOut;
    if (!trimToCaps(current, onDisk, trimmed, leftOut)) {
        qWarning().noquote() << QStringLiteral(
                                    "The settings are not saved: the changes alone would take more than %1 "
                                    "bytes or %2 keys")
                                    .arg(ISettingsFile::kMaxBytes)
                                    .arg(ISettingsFile::kMaxKeys);
        return false;
    }
    const QString kept = onDiskText.isEmpty() ? QString() : keepCopy(path, onDiskText, kFullSuffix);
    if (!onDiskText.isEmpty() && kept.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
                                    "The settings are not saved: they would take more than %1 bytes "
                                    "or %2 keys, and no copy of %3 could be kept")
                                    .arg(ISettingsFile::kMaxBytes)
                                    .arg(ISettingsFile::kMaxKeys)
                                    .arg(path);
        return false;
    }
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
    text = SettingsText::write(trimmed);
    return device.write(text) == text.size();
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
    if (!QFileInfo::exists(path))
        return {};
    struct stat status
    {
    };
    QString reason;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        reason = QStringLiteral("is not a regular file");
    else
        reason = unreadableKind(path);
    if (reason.isEmpty())
        return {};

    const QString kept = path + timeSuffix(kUnreadableSuffix);
    // A plain rename of the entry: it never opens what the entry is.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) != 0) {
        // Without the move the entry must not reach QSettings at all.
        qWarning() << "Cannot set the settings file aside; removing" << path;
        QFile::remove(path);
        return {};
    }
    qWarning().noquote() << QStringLiteral("The settings file %1 %2: kept it as %3 and started afresh")
                                .arg(path, reason, kept);
    return kept;
}
