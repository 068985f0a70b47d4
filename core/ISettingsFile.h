#pragma once

#include <QByteArray>
#include <QString>

// A guard for the settings file before QSettings parses it. QSettings turns
// every "@Variant(...)" value of a section into an object as soon as any key
// of that section is read, with the stream operators of every registered
// type, and some of those trust the sizes they read: a damaged or hostile
// file can make the first read crash the process. The product only ever
// stores plain values and maps, lists and strings of them, so a file holding
// a variant of any other type is set aside (kept as
// "<file>.unreadable-<time>") and the settings start from their defaults.
//
// Plain functions without state; called on the GUI thread before the settings
// object is made.
class ISettingsFile
{
public:
    // True when every variant value of the file's text has only the types the
    // product writes. Decodes each value the way QSettings' INI reader does
    // (escapes, quotes, list items, continued lines).
    static bool isSafe(const QByteArray& text);

    // Sets the file at path aside when it exists and is not safe; returns the
    // kept copy's path, or an empty string when nothing was moved.
    static QString setAsideIfUnsafe(const QString& path);
};
