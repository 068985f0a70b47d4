#pragma once

#include "IFileManagerEntry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmllist.h>

// One browsable source of files (a local folder, a mounted volume): a base
// folder it never leaves, the folder it shows and that folder's entries.
// The base class lists nothing; IFileProviderSystem serves a folder of the
// local file system.
//
// A path is inside the base when, cleaned and with every link resolved, it
// is the base or lies below it, compared by whole path components: neither
// "..", an absolute name nor a link can take a provider, its listing or a
// removal outside. Nothing here changes the process's working directory.
//
// Entries are QObject children of the provider. GUI thread only.
class IFileProvider : public QObject
{
    Q_OBJECT
    /// The provider's group: "System", "Banks" or "Downloaded".
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)
    /// Display name (for a volume, its folder name).
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    /// The entries of the current folder, in listing order.
    Q_PROPERTY(QQmlListProperty<IFileManagerEntry> entries READ entryList NOTIFY entriesChanged)
    /// The folder shown.
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY currentPathChanged)
    /// Stored and announced only.
    Q_PROPERTY(bool locked READ locked WRITE setLocked NOTIFY lockedChanged)
    /// Stored and announced only; false at construction.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    /// A free identifier; empty at construction.
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY identifierChanged)
    /// Files of this provider may be removed from the browser.
    Q_PROPERTY(bool deletable READ deletable CONSTANT)

public:
    explicit IFileProvider(QObject* parent = nullptr, bool deletable = false, bool locked = false);

    QString category() const { return m_category; }
    QString name() const { return m_name; }
    QList<IFileManagerEntry*> entries() const { return m_entries; }
    QQmlListProperty<IFileManagerEntry> entryList();
    QString currentPath() const { return m_currentPath; }
    QString basePath() const { return m_basePath; }
    QStringList allowedExtensions() const { return m_allowedExtensions; }
    bool locked() const { return m_locked; }
    bool enabled() const { return m_enabled; }
    QString identifier() const { return m_identifier; }
    bool deletable() const { return m_deletable; }

    void setCategory(const QString& category);
    void setName(const QString& name);
    void setLocked(bool locked);
    void setEnabled(bool enabled);
    void setIdentifier(const QString& identifier);
    // Store only: no new listing.
    void setBasePath(const QString& path) { m_basePath = path; }
    void setCurrentPath(const QString& path) { m_currentPath = path; }
    void setAllowedExtensions(const QStringList& extensions) { m_allowedExtensions = extensions; }

    // Shows the folder path, relative to the current one. Nothing in the base.
    Q_INVOKABLE virtual void open(const QString& path);
    // Shows the base folder. Nothing in the base.
    virtual void home();

    // Whether path (absolute, or relative to the current folder), cleaned and
    // with every link resolved, is base or lies below it. False for a path
    // that does not exist.
    static bool liesWithin(const QString& base, const QString& path);

public slots:
    // Removes the file at filePath (absolute, or relative to the current
    // folder) when its folder lies inside the base; a link is removed itself,
    // never its target. Folders are never removed and no permission is
    // changed. The watcher of the folder rebuilds the entries. False when
    // nothing was removed.
    bool removeFile(const QString& filePath);

signals:
    void categoryChanged();
    void nameChanged();
    void entriesChanged();
    void currentPathChanged();
    void lockedChanged();
    void enabledChanged();
    void identifierChanged();

protected:
    // The absolute, cleaned form of path taken relative to the current folder.
    QString resolved(const QString& path) const;
    // Releases the entries (deleted later) and empties the list.
    void releaseEntries();
    void addEntry(IFileManagerEntry* entry) { m_entries.append(entry); }

private:
    static void appendEntry(QQmlListProperty<IFileManagerEntry>* list, IFileManagerEntry* entry);
    static int entryCount(QQmlListProperty<IFileManagerEntry>* list);
    static IFileManagerEntry* entryAt(QQmlListProperty<IFileManagerEntry>* list, int index);
    static void clearEntries(QQmlListProperty<IFileManagerEntry>* list);
    static void replaceEntry(QQmlListProperty<IFileManagerEntry>* list, int index, IFileManagerEntry* entry);
    static void removeLastEntry(QQmlListProperty<IFileManagerEntry>* list);

    QList<IFileManagerEntry*> m_entries;
    QString m_category;
    QString m_name;
    QString m_currentPath;
    QString m_basePath;
    QStringList m_allowedExtensions{QStringLiteral("wav"), QStringLiteral("aif")};
    bool m_locked = false;
    bool m_enabled = false;
    bool m_deletable = false;
    QString m_identifier;
};
