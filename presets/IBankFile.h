#pragma once

#include <QJsonArray>
#include <QString>

// Reading and writing the JSON array files of banks and favourites.
//
// Writes are atomic: the text goes to a temporary file next to the target,
// which then replaces it, so a crash or a full disk never leaves a truncated
// file. A file that exists but cannot be read or is not a JSON array is
// reported as unreadable, so that its owner never overwrites it blindly. A
// file beyond the limits below is not parsed at all (its size is checked
// before a byte is read, its number of entries before any is used) and is
// reported as over the limit: its owner leaves it as it is and never writes
// over it.
//
// Plain functions without state; every caller runs on the GUI thread.
class IBankFile
{
public:
    enum class Status
    {
        Missing,    // no file of that name
        Read,       // a JSON array (an empty file counts as an empty array)
        Unreadable, // exists, but does not open or is not a JSON array
        OverLimit   // more bytes or more entries than the reader allows
    };

    struct Content
    {
        Status status = Status::Missing;
        QJsonArray array;
        // The file was read but held no text (it reads as an empty array).
        bool blank = false;
    };

    // The limits of the data files, the same wherever a file comes from (the
    // data folder, a link, an imported archive) and for what a save writes.
    // Far beyond real use, yet small enough that the largest file loads in
    // about a second: a preset as the product writes it takes about 700
    // bytes (so the most presets fit in the most bytes), a favourite about a
    // hundred, and a loaded preset costs a few kilobytes of memory.
    static constexpr qint64 kMaxBankBytes = qint64(8) << 20;
    static constexpr int kMaxBankPresets = 10000;
    static constexpr qint64 kMaxFavoritesBytes = qint64(4) << 20;
    static constexpr int kMaxFavorites = 10000;
    // Bank files of the data folder listed as custom banks (each one also
    // holds a file watch), and their bytes together (files over
    // kMaxBankBytes, which are never parsed, count as none).
    static constexpr int kMaxCustomBanks = 100;
    static constexpr qint64 kMaxCustomBankBytes = qint64(32) << 20;

    // Reads path (a ":/" resource path or a file path). Only a regular file
    // is read (a link to one is followed); a FIFO or a device reads as
    // unreadable without blocking. A file longer than maxBytes is not read,
    // and an array of more than maxElements elements is not used: both read
    // as over the limit, with one warning.
    static Content read(const QString& path, qint64 maxBytes = kMaxBankBytes,
                        int maxElements = kMaxBankPresets);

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
    // nothing was written (also for a text longer than maxBytes, which would
    // not read again); the file is then as it was.
    static bool write(const QString& path, const QJsonArray& array, qint64 maxBytes = kMaxBankBytes);

    // Copies the file at path next to it as "<name>.unreadable-<time>" and
    // returns the copy's path, or an empty string when the copy failed.
    static QString keepCopy(const QString& path);
};
