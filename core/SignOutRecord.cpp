/*
 * Keeps one count in several copies, a list of files and a setting, and merges them when read.
 * Each copy is parsed into a Reading, and read() combines these into a State holding the highest
 * count, so a copy that is lost or lags behind can't lower the result. The files hold plain
 * decimal text: write() puts what text() makes into each one, and readFile() parses it back
 * strictly. The setting is only read here, so storing it is up to the caller.
 */
#include "SignOutRecord.h"

#include "IFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Reading = SignOutRecord::Reading;

// The zero count keeps a damaged copy from raising the maximum that read() takes.
Reading damaged()
{
    return {Reading::Kind::Damaged, 0};
}

} // namespace

bool SignOutRecord::parseCount(const QString& text, qint64* count)
{
    // Each count has a single spelling: "0" passes, "" and "007" do not. On failure *count is left
    // untouched.
    if (text.isEmpty() || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return false;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        const int digit = c.unicode() - '0';
        // Tests the bound before multiplying, so value can't overflow. With a maximum of 25 and
        // value 2, digit 5 gives (25 - 5) / 10 = 2 and passes; digit 6 gives 19 / 10 = 1 and is
        // refused.
        if (value > (kMaxCount - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *count = value;
    return true;
}

SignOutRecord::Reading SignOutRecord::parse(const QByteArray& text)
{
    QByteArray digits = text;
    // Takes off just the one line break text() adds; "12\n\n" still ends in a non-digit and counts
    // as damaged, as does an empty file.
    if (digits.endsWith('\n'))
        digits.chop(1);
    qint64 count = 0;
    // Latin-1, so that every byte stays one character (and no byte a digit).
    return parseCount(QString::fromLatin1(digits), &count) ? Reading{Reading::Kind::Count, count} : damaged();
}

SignOutRecord::Reading SignOutRecord::parse(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return {};
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const qint64 count = value.toLongLong();
        return count >= 0 ? Reading{Reading::Kind::Count, count} : damaged();
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const quint64 count = value.toULongLong();
        // Compared while still unsigned, since a huge value cast to qint64 first could turn
        // negative.
        return count <= quint64(kMaxCount) ? Reading{Reading::Kind::Count, qint64(count)} : damaged();
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        qint64 count = 0;
        // No line break is trimmed here, so "12\n" is damaged in a setting though valid in a file.
        return parseCount(value.toString(), &count) ? Reading{Reading::Kind::Count, count} : damaged();
    }
    default:
        return damaged();
    }
}

QByteArray SignOutRecord::text(qint64 count)
{
    return QByteArray::number(count) + '\n';
}

qint64 SignOutRecord::next(qint64 count)
{
    // Stays at the maximum instead of overflowing.
    return count < kMaxCount ? count + 1 : kMaxCount;
}

SignOutRecord::Reading SignOutRecord::readFile(const QString& path)
{
    if (path.isEmpty())
        return {};
    // Without blocking: a FIFO put there would otherwise wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat status
    {
    };
    QByteArray text;
    // Checks the open descriptor, not the path, so the file examined is the one read even if the
    // path is replaced meanwhile.
    bool readable = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxFileBytes;
    if (readable) {
        // The extra byte reveals a file that grew past the limit after fstat; it is then damaged
        // rather than cut to a shorter number.
        char buffer[kMaxFileBytes + 1];
        ssize_t got = 0;
        do {
            got = ::read(fd, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        readable = got >= 0 && got <= kMaxFileBytes;
        if (readable)
            text = QByteArray(buffer, int(got));
    }
    ::close(fd);
    return readable ? parse(text) : damaged();
}

SignOutRecord::State SignOutRecord::read(const QStringList& files, const QVariant& setting)
{
    QList<Reading> readings;
    for (const QString& file : files)
        readings.append(readFile(file));
    State state;
    for (const Reading& reading : qAsConst(readings)) {
        // Only files set recorded; the setting joins in below for the other fields.
        state.recorded = state.recorded || reading.kind == Reading::Kind::Count;
        state.damaged = state.damaged || reading.kind == Reading::Kind::Damaged;
        state.count = qMax(state.count, reading.count);
    }
    const Reading stored = parse(setting);
    state.damaged = state.damaged || stored.kind == Reading::Kind::Damaged;
    state.count = qMax(state.count, stored.count);
    readings.append(stored);
    state.uniform = true;
    // Needs a second pass because the maximum is known only once the setting is included. Files
    // with 4 and 5 and a setting of 5 give count 5, not uniform.
    for (const Reading& reading : qAsConst(readings))
        state.uniform = state.uniform && reading.kind == Reading::Kind::Count && reading.count == state.count;
    return state;
}

int SignOutRecord::write(const QStringList& files, qint64 count, QStringList* failures)
{
    int written = 0;
    // A failed file doesn't stop the others, so the result may be fewer than files.size().
    for (const QString& file : files) {
        QString reason;
        if (file.isEmpty()) {
            reason = QStringLiteral("no place for it");
        } else {
            QDir().mkpath(QFileInfo(file).absolutePath());
            // The count is the product's record, not the user's file: it is
            // written whatever became of its permissions, and stays readable.
            if (IFileWriter::replace(file, text(count), &reason, IFileWriter::Access::OwnerReadWrite)) {
                ++written;
                continue;
            }
        }
        if (failures)
            failures->append(QStringLiteral("%1: %2").arg(file, reason));
    }
    return written;
}

void SignOutRecord::remove(const QStringList& files)
{
    // Only regular files: whatever else stands there (a FIFO, a device, a
    // link) is the user's, and stays as it is.
    for (const QString& file : files) {
        struct stat status
        {
        };
        // lstat examines a link itself; stat would report its target, and a link to a regular file
        // would be removed.
        if (!file.isEmpty() && ::lstat(QFile::encodeName(file).constData(), &status) == 0 &&
            S_ISREG(status.st_mode))
            ::unlink(QFile::encodeName(file).constData());
    }
}
