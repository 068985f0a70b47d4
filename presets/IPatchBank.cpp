#include "IPatchBank.h"

#include "IPatch.h"
#include "IPatchManager.h"
#include "ISystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSet>
#include <QtQml/qqml.h>

namespace {

const QString kQtResourcePrefix = QStringLiteral(":/");
const QString kUuid = QStringLiteral("uuid");

// The plain-UUID names of the stored files that records name.
QSet<QString> storedUuids(const QJsonObject& resources)
{
    QSet<QString> uuids;
    for (const QJsonValue& record : resources) {
        const QString uuid = record.toObject().value(kUuid).toString();
        if (ISystem::isUuid(uuid))
            uuids.insert(uuid);
    }
    return uuids;
}

QSet<QString> storedUuids(const QJsonArray& records)
{
    QSet<QString> uuids;
    for (const QJsonValue& record : records) {
        const QString uuid = record.toObject().value(kUuid).toString();
        if (ISystem::isUuid(uuid))
            uuids.insert(uuid);
    }
    return uuids;
}

} // namespace

IPatchBank::IPatchBank(IPatchManager* manager) : QObject(manager)
{
    static const int qmlTypeId = qmlRegisterType<IPatchBank>("Corvessa", 1, 0, "PatchBank");
    Q_UNUSED(qmlTypeId)
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &IPatchBank::fileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &IPatchBank::folderChanged);
}

IPatchBank::~IPatchBank() = default;

IPatchManager* IPatchBank::manager() const
{
    return qobject_cast<IPatchManager*>(parent());
}

// Properties ----------------------------------------------------------------

void IPatchBank::setName(const QString& name)
{
    m_name = name;
    emit nameChanged();
}

void IPatchBank::setDescription(const QString& description)
{
    m_description = description;
    emit descriptionChanged();
}

void IPatchBank::setFilename(const QString& filename)
{
    if (isDataFile())
        unwatch(filePath());
    m_filename = filename;
    if (filename.isEmpty())
        m_patches.clear();
    m_fileUnreadable = false;
    m_fileOverLimit = false;
    emit filenameChanged();
}

void IPatchBank::setEnabled(bool enabled)
{
    m_enabled = enabled;
    emit enabledChanged();
}

// The list ------------------------------------------------------------------

void IPatchBank::setPatches(const QList<IPatch*>& patches)
{
    m_patches.clear();
    for (IPatch* patch : patches) {
        if (!patch)
            continue;
        patch->setBank(this);
        m_patches.append(patch);
    }
    emit patchesChanged();
}

void IPatchBank::addPatch(IPatch* patch)
{
    if (!patch)
        return;
    patch->setBank(this);
    patch->save(false);
    m_patches.append(patch);
    emit patchesChanged();
}

void IPatchBank::insertPatchAt(IPatch* patch, int index)
{
    if (!patch)
        return;
    patch->setBank(this);
    m_patches.insert(qBound(0, index, m_patches.size()), patch);
    emit patchesChanged();
}

void IPatchBank::removePatch(IPatch* patch)
{
    if (!takePatch(patch))
        return;
    removeStoredResources(patch);
}

bool IPatchBank::takePatch(IPatch* patch)
{
    if (!patch || !m_patches.contains(patch))
        return false;
    patch->setBank(nullptr);
    m_patches.removeOne(patch);
    emit patchesChanged();
    return true;
}

void IPatchBank::removeStoredResources(IPatch* patch) const
{
    QSet<QString> uuids = storedUuids(patch->resources());
    uuids.unite(storedUuids(patch->resourcesDeleted()));
    if (uuids.isEmpty())
        return;

    // A file that a patch of any bank still names stays: imported banks and
    // edited bank files may share stored files.
    QList<const IPatchBank*> banks{this};
    if (const IPatchManager* owner = manager()) {
        const auto children = owner->findChildren<IPatchBank*>(QString(), Qt::FindDirectChildrenOnly);
        for (const IPatchBank* bank : children) {
            if (bank != this)
                banks.append(bank);
        }
    }
    for (const IPatchBank* bank : qAsConst(banks)) {
        for (const IPatch* other : bank->m_patches) {
            if (other != patch)
                uuids.subtract(storedUuids(other->resources()));
        }
    }

    for (const QString& uuid : qAsConst(uuids)) {
        const QString stored = ISystem::path(QStringLiteral("Resources/") + uuid);
        if (!stored.isEmpty() && QFile::exists(stored) && !QFile::remove(stored))
            qWarning() << "Cannot remove the stored resource" << stored;
    }
}

IPatch* IPatchBank::patchWithId(const QString& id) const
{
    if (id.isEmpty())
        return nullptr;
    for (auto it = m_patches.crbegin(); it != m_patches.crend(); ++it) {
        if ((*it)->id() == id)
            return *it;
    }
    return nullptr;
}

IPatch* IPatchBank::patchWithName(const QString& name) const
{
    for (auto it = m_patches.crbegin(); it != m_patches.crend(); ++it) {
        if ((*it)->name() == name)
            return *it;
    }
    return nullptr;
}

void IPatchBank::clear()
{
    for (IPatch* patch : qAsConst(m_patches))
        patch->deleteLater();
    m_patches.clear();
    emit patchesChanged();
}

// The file ------------------------------------------------------------------

bool IPatchBank::isDataFile() const
{
    return !m_filename.isEmpty() && !m_filename.startsWith(kQtResourcePrefix);
}

QString IPatchBank::filePath() const
{
    if (m_filename.isEmpty())
        return {};
    if (m_filename.startsWith(kQtResourcePrefix))
        return m_filename;
    return ISystem::path(m_filename);
}

IBankFile::Content IPatchBank::readFile(qint64 maxBytes, int maxElements)
{
    const QString path = filePath();
    if (isDataFile() && !path.isEmpty())
        watch(path);
    IBankFile::Content content = IBankFile::read(path, maxBytes, maxElements);
    m_fileUnreadable = content.status == IBankFile::Status::Unreadable;
    m_fileOverLimit = content.status == IBankFile::Status::OverLimit;
    return content;
}

bool IPatchBank::writeFile(const QJsonArray& array, bool suspendWatching, IBankFile::ElementCheck holds,
                           qint64 maxBytes, int maxElements)
{
    const QString path = filePath();
    if (!isDataFile() || path.isEmpty())
        return false;

    // The list does not hold what the file holds: writing it would lose the
    // file's content.
    if (m_fileOverLimit) {
        qWarning().noquote() << QStringLiteral(
                                    "Not saving the bank \"%1\": its file %2 is over the limits and "
                                    "is left as it is")
                                    .arg(m_name, path);
        return false;
    }
    if (array.size() > maxElements) {
        qWarning() << "Not saving the bank" << m_name << ": it would hold more than" << maxElements
                   << "entries";
        return false;
    }

    // Checked now, not at the last load: the link may have changed since.
    QString reason;
    if (!IBankFile::mayWriteThrough(path, &reason, holds)) {
        qWarning().noquote() << QStringLiteral(
                                    "Not saving the bank \"%1\": %2. Point the link at a bank file "
                                    "or remove it.")
                                    .arg(m_name, reason);
        return false;
    }

    if (m_fileUnreadable && QFileInfo::exists(path)) {
        if (IBankFile::keepCopy(path).isEmpty()) {
            qWarning() << "Not saving the bank" << m_name << "over its unreadable file" << path;
            return false;
        }
        m_fileUnreadable = false;
    }

    if (suspendWatching)
        unwatch(path);
    const bool written = IBankFile::write(path, array, maxBytes);
    if (suspendWatching)
        watch(path);
    return written;
}

void IPatchBank::load()
{
    QList<IPatch*> kept;
    for (IPatch* patch : qAsConst(m_patches)) {
        if (patch->modified())
            kept.append(patch);
    }
    m_patches.clear();

    const IBankFile::Content content = readFile();
    for (const QJsonValue& element : content.array) {
        IPatch* patch = IPatch::fromJson(manager(), element.toObject(), true);
        patch->setBank(this);
        m_patches.append(patch);
    }
    const int freshCount = m_patches.size();

    // An edited patch takes the place of the fresh copy with its id (the last
    // one), at the end of the list.
    for (IPatch* patch : qAsConst(kept)) {
        if (patch->id().isEmpty())
            continue;
        IPatch* fresh = nullptr;
        for (int i = freshCount - 1; i >= 0 && i < m_patches.size(); --i) {
            if (m_patches.at(i)->id() == patch->id() && !kept.contains(m_patches.at(i))) {
                fresh = m_patches.at(i);
                break;
            }
        }
        if (!fresh)
            continue;
        fresh->setBank(nullptr);
        m_patches.removeOne(fresh);
        m_patches.append(patch);
        emit patchesChanged();
    }
}

bool IPatchBank::save()
{
    const IPatch* reference = manager() ? manager()->defaultPatch() : nullptr;
    QJsonArray array;
    for (IPatch* patch : qAsConst(m_patches)) {
        if (reference && (patch == reference || (!patch->id().isEmpty() && patch->id() == reference->id())))
            continue;
        array.append(patch->modified() ? patch->lastSavedState() : patch->toJsonObject());
    }
    return writeFile(array, true);
}

// Watching --------------------------------------------------------------------

// While the file is missing the bank watches its folder instead, so that a
// file written later (or replaced by delete and create) is picked up again.
void IPatchBank::watch(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo::exists(path)) {
        if (!m_watcher.files().contains(path))
            m_watcher.addPath(path);
        if (m_watcher.directories().contains(folder))
            m_watcher.removePath(folder);
    } else if (!m_watcher.directories().contains(folder) && QFileInfo::exists(folder)) {
        m_watcher.addPath(folder);
    }
}

void IPatchBank::unwatch(const QString& path)
{
    if (path.isEmpty())
        return;
    if (m_watcher.files().contains(path))
        m_watcher.removePath(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (m_watcher.directories().contains(folder))
        m_watcher.removePath(folder);
}

void IPatchBank::fileChanged(const QString& path)
{
    Q_UNUSED(path)
    load();
    emit patchesChanged();
}

void IPatchBank::folderChanged(const QString& folder)
{
    Q_UNUSED(folder)
    const QString path = filePath();
    if (isDataFile() && !path.isEmpty() && QFileInfo::exists(path) && !m_watcher.files().contains(path))
        fileChanged(path);
}
