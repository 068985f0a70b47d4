/*
 * Turns a folder tree into a sorted map from path to a short text describing the entry, so that
 * two walks of the same tree can be compared as values.
 */
#include "TreeSnapshot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace test_support {

QMap<QString, QByteArray> treeSnapshot(const QString& root, const QStringList& skipped)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The added slash keeps a skipped "/a/b" from also hiding "/a/bc". Paths are compared as
        // text, so a skipped folder must be spelled the way root is.
        const bool skip = std::any_of(skipped.cbegin(), skipped.cend(), [&](const QString& folder) {
            return path == folder || path.startsWith(folder + QLatin1Char('/'));
        });
        if (skip)
            continue;
        const QFileInfo info = it.fileInfo();
        // isDir() is also true for a link to a folder, hence the second test.
        if (info.isDir() && !info.isSymLink()) {
            entries.insert(path, "folder");
            continue;
        }
        QByteArray entry = QByteArray::number(info.size()) + ' ' +
                           QByteArray::number(info.lastModified().toMSecsSinceEpoch());
        QFile file(path);
        if (info.isFile() && !info.isSymLink() && file.open(QIODevice::ReadOnly))
            entry += ' ' + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        entries.insert(path, entry);
    }
    return entries;
}

} // namespace test_support
