#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Reading and writing the JSON array files of banks and favourites.
//
// Writes are atomic (IFileWriter): the text goes to a temporary file next to
// the target, which replaces it only once every byte is on the disk, so a
// crash or a full disk never leaves a truncated file. A file that exists but
// cannot be read or is not a JSON array is reported as unreadable, so that
// its owner never overwrites it blindly. A file beyond the limits below is
// not parsed at all (its size is checked before a byte is read, its number
// of entries before any is used) and is reported as over the limit: its
// owner leaves it as it is and never writes over it.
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
        // What tells its bytes from others' (IBankSync::fileDigest), once
        // they were read.
        QByteArray digest;
        // What the file costs to hold once read: its bytes, and its values
        // as valueWeight() counts them (both 0 when nothing was read).
        qint64 bytes = 0;
        qint64 values = 0;
    };

    // What a JSON text holds, counted without parsing it: an upper bound of
    // its values (the top-level value, every element of an array and every
    // member's value, at any depth; exact but for empty containers) and the
    // elements of its top-level array.
    struct ValueCount
    {
        qint64 values = 0;
        qint64 elements = 0;
    };
    static ValueCount countValues(const QByteArray& text);
    // The values a file counts for: the JSON values it holds plus, for each
    // entry, the values a loaded preset holds whatever its entry says (every
    // parameter of the effect, its strings and its object).
    static qint64 valueWeight(const ValueCount& count)
    {
        return count.values + count.elements * kValuesPerEntry;
    }

    // The limits of the data files, the same wherever a file comes from (the
    // data folder, a link, an imported archive) and for what a save writes.
    // A file's bytes are those of the form a save writes (IBankFile::text of
    // what the bank holds once read), so a file the reader accepts is one
    // the writer can write back. Far beyond real use: a preset as the product
    // writes it takes about 700 bytes (the most presets fit in the most
    // bytes), a favourite about a hundred.
    static constexpr qint64 kMaxBankBytes = qint64(6) << 20;
    static constexpr int kMaxBankPresets = 5000;
    static constexpr qint64 kMaxFavoritesBytes = qint64(4) << 20;
    static constexpr int kMaxFavorites = 10000;
    // Bank files of the data folder listed as custom banks (each one also
    // holds a file watch), and their bytes together (files over
    // kMaxBankBytes, which are never parsed, count as none).
    static constexpr int kMaxCustomBanks = 100;
    static constexpr qint64 kMaxCustomBankBytes = qint64(24) << 20;

    // What a data file holds, not only its bytes: the tags of one preset
    // (the product offers ten), and the values of every data file loaded
    // together (the local bank, the custom banks and the favourites), with
    // their bytes together. A loaded tag costs over a hundred bytes of memory
    // while it loads (a string in the preset's list, its parsed form that the
    // preset keeps as its last saved state), a byte of a long name about
    // four. The largest set of files these caps let in, shaped to cost the
    // most (bench/bench_bank_load.cpp), adds about 35 MB and 0.6 s to a
    // load, the largest single preset (the most parameters and tags, and a
    // name that fills a bank file) about 56 MB and 0.3 s: within 64 MB and
    // 2 s. A preset as the product writes it counts about 50 values, so the
    // caps hold a full local bank with room to spare.
    static constexpr int kMaxTagsPerPreset = 64;
    // The parameters of one preset, as its "parameters" object lists them,
    // whatever their ids (the product's effect has ten; an effect of this
    // framework as many as its kernel's table). A preset read before the
    // Default patch exists keeps every id it lists, one read later only the
    // effect's: the cap, the same for every reader, bounds both.
    static constexpr int kMaxParametersPerPreset = 4096;
    static constexpr int kValuesPerEntry = 16;
    static constexpr qint64 kMaxLoadedValues = 300000;
    static constexpr qint64 kMaxLoadedBytes = kMaxBankBytes;

    // Reads path (a ":/" resource path or a file path). Only a regular file
    // is read (a link to one is followed); a FIFO or a device reads as
    // unreadable without blocking. A file longer than maxBytes is not read,
    // a text of more than maxElements entries or maxValues values (as
    // valueWeight() counts them) is not parsed: all read as over the limit,
    // with one warning.
    static Content read(const QString& path, qint64 maxBytes = kMaxBankBytes,
                        int maxElements = kMaxBankPresets, qint64 maxValues = kMaxLoadedValues);

    // Whether every preset of array keeps to the caps on what one preset
    // holds (its tags and its parameters); on refusal, reason says why.
    static bool presetsWithinCaps(const QJsonArray& array, QString* reason = nullptr);
    // The same for one preset object, wherever it comes from (a bank file, a
    // preset file, the host state); on refusal, reason says what it holds.
    static bool presetWithinCaps(const QJsonObject& preset, QString* reason = nullptr);
    // A preset that comes alone (a preset file, the host state) keeps to
    // the caps of a bank's preset: presetWithinCaps, and the bytes and
    // values of a bank file that holds it alone, in the form a save writes.
    static bool lonePresetWithinCaps(const QJsonObject& preset, QString* reason = nullptr);

    // Reads the JSON object text holds into object, within the caps of a
    // bank file: text longer than maxBytes, or of more values than
    // kMaxLoadedValues, is not parsed (OverLimit); text that holds no JSON
    // object is Unreadable. Either way object is empty and reason says why.
    static Status parseObject(const QByteArray& text, qint64 maxBytes, QJsonObject& object,
                              QString* reason = nullptr);

    // What a file linked in must hold for a save to write through the link
    // (holdsPresets, holdsFavorites).
    using ElementCheck = bool (*)(const QJsonArray& array);

    // Whether array is a bank that holds presets: not empty, and every
    // element an object with a "name" text and a "parameters" object, as
    // every preset the product writes has.
    static bool holdsPresets(const QJsonArray& array);
    // Whether array is a favourites list: not empty, and every element an
    // object with "id" and "bank_name" texts.
    static bool holdsFavorites(const QJsonArray& array);

    // The text write() writes for array: indented JSON. Its size is the one
    // measure of a file's bytes that reading and writing share: a bank reads
    // a file only when the text it would write back keeps to the caps.
    static QByteArray text(const QJsonArray& array);
    // The size of text(array), measured without writing it: indentation
    // grows with depth, so a deep value of a few bytes can take thousands
    // once indented (a file of 600 KB, 1.2 GB).
    static qint64 textSize(const QJsonArray& array);
    // The same for the value whose compact text is compact, written level
    // levels in (a document's value at 0; the document's indented text
    // holds a line break more, at its end). The compact text counts the same
    // values (countValues) as the indented one.
    static qint64 indentedSize(const QByteArray& compact, int level = 0);

    // Writes array as indented JSON text to path, atomically. False when
    // nothing was written (also for a text longer than maxBytes, which would
    // not read again), with one log line naming the file and the reason; the
    // file is then as it was.
    static bool write(const QString& path, const QJsonArray& array, qint64 maxBytes = kMaxBankBytes);
    static bool writeText(const QString& path, const QByteArray& text, qint64 maxBytes = kMaxBankBytes);

    // The entries at the end of array that fit the caps: at most maxElements,
    // text() of them at most maxBytes and as many values as valueWeight()
    // counts in it at most maxValues. What a save writes when the list has
    // outgrown its file's caps (the earliest entries go first).
    static QJsonArray lastThatFit(const QJsonArray& array, qint64 maxBytes, int maxElements,
                                  qint64 maxValues = kMaxLoadedValues);

    // Copies the file at path next to it as "<name>.<why>-<time>" and
    // returns the copy's path, or an empty string when the copy failed (one
    // log line says why; nothing of it is left). A copy returned holds every
    // byte; announce logs that it was kept.
    static QString keepCopy(const QString& path, const QString& why = QStringLiteral("unreadable"),
                            bool announce = true);

    // The one copy kept beside a bank file that a save cuts to its caps
    // ("<name>.full-<time>"), so that no preset is ever lost: every entry the
    // file, or the list being saved, lets go (what kept does not hold) is
    // in the copy. The first copy is the file as it stands, byte for byte.
    // A later save that lets go only what the copy holds leaves it alone;
    // any other writes one new copy of what the earlier copies hold that
    // kept lacks, and what this save lets go, and names the earlier copies
    // in replaced: the caller removes them once kept is in the file, or
    // removes written when it could not be written. A copy keeps to the caps
    // of its file's kind (maxBytes, maxElements), so the bank's file and its
    // copy take at most twice them: where what the copy must hold no longer
    // fits, or no copy can be written, ok is false and reason says why; the
    // save must not go on.
    struct DroppedCopy
    {
        bool ok = false;
        // The copy written now; empty when none was needed.
        QString written;
        // It is the file as it stood, byte for byte.
        bool whole = false;
        QStringList replaced;
        QString reason;
    };
    static DroppedCopy keepDropped(const QString& path, const QJsonArray& list, const QJsonArray& kept,
                                   qint64 maxBytes = kMaxBankBytes, int maxElements = kMaxBankPresets);
};
