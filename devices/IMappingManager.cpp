/*
 * Keeps a file-backed table from parameter id to controller number beside an in-memory table of
 * learn data, and turns MIDI input into parameterChanged() signals. set() and clear() change the
 * tables and then call save(); controlChange() looks in the first table, midiIn() in the second.
 * When a file is over the limits, load() sets m_fileOverLimit, and save() must then get past
 * acceptChangedFile() before it writes.
 */
#include "IMappingManager.h"

#include "IFile.h"
#include "IFileWriter.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtQml/qqml.h>

#include <algorithm>

namespace {
const QString kFileName = QStringLiteral("mapping.json");
const QString kChannel = QStringLiteral("channel");
const QString kNote = QStringLiteral("note");
const QString kCc = QStringLiteral("cc");

constexpr int kStatusKindMask = 0xF0;
constexpr int kChannelMask = 0x0F;
constexpr int kControlChange = 0xB0;
constexpr int kNoteOn = 0x90;
constexpr float kMidiValueRange = 127.0f;

// The ids of a hash in ascending order, so files and signals come out the
// same way every time.
template <typename T> QList<int> sortedKeys(const QHash<int, T>& hash)
{
    QList<int> keys = hash.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}
} // namespace

IMappingManager::IMappingManager(QObject* parent) : QObject(parent)
{
    // Once per process: every registration adds a type to Qt's registry.
    static const int qmlTypeId = qmlRegisterType<IMappingManager>("Corvessa", 1, 0, "MappingManager");
    Q_UNUSED(qmlTypeId)
    load();
}

QString IMappingManager::filePath()
{
    return IFile::path(kFileName);
}

void IMappingManager::load()
{
    const QString path = filePath();
    const auto refuse = [&](const QString& what) {
        qWarning().noquote()
            << QStringLiteral("Not loading %1: it holds more than %2; it is left as it is").arg(path, what);
        // The flag makes save() stop and ask, and the identity is what acceptChangedFile()
        // compares with to see whether the file has changed.
        m_fileOverLimit = true;
        m_refusedIdentity = IFile::identity(path);
    };
    if (IFile::regularFileSize(path) > kMaxFileBytes) {
        refuse(QStringLiteral("%1 bytes").arg(kMaxFileBytes));
        return;
    }
    // Only a regular file is read, without blocking: a FIFO or a link to a
    // device in its place loads as an empty table.
    QByteArray text;
    if (!QFileInfo::exists(path) || !IFile::readRegularFile(path, text, kMaxFileBytes)) {
        // It may have grown past the limit since the check.
        if (IFile::regularFileSize(path) > kMaxFileBytes)
            refuse(QStringLiteral("%1 bytes").arg(kMaxFileBytes));
        return;
    }
    // Text that is no valid JSON, or whose top level is no array, gives an empty array here and so
    // an empty table.
    const QJsonArray entries = QJsonDocument::fromJson(text).array();
    if (entries.size() > kMaxEntries) {
        refuse(QStringLiteral("%1 entries").arg(kMaxEntries));
        return;
    }
    // Members are counted too, because one object can hold many: two objects of 600 members pass
    // the check above but would give 1200 mappings.
    int members = 0;
    for (const QJsonValue& entry : entries)
        members += entry.toObject().size();
    if (members > kMaxEntries) {
        refuse(QStringLiteral("%1 entries").arg(kMaxEntries));
        return;
    }
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            m_mapping.insert(it.key().toInt(), it.value().toInt());
    }
}

bool IMappingManager::acceptChangedFile()
{
    if (IFile::identity(filePath()) == m_refusedIdentity)
        return false;
    // load() inserts into m_mapping, so the current table is set aside and emptied first to learn
    // what the file alone holds.
    const QHash<int, int> learned = m_mapping;
    m_mapping.clear();
    m_fileOverLimit = false;
    load();
    // Still over the limits: load() has stored the new identity, so the next attempt waits for
    // another change, and the learned table is put back.
    if (m_fileOverLimit) {
        m_mapping = learned;
        return false;
    }
    // Clearings go first, then the learned mappings over what is left. If the file holds 5 to 20
    // and 7 to 21, and meanwhile 5 was cleared and 7 set to 30, only 7 to 30 remains.
    for (int id : qAsConst(m_clearedWhileRefused))
        m_mapping.remove(id);
    m_clearedWhileRefused.clear();
    for (auto it = learned.cbegin(); it != learned.cend(); ++it)
        m_mapping.insert(it.key(), it.value());
    m_refusedIdentity = {};
    return true;
}

bool IMappingManager::save()
{
    // A successful reload has already merged the file's mappings into m_mapping, so the write
    // below keeps them.
    if (m_fileOverLimit && !acceptChangedFile()) {
        qWarning() << "Not saving the MIDI mapping: the file" << filePath() << "is over the limits";
        return false;
    }
    QJsonArray entries;
    // Mappings 3 to 74 and 1 to 7 are written as [{"1": 7}, {"3": 74}].
    for (int id : sortedKeys(m_mapping))
        entries.append(QJsonObject{{QString::number(id), m_mapping.value(id)}});

    // Written whole or not at all: a crash or a full disk leaves the
    // previous file, and the table stays in memory for the next save.
    const QString path = filePath();
    QString reason;
    if (!IFileWriter::replace(path, QJsonDocument(entries).toJson(QJsonDocument::Indented), &reason)) {
        qWarning().noquote() << QStringLiteral(
                                    "The MIDI mapping was not saved to %1: %2; the file is left as "
                                    "it was")
                                    .arg(path.isEmpty() ? kFileName : path, reason);
        return false;
    }
    return true;
}

void IMappingManager::setFocusId(int focus)
{
    m_focusId = focus;
    emit focusIdChanged(focus);
}

int IMappingManager::get(int id) const
{
    return m_mapping.value(id, kNoMapping);
}

void IMappingManager::set(int id, int cc)
{
    m_mapping.insert(id, cc);
    m_clearedWhileRefused.remove(id);
    save();
}

QJsonObject IMappingManager::read(int id) const
{
    const auto it = m_learnData.constFind(id);
    if (it != m_learnData.constEnd())
        return it.value();
    return QJsonObject{{kChannel, -1}, {kNote, -1}, {kCc, -1}};
}

void IMappingManager::write(int id, QJsonObject data)
{
    m_learnData.insert(id, data);
}

void IMappingManager::clear(int id)
{
    m_mapping.remove(id);
    m_learnData.remove(id);
    // The refused file may still hold this id, and m_mapping shows no trace of the removal, so a
    // reload would bring it back. It is noted before save(), which may do that reload at once.
    if (m_fileOverLimit)
        m_clearedWhileRefused.insert(id);
    save();
}

QList<int> IMappingManager::operators(int cc) const
{
    QList<int> ids;
    for (int id : sortedKeys(m_mapping)) {
        if (m_mapping.value(id) == cc)
            ids.append(id);
    }
    return ids;
}

void IMappingManager::controlChange(int cc, int value)
{
    const float normalized = static_cast<float>(value) / kMidiValueRange;
    // operators() returns a list of its own, so a receiver may call set() or clear() during the
    // loop. A value of 64 is sent as about 0.504; values are not clamped.
    for (int id : operators(cc))
        emit parameterChanged(id, normalized, false);
}

void IMappingManager::midiIn(int status, int data1, int data2)
{
    // Status 0x92 splits into kind 0x90, a note-on, and channel 2. Channels count from 0 here, so
    // learn data must store them that way to match.
    const int channel = status & kChannelMask;
    switch (status & kStatusKindMask) {
    case kControlChange:
        // Only learn data is searched; numbers stored with set() are reached through
        // controlChange().
        dispatchLearned(kCc, channel, data1, data2);
        break;
    case kNoteOn:
        dispatchLearned(kNote, channel, data1, data2);
        break;
    default:
        break;
    }
}

// A value or velocity of 0 never dispatches, so a note-on of velocity 0 (a
// note-off) is ignored. Stored members match only as JSON numbers.
void IMappingManager::dispatchLearned(const QString& member, int channel, int data1, int data2)
{
    if (data2 <= 0)
        return;
    const QJsonValue wantedChannel(channel);
    const QJsonValue wantedData(data1);
    const float normalized = static_cast<float>(data2) / kMidiValueRange;
    // The ids are a copy, and one that a receiver removes meanwhile yields an empty object, which
    // the check below skips.
    for (int id : sortedKeys(m_learnData)) {
        const QJsonObject data = m_learnData.value(id);
        if (!data.contains(kChannel) || !data.contains(member))
            continue;
        // Learn data with channel -1, as in read()'s default, never matches, since midiIn() passes
        // 0 to 15.
        if (data.value(kChannel) == wantedChannel && data.value(member) == wantedData)
            emit parameterChanged(id, normalized, false);
    }
}

QJsonArray IMappingManager::getState() const
{
    QJsonArray state;
    for (int id : sortedKeys(m_learnData))
        state.append(QJsonObject{{QString::number(id), m_learnData.value(id)}});
    return state;
}

void IMappingManager::setState(QJsonArray data)
{
    for (const QJsonValue& entry : data) {
        const QJsonObject object = entry.toObject();
        // Ids that data does not name keep their learn data. A value that is no object is stored
        // as an empty one, which dispatchLearned() passes over.
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            m_learnData.insert(it.key().toInt(), it.value().toObject());
    }
    emit stateChanged();
}
