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

namespace {
// The members every preset of a bank has (the patch's own format).
const QString kPresetName = QStringLiteral("name");
const QString kPresetParameters = QStringLiteral("parameters");
// The members of every favourites entry.
const QString kFavoriteId = QStringLiteral("id");
const QString kFavoriteBankName = QStringLiteral("bank_name");
} // namespace

IBankFile::Content IBankFile::read(const QString& path, qint64 maxBytes, int maxElements)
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
    return content;
}

bool IBankFile::write(const QString& path, const QJsonArray& array, qint64 maxBytes)
{
    if (path.isEmpty() || path.startsWith(QLatin1String(":/")))
        return false;

    const QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Indented);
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

QString IBankFile::keepCopy(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString copy = QStringLiteral("%1.unreadable-%2").arg(path, stamp);
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = QStringLiteral("%1.unreadable-%2-%3").arg(path, stamp).arg(n);
    if (!IFile::copyRegularFile(path, copy)) {
        qWarning() << "Cannot keep a copy of the unreadable file" << path;
        return {};
    }
    qWarning() << "Kept the unreadable file" << path << "as" << copy;
    return copy;
}
