#pragma once

#include "IFileProvider.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmllist.h>

class QTimerEvent;

// The registry of file providers for a file browser: the registered
// providers, the one the browser shows, and one system provider per mounted
// volume, renewed whenever the volumes' folder changes.
//
// The volumes' folder is a platform setting (defaultVolumesRoot()); tests
// pass a folder of their own. Volume providers are children of the manager;
// a provider that leaves the list is deleted later.
//
// GUI thread only, the watcher's notifications included.
class IFileManager : public QObject
{
    Q_OBJECT
    /// The registered providers in order of registration.
    Q_PROPERTY(QQmlListProperty<IFileProvider> providers READ providerList NOTIFY providersChanged)
    /// The provider the browser shows; null when none is chosen.
    Q_PROPERTY(IFileProvider* provider READ provider WRITE setProvider NOTIFY providerChanged)

public:
    enum Mode
    {
        Open = 0,
        Import = 1
    };
    Q_ENUM(Mode)

    // Watches volumesRoot; no provider is made before its first change.
    explicit IFileManager(QObject* parent = nullptr, const QString& volumesRoot = defaultVolumesRoot());

    // Where the platform mounts removable volumes: "/Volumes" on macOS,
    // /media/<user name> elsewhere.
    static QString defaultVolumesRoot();
    QString volumesRoot() const { return m_volumesRoot; }

    // Suffixes handed to every provider when it is registered.
    void setAllowedExtensions(const QStringList& extensions) { m_allowedExtensions = extensions; }
    // Gives provider the manager's extensions (without a new listing), its
    // category and name, and appends it.
    void registerProvider(IFileProvider* provider, const QString& name, const QString& category);
    // Takes provider out of the list and deletes it later; when it was the
    // current one, the first remaining provider becomes current.
    void unregisterProvider(IFileProvider* provider);
    // Makes provider current and shows its base folder.
    void setProvider(IFileProvider* provider);
    QList<IFileProvider*> providers() const { return m_providers; }
    IFileProvider* provider() const { return m_provider.data(); }
    QQmlListProperty<IFileProvider> providerList();

    // Replaces the volume providers by one per folder of the volumes' folder
    // ("Recovery" and links left out).
    void updateSystemBanks();

public slots:
    // Platform pickers and the share sheet: nothing on the desktop.
    void openImagePicker() {}
    void openDocumentPicker(int mode = Import, bool anyType = false);
    void showShare(const QString& filePath, const QPoint& coordinates, bool showArrow = true);

signals:
    void providersChanged();
    void providerChanged();
    // Never emitted on the desktop.
    void fileLoaded(const QString& path, const QString& filename, const QString& extension,
                    const QByteArray& data);

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    // Unregisters every provider that is not kept: categories "Banks" and
    // "Downloaded", and "System" providers named Desktop, Home, Recordings or
    // Imported.
    void clearVolatileProviders();
    void volumesChanged(const QString& path);

private:
    void watchVolumes();

    static void appendProvider(QQmlListProperty<IFileProvider>* list, IFileProvider* provider);
    static int providerCount(QQmlListProperty<IFileProvider>* list);
    static IFileProvider* providerAt(QQmlListProperty<IFileProvider>* list, int index);
    static void clearProviders(QQmlListProperty<IFileProvider>* list);
    static void replaceProvider(QQmlListProperty<IFileProvider>* list, int index, IFileProvider* provider);
    static void removeLastProvider(QQmlListProperty<IFileProvider>* list);

    QList<IFileProvider*> m_providers;
    QStringList m_allowedExtensions;
    QFileSystemWatcher m_watcher;
    QPointer<IFileProvider> m_provider;
    QString m_volumesRoot;
};
