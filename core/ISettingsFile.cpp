#include "ISettingsFile.h"

#include "IFile.h"

#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int kMaxDepth = 32;
const QString kVariantPrefix = QStringLiteral("@Variant(");
const QString kDateTimePrefix = QStringLiteral("@DateTime(");

// The characters QSettings' INI reader treats specially when it splits the
// text into lines.
bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isIniSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One logical line of the INI text, split exactly as QSettings' reader does:
// a quoted part runs on over line breaks, an escaped line break joins two
// lines, an unquoted ";" ends the line (and starts a comment that runs to the
// line's end), and the first unquoted "=" divides key from value. Returns
// false at the end of the text.
bool readIniLine(const QByteArray& data, int& dataPos, int& lineStart, int& lineLen, int& equalsPos)
{
    const int dataLen = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = dataPos;
    while (lineStart < dataLen && isIniSpace(data.at(lineStart)))
        ++lineStart;

    int i = lineStart;
    while (i < dataLen) {
        char ch = data.at(i);
        while (!isIniSpecial(ch)) {
            if (++i == dataLen)
                goto done;
            ch = data.at(i);
        }
        ++i;
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            if (i < dataLen) {
                const char escaped = data.at(i++);
                if (i < dataLen) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == lineStart + 1) {
                while (i < dataLen && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < dataLen && isIniSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    dataPos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

void chopTrailingSpaces(QString& text, int limit)
{
    int n = text.size() - 1;
    while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        text.truncate(n--);
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return c - 'A' + 10;
}

// The value from..to of a line as QSettings' reader decodes it: escapes
// (named, \x hex and octal, an escaped line break dropped, any other escaped
// character dropped), quote marks, and unquoted commas between the items of
// a list. Returns the single text or the list's items.
QStringList decodeValue(const QByteArray& str, int from, int to)
{
    static const char kEscapeCodes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QStringList items;
    QString result;
    bool isList = false;
    bool inQuotedString = false;
    bool currentValueIsQuoted = false;
    // Only the low 16 bits reach the text; an overlong escape wraps as it
    // does in QSettings' reader (unsigned, so without undefined behaviour).
    uint escapeValue = 0;
    int i = from;
    int chopLimit = 0;
    char ch = 0;

skipSpaces:
    while (i < to && ((ch = str.at(i)) == ' ' || ch == '\t'))
        ++i;
normal:
    chopLimit = result.size();
    while (i < to) {
        switch (str.at(i)) {
        case '\\':
            ++i;
            if (i >= to)
                goto end;
            ch = str.at(i++);
            for (const auto& code : kEscapeCodes) {
                if (ch == code[0]) {
                    result += QLatin1Char(code[1]);
                    goto normal;
                }
            }
            if (ch == 'x') {
                escapeValue = 0;
                if (i >= to)
                    goto end;
                ch = str.at(i);
                if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))
                    goto hexEscape;
            } else if (ch >= '0' && ch <= '7') {
                escapeValue = uint(ch - '0');
                goto octalEscape;
            } else if (ch == '\n' || ch == '\r') {
                if (i < to) {
                    const char next = str.at(i);
                    if ((next == '\n' || next == '\r') && next != ch)
                        ++i;
                }
            }
            // Any other escaped character is dropped.
            chopLimit = result.size();
            break;
        case '"':
            ++i;
            currentValueIsQuoted = true;
            inQuotedString = !inQuotedString;
            if (!inQuotedString)
                goto skipSpaces;
            break;
        case ',':
            if (!inQuotedString) {
                if (!currentValueIsQuoted)
                    chopTrailingSpaces(result, chopLimit);
                if (!isList) {
                    isList = true;
                    items.clear();
                }
                items.append(result);
                result.clear();
                currentValueIsQuoted = false;
                ++i;
                goto skipSpaces;
            }
            Q_FALLTHROUGH();
        default: {
            int j = i + 1;
            while (j < to) {
                ch = str.at(j);
                if (ch == '\\' || ch == '"' || ch == ',')
                    break;
                ++j;
            }
            for (int k = i; k < j; ++k)
                result += QLatin1Char(str.at(k));
            i = j;
        }
        }
    }
    if (!currentValueIsQuoted)
        chopTrailingSpaces(result, chopLimit);
    goto end;

hexEscape:
    if (i >= to) {
        result += QChar(ushort(escapeValue));
        goto end;
    }
    ch = str.at(i);
    if (ch >= 'a')
        ch = char(ch - ('a' - 'A'));
    if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) {
        escapeValue = (escapeValue << 4) + uint(hexDigitValue(ch));
        ++i;
        goto hexEscape;
    }
    result += QChar(ushort(escapeValue));
    goto normal;

octalEscape:
    if (i >= to) {
        result += QChar(ushort(escapeValue));
        goto end;
    }
    ch = str.at(i);
    if (ch >= '0' && ch <= '7') {
        escapeValue = (escapeValue << 3) + uint(ch - '0');
        ++i;
        goto octalEscape;
    }
    result += QChar(ushort(escapeValue));
    goto normal;

end:
    items.append(result);
    return items;
}

// The decoded value of every "key=value" line of the text, in every section:
// section headers and lines without "=" hold no value.
QList<QStringList> values(const QByteArray& text)
{
    QList<QStringList> result;
    int dataPos = 0;
    if (text.startsWith("\xef\xbb\xbf"))
        dataPos = 3;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    while (readIniLine(text, dataPos, lineStart, lineLen, equalsPos)) {
        if (text.at(lineStart) == '[' || equalsPos == -1)
            continue;
        result.append(decodeValue(text, equalsPos + 1, lineStart + lineLen));
    }
    return result;
}

bool readVariant(QDataStream& in, int depth);

bool readCount(QDataStream& in, quint32& count)
{
    in >> count;
    return in.status() == QDataStream::Ok;
}

// One variant in the stream form QSettings uses (the 4.0 form: the type, no
// null flag, then the value), accepting only the types the product stores.
bool readVariant(QDataStream& in, int depth)
{
    if (depth > kMaxDepth)
        return false;
    quint32 type = 0;
    in >> type;
    if (in.status() != QDataStream::Ok)
        return false;
    quint32 count = 0;
    switch (type) {
    case 0:    // invalid: an empty string follows
    case 10: { // QString
        QString value;
        in >> value;
        break;
    }
    case 1: { // bool
        qint8 value;
        in >> value;
        break;
    }
    case 2:   // int
    case 3: { // uint
        quint32 value;
        in >> value;
        break;
    }
    case 4:   // qlonglong
    case 5:   // qulonglong
    case 6: { // double
        quint64 value;
        in >> value;
        break;
    }
    case 7: { // QChar
        quint16 value;
        in >> value;
        break;
    }
    case 8: // QVariantMap
        if (!readCount(in, count))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            in >> key;
            if (in.status() != QDataStream::Ok || !readVariant(in, depth + 1))
                return false;
        }
        break;
    case 9: // QVariantList
        if (!readCount(in, count))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            if (!readVariant(in, depth + 1))
                return false;
        }
        break;
    case 11: // QStringList
        if (!readCount(in, count))
            return false;
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QString value;
            in >> value;
        }
        break;
    case 12: { // QByteArray
        QByteArray value;
        in >> value;
        break;
    }
    default:
        return false;
    }
    return in.status() == QDataStream::Ok;
}

} // namespace

bool ISettingsFile::isSafe(const QByteArray& text)
{
    for (const QStringList& value : values(text)) {
        for (const QString& item : value) {
            // The reader streams only items of these two forms into variants.
            // The product never stores a date, so that form is never safe.
            if (!item.endsWith(QLatin1Char(')')))
                continue;
            if (item.startsWith(kDateTimePrefix))
                return false;
            if (!item.startsWith(kVariantPrefix))
                continue;
            QByteArray data = item.mid(kVariantPrefix.size()).toLatin1();
            QDataStream in(&data, QIODevice::ReadOnly);
            in.setVersion(QDataStream::Qt_4_0);
            if (!readVariant(in, 0))
                return false;
        }
    }
    return true;
}

QString ISettingsFile::setAsideIfUnsafe(const QString& path)
{
    const QFileInfo entry(path);
    if (!entry.exists())
        return {};
    // Only a regular file of a sane size is read at all: QSettings opens the
    // file with a blocking open and reads it whole, so a FIFO would hang
    // every start and a link to a device would never end.
    const qint64 size = IFile::regularFileSize(path);
    QString reason;
    if (size < 0) {
        reason = QStringLiteral("is not a regular file");
    } else if (size > kMaxBytes) {
        reason = QStringLiteral("is larger than %1 bytes").arg(kMaxBytes);
    } else {
        QByteArray text;
        if (!IFile::readRegularFile(path, text, kMaxBytes))
            return {}; // Unreadable: QSettings cannot read it either.
        if (isSafe(text))
            return {};
        reason = QStringLiteral("held values of unknown types");
    }

    const QString kept = path + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    // A plain rename of the entry: it never opens what the entry is.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) != 0) {
        // Without the move the file must not reach QSettings at all.
        qWarning() << "Cannot set the damaged settings file aside; removing" << path;
        QFile::remove(path);
        return {};
    }
    qWarning().noquote() << "The settings file" << path << reason << "; kept it as" << kept
                         << "and started afresh";
    return kept;
}
