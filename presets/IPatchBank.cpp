#include "IPatchBank.h"

#include "IFileLock.h"
#include "IFileWriter.h"
#include "IPatch.h"
#include "IPatchManager.h"
#include "ISystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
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

bool IPatchBank::writeFile(bool suspendWatching, IBankFile::ElementCheck holds, qint64 maxBytes,
                           int maxElements)
{
    const QString path = filePath();
    if (!isDataFile() || path.isEmpty())
        return false;
    // The bank's own save, failed or not, causes no reload.
    if (suspendWatching)
        unwatch(path);
    const auto watchAgain = qScopeGuard([this, suspendWatching, &path] {
        if (suspendWatching)
            watch(path);
    });
    const auto refuse = [this, &path](const QString& reason) {
        qWarning().noquote() << QStringLiteral(
                                    "Not saving the bank \"%1\" to %2: %3; the file is left as it is")
                                    .arg(m_name, path, reason);
        return false;
    };

    // The list does not hold what the file holds: writing it would lose the
    // file's content.
    if (m_fileOverLimit)
        return refuse(QStringLiteral("the file is over the limits"));

    // Checked now, not at the last load: the link may have changed since.
    const IFileWriter::Target target = IFileWriter::resolve(path);
    if (!target.refusal.isEmpty())
        return refuse(target.refusal);

    // From the look at the file to the write, no other writer of it.
    IFileLock lock(target.path);
    if (!lock.lock())
        return refuse(QStringLiteral("it cannot be locked (%1)").arg(lock.errorString()));

    // What another writer saved since this bank last read or wrote the file
    // stays: the list takes it in before it is written.
    const IBankFile::Content content = IBankFile::read(path, maxBytes, maxElements);
    // Users keep bank files elsewhere and link them in, but a link never
    // lets a save replace a file that holds no bank of this kind.
    const bool linked = target.path != path;
    if (linked && (content.status != IBankFile::Status::Read || !holds || !holds(content.array)))
        return refuse(QStringLiteral("it is a link to %1, which does not hold a bank").arg(target.path));
    QString reason;
    bool merged = false;
    switch (content.status) {
    case IBankFile::Status::Read:
        // (An empty file, as a missing one, takes the whole list: it may be
        // one a program writing in place has just cut short.)
        if (!content.blank && m_sync.changed(content.digest)) {
            if (!acceptsEntries(content.array, &reason))
                return refuse(QStringLiteral("it changed, and %1").arg(reason));
            mergeFile(content.array);
            merged = true;
        }
        m_fileUnreadable = false;
        break;
    case IBankFile::Status::Missing:
        // Gone since, or never there: the list is written whole (whoever
        // removed the file may be about to put it back; no preset goes).
        m_fileUnreadable = false;
        break;
    case IBankFile::Status::Unreadable:
        m_fileUnreadable = true;
        break;
    case IBankFile::Status::OverLimit:
        return refuse(QStringLiteral("it changed, and is over the limits"));
    }

    // A file that exists but cannot be read is kept before it is replaced.
    if (m_fileUnreadable) {
        if (IBankFile::keepCopy(path).isEmpty())
            return refuse(QStringLiteral("it cannot be read, and no copy of it could be kept"));
        m_fileUnreadable = false;
    }

    // The file must read again beside the other data files: what they hold
    // leaves this one its room of the shared caps. A list that outgrew the
    // caps keeps its last entries that fit; what the save lets go is kept in
    // the bank's one copy beside it first (IBankFile::keepDropped).
    QList<IPatch*> standing;
    const QJsonArray array = writtenArray(&standing);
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
            if (merged)
                m_sync.forget();
            return refuse(QStringLiteral("the bank no longer fits its file, and %1").arg(copy.reason));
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

    if (!IBankFile::writeText(path, text, maxBytes)) {
        // As before the save: the earlier copies hold what they held. What
        // the list took in from the file stays; the next save looks again.
        if (!copy.written.isEmpty())
            QFile::remove(copy.written);
        if (merged)
            m_sync.forget();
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
    // shared caps to the others, and what the next save compares with.
    m_loadedValues = values;
    m_loadedBytes = text.size();
    m_sync.remember(IBankSync::fileDigest(text), array, standing, array);
    return true;
}

void IPatchBank::mergeFile(const QJsonArray& theirs)
{
    QList<IPatch*> mine;
    const QJsonArray mineWritten = writtenArray(&mine);
    const QVector<IBankSync::Pick> picks = m_sync.merge(theirs, mine, mineWritten);

    // What no file holds (the Default patch) keeps the front of the list.
    const QSet<IPatch*> written(mine.cbegin(), mine.cend());
    QList<IPatch*> list;
    for (IPatch* patch : qAsConst(m_patches)) {
        if (!written.contains(patch))
            list.append(patch);
    }
    QSet<IPatch*> staying;
    for (const IBankSync::Pick& pick : picks) {
        IPatch* patch = pick.mine >= 0 ? mine.at(pick.mine) : nullptr;
        if (pick.theirs >= 0)
            patch = patchForEntry(theirs.at(pick.theirs).toObject(), patch);
        if (!patch)
            continue;
        list.append(patch);
        staying.insert(patch);
    }
    // Patches that leave the list leave the bank, as at a reload.
    for (IPatch* patch : qAsConst(mine)) {
        if (!staying.contains(patch) && patch->bank() == this)
            patch->setBank(nullptr);
    }
    m_patches = list;
    emit patchesChanged();
}

IPatch* IPatchBank::patchForEntry(const QJsonObject& entry, IPatch* mine)
{
    // Unsaved edits survive, as at a reload; what was saved is the file's.
    if (mine && mine->modified()) {
        mine->setLastSavedState(entry);
        return mine;
    }
    IPatch* patch = IPatch::fromJson(manager(), entry, true);
    patch->setBank(this);
    return patch;
}

bool IPatchBank::acceptsEntries(const QJsonArray& entries, QString* reason) const
{
    return IBankFile::presetsWithinCaps(entries, reason);
}

void IPatchBank::rememberFile(const IBankFile::Content& content, const QList<IPatch*>& patches,
                              const QJsonArray* written)
{
    if (content.status == IBankFile::Status::Missing) {
        m_sync.remember(QByteArray(), QJsonArray(), {}, QJsonArray());
        return;
    }
    if (content.status != IBankFile::Status::Read || m_fileOverLimit) {
        m_sync.forget();
        return;
    }
    if (written) {
        m_sync.remember(content.digest, content.array, patches, *written);
        return;
    }
    QJsonArray forms;
    for (const IPatch* patch : patches) {
        const QJsonValue entry = patch ? writtenEntry(patch) : QJsonValue();
        forms.append(entry.isUndefined() ? QJsonValue() : entry);
    }
    m_sync.remember(content.digest, content.array, patches, forms);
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
    // What a save would write for each patch read.
    QHash<const IPatch*, QJsonValue> written;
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
        QList<IPatch*> writers;
        const QJsonArray forms = m_patches.isEmpty() ? QJsonArray() : writtenArray(&writers);
        if (!m_patches.isEmpty() && !acceptWrittenForm(forms)) {
            for (IPatch* patch : qAsConst(m_patches))
                delete patch;
            m_patches.clear();
        } else {
            for (int i = 0; i < writers.size(); ++i)
                written.insert(writers.at(i), forms.at(i));
        }
    }
    const int freshCount = m_patches.size();
    // The patch that stands for each entry of the file.
    QList<IPatch*> standing = m_patches;

    // An edited patch takes the place of the fresh copy with its id (the last
    // one), at the end of the list. It keeps its edits; what was saved is
    // what the file holds now, so that a save of the bank never writes an
    // older state over what another writer saved.
    for (IPatch* patch : qAsConst(kept)) {
        if (patch->id().isEmpty())
            continue;
        int fresh = -1;
        for (int i = freshCount - 1; i >= 0 && i < m_patches.size(); --i) {
            if (m_patches.at(i)->id() == patch->id() && !kept.contains(m_patches.at(i))) {
                fresh = i;
                break;
            }
        }
        if (fresh < 0)
            continue;
        IPatch* replaced = m_patches.at(fresh);
        const QJsonValue saved = written.take(replaced);
        patch->setLastSavedState(saved.isObject() ? saved.toObject() : replaced->lastSavedState());
        written.insert(patch, patch->lastSavedState());
        standing[standing.indexOf(replaced)] = patch;
        replaced->setBank(nullptr);
        m_patches.removeAt(fresh);
        m_patches.append(patch);
        emit patchesChanged();
    }
    QJsonArray forms;
    for (const IPatch* patch : qAsConst(standing))
        forms.append(written.value(patch));
    rememberFile(content, standing, &forms);
}

QJsonValue IPatchBank::writtenEntry(const IPatch* patch) const
{
    const IPatch* reference = manager() ? manager()->defaultPatch() : nullptr;
    if (reference && (patch == reference || (!patch->id().isEmpty() && patch->id() == reference->id())))
        return QJsonValue(QJsonValue::Undefined);
    return patch->modified() ? patch->lastSavedState() : patch->toJsonObject();
}

QJsonArray IPatchBank::writtenArray(QList<IPatch*>* patches) const
{
    QJsonArray array;
    for (IPatch* patch : m_patches) {
        const QJsonValue entry = writtenEntry(patch);
        if (entry.isUndefined())
            continue;
        array.append(entry);
        if (patches)
            patches->append(patch);
    }
    return array;
}

bool IPatchBank::save()
{
    return writeFile(true);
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
