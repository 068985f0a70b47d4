#pragma once

#include <QJsonArray>
#include <QString>

// Reading and writing the JSON array files of banks and favourites.
//
// Writes are atomic: the text goes to a temporary file next to the target,
// which then replaces it, so a crash or a full disk never leaves a truncated
// file. A file that exists but cannot be read or is not a JSON array is
// reported as unreadable, so that its owner never overwrites it blindly.
//
// Plain functions without state; every caller runs on the GUI thread.
class IBankFile
{
public:
    enum class Status
    {
        Missing,   // no file of that name
        Read,      // a JSON array (an empty file counts as an empty array)
        Unreadable // exists, but does not open or is not a JSON array
    };

    struct Content
    {
        Status status = Status::Missing;
        QJsonArray array;
        // The file was read but held no text (it reads as an empty array).
        bool blank = false;
    };

    // Reads path (a ":/" resource path or a file path). Only a regular file
    // is read (a link to one is followed); a FIFO or a device reads as
    // unreadable without blocking. A file longer than maxBytes, or an array
    // of more than maxElements elements (when not negative), reads as
    // unreadable too.
    static Content read(const QString& path, qint64 maxBytes = kMaxBytes, int maxElements = -1);

    // The most a bank file may hold: far beyond any real bank.
    static constexpr qint64 kMaxBytes = qint64(1) << 30;

    // Whether a write to path may go ahead. A link is followed only to a file
    // whose content holds accepts (by default a bank of presets): users keep
    // bank files elsewhere and link them in, but a link must never let a save
    // replace a file that is not a bank. A path that is no link may always be
    // written. On refusal, reason says why.
    using ElementCheck = bool (*)(const QJsonArray& array);
    static bool mayWriteThrough(const QString& path, QString* reason = nullptr,
                                ElementCheck holds = &holdsPresets);

    // Whether array is a bank that holds presets: not empty, and every
    // element an object with a "name" text and a "parameters" object, as
    // every preset the product writes has.
    static bool holdsPresets(const QJsonArray& array);
    // Whether array is a favourites list: not empty, and every element an
    // object with "id" and "bank_name" texts.
    static bool holdsFavorites(const QJsonArray& array);

    // Writes array as indented JSON text to path, atomically. False when
    // nothing was written; the file is then as it was.
    static bool write(const QString& path, const QJsonArray& array);

    // Copies the file at path next to it as "<name>.unreadable-<time>" and
    // returns the copy's path, or an empty string when the copy failed.
    static QString keepCopy(const QString& path);
};
