#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <limits>

// The count of sign-outs (the sign-out epoch) kept where every later start
// finds it, whatever became of the settings file: a file over its caps (then
// nothing is written to it), one set aside, a read-only one. Small files of
// their own hold the count, each in its own folder (beside the settings file,
// and in the data folder), each replaced whole or not at all (IFileWriter),
// and readable and writable by the user whatever the file it replaces
// allowed: the count in decimal and a line break. The settings file holds it as well,
// under a key of its own, for earlier versions, which read only that.
//
// What the places hold together decides (State): the highest count any of
// them holds. A place holding what is no count (damaged text, a sign, a
// number past kMaxCount, something that is not a regular file) may have held
// a higher one: no token is trusted while it stands. A file that cannot be
// opened (it does not exist, or nobody may read it) tells nothing.
//
// The count saturates at kMaxCount: a sign-out there cannot be told from the
// sign-in before it.
//
// Plain functions without state; any thread (the settings call them on the
// GUI thread).
class SignOutRecord
{
public:
    static constexpr qint64 kMaxCount = std::numeric_limits<qint64>::max();
    // A file longer than this holds no count.
    static constexpr int kMaxFileBytes = 64;

    // What one place holds.
    struct Reading
    {
        enum class Kind
        {
            Missing,
            Count,
            Damaged,
        };
        Kind kind = Kind::Missing;
        qint64 count = 0;
    };

    // A count in text: decimal digits only, without sign or leading zero, at
    // most kMaxCount. False for anything else.
    static bool parseCount(const QString& text, qint64* count);
    // A count as the files hold it: a count followed by at most one line
    // break.
    static Reading parse(const QByteArray& text);
    // The settings file's value: its text as read from the file, or a number
    // as set in this process; none at all is Missing.
    static Reading parse(const QVariant& value);
    // The text a file holds for count.
    static QByteArray text(qint64 count);
    // The count after one more sign-out: count + 1, or kMaxCount there.
    static qint64 next(qint64 count);

    // What the files and the settings file's value hold together.
    struct State
    {
        // The highest count found.
        qint64 count = 0;
        // Some place holds what is no count.
        bool damaged = false;
        // Some file holds a count (the settings file's value aside).
        bool recorded = false;
        // Every file and the settings file's value hold exactly count.
        bool uniform = false;
    };
    static State read(const QStringList& files, const QVariant& setting);
    static Reading readFile(const QString& path);

    // Replaces every file with count (its folder made when missing). Returns
    // how many took it; failures (when given) receives "<file>: <reason>"
    // for each other.
    static int write(const QStringList& files, qint64 count, QStringList* failures = nullptr);
    // Removes every one that is a regular file and can be removed.
    static void remove(const QStringList& files);
};
