/*
 * Keeps a listing of one local folder in step with the disk. open checks the target, moves the
 * watch to it, stores it as the current folder and rebuilds the entries through directoryChanged,
 * the slot that the watcher also triggers. home takes the same path after resetting the current
 * folder.
 */
#include "IFileProviderSystem.h"

#include <QDir>
#include <QFileInfo>

IFileProviderSystem::IFileProviderSystem(QObject* parent, const QString& path, bool deletable)
    : IFileProvider(parent, deletable, false)
{
    // directoryChanged compares the current folder with the base as text, so both start from the
    // same cleaned, absolute form.
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!QFileInfo::exists(folder))
        QDir().mkdir(folder);
    setBasePath(folder);
    setCurrentPath(folder);
    open(QString());
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &IFileProviderSystem::directoryChanged);
}

void IFileProviderSystem::open(const QString& path)
{
    // The name is always appended, so from /base even /etc becomes /base/etc.
    const QString target = path.isEmpty() ? currentPath() : resolved(currentPath() + QLatin1Char('/') + path);
    if (!QFileInfo(target).isDir() || !liesWithin(basePath(), target))
        return;

    if (!m_watchedPath.isEmpty())
        m_watcher.removePath(m_watchedPath);
    m_watchedPath = target;
    m_watcher.addPath(target);

    setCurrentPath(target);
    // The rebuild reads currentPath, so the new folder must be stored before this call.
    directoryChanged(target);
    emit currentPathChanged();
}

void IFileProviderSystem::home()
{
    setCurrentPath(basePath());
    open(QString());
}

void IFileProviderSystem::directoryChanged(const QString& path)
{
    Q_UNUSED(path)
    const QString folder = currentPath();
    const bool atBase = folder == basePath();
    const QFileInfoList items =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDot, QDir::Name | QDir::IgnoreCase);

    releaseEntries();
    for (const QFileInfo& item : items) {
        const QString name = item.fileName();
        if (item.isFile() && !allowedExtensions().contains(item.suffix()))
            continue;
        const bool up = name == QLatin1String("..");
        // Below the base, ".." is kept as the way up; at the base it would lead outside.
        if (up && atBase)
            continue;
        // A link that leads out of the base is not offered.
        if (!up && !liesWithin(basePath(), item.absoluteFilePath()))
            continue;
        auto* entry = new IFileManagerEntry(this);
        entry->setName(name);
        entry->setIsFile(item.isFile());
        entry->setPath(QDir::cleanPath(item.absoluteFilePath()));
        addEntry(entry);
    }
    emit entriesChanged();
}
