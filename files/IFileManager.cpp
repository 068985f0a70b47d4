/*
 * Keeps a list of file providers in step with the folders below the volumes' root. A directory
 * notification reaches volumesChanged, which first re-aims the watcher and then rebuilds the
 * volume providers through updateSystemBanks; a timer event starts the same rebuild. Registering
 * and unregistering both work on m_providers, and the callbacks at the end give QML direct access
 * to that same list.
 */
#include "IFileManager.h"

#include "IFileProviderSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QTimerEvent>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kSystem = QStringLiteral("System");
const QStringList kKeptCategories{QStringLiteral("Banks"), QStringLiteral("Downloaded")};
const QStringList kKeptSystemNames{QStringLiteral("Desktop"), QStringLiteral("Home"),
                                   QStringLiteral("Recordings"), QStringLiteral("Imported")};
const QString kRecovery = QStringLiteral("Recovery");

// USER wins when it is set and not empty; otherwise the name comes from the password entry of the
// effective user. The result is empty when neither source has one.
QString userName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty()) {
        if (const passwd* entry = ::getpwuid(::geteuid()))
            name = QString::fromLocal8Bit(entry->pw_name);
    }
    return name;
}

} // namespace

IFileManager::IFileManager(QObject* parent, const QString& volumesRoot)
    : QObject(parent), m_volumesRoot(QDir::cleanPath(volumesRoot))
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &IFileManager::volumesChanged);
    watchVolumes();
}

QString IFileManager::defaultVolumesRoot()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("/Volumes");
#else
    return QStringLiteral("/media/") + userName();
#endif
}

// The volumes' folder may not exist yet (it is made with the first mount):
// its parent is watched until it appears.
void IFileManager::watchVolumes()
{
    if (m_volumesRoot.isEmpty())
        return;
    // For a root of /media/user the parent is /media. Only one of the two is meant to be watched
    // at a time, and the checks against directories() let this run repeatedly without adding a
    // path twice.
    const QString parent = QFileInfo(m_volumesRoot).absolutePath();
    if (QFileInfo(m_volumesRoot).isDir()) {
        if (!m_watcher.directories().contains(m_volumesRoot))
            m_watcher.addPath(m_volumesRoot);
        if (m_watcher.directories().contains(parent))
            m_watcher.removePath(parent);
    } else {
        if (m_watcher.directories().contains(m_volumesRoot))
            m_watcher.removePath(m_volumesRoot);
        if (QFileInfo(parent).isDir() && !m_watcher.directories().contains(parent))
            m_watcher.addPath(parent);
    }
}

void IFileManager::volumesChanged(const QString& path)
{
    // A watched root that has just vanished is no longer a folder, yet the list must still be
    // rebuilt to drop its volumes. A change in the parent that does not bring the root into being
    // rebuilds nothing.
    const bool rootWasWatched = path == m_volumesRoot;
    watchVolumes();
    if (rootWasWatched || QFileInfo(m_volumesRoot).isDir())
        updateSystemBanks();
}

void IFileManager::timerEvent(QTimerEvent* event)
{
    Q_UNUSED(event)
    updateSystemBanks();
}

void IFileManager::updateSystemBanks()
{
    // Volumes that are still mounted also get new provider objects, so pointers to the old ones
    // must not be kept across a rebuild.
    clearVolatileProviders();
    const QFileInfoList volumes = QDir(m_volumesRoot)
                                      .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                     QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& volume : volumes) {
        if (volume.fileName() == kRecovery)
            continue;
        auto* provider = new IFileProviderSystem(this, volume.absoluteFilePath(), true);
        registerProvider(provider, volume.fileName(), kSystem);
    }
}

void IFileManager::clearVolatileProviders()
{
    // Collected first because unregisterProvider removes entries from m_providers, which would
    // disturb a loop running over it.
    QList<IFileProvider*> volatileProviders;
    for (IFileProvider* provider : qAsConst(m_providers)) {
        // A "System" provider called "Home" stays, while a "System" provider called "USB" goes.
        const bool kept = kKeptCategories.contains(provider->category()) ||
                          (provider->category() == kSystem && kKeptSystemNames.contains(provider->name()));
        if (!kept)
            volatileProviders.append(provider);
    }
    for (IFileProvider* provider : qAsConst(volatileProviders))
        unregisterProvider(provider);
}

void IFileManager::registerProvider(IFileProvider* provider, const QString& name, const QString& category)
{
    if (!provider)
        return;
    // Everything is set before the append and the signal, so listeners find a provider that is
    // already complete.
    provider->setAllowedExtensions(m_allowedExtensions);
    provider->setCategory(category);
    provider->setName(name);
    m_providers.append(provider);
    emit providersChanged();
}

void IFileManager::unregisterProvider(IFileProvider* provider)
{
    // A provider that is not in the list is not deleted here.
    if (provider && m_providers.removeOne(provider)) {
        // Deferred deletion keeps the object valid for the comparison below and for the slots
        // called directly by the signals.
        provider->deleteLater();
        if (m_provider.data() == provider) {
            // value(0) gives null for an empty list, which leaves no current provider.
            m_provider = m_providers.value(0);
            if (m_provider)
                m_provider->home();
            emit providerChanged();
        }
    }
    emit providersChanged();
}

void IFileManager::setProvider(IFileProvider* provider)
{
    // Null is accepted and clears the choice.
    m_provider = provider;
    if (provider)
        provider->home();
    emit providerChanged();
}

void IFileManager::openDocumentPicker(int mode, bool anyType)
{
    Q_UNUSED(mode)
    Q_UNUSED(anyType)
}

void IFileManager::showShare(const QString& filePath, const QPoint& coordinates, bool showArrow)
{
    Q_UNUSED(filePath)
    Q_UNUSED(coordinates)
    Q_UNUSED(showArrow)
}

// The QML list ----------------------------------------------------------------

QQmlListProperty<IFileProvider> IFileManager::providerList()
{
    // The list's address travels as the untyped data pointer, so each callback must cast it back
    // to exactly this type.
    return QQmlListProperty<IFileProvider>(this, &m_providers, &IFileManager::appendProvider,
                                           &IFileManager::providerCount, &IFileManager::providerAt,
                                           &IFileManager::clearProviders, &IFileManager::replaceProvider,
                                           &IFileManager::removeLastProvider);
}

void IFileManager::appendProvider(QQmlListProperty<IFileProvider>* list, IFileProvider* provider)
{
    static_cast<QList<IFileProvider*>*>(list->data)->append(provider);
}

int IFileManager::providerCount(QQmlListProperty<IFileProvider>* list)
{
    return static_cast<QList<IFileProvider*>*>(list->data)->size();
}

IFileProvider* IFileManager::providerAt(QQmlListProperty<IFileProvider>* list, int index)
{
    // An index out of range gives null.
    return static_cast<QList<IFileProvider*>*>(list->data)->value(index);
}

void IFileManager::clearProviders(QQmlListProperty<IFileProvider>* list)
{
    // Only the pointers are dropped; the providers themselves are not deleted.
    static_cast<QList<IFileProvider*>*>(list->data)->clear();
}

void IFileManager::replaceProvider(QQmlListProperty<IFileProvider>* list, int index, IFileProvider* provider)
{
    auto* providers = static_cast<QList<IFileProvider*>*>(list->data);
    // With three providers, indexes 0 to 2 are replaced and others are ignored.
    if (index >= 0 && index < providers->size())
        (*providers)[index] = provider;
}

void IFileManager::removeLastProvider(QQmlListProperty<IFileProvider>* list)
{
    auto* providers = static_cast<QList<IFileProvider*>*>(list->data);
    if (!providers->isEmpty())
        providers->removeLast();
}
