#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace test_support {

// Every entry below root except those in or under the skipped folders, each
// with its size, modification time and, for a regular file, a hash of its
// content. Two equal snapshots mean that nothing there was created, removed
// or changed. A folder counts by its name only (its time changes whenever a
// scratch entry comes and goes in it); links are not followed, and only
// regular files are opened (never a FIFO).
QMap<QString, QByteArray> treeSnapshot(const QString& root, const QStringList& skipped = {});

} // namespace test_support
