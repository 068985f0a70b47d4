/*
 * Merges a bank's list with a file that another writer may have changed since the two last agreed.
 * remember() keeps that common state: a digest for each entry of the file and, for each patch, the
 * entry it stands for and a digest of what it wrote then. merge() compares both sides with this
 * state and returns index pairs into the two lists, changing neither. Entries are matched by the
 * text keys of keys(), and changes are found by comparing digests, so no old content is kept.
 */
#include "IBankSync.h"

#include "IPatch.h"

#include <QCryptographicHash>
#include <QJsonObject>

#include <cstring>

namespace {

const QString kId = QStringLiteral("id");
const QString kBankName = QStringLiteral("bank_name");

// One more word into a running 64-bit digest: the word goes into the state
// of SplitMix64 (Steele, Lea and Flood's generator: its state advances by
// the golden-ratio constant) and the generator's finaliser, which spreads
// every bit over the whole word, gives the new digest.
quint64 mix(quint64 digest, quint64 word)
{
    // The added constant keeps a digest of 0 and a word of 0 from giving 0 again.
    quint64 z = (digest + 0x9e3779b97f4a7c15ULL) ^ word;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The length goes in first, so neighbouring strings cannot run together: "ab" then "c" differs
// from "a" then "bc".
quint64 mixString(quint64 digest, const QString& text)
{
    // Four UTF-16 units a word (names may run to megabytes).
    digest = mix(digest, quint64(text.size()));
    const char* bytes = reinterpret_cast<const char*>(text.utf16());
    const qsizetype length = qsizetype(text.size()) * qsizetype(sizeof(ushort));
    qsizetype at = 0;
    for (; at + 8 <= length; at += 8) {
        quint64 word = 0;
        std::memcpy(&word, bytes + at, 8);
        digest = mix(digest, word);
    }
    // Five units are 10 bytes: one full word, then 2 bytes in a word zeroed beforehand, so its
    // other 6 bytes are defined.
    if (at < length) {
        quint64 word = 0;
        std::memcpy(&word, bytes + at, size_t(length - at));
        digest = mix(digest, word);
    }
    return digest;
}

quint64 digestOf(const QJsonValue& value, quint64 digest)
{
    // The type sets apart values with equal payloads, such as false, null and an empty array.
    digest = mix(digest, quint64(value.type()));
    switch (value.type()) {
    case QJsonValue::Bool:
        return mix(digest, value.toBool() ? 1 : 0);
    case QJsonValue::Double: {
        const double number = value.toDouble();
        quint64 bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        return mix(digest, bits);
    }
    case QJsonValue::String:
        return mixString(digest, value.toString());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        digest = mix(digest, quint64(array.size()));
        for (const QJsonValue& element : array)
            digest = digestOf(element, digest);
        return digest;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        digest = mix(digest, quint64(object.size()));
        // QJsonObject iterates in key order, so the order of members in the file does not affect
        // the digest.
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            digest = digestOf(it.value(), mixString(digest, it.key()));
        return digest;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return digest;
    }
    return digest;
}

} // namespace

quint64 IBankSync::digest(const QJsonValue& value)
{
    return digestOf(value, 0);
}

// Covers the raw bytes, so a change of whitespace alone shows here but not in digest().
QByteArray IBankSync::fileDigest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// Keys are unique within one array: equal bases are numbered in order, "#0", "#1". An entry
// without an id is keyed by its content, so editing it gives it a new key.
QVector<QString> IBankSync::keys(const QJsonArray& array)
{
    QVector<QString> keys;
    keys.reserve(array.size());
    QHash<QString, int> seen;
    for (const QJsonValue& element : array) {
        const QJsonObject entry = element.toObject();
        const QString id = entry.value(kId).toString();
        const QString base = id.isEmpty()
                                 ? QStringLiteral("content:%1").arg(digest(element), 16, 16, QLatin1Char('0'))
                                 : QStringLiteral("id:%1\x1f%2").arg(id, entry.value(kBankName).toString());
        keys.append(base + QLatin1Char('#') + QString::number(seen[base]++));
    }
    return keys;
}

// The three lists run in parallel by index. The written form gets its own digest because it may
// differ from the file's entry without any edit. An entry with no patch is still recorded, so
// merge() takes it as removed by this bank unless a patch matches its key.
void IBankSync::remember(const QByteArray& fileDigest, const QJsonArray& entries,
                         const QList<IPatch*>& patches, const QJsonArray& written)
{
    m_known = true;
    m_fileDigest = fileDigest;
    m_entries.clear();
    m_standing.clear();
    const QVector<QString> entryKeys = keys(entries);
    for (int i = 0; i < entries.size(); ++i) {
        m_entries.insert(entryKeys.at(i), digest(entries.at(i)));
        if (i < patches.size() && patches.at(i) && i < written.size())
            m_standing.append({patches.at(i), entryKeys.at(i), digest(written.at(i))});
    }
}

// With nothing remembered, merge() drops nothing as removed: file entries without a match are
// added and each patch counts as changed.
void IBankSync::forget()
{
    m_known = false;
    m_fileDigest.clear();
    m_entries.clear();
    m_standing.clear();
}

// In a pair, -1 means no index on that side. Say A, B, C were remembered, the file now holds A
// edited, C and D, and the bank holds A and B edited. The result is {0,0} (A takes the file's
// version), nothing for C, {2,-1} (D is new) and {-1,1} (B survives its removal from the file).
QVector<IBankSync::Pick> IBankSync::merge(const QJsonArray& theirs, const QList<IPatch*>& mine,
                                          const QJsonArray& mineWritten) const
{
    // Which entry each patch of the list stands for, and whether the bank
    // changed it since. A patch no entry stood for is matched by the key of
    // what it writes (a list the bank never synced with the file meets the
    // file's entries by id).
    QHash<const IPatch*, const Standing*> standingOf;
    for (const Standing& standing : m_standing) {
        if (standing.patch)
            standingOf.insert(standing.patch.data(), &standing);
    }
    const QVector<QString> writtenKeys = keys(mineWritten);
    // Starts as true so that a patch with no remembered entry is never dropped.
    QVector<bool> changed(mine.size(), true);
    QHash<QString, int> mineByKey;
    for (int i = 0; i < mine.size(); ++i) {
        const Standing* standing = standingOf.value(mine.at(i));
        if (!standing)
            continue;
        changed[i] = i >= mineWritten.size() || digest(mineWritten.at(i)) != standing->written;
        mineByKey.insert(standing->key, i);
    }
    for (int i = 0; i < mine.size() && i < writtenKeys.size(); ++i) {
        if (!standingOf.contains(mine.at(i)) && !mineByKey.contains(writtenKeys.at(i)))
            mineByKey.insert(writtenKeys.at(i), i);
    }

    QVector<Pick> picks;
    QVector<bool> placed(mine.size(), false);
    const QVector<QString> theirKeys = keys(theirs);
    for (int j = 0; j < theirs.size(); ++j) {
        const QString& key = theirKeys.at(j);
        const auto matched = mineByKey.constFind(key);
        if (matched == mineByKey.cend()) {
            // Removed by this bank, or added by another writer.
            if (!m_entries.contains(key))
                picks.append({j, -1});
            continue;
        }
        const int i = matched.value();
        placed[i] = true;
        const auto before = m_entries.constFind(key);
        // The file's version wins only if the bank left its own alone; when both changed, the
        // bank's stays.
        const bool theirsChanged = before == m_entries.cend() || before.value() != digest(theirs.at(j));
        picks.append({!changed.at(i) && theirsChanged ? j : -1, i});
    }
    // What the file no longer lists goes to the end if changed here; an unchanged patch is left
    // out, as removed by the other writer.
    for (int i = 0; i < mine.size(); ++i) {
        if (!placed.at(i) && changed.at(i))
            picks.append({-1, i});
    }
    return picks;
}
