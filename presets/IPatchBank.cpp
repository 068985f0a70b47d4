#include "IPatchBank.h"

#include "IPatch.h"
#include "IPatchManager.h"
#include "ISystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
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
    const bool dataFile = isDataFile() && !path.isEmpty();
    if (dataFile)
        watch(path);
    m_loadedValues = 0;
    m_loadedBytes = 0;
    qint64 maxValues = IBankFile::kMaxLoadedValues;
    bool shared = false;
    if (const IPatchManager* owner = manager(); owner && dataFile) {
        const IPatchManager::LoadRoom room = owner->loadRoom(this);
        shared = room.bytes < maxBytes || room.values < maxValues;
        maxBytes = qMin(maxBytes, room.bytes);
        maxValues = qMin(maxValues, room.values);
    }
    IBankFile::Content content = IBankFile::read(path, maxBytes, maxElements, maxValues);
    m_fileUnreadable = content.status == IBankFile::Status::Unreadable;
    m_fileOverLimit = content.status == IBankFile::Status::OverLimit;
    if (m_fileOverLimit && shared) {
        qWarning().noquote() << QStringLiteral("The data files loaded together (the local bank, the custom "
                                               "banks and the favourites) hold at most %1 values and %2 "
                                               "bytes; the bank \"%3\" had room for %4 values and %5 bytes")
                                    .arg(IBankFile::kMaxLoadedValues)
                                    .arg(IBankFile::kMaxLoadedBytes)
                                    .arg(m_name)
                                    .arg(maxValues)
                                    .arg(maxBytes);
    }
    if (dataFile && content.status == IBankFile::Status::Read) {
        m_loadedValues = content.values;
        m_loadedBytes = content.bytes;
    }
    return content;
}

void IPatchBank::refuseFile(const QString& reason)
{
    qWarning().noquote() << QStringLiteral(
                                "Not loading the bank \"%1\" from %2: %3; the file is left as it is")
                                .arg(m_name, filePath(), reason);
    m_fileOverLimit = true;
    m_loadedValues = 0;
    m_loadedBytes = 0;
}

bool IPatchBank::acceptWrittenForm(const QJsonArray& array, qint64 maxBytes)
{
    // Measured, not written: a deep value would take many times the file's
    // bytes once indented.
    const QByteArray compact = QJsonDocument(array).toJson(QJsonDocument::Compact);
    const qint64 size = IBankFile::indentedSize(compact) + 1;
    const qint64 values = IBankFile::valueWeight(IBankFile::countValues(compact));
    qint64 maxValues = IBankFile::kMaxLoadedValues;
    if (const IPatchManager* owner = manager(); owner && isDataFile()) {
        const IPatchManager::LoadRoom room = owner->loadRoom(this);
        maxBytes = qMin(maxBytes, room.bytes);
        maxValues = room.values;
    }
    if (size > maxBytes || values > maxValues) {
        refuseFile(QStringLiteral("written back it would hold %1 bytes and %2 values, more than the %3 bytes "
                                  "and %4 values it has room for")
                       .arg(size)
                       .arg(values)
                       .arg(maxBytes)
                       .arg(maxValues));
        return false;
    }
    // It holds what a save would make of it.
    if (isDataFile()) {
        m_loadedValues = qMax(m_loadedValues, values);
        m_loadedBytes = qMax(m_loadedBytes, size);
    }
    return true;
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

    // The file must read again beside the other data files: what they hold
    // leaves this one its room of the shared caps. A list that outgrew the
    // caps keeps its last entries that fit; what the save lets go is kept in
    // the bank's one copy beside it first (IBankFile::keepDropped).
    qint64 maxValues = IBankFile::kMaxLoadedValues;
    const qint64 kindBytes = maxBytes;
    if (const IPatchManager* owner = manager()) {
        const IPatchManager::LoadRoom room = owner->loadRoom(this);
        maxBytes = qMin(maxBytes, room.bytes);
        maxValues = room.values;
    }
    QByteArray text = IBankFile::text(array);
    qint64 values = IBankFile::valueWeight(IBankFile::countValues(text));
    IBankFile::DroppedCopy copy;
    QString copyNote;
    if (array.size() > maxElements || text.size() > maxBytes || values > maxValues) {
        const QJsonArray kept = IBankFile::lastThatFit(array, maxBytes, maxElements, maxValues);
        copy = IBankFile::keepDropped(path, array, kept, kindBytes, maxElements);
        if (!copy.ok) {
            qWarning().noquote() << QStringLiteral(
                                        "Not saving the bank \"%1\": it no longer fits its file %2, "
                                        "and %3")
                                        .arg(m_name, path, copy.reason);
            return false;
        }
        if (!copy.written.isEmpty()) {
            copyNote =
                QStringLiteral("The bank \"%1\" holds more than its file may (%2 entries, %3 bytes, and %4 "
                               "values beside the other data files): %5 %6, and the file now holds its "
                               "last %7 entries")
                    .arg(m_name)
                    .arg(maxElements)
                    .arg(maxBytes)
                    .arg(maxValues)
                    .arg(copy.whole ? QStringLiteral("its file as it was is kept as")
                                    : QStringLiteral("the presets it lets go are kept in"))
                    .arg(copy.written)
                    .arg(kept.size());
        }
        text = IBankFile::text(kept);
        values = IBankFile::valueWeight(IBankFile::countValues(text));
    }

    if (suspendWatching)
        unwatch(path);
    const bool written = IBankFile::writeText(path, text, maxBytes);
    if (suspendWatching)
        watch(path);
    if (!written) {
        // As before the save: the earlier copies hold what they held.
        if (!copy.written.isEmpty())
            QFile::remove(copy.written);
        return false;
    }
    if (!copyNote.isEmpty())
        qWarning().noquote() << copyNote;
    // The one copy now holds what the earlier ones held that the file lacks.
    for (const QString& earlier : qAsConst(copy.replaced)) {
        if (!QFile::remove(earlier))
            qWarning() << "Cannot remove the earlier copy" << earlier << "of the bank" << m_name;
    }
    // The file now holds what was written: that is what it leaves of the
    // shared caps to the others.
    m_loadedValues = values;
    m_loadedBytes = text.size();
    return true;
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
    QString reason;
    if (!IBankFile::presetsWithinCaps(content.array, &reason)) {
        refuseFile(reason);
    } else {
        for (const QJsonValue& element : content.array) {
            IPatch* patch = IPatch::fromJson(manager(), element.toObject(), true);
            patch->setBank(this);
            m_patches.append(patch);
        }
        // A file is read only when what a save writes back from it fits.
        if (!m_patches.isEmpty() && !acceptWrittenForm(writtenArray())) {
            for (IPatch* patch : qAsConst(m_patches))
                delete patch;
            m_patches.clear();
        }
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

QJsonArray IPatchBank::writtenArray() const
{
    const IPatch* reference = manager() ? manager()->defaultPatch() : nullptr;
    QJsonArray array;
    for (IPatch* patch : m_patches) {
        if (reference && (patch == reference || (!patch->id().isEmpty() && patch->id() == reference->id())))
            continue;
        array.append(patch->modified() ? patch->lastSavedState() : patch->toJsonObject());
    }
    return array;
}

bool IPatchBank::save()
{
    return writeFile(writtenArray(), true);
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
