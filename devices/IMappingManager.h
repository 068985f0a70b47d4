#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QVariant>

#include "IFile.h"

// The MIDI learn table of one controller: which MIDI controller number (CC)
// drives which parameter, kept in mapping.json in the data folder, plus a
// second table of richer learn data (channel, note or controller) that lives
// in memory only. Incoming controller changes and notes become parameter
// changes through parameterChanged(), whose arguments are those of the
// kernel's setParameter().
//
// mapping.json is a JSON array of one-member objects, {"<parameter id>": cc}.
// Reading takes every member of every object; a later entry for an id
// replaces an earlier one. The file is rewritten whole, atomically, after
// every set() and clear(). A file over the limits below is not parsed (its
// size is checked before a byte is read, its entries before any is used),
// gives an empty table and is never written over by this manager while it
// stands there unchanged. Once it has changed (put right, replaced or
// removed), the next save reads it again: when it is accepted now, the
// mappings learned and cleared meanwhile are applied over what it holds and
// the result is saved.
//
// GUI thread only: construction, the QML calls, the file accesses and the
// two dispatch slots. No locks.
class IMappingManager : public QObject
{
    Q_OBJECT
    /// The parameter id that learn mode is aimed at (-1 until set).
    Q_PROPERTY(int focusId READ focusId WRITE setFocusId NOTIFY focusIdChanged)

public:
    static constexpr int kNoMapping = -1;
    // What mapping.json may hold: far beyond any real table (an entry per
    // parameter, a few dozen bytes each), yet small enough to cost little.
    static constexpr qint64 kMaxFileBytes = qint64(256) << 10;
    static constexpr int kMaxEntries = 1000;

    // Loads mapping.json; a missing, unreadable or malformed file gives an
    // empty table.
    explicit IMappingManager(QObject* parent = nullptr);

    // The file's path in the data folder.
    static QString filePath();

public slots:
    int focusId() const { return m_focusId; }
    // Stores focus and always announces it.
    void setFocusId(int focus);
    // The controller number mapped to id, or -1.
    int get(int id) const;
    // Maps id to cc, replacing any earlier number, and saves the file.
    void set(int id, int cc);
    // The learn data of id, or {"channel": -1, "note": -1, "cc": -1} (not stored).
    QJsonObject read(int id) const;
    // Stores the learn data of id; not saved, not announced.
    void write(int id, QJsonObject data);
    // Removes id from both tables and saves the file (also when nothing changed).
    void clear(int id);
    // Every parameter id mapped to cc, in ascending id order.
    QList<int> operators(int cc) const;
    // A note-on or control change that matches learned data, as parameter changes.
    void midiIn(int status, int data1, int data2);
    // A controller value 0..127 to every parameter mapped to cc, as value / 127.
    void controlChange(int cc, int value);
    // The learn data as an array of one-member objects {"<id>": data}.
    QJsonArray getState() const;
    // Merges learn data given in the getState() form; announces stateChanged.
    void setState(QJsonArray data);

signals:
    void mappingChanged();
    void stateChanged();
    void focusIdChanged(int id);
    void parameterChanged(int id, QVariant value, bool triggeredByUserInterface);

private:
    void load();
    bool save();
    // Whether the refused file has changed since, and now loads: then the
    // table is what it holds with the changes made meanwhile applied.
    bool acceptChangedFile();
    void dispatchLearned(const QString& member, int channel, int data1, int data2);

    QHash<int, int> m_mapping;
    // The file was over the limits at the load: it is never saved over while
    // it keeps the identity it had then.
    bool m_fileOverLimit = false;
    IFile::Identity m_refusedIdentity;
    // Ids cleared while the file was refused, to take out of it once it is
    // accepted again.
    QSet<int> m_clearedWhileRefused;
    QHash<int, QJsonObject> m_learnData;
    int m_focusId = -1;
};
