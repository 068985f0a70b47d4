#pragma once

#include <QByteArray>
#include <QString>

// A guard for the settings file before QSettings opens it. QSettings turns
// every "@Variant(...)" (and "@DateTime(...)") value of a section into an
// object as soon as any key of that section is read, with the stream
// operators of every registered type, and some of those trust the sizes they
// read: a damaged or hostile file can make the first read crash the process.
// The product only ever stores plain values and maps, lists and strings of
// them, so a file holding a variant of any other type is set aside (kept as
// "<file>.unreadable-<time>") and the settings start from their defaults. So
// is anything at the file's place that is not a regular file (a FIFO would
// block QSettings' open for good, a link to a device would never end) or that
// is larger than kMaxBytes.
//
// Plain functions without state; called on the GUI thread before the settings
// object is made.
class ISettingsFile
{
public:
    // True when every variant value of the file's text has only the types the
    // product writes. Splits the text into lines and decodes each value
    // exactly as QSettings' INI reader does (quoted parts across line breaks,
    // continued lines, ";" comments after a value, "=" inside a quoted key,
    // escapes, list items).
    static bool isSafe(const QByteArray& text);

    // Sets the entry at path aside when it exists and is not a safe regular
    // file; returns the kept entry's path, or an empty string when nothing
    // was moved.
    static QString setAsideIfUnsafe(const QString& path);

    // Far beyond any settings file the product writes (a few kilobytes).
    static constexpr qint64 kMaxBytes = qint64(64) << 20;
};
