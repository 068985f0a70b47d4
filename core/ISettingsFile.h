#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

// The settings file's one reader and writer. The file is the INI text of
// QSettings' own INI format (its sections, key and value escapes, and value
// encodings), so files written by either read the same in the other; but the
// text is parsed here, registered with QSettings as a format of its own, and
// never by QSettings' INI reader. Every read QSettings makes of the file, at
// construction and at every sync that finds the file changed, hands the very
// bytes it read to this reader, which parses them once.
//
// Only the value types the product stores are read: text (numbers and truth
// values are stored as text), byte arrays, string lists, and the
// "@Variant(...)" form of maps, lists, strings, string lists, byte arrays,
// numbers and truth values nested in each other. Those payloads are decoded
// here, bounded by the bytes at hand and by a nesting depth, never by Qt's
// variant stream. A value of any other form (a date, a rectangle, a variant
// of another type or a damaged one) is left out of what the settings see,
// with one log line, and the file as it was is kept beside it as
// "<file>.unreadable-<time>", since the next save writes the file without it.
//
// A file larger than kMaxBytes or with more than kMaxKeys keys is refused as
// a whole, before any value is parsed: the settings run on their defaults,
// with one log line, and the file stays on disk as it is; no save of this
// process overwrites it while it stands there. The writer never writes a
// file that the reader would refuse.
//
// Anything at the file's place that is not a regular file (a FIFO would block
// QSettings' open for good, a link to a device would never end), or that is
// a property list (what an earlier version stored on macOS, which this
// reader cannot read), is set aside unopened before the settings are made:
// kept as "<file>.unreadable-<time>", and the settings start afresh.
//
// Plain functions without state of their own but the refused files; any
// thread.
class ISettingsFile
{
public:
    enum class Result
    {
        Read,
        TooLarge,
        TooManyKeys,
    };

    // The format to open the settings file with; registered at the first call.
    static QSettings::Format format();

    // Parses the text of a settings file into map ("section/key" for keys of
    // a section other than [General], the bare key for those of [General]).
    // Values it cannot read are left out of map and their keys appended to
    // unreadable (when given). Text over the caps leaves map empty.
    static Result parse(const QByteArray& text, QSettings::SettingsMap& map,
                        QStringList* unreadable = nullptr);

    // The text QSettings' INI writer writes for map (for a map of keys that
    // were not read from a file: Qt keeps the order of keys read from one).
    // Values of forms the reader cannot read are left out and their keys
    // appended to skipped (when given).
    static QByteArray serialize(const QSettings::SettingsMap& map, QStringList* skipped = nullptr);

    // Sets the entry at path aside when it exists and is not a regular file,
    // or is a property list; returns the kept entry's path, or an empty
    // string when nothing was moved.
    static QString setAsideIfUnsafe(const QString& path);

    // The product stores about twenty keys and a few kilobytes (a few hundred
    // bytes more per MIDI port in the device maps, one key per installed
    // add-on); parsing a file at both caps takes a few milliseconds.
    static constexpr qint64 kMaxBytes = qint64(1) << 20;
    static constexpr int kMaxKeys = 10000;
    // Maps and lists inside a "@Variant(...)" value nest at most this deep.
    static constexpr int kMaxDepth = 32;
};
