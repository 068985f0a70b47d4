/*
 * Holds the state shared by file providers and does the work that does not depend on how a folder
 * is listed. The setters here store a value and announce it, while open and home do nothing until
 * a subclass overrides them. A removal goes from resolved, which makes the path absolute, through
 * liesWithin, which checks its folder against the base, to the deletion on disk. Subclasses fill
 * and release the entry list, and QML reaches that same list through the static callbacks.
 */
#include "IFileProvider.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

IFileProvider::IFileProvider(QObject* parent, bool deletable, bool locked)
    : QObject(parent), m_locked(locked), m_deletable(deletable)
{
}

// Properties ----------------------------------------------------------------

void IFileProvider::setCategory(const QString& category)
{
    // Announced even when the value is the same, here and in the other setters, so the signal does
    // not prove a difference.
    m_category = category;
    emit categoryChanged();
}

void IFileProvider::setName(const QString& name)
{
    m_name = name;
    emit nameChanged();
}

void IFileProvider::setLocked(bool locked)
{
    m_locked = locked;
    emit lockedChanged();
}

void IFileProvider::setEnabled(bool enabled)
{
    m_enabled = enabled;
    emit enabledChanged();
}

void IFileProvider::setIdentifier(const QString& identifier)
{
    m_identifier = identifier;
    emit identifierChanged();
}

void IFileProvider::open(const QString& path)
{
    Q_UNUSED(path)
}

void IFileProvider::home() {}

// Paths ---------------------------------------------------------------------

bool IFileProvider::liesWithin(const QString& base, const QString& path)
{
    if (base.isEmpty() || path.isEmpty())
        return false;
    // canonicalFilePath returns an empty string for a path that does not exist, which the next
    // test turns into a refusal.
    const QString root = QFileInfo(base).canonicalFilePath();
    const QString target = QFileInfo(path).canonicalFilePath();
    if (root.isEmpty() || target.isEmpty())
        return false;
    if (target == root)
        return true;
    // Without the closing slash, /data/bank2 would pass as lying below /data/bank. A root of /
    // already ends in one, and // would match nothing.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return target.startsWith(prefix);
}

QString IFileProvider::resolved(const QString& path) const
{
    // An absolute path replaces the current folder; from /base/a, ../b.wav gives /base/b.wav. The
    // cleaning is textual and resolves no links.
    return QDir::cleanPath(QDir(m_currentPath).absoluteFilePath(path));
}

bool IFileProvider::removeFile(const QString& filePath)
{
    if (filePath.isEmpty() || m_basePath.isEmpty())
        return false;
    const QString path = resolved(filePath);
    const QFileInfo entry(path);
    // exists follows links, so the isSymLink test keeps a dangling link removable.
    if (!entry.exists() && !entry.isSymLink())
        return false;
    if (entry.isDir() && !entry.isSymLink()) {
        qWarning() << "Not removing" << path << ": it is a folder";
        return false;
    }
    // The entry's own folder decides: a link inside the base is removed
    // itself, while a path that reaches through a link elsewhere is refused.
    if (!liesWithin(m_basePath, entry.absolutePath())) {
        qWarning() << "Not removing" << path << ": it lies outside" << m_basePath;
        return false;
    }
    // The file's permissions are left as they are: removing it takes the
    // folder's write permission, not the file's, and a file made writable by
    // everyone first would stay open to every user whenever the removal fails.
    if (!QFile::remove(path)) {
        qWarning() << "Cannot remove" << path;
        return false;
    }
    return true;
}

// Entries -------------------------------------------------------------------

void IFileProvider::releaseEntries()
{
    // Deleted later because code further up the stack may still hold an entry.
    for (IFileManagerEntry* entry : qAsConst(m_entries))
        entry->deleteLater();
    m_entries.clear();
}

QQmlListProperty<IFileManagerEntry> IFileProvider::entryList()
{
    // The property points at m_entries itself, so each access sees the list as it is then.
    return QQmlListProperty<IFileManagerEntry>(
        this, &m_entries, &IFileProvider::appendEntry, &IFileProvider::entryCount, &IFileProvider::entryAt,
        &IFileProvider::clearEntries, &IFileProvider::replaceEntry, &IFileProvider::removeLastEntry);
}

void IFileProvider::appendEntry(QQmlListProperty<IFileManagerEntry>* list, IFileManagerEntry* entry)
{
    static_cast<QList<IFileManagerEntry*>*>(list->data)->append(entry);
}

int IFileProvider::entryCount(QQmlListProperty<IFileManagerEntry>* list)
{
    return static_cast<QList<IFileManagerEntry*>*>(list->data)->size();
}

IFileManagerEntry* IFileProvider::entryAt(QQmlListProperty<IFileManagerEntry>* list, int index)
{
    // value gives null for an index out of range.
    return static_cast<QList<IFileManagerEntry*>*>(list->data)->value(index);
}

void IFileProvider::clearEntries(QQmlListProperty<IFileManagerEntry>* list)
{
    // Drops the pointers without deleting the objects, unlike releaseEntries.
    static_cast<QList<IFileManagerEntry*>*>(list->data)->clear();
}

void IFileProvider::replaceEntry(QQmlListProperty<IFileManagerEntry>* list, int index,
                                 IFileManagerEntry* entry)
{
    auto* entries = static_cast<QList<IFileManagerEntry*>*>(list->data);
    if (index >= 0 && index < entries->size())
        (*entries)[index] = entry;
}

void IFileProvider::removeLastEntry(QQmlListProperty<IFileManagerEntry>* list)
{
    auto* entries = static_cast<QList<IFileManagerEntry*>*>(list->data);
    if (!entries->isEmpty())
        entries->removeLast();
}
