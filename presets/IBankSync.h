#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVector>

class IPatch;

// What a bank's file held when the bank last read or wrote it, and which of
// the bank's patches stood for which of its entries then: so that a save
// made after another process changed the file (two hosts with the plug-in
// open, a host and the stand-alone app) applies this bank's own changes to
// what the file holds now instead of writing its older list over it.
//
// Entries are told apart by their "id" (and, in a favourites file, their
// "bank_name"); entries without an id by their content; an id listed twice
// by its place among its namesakes. A patch of the list counts as changed
// here when what the bank would write for it differs from what it wrote or
// read for it; a patch no entry stood for (a new one) always does.
//
// merge() goes through the file as it is now, in its order:
// - an entry that a changed patch stands for takes that patch's form;
// - one whose patch is unchanged, the file's form (that patch's, when the
//   other writer left the entry alone);
// - one the bank no longer holds but the file held, leaves (this bank
//   removed it);
// - one the file did not hold before, stays (another writer added it).
// Then the changed patches no entry stands for any more follow, in list
// order (new ones, and ones another writer removed after this bank changed
// them); an unchanged patch no entry stands for leaves (another writer
// removed it).
//
// GUI thread, as the bank.
class IBankSync
{
public:
    // What the merged list holds at one place: the file's entry (theirs),
    // the list's patch (mine), or both where the other writer changed an
    // entry whose patch this bank left alone (the bank decides).
    struct Pick
    {
        int theirs = -1;
        int mine = -1;
    };

    // A digest of a JSON value's content, for telling one form of an entry
    // from another; equal values give equal digests.
    static quint64 digest(const QJsonValue& value);
    // The same for a file's bytes, to tell whether the file changed.
    static QByteArray fileDigest(const QByteArray& bytes);
    // The key of every entry of array, in order.
    static QVector<QString> keys(const QJsonArray& array);

    // The file as the bank read or wrote it: the digest of its bytes (empty
    // for a missing file), its entries, and the patch that stands for each
    // (null for none) with the form the bank writes for that patch now.
    void remember(const QByteArray& fileDigest, const QJsonArray& entries, const QList<IPatch*>& patches,
                  const QJsonArray& written);
    // Nothing is known of the file: the next merge keeps every entry of
    // both sides.
    void forget();

    // Whether the file's bytes differ from the ones remembered.
    bool changed(const QByteArray& fileDigest) const { return !m_known || fileDigest != m_fileDigest; }

    // The merged list for what the file holds now (theirs) and the list's
    // patches (mine) with the forms the bank would write for them.
    QVector<Pick> merge(const QJsonArray& theirs, const QList<IPatch*>& mine,
                        const QJsonArray& mineWritten) const;

private:
    struct Standing
    {
        QPointer<IPatch> patch;
        QString key;
        quint64 written = 0;
    };

    bool m_known = false;
    QByteArray m_fileDigest;
    QHash<QString, quint64> m_entries;
    QVector<Standing> m_standing;
};
