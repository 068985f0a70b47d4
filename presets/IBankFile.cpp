#include "IBankFile.h"

#include "IFile.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QVector>

#include <cctype>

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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "Cannot write" << path << ":" << file.errorString();
        return false;
    }
    if (file.write(text) != text.size()) {
        qWarning() << "Cannot write" << path << ":" << file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qWarning() << "Cannot write" << path << ":" << file.errorString();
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

bool IBankFile::mayWriteThrough(const QString& path, QString* reason, ElementCheck holds)
{
    const QFileInfo entry(path);
    if (!entry.isSymLink())
        return true;
    const QString target = entry.canonicalFilePath();
    const Content content = read(path);
    if (!target.isEmpty() && content.status == Status::Read && holds && holds(content.array))
        return true;
    if (reason) {
        *reason = QStringLiteral("%1 is a link to %2, which does not hold a bank")
                      .arg(path, target.isEmpty() ? entry.symLinkTarget() : target);
    }
    return false;
}

QString IBankFile::keepCopy(const QString& path, const QString& why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString copy = QStringLiteral("%1.%2-%3").arg(path, why, stamp);
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = QStringLiteral("%1.%2-%3-%4").arg(path, why, stamp).arg(n);
    if (!IFile::copyRegularFile(path, copy)) {
        qWarning() << "Cannot keep a copy of the file" << path;
        return {};
    }
    qWarning() << "Kept the file" << path << "as" << copy;
    return copy;
}
