#pragma once

#include "SettingsPayload.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

// The guard around the settings file: the one reader and writer QSettings
// uses for it (registered as a format of its own, so QSettings' INI reader
// never parses the file; every read QSettings makes of the file, at
// construction and at every sync that finds the file changed, hands the very
// bytes it read to this reader), the caps on what it reads and writes, and
// the copies it keeps of files it cannot use as they are. The text itself is
// SettingsText's, the "@Variant(...)" payloads SettingsPayload's.
//
// A value of a form the product never stores (a date, a rectangle, a variant
// of another type or a damaged one) is left out of what the settings see,
// with one log line, and the file as it was is kept beside it as
// "<file>.unreadable-<time>", since the next save writes the file without it.
// So is a file in UTF-16 or UTF-32 (it starts with that byte-order mark),
// which the settings text never is: the settings start afresh. A copy is
// kept only whole (IFileWriter); where none can be kept (a full disk, a
// read-only folder, a name past the length limit) the file is held: left as
// it is, never read or written while it stands there unchanged, and the
// settings run on their defaults, with one log line.
//
// A file larger than kMaxBytes or with more than kMaxKeys keys is refused as
// a whole, before any value is parsed: the settings run on their defaults,
// with one log line, and the file stays on disk as it is; no save of this
// process overwrites it while it stands there.
//
// The writer writes at most kMaxBytes and kMaxKeys, so it never leaves a
// file the reader refuses. A file the reader took can grow past a cap when it
// is written (one more key, a list written with a space after each comma,
// characters written as escapes). Then the file as it stands is kept beside
// it as "<file>.full-<time>", with one log line, and the file written holds
// the values changed since it was read, the product's own keys (see
// setOwnKeys), and as many of the others, in the order of their names, as
// keep it within half of each cap, so that later changes fit. The keys left
// out stay in the copy. Only a change too large for the caps by itself is
// not saved, and nothing is saved where no copy can be kept.
//
// QSettings writes the file through QSaveFile, whose commit() puts the file
// in place even when bytes its buffer held never reached the disk: the
// writer flushes and syncs what it wrote itself and fails the write (the
// settings file stays as it was) when any of it did not get there. What
// became of a save, QSettings does not tell (its status keeps the first
// error for good): writeMark() and notSavedReason() around a sync do.
//
// Anything at the file's place that is not a regular file (a FIFO would block
// QSettings' open for good, a link to a device would never end), a property
// list (what an earlier version stored on macOS) or a UTF-16 or UTF-32 text,
// none of which this reader can read, is set aside unopened before the
// settings are made: kept as "<file>.unreadable-<time>", and the settings
// start afresh. An entry that cannot be moved is held, as above, and never
// opened: usablePath() gives the settings a place to run on their defaults.
//
// Plain functions without state of their own but the refused and held files,
// the keys left out of trimmed files, the own keys and how the last writes
// went; any thread.
class ISettingsFile
{
public:
    enum class Result
    {
        Read,
        TooLarge,
        TooManyKeys,
        // UTF-16 or UTF-32 text, which the reader does not read.
        WrongEncoding,
    };

    // The format to open the settings file with; registered at the first call.
    static QSettings::Format format();

    // Parses the text of a settings file into map ("section/key" for keys of
    // a section other than [General], the bare key for those of [General]).
    // Values it cannot read are left out of map and their keys appended to
    // unreadable (when given). Text over the caps, or in UTF-16 or UTF-32,
    // leaves map empty.
    static Result parse(const QByteArray& text, QSettings::SettingsMap& map,
                        QStringList* unreadable = nullptr);

    // The text QSettings' INI writer writes for map (for a map of keys that
    // were not read from a file: Qt keeps the order of keys read from one).
    // Values of forms the reader cannot read are left out and their keys
    // appended to skipped (when given).
    static QByteArray serialize(const QSettings::SettingsMap& map, QStringList* skipped = nullptr);

    // Sets the entry at path aside when it exists and is not a regular file,
    // or is a property list or a UTF-16 or UTF-32 text; returns the kept
    // entry's path, or an empty string when nothing was moved. An entry that
    // cannot be moved is never removed: it is held (see above).
    static QString setAsideIfUnsafe(const QString& path);
    // The file to make the settings over for the settings file at path, after
    // setAsideIfUnsafe: path itself, unless a held entry there must never be
    // opened (it is no regular file or folder); then a path below it, where
    // nothing can be read or created.
    static QString usablePath(const QString& path);

    // Around a sync of the settings made over path: writeMark() before,
    // notSavedReason() after. The reason, in words for the log, why what the
    // sync had to save is not in the file; empty when it is, or when the file
    // is left as it is on purpose (refused or held, said when found).
    static quint64 writeMark(const QString& path);
    static QString notSavedReason(const QString& path, quint64 mark);

    // The keys (as stored) that a file trimmed to the caps keeps before any
    // other it did not change: those the product itself reads. For every
    // settings file of the process.
    static void setOwnKeys(const QStringList& keys);

    // The product stores about twenty keys and a few kilobytes (a few hundred
    // bytes more per MIDI port in the device maps, one key per installed
    // add-on); parsing a file at both caps takes a few milliseconds.
    static constexpr qint64 kMaxBytes = qint64(1) << 20;
    static constexpr int kMaxKeys = 10000;
    // Maps and lists inside a "@Variant(...)" value nest at most this deep.
    static constexpr int kMaxDepth = SettingsPayload::kMaxDepth;
};
