/*
 * Reads a preset object into members, lets them be edited and writes them out again, along with
 * the resource files its records name. Values enter through readParameters or setParameter, and
 * both pass them through playedValue, so m_parameters holds floats within 0..1. fromJsonObject
 * sets the state that revert goes back to, and save replaces it once the files have been dealt
 * with. An attached file waits in m_attachments beside its record in m_resources, and its source
 * path is used as long as the two are equal. Stored files are found by the record's uuid.
 */
#include "IPatch.h"

#include "IFile.h"
#include "IPatchManager.h"
#include "ISystem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Members of the preset object.
const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kOwner = QStringLiteral("owner");
const QString kModel = QStringLiteral("model");
const QString kParameters = QStringLiteral("parameters");
const QString kResources = QStringLiteral("resources");
const QString kResourcesDeleted = QStringLiteral("resourcesDeleted");
const QString kAttached = QStringLiteral("attached");
const QString kChannels = QStringLiteral("channels");
const QString kAppVersion = QStringLiteral("app_version");
const QString kTags = QStringLiteral("tags");

// Members of a resource record.
const QString kUuid = QStringLiteral("uuid");
const QString kFilename = QStringLiteral("filename");

const QString kResourcesFolder = QStringLiteral("Resources");
const QString kQtResourcePrefix = QStringLiteral(":/");

// The stored copy of a resource. Only a plain UUID may name it: the uuid comes
// from bank files and host state, and anything else could lead out of the
// folder.
QString storedResourcePath(const QString& uuid)
{
    // Checks nothing itself: each caller first tests the uuid with ISystem::isUuid or passes one
    // it has just made.
    return ISystem::path(kResourcesFolder + QLatin1Char('/') + uuid);
}

// A file of the Qt resource tree, or a regular file (opened without
// blocking, never a FIFO or a device).
QByteArray readFile(const QString& path)
{
    if (path.startsWith(kQtResourcePrefix)) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray data;
    IFile::readRegularFile(path, data);
    return data;
}

bool copyFile(const QString& from, const QString& to)
{
    const bool copied = IFile::copyRegularFile(from, to);
    if (copied)
        qInfo("Copied %s to %s", qUtf8Printable(from), qUtf8Printable(to));
    else
        qWarning("Failed to copy %s to %s", qUtf8Printable(from), qUtf8Printable(to));
    return copied;
}

} // namespace

IPatch::IPatch(IPatchManager* manager, const QString& id, bool readOnly)
    : IParameterStore(manager), m_readOnly(readOnly), m_id(id.isEmpty() ? ISystem::uuid() : id)
{
    // A function-local static, so the type is registered once, when the first patch is built.
    static const int qmlTypeId = qmlRegisterType<IPatch>("Corvessa", 1, 0, "Patch");
    Q_UNUSED(qmlTypeId)
}

IPatch* IPatch::fromJson(IPatchManager* manager, QJsonObject json, bool keepId)
{
    if (!keepId)
        json.insert(kId, ISystem::uuid());
    // The id passed here does not last: fromJsonObject sets m_id again from the same object. With
    // keepId true and no "id" member, the UUID that the constructor made gives way to an empty id.
    auto* patch = new IPatch(manager, json.value(kId).toString(), false);
    patch->fromJsonObject(json);
    return patch;
}

IPatch* IPatch::fromIC4Document(IPatchManager* manager, IC4Document* document)
{
    // The empty id makes the constructor draw a new UUID.
    auto* patch = new IPatch(manager, QString(), false);
    patch->setDocument(document);
    return patch;
}

// JSON ----------------------------------------------------------------------

QJsonObject IPatch::toJsonObject() const
{
    // A JSON object keeps its keys in the order of their text, and a key
    // inserted before others moves them all: the ids go in in that order
    // ("10" before "2"), each after the ones before it.
    std::vector<std::pair<QString, float>> entries;
    entries.reserve(std::size_t(m_parameters.size()));
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it)
        entries.emplace_back(QString::number(it.key()), it.value());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QJsonObject parameters;
    // Widening a float to double is exact, so reading the number back gives the same float: 0.1f
    // goes out as about 0.100000001 and comes back as 0.1f.
    for (const auto& [key, value] : entries)
        parameters.insert(key, double(value));

    QJsonObject json;
    json.insert(kId, m_id);
    json.insert(kName, m_name);
    json.insert(kOwner, m_owner);
    json.insert(kModel, m_model);
    json.insert(kParameters, parameters);
    json.insert(kResources, m_resources);
    json.insert(kResourcesDeleted, m_resourcesDeleted);
    json.insert(kAttached, m_attached);
    json.insert(kChannels, m_channels);
    // m_appVersion, the version read from the preset, is not written back, so a preset written by
    // another version of the application changes in this member.
    json.insert(kAppVersion, QCoreApplication::applicationVersion());
    json.insert(kTags, QJsonArray::fromStringList(m_tags));
    return json;
}

int IPatch::storedParameterCount(const QJsonObject& json)
{
    // A missing "parameters" member, or one that is not an object, counts as 0.
    return json.value(kParameters).toObject().size();
}

QString IPatch::toJsonString() const
{
    return QString::fromUtf8(QJsonDocument(toJsonObject()).toJson(QJsonDocument::Compact));
}

void IPatch::fromJsonObject(const QJsonObject& json)
{
    // Kept as given, before parameters are completed or clamped: a bank writes this object for a
    // modified patch. revert passes this very member in, so the assignment may be to itself, which
    // leaves it whole for the reads below.
    m_lastSavedState = json;

    // An object without "id" (a hand-written preset) reads as an empty id.
    // Look-ups by id never match an empty one, so such presets never stand in
    // for each other.
    m_id = json.value(kId).toString();
    m_name = json.value(kName).toString();
    m_owner = json.value(kOwner).toString();
    m_model = json.value(kModel).toObject();
    m_resources = json.value(kResources).toObject();
    m_resourcesDeleted = json.value(kResourcesDeleted).toArray();
    m_attached = json.value(kAttached).toArray();
    m_channels = json.value(kChannels).toArray();
    m_appVersion = json.value(kAppVersion).toString();

    readParameters(json.value(kParameters).toObject());

    // Tags are taken as they stand, duplicates included; an element that is not a string becomes
    // an empty tag.
    m_tags.clear();
    const QJsonArray tags = json.value(kTags).toArray();
    for (const QJsonValue& tag : tags)
        m_tags.append(tag.toString());
}

void IPatch::readParameters(const QJsonObject& parameters)
{
    if (const IPatch* reference = defaultPatch()) {
        // A copy: the reference may be this very patch.
        const QMap<int, float> defaults = reference->m_parameters;
        QMap<int, float> values;
        // The ids of the Default patch decide the result. With defaults 1: 0.5 and 2: 0.25, a
        // stored object of "2": 1.5 and "9": 0.3 gives 1: 0.5 and 2: 1.0; id 9 is dropped.
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            const QJsonValue stored = parameters.value(QString::number(it.key()));
            float value = it.value();
            // A missing member keeps the default, while a null or a text counts as present and
            // reads as 0. The result of playedValue needs no check, because value already holds
            // the default when the call leaves it untouched.
            if (!stored.isUndefined())
                playedValue(it.key(), stored.toDouble(), value);
            values.insert(it.key(), value);
        }
        m_parameters = values;
        return;
    }

    // Before the Default patch exists every member is kept as it is, as long
    // as its key is an id written the way toJsonObject writes one.
    m_parameters.clear();
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        bool isNumber = false;
        const int id = it.key().toInt(&isNumber, 10);
        // toInt also takes forms such as "007", which would land on the same id as "7"; comparing
        // with the id's own text lets just one spelling through.
        if (!isNumber || QString::number(id) != it.key()) {
            qDebug() << "Skipping parameter key" << it.key() << "that is not a decimal id";
            continue;
        }
        float value = 0.0f;
        if (playedValue(id, it.value().toDouble(), value))
            m_parameters.insert(id, value);
    }
}

bool IPatch::playedValue(int id, double value, float& played) const
{
    // Values outside 0..1 (1e39 would become float infinity, written as null
    // and read back as 0) are kept as the kernel plays them, so that a save
    // and a restore sound the same.
    if (std::isnan(value)) {
        // The Default patch cannot ask itself for a default, so a NaN meant for it is refused like
        // one for an unknown id.
        const IPatch* reference = defaultPatch();
        if (!reference || reference == this || !reference->m_parameters.contains(id))
            return false;
        played = reference->m_parameters.value(id);
        return true;
    }
    // 1e39 gives 1 and -0.2 gives 0. NaN has to be handled before this line, since fmax would turn
    // it into 0 instead of the parameter's default.
    played = float(std::fmin(std::fmax(value, 0.0), 1.0));
    return true;
}

IPatch* IPatch::defaultPatch() const
{
    // Without a manager as parent there is no reference, and readParameters then keeps the ids it
    // finds.
    const auto* manager = qobject_cast<const IPatchManager*>(parent());
    return manager ? manager->defaultPatch() : nullptr;
}

// Save and revert -----------------------------------------------------------

void IPatch::save(bool overwrite)
{
    // A patch that holds a cloud document stores no files and keeps its last saved state; for it,
    // save just clears modified.
    if (!m_document) {
        if (!m_resources.isEmpty())
            storeResources(overwrite);
        // Detached files are deleted just for a save in place. After save(false), as
        // IPatchBank::addPatch calls it, they may still belong to the patch this one was copied
        // from.
        if (overwrite) {
            for (const QJsonValue& record : qAsConst(m_resourcesDeleted)) {
                const QString uuid = record.toObject().value(kUuid).toString();
                if (ISystem::isUuid(uuid))
                    QFile::remove(storedResourcePath(uuid));
            }
        }
        m_resourcesDeleted = QJsonArray();
        // Must follow the steps above: storeResources rewrites the records and the deleted list
        // has been emptied, and toJsonObject writes both into the saved state.
        m_lastSavedState = toJsonObject();
    }
    setModified(false);
}

void IPatch::storeResources(bool overwrite)
{
    QJsonObject resources = m_resources;
    for (auto it = resources.begin(); it != resources.end(); ++it) {
        QJsonObject record = it.value().toObject();
        const QString filename = record.value(kFilename).toString();
        const QString uuid = record.value(kUuid).toString();
        if (filename.startsWith(kQtResourcePrefix)) {
            qInfo("File %s is from a factory bank. Skipping...", qUtf8Printable(filename));
            continue;
        }
        // A record read from outside names a path of another machine, or any
        // path at all: it is never opened, and the record stays as it is.
        const auto attached = m_attachments.find(it.key());
        // The attachment may be out of date: a revert puts the old record back under the key but
        // leaves m_attachments alone. Comparing the records keeps the abandoned file from being
        // stored for it.
        if (attached == m_attachments.end() || *attached != record)
            continue;
        // Taken out before the outcome is known, so an attachment is handled by one save at most;
        // later saves pass the record over.
        m_attachments.erase(attached);
        if (!ISystem::isUuid(uuid))
            continue;

        const QString folder = ISystem::path(kResourcesFolder);
        if (!folder.isEmpty())
            QDir().mkpath(folder);
        const QString target = storedResourcePath(uuid);
        if (overwrite) {
            if (QFile::exists(target)) {
                qInfo("File %s already exists in bank resources. Skipping...", qUtf8Printable(filename));
                continue;
            }
            copyFile(filename, target);
            record.insert(kFilename, QFileInfo(filename).fileName());
        } else if (QFile::exists(target)) {
            // The stored copy belongs to another patch: this one gets its own.
            const QString ownUuid = ISystem::uuid();
            // Happens after a save as: the copy adopts an attachment with uuid U, the original
            // stores its file as U first, and this patch then copies U to a new uuid V and names V
            // in its record.
            copyFile(target, storedResourcePath(ownUuid));
            record.insert(kUuid, ownUuid);
        } else {
            copyFile(filename, target);
            // Just the last part of the path stays, so "/samples/kick.wav" becomes "kick.wav";
            // from here on getResource goes by the uuid.
            record.insert(kFilename, QFileInfo(filename).fileName());
        }
        it.value() = record;
    }
    m_resources = resources;
}

void IPatch::revert(bool notify)
{
    // Emits nothing itself, so reverted is what tells listeners that values, tags and the rest
    // were replaced. Restoring before setModified lets a nameChanged handler read the restored
    // name.
    fromJsonObject(m_lastSavedState);
    setModified(false);
    if (notify)
        emit reverted();
}

// Parameters ----------------------------------------------------------------

QVariant IPatch::getParameter(int id) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    const auto it = m_parameters.constFind(id);
    // -1 cannot be mistaken for a value, as stored ones lie within 0..1.
    return it == m_parameters.cend() ? QVariant(-1) : QVariant(*it);
}

void IPatch::setParameter(int id, const QVariant& value, bool triggeredByUserInterface)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (id == -1)
        qDebug("WARNING // Parameter id with -1 value");
    bool isNumber = false;
    const double number = value.toDouble(&isNumber);
    float played = 0.0f;
    // NaN is not refused outright: where the Default patch has the id, its value is stored
    // instead. Text that reads as a number, such as "0.5", is accepted too.
    if (!isNumber || !playedValue(id, number, played)) {
        qWarning() << "Ignoring a value for parameter" << id << "that is not a number:" << value;
        return;
    }
    m_parameters.insert(id, played);
    if (triggeredByUserInterface)
        setModified(true);
}

// Properties ----------------------------------------------------------------

QString IPatch::nameLabel() const
{
    return m_modified ? m_name + QStringLiteral(" *") : m_name;
}

void IPatch::setName(const QString& name)
{
    // Changing the name or the owner does not make the patch modified, unlike the model or the
    // tags.
    m_name = name;
    emit nameChanged();
}

void IPatch::setOwner(const QString& owner)
{
    m_owner = owner;
    emit ownerChanged();
}

void IPatch::setModel(const QJsonObject& model)
{
    m_model = model;
    emit modelChanged();
    setModified(true);
}

void IPatch::setTags(const QStringList& tags)
{
    if (tags == m_tags)
        return;
    m_tags = tags;
    m_tags.removeDuplicates();
    emit tagsChanged();
    setModified(true);
}

void IPatch::setBank(IPatchBank* bank)
{
    // Sets just the back pointer; the bank's own methods keep its list in step with it.
    m_bank = bank;
    emit bankChanged();
}

void IPatch::setModified(bool modified)
{
    // A run of edits, such as many setParameter calls while a knob is dragged, thus emits the
    // signals once.
    if (modified == m_modified)
        return;
    m_modified = modified;
    emit modifiedChanged();
    // nameLabel notifies through nameChanged, and its " *" comes and goes with modified.
    emit nameChanged();
}

void IPatch::setEnabled(bool enabled)
{
    m_enabled = enabled;
    emit enabledChanged();
}

void IPatch::addTag(const QString& tag)
{
    if (!m_tags.contains(tag))
        m_tags.append(tag);
    setModified(true);
    emit tagsChanged();
}

void IPatch::removeTag(const QString& tag)
{
    m_tags.removeOne(tag);
    setModified(true);
    emit tagsChanged();
}

// Resources -----------------------------------------------------------------

void IPatch::attachResource(const QString& key, const QString& filename)
{
    QJsonObject record;
    record.insert(kFilename, filename);
    // A file of the Qt resource tree is read from there directly, so it needs no stored copy and
    // no uuid to name one.
    record.insert(kUuid, filename.startsWith(kQtResourcePrefix) ? QString() : ISystem::uuid());
    m_resources.insert(key, record);
    if (filename.startsWith(kQtResourcePrefix))
        m_attachments.remove(key);
    else
        m_attachments.insert(key, record);
    setModified(true);
}

void IPatch::detachResource(const QString& key)
{
    m_attachments.remove(key);
    // The stored file stays on disk until a save, so a revert can still bring the record back. A
    // key without a record adds an empty object, which save passes over because it has no uuid.
    m_resourcesDeleted.append(m_resources.take(key).toObject());
    setModified(true);
}

QByteArray IPatch::getResource(const QString& key) const
{
    const QJsonObject record = m_resources.value(key).toObject();
    const QString uuid = record.value(kUuid).toString();
    const QString filename = record.value(kFilename).toString();
    const auto attached = m_attachments.constFind(key);
    // Comes first because a new attachment has no stored copy under its uuid until the save. If
    // the source file has gone meanwhile, the look-up falls through to the cases below.
    if (attached != m_attachments.cend() && *attached == record && !uuid.isEmpty() && QFile::exists(filename))
        return readFile(filename);
    if (filename.startsWith(kQtResourcePrefix))
        return readFile(filename);
    if (ISystem::isUuid(uuid)) {
        const QString stored = storedResourcePath(uuid);
        if (QFile::exists(stored))
            return readFile(stored);
    }
    // Callers cannot tell a missing resource from an empty file.
    return {};
}

void IPatch::adoptAttachments(const IPatch& other)
{
    // Call it after this patch has read the other's JSON object and before either is saved: a save
    // of other takes its attachments out, and a record that differs here is not matched.
    for (auto it = other.m_attachments.cbegin(); it != other.m_attachments.cend(); ++it) {
        if (m_resources.value(it.key()).toObject() == it.value())
            m_attachments.insert(it.key(), it.value());
    }
}

void IPatch::documentDataChanged() {}
