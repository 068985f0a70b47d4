#include "IBankFile.h"

#include "IBankSync.h"
#include "IFile.h"
#include "IFileWriter.h"
#include "IPatch.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

namespace {
// The members every preset of a bank has (the patch's own format).
const QString kPresetName = QStringLiteral("name");
const QString kPresetParameters = QStringLiteral("parameters");
// The members of every favourites entry.
const QString kFavoriteId = QStringLiteral("id");
const QString kFavoriteBankName = QStringLiteral("bank_name");
const QString kPresetTags = QStringLiteral("tags");

// Calls onByte with every byte of the JSON text that stands outside its
// strings, and with the opening quote of each string, so that the caller
// sees every value begin.
template <typename OnByte> void forEachStructuralByte(const QByteArray& text, OnByte onByte)
{
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        inString = c == '"';
        onByte(c);
    }
}
} // namespace

IBankFile::ValueCount IBankFile::countValues(const QByteArray& text)
{
    // Every value but the top-level one follows an opening bracket or a
    // comma; an empty container is counted as if it held one value.
    ValueCount count;
    if (text.trimmed().isEmpty())
        return count;
    count.values = 1;
    int depth = 0;
    bool topIsArray = false;
    bool topHasElement = false;
    forEachStructuralByte(text, [&](char c) {
        if (c == '[' || c == '{') {
            if (depth == 0)
                topIsArray = c == '[';
            ++depth;
            ++count.values;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',') {
            ++count.values;
            if (depth == 1 && topIsArray)
                ++count.elements;
        }
        if (depth == 1 && topIsArray && c != '[' && c != ']' && c != ',' && !std::isspace(uchar(c)))
            topHasElement = true;
        else if (depth > 1 && topIsArray)
            topHasElement = true;
    });
    if (topIsArray && topHasElement)
        ++count.elements;
    return count;
}

IBankFile::Content IBankFile::read(const QString& path, qint64 maxBytes, int maxElements, qint64 maxValues)
{
    Content content;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return content;

    QByteArray text;
    if (path.startsWith(QLatin1String(":/"))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "Cannot open" << path << "for reading:" << file.errorString();
            content.status = Status::Unreadable;
            return content;
        }
        text = file.readAll();
    } else {
        // The size decides before anything is read (a link is followed as the
        // read follows it).
        if (IFile::regularFileSize(path) > maxBytes) {
            qWarning().noquote() << QStringLiteral(
                                        "Not loading %1: it holds more than %2 bytes; it is left as it is")
                                        .arg(path)
                                        .arg(maxBytes);
            content.status = Status::OverLimit;
            return content;
        }
        if (!IFile::readRegularFile(path, text, maxBytes)) {
            // It may have grown past the limit since the check.
            content.status = IFile::regularFileSize(path) > maxBytes ? Status::OverLimit : Status::Unreadable;
            qWarning() << "Cannot read" << path << "as a bank file";
            return content;
        }
    }
    content.digest = IBankSync::fileDigest(text);
    if (text.trimmed().isEmpty()) {
        content.status = Status::Read;
        content.blank = true;
        return content;
    }

    // Counted before parsing, so that the parse itself stays within the caps.
    const ValueCount count = countValues(text);
    if (maxElements >= 0 && count.elements > maxElements) {
        qWarning().noquote() << QStringLiteral(
                                    "Not loading %1: it holds more than %2 entries; it is left as it is")
                                    .arg(path)
                                    .arg(maxElements);
        content.status = Status::OverLimit;
        return content;
    }
    if (valueWeight(count) > maxValues) {
        qWarning().noquote() << QStringLiteral("Not loading %1: it holds more than %2 values (%3 more for "
                                               "each entry); it is left as it is")
                                    .arg(path)
                                    .arg(maxValues)
                                    .arg(kValuesPerEntry);
        content.status = Status::OverLimit;
        return content;
    }

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        qWarning() << "The file" << path << "is not a JSON array"
                   << (error.error != QJsonParseError::NoError ? error.errorString() : QString());
        content.status = Status::Unreadable;
        return content;
    }
    if (maxElements >= 0 && document.array().size() > maxElements) {
        qWarning().noquote() << QStringLiteral(
                                    "Not loading %1: it holds more than %2 entries; it is left as it is")
                                    .arg(path)
                                    .arg(maxElements);
        content.status = Status::OverLimit;
        return content;
    }
    content.status = Status::Read;
    content.array = document.array();
    content.bytes = text.size();
    content.values = valueWeight(count);
    return content;
}

bool IBankFile::presetsWithinCaps(const QJsonArray& array, QString* reason)
{
    for (int i = 0; i < array.size(); ++i) {
        if (!presetWithinCaps(array.at(i).toObject(), reason)) {
            if (reason)
                *reason = QStringLiteral("preset %1 %2").arg(i + 1).arg(*reason);
            return false;
        }
    }
    return true;
}

bool IBankFile::presetWithinCaps(const QJsonObject& preset, QString* reason)
{
    const int tags = preset.value(kPresetTags).toArray().size();
    const int parameters = preset.value(kPresetParameters).toObject().size();
    if (tags <= kMaxTagsPerPreset && parameters <= kMaxParametersPerPreset)
        return true;
    if (reason) {
        *reason = tags > kMaxTagsPerPreset
                      ? QStringLiteral("has %1 tags, more than the %2 a preset may have")
                            .arg(tags)
                            .arg(kMaxTagsPerPreset)
                      : QStringLiteral("has %1 parameters, more than the %2 a preset may have")
                            .arg(parameters)
                            .arg(kMaxParametersPerPreset);
    }
    return false;
}

bool IBankFile::lonePresetWithinCaps(const QJsonObject& preset, QString* reason)
{
    if (!presetWithinCaps(preset, reason))
        return false;
    // A bank of the one preset, measured from the preset's own compact text:
    // "[", a line break and an indent, the preset one level in, a line
    // break, "]" and a line break; its values, and the array's and its one
    // entry's.
    const QByteArray compact = QJsonDocument(preset).toJson(QJsonDocument::Compact);
    const qint64 bytes = 9 + indentedSize(compact, 1);
    const qint64 values = valueWeight({countValues(compact).values + 1, 1});
    if (bytes <= kMaxBankBytes && values <= kMaxLoadedValues)
        return true;
    if (reason) {
        *reason = QStringLiteral("holds %1 bytes and %2 values in the form a save writes, more than the %3 "
                                 "bytes and %4 values a bank file may hold")
                      .arg(bytes)
                      .arg(values)
                      .arg(kMaxBankBytes)
                      .arg(kMaxLoadedValues);
    }
    return false;
}

IBankFile::Status IBankFile::parseObject(const QByteArray& text, qint64 maxBytes, QJsonObject& object,
                                         QString* reason)
{
    object = QJsonObject();
    QString why;
    Status status = Status::OverLimit;
    if (text.size() > maxBytes) {
        why = QStringLiteral("holds %1 bytes, more than the %2 it may hold").arg(text.size()).arg(maxBytes);
    } else if (valueWeight(countValues(text)) > kMaxLoadedValues) {
        why = QStringLiteral("holds more than the %1 values it may hold").arg(kMaxLoadedValues);
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        if (document.isObject()) {
            object = document.object();
            return Status::Read;
        }
        why = QStringLiteral("does not hold a JSON object");
        status = Status::Unreadable;
    }
    if (reason)
        *reason = why;
    return status;
}

QByteArray IBankFile::text(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

qint64 IBankFile::textSize(const QJsonArray& array)
{
    return indentedSize(QJsonDocument(array).toJson(QJsonDocument::Compact)) + 1;
}

qint64 IBankFile::indentedSize(const QByteArray& compact, int level)
{
    // The indented text is the compact one with line breaks and indents
    // (four spaces a level) around its values and a space after each ":":
    // "[" or "{" ends its line; each element starts a line of its own,
    // indented one level deeper than its container; the closing bracket
    // starts a line at its container's level (an empty container is "[",
    // a line break, and the indented "]").
    qint64 size = compact.size();
    qint64 depth = level;
    bool opened = false;
    forEachStructuralByte(compact, [&](char c) {
        const bool firstElement = opened && c != ']' && c != '}';
        const bool emptyContainer = opened && !firstElement;
        opened = false;
        if (firstElement)
            size += 4 * depth;
        switch (c) {
        case '[':
        case '{':
            ++depth;
            size += 1;
            opened = true;
            break;
        case ']':
        case '}':
            --depth;
            size += 4 * depth + (emptyContainer ? 0 : 1);
            break;
        case ',':
            size += 1 + 4 * depth;
            break;
        case ':':
            size += 1;
            break;
        default:
            break;
        }
    });
    return size;
}

QJsonArray IBankFile::lastThatFit(const QJsonArray& array, qint64 maxBytes, int maxElements, qint64 maxValues)
{
    // The indented array is "[\n", its elements joined by ",\n", then
    // "\n]\n": an element costs the text of an array of it alone less 3.
    // Its values are those of that array less the array itself.
    QVector<qint64> sizes(array.size());
    QVector<qint64> values(array.size());
    for (int i = 0; i < array.size(); ++i) {
        const QByteArray alone = text(QJsonArray{array.at(i)});
        sizes[i] = alone.size() - 3;
        values[i] = valueWeight(countValues(alone)) - 1;
    }
    int first = array.size();
    qint64 bytes = 4;
    qint64 valuesKept = 1;
    while (first > 0 && array.size() - first < maxElements && bytes + sizes.at(first - 1) <= maxBytes &&
           valuesKept + values.at(first - 1) <= maxValues) {
        bytes += sizes.at(first - 1);
        valuesKept += values.at(first - 1);
        --first;
    }
    QJsonArray kept;
    for (int i = first; i < array.size(); ++i)
        kept.append(array.at(i));
    // The sums are exact for what the writer writes; should they ever
    // differ, the earliest entries go until the text fits.
    while (!kept.isEmpty() && text(kept).size() > maxBytes)
        kept.removeFirst();
    return kept;
}

bool IBankFile::write(const QString& path, const QJsonArray& array, qint64 maxBytes)
{
    if (path.isEmpty() || path.startsWith(QLatin1String(":/")))
        return false;

    return writeText(path, text(array), maxBytes);
}

bool IBankFile::writeText(const QString& path, const QByteArray& text, qint64 maxBytes)
{
    if (path.isEmpty() || path.startsWith(QLatin1String(":/")))
        return false;
    if (text.size() > maxBytes) {
        qWarning() << "Not writing" << path << ": it would hold more than" << maxBytes << "bytes";
        return false;
    }
    QString reason;
    if (!IFileWriter::replace(path, text, &reason)) {
        qWarning().noquote() << QStringLiteral("Cannot write %1: %2; it is left as it was").arg(path, reason);
        return false;
    }
    return true;
}

bool IBankFile::holdsPresets(const QJsonArray& array)
{
    if (array.isEmpty())
        return false;
    for (const QJsonValue& element : array) {
        const QJsonObject preset = element.toObject();
        if (!element.isObject() || !preset.value(kPresetName).isString() ||
            !preset.value(kPresetParameters).isObject())
            return false;
    }
    return true;
}

bool IBankFile::holdsFavorites(const QJsonArray& array)
{
    if (array.isEmpty())
        return false;
    for (const QJsonValue& element : array) {
        const QJsonObject entry = element.toObject();
        if (!element.isObject() || !entry.value(kFavoriteId).isString() ||
            !entry.value(kFavoriteBankName).isString())
            return false;
    }
    return true;
}

namespace {

// A free name for a copy of the file at path: "<name>.<why>-<time>".
QString copyName(const QString& path, const QString& why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString copy = QStringLiteral("%1.%2-%3").arg(path, why, stamp);
    for (int n = 2; QFileInfo::exists(copy) || QFileInfo(copy).isSymLink(); ++n)
        copy = QStringLiteral("%1.%2-%3-%4").arg(path, why, stamp).arg(n);
    return copy;
}

// What tells one entry from another, as it stands: its compact text.
QByteArray rawKey(const QJsonValue& entry)
{
    return QJsonDocument(QJsonArray{entry}).toJson(QJsonDocument::Compact);
}

// The same for an entry as a save writes it: for a preset, the compact text
// of the preset it reads as (a preset of another version, or written by
// hand, and the same preset as a bank holds it read the same); for anything
// else (a favourite), its own compact text. Reading a preset costs: it is
// done only where the plain text finds no match.
QByteArray writtenKey(const QJsonValue& entry)
{
    if (!entry.isObject() || !entry.toObject().value(kPresetParameters).isObject())
        return rawKey(entry);
    const std::unique_ptr<IPatch> preset(IPatch::fromJson(nullptr, entry.toObject(), true));
    return rawKey(preset->toJsonObject());
}

// The entries of a file, to look entries up in: by their text, else by the
// form a save writes them in (worked out for the whole file at the first
// look-up that needs it).
class FileEntries
{
public:
    explicit FileEntries(const QJsonArray& array) : m_array(array)
    {
        for (const QJsonValue& entry : array)
            m_raw.insert(rawKey(entry));
    }

    const QJsonArray& array() const { return m_array; }

    // Whether an entry of a bank's list (in the form a save writes) is here.
    bool holdsWritten(const QByteArray& key)
    {
        if (m_raw.contains(key))
            return true;
        if (!m_written) {
            m_written.emplace();
            for (const QJsonValue& entry : m_array)
                m_written->insert(writtenKey(entry));
        }
        return m_written->contains(key);
    }
    // Whether an entry of another file is here.
    bool holdsRead(const QJsonValue& entry, const QByteArray& key)
    {
        return holdsWritten(key) || holdsWritten(writtenKey(entry));
    }

private:
    QJsonArray m_array;
    QSet<QByteArray> m_raw;
    std::optional<QSet<QByteArray>> m_written;
};

} // namespace

QString IBankFile::keepCopy(const QString& path, const QString& why, bool announce)
{
    const QString copy = copyName(path, why);
    QString reason;
    if (!IFile::copyRegularFile(path, copy, IFile::kMaxReadBytes, &reason)) {
        qWarning().noquote() << QStringLiteral("Cannot keep a copy of %1 as %2: %3").arg(path, copy, reason);
        return {};
    }
    if (announce)
        qWarning() << "Kept the file" << path << "as" << copy;
    return copy;
}

IBankFile::DroppedCopy IBankFile::keepDropped(const QString& path, const QJsonArray& list,
                                              const QJsonArray& kept, qint64 maxBytes, int maxElements)
{
    DroppedCopy result;
    const auto refuse = [&result](const QString& reason) {
        result.reason = reason;
        return result;
    };

    // What the file holds now, and what the save lets go: the entries of the
    // list before kept (its last entries), and those of the file kept lacks.
    // The list and kept are in the form a save writes; files need not be.
    const Content content = read(path, maxBytes, maxElements);
    if (content.status != Status::Read && content.status != Status::Missing)
        return refuse(QStringLiteral("%1 can no longer be read as it was").arg(path));
    FileEntries file(content.array);
    QSet<QByteArray> keptKeys;
    for (const QJsonValue& entry : kept)
        keptKeys.insert(rawKey(entry));
    const auto isKept = [&keptKeys](const QJsonValue& entry, const QByteArray& key) {
        return keptKeys.contains(key) || keptKeys.contains(writtenKey(entry));
    };
    struct Dropped
    {
        QJsonValue entry;
        QByteArray key;
        bool fromFile;
    };
    QVector<Dropped> dropped;
    QSet<QByteArray> droppedKeys;
    for (const QJsonValue& entry : file.array()) {
        const QByteArray key = rawKey(entry);
        if (!isKept(entry, key) && !droppedKeys.contains(key)) {
            droppedKeys.insert(key);
            dropped.append({entry, key, true});
        }
    }
    // (One the file holds is among the file's own, unless kept.)
    for (int i = 0; i < list.size() - kept.size(); ++i) {
        const QByteArray key = rawKey(list.at(i));
        if (!droppedKeys.contains(key) && !file.holdsWritten(key)) {
            droppedKeys.insert(key);
            dropped.append({list.at(i), key, false});
        }
    }
    const auto holdsAllDropped = [&dropped](FileEntries& entries) {
        for (const Dropped& one : qAsConst(dropped)) {
            if (!(one.fromFile ? entries.holdsRead(one.entry, one.key) : entries.holdsWritten(one.key)))
                return false;
        }
        return true;
    };

    // The copies kept before (one, unless an earlier version kept one per
    // save), oldest first. One that does not read as a bank is no copy of
    // this one's: it stays as it is.
    const QFileInfo target(path);
    const QFileInfoList found =
        target.absoluteDir().entryInfoList({target.fileName() + QStringLiteral(".full-*")},
                                           QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    std::vector<FileEntries> earlier;
    for (const QFileInfo& copy : found) {
        const Content kept = read(copy.absoluteFilePath(), maxBytes, maxElements);
        if (kept.status == Status::Read && !kept.blank) {
            earlier.emplace_back(kept.array);
            result.replaced.append(copy.absoluteFilePath());
        }
    }

    // The first copy is the file as it stands, byte for byte, when that
    // holds all the save lets go.
    const bool fileHoldsAll =
        std::all_of(dropped.cbegin(), dropped.cend(), [](const Dropped& one) { return one.fromFile; });
    if (earlier.empty() && content.status == Status::Read && fileHoldsAll) {
        // (Named by the save once it went through: one that fails removes it.)
        result.written = keepCopy(path, QStringLiteral("full"), false);
        if (result.written.isEmpty())
            return refuse(QStringLiteral("no copy of it could be kept"));
        result.ok = true;
        result.whole = true;
        return result;
    }
    // A single copy that holds all of it already needs no successor.
    if (earlier.size() == 1 && holdsAllDropped(earlier.front())) {
        result.replaced.clear();
        result.ok = true;
        return result;
    }

    // Otherwise one copy takes the place of the earlier ones: what they hold
    // that the file keeps no longer, then what this save lets go.
    QJsonArray copy;
    QSet<QByteArray> inCopy;
    for (const FileEntries& entries : earlier) {
        for (const QJsonValue& entry : entries.array()) {
            const QByteArray key = rawKey(entry);
            if (!inCopy.contains(key) && !isKept(entry, key)) {
                inCopy.insert(key);
                copy.append(entry);
            }
        }
    }
    FileEntries fromEarlier(copy);
    for (const Dropped& one : qAsConst(dropped)) {
        if (one.fromFile ? !fromEarlier.holdsRead(one.entry, one.key) : !fromEarlier.holdsWritten(one.key))
            copy.append(one.entry);
    }
    if (copy.isEmpty()) {
        result.ok = true;
        return result;
    }
    const QByteArray copyText = text(copy);
    if (copy.size() > maxElements || copyText.size() > maxBytes ||
        valueWeight(countValues(copyText)) > kMaxLoadedValues) {
        return refuse(QStringLiteral("the presets its file has let go would take more than one copy beside "
                                     "it may hold (%1 entries, %2 bytes)%3")
                          .arg(copy.size())
                          .arg(copyText.size())
                          .arg(result.replaced.isEmpty()
                                   ? QString()
                                   : QStringLiteral("; move %1 elsewhere to save again")
                                         .arg(result.replaced.join(QStringLiteral(", ")))));
    }
    const QString name = copyName(path, QStringLiteral("full"));
    QString reason;
    if (!IFileWriter::createNew(name, copyText, &reason))
        return refuse(QStringLiteral("no copy could be kept as %1 (%2)").arg(name, reason));
    result.written = name;
    result.ok = true;
    return result;
}
