#include "IBankFile.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

IBankFile::Content IBankFile::read(const QString& path)
{
    Content content;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return content;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot open" << path << "for reading:" << file.errorString();
        content.status = Status::Unreadable;
        return content;
    }
    const QByteArray text = file.readAll();
    if (text.trimmed().isEmpty()) {
        content.status = Status::Read;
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
    content.status = Status::Read;
    content.array = document.array();
    return content;
}

bool IBankFile::write(const QString& path, const QJsonArray& array)
{
    if (path.isEmpty() || path.startsWith(QLatin1String(":/")))
        return false;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "Cannot write" << path << ":" << file.errorString();
        return false;
    }
    const QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Indented);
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

QString IBankFile::keepCopy(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString copy = QStringLiteral("%1.unreadable-%2").arg(path, stamp);
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = QStringLiteral("%1.unreadable-%2-%3").arg(path, stamp).arg(n);
    if (!QFile::copy(path, copy)) {
        qWarning() << "Cannot keep a copy of the unreadable file" << path;
        return {};
    }
    qWarning() << "Kept the unreadable file" << path << "as" << copy;
    return copy;
}
