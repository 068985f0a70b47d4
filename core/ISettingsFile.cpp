#include "ISettingsFile.h"

#include "IFile.h"

#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QVariant>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kVariantPrefix = QStringLiteral("@Variant(");
const QString kByteArrayPrefix = QStringLiteral("@ByteArray(");
const QString kStringPrefix = QStringLiteral("@String(");
const QString kInvalid = QStringLiteral("@Invalid()");
const char kUtf8Mark[] = "\xef\xbb\xbf";

// The variant type ids of the stream form the INI format uses for
// "@Variant(...)" (Qt 4.0: the type, no null flag, then the value). Only
// these are read and written.
enum StreamType : quint32
{
    kStreamInvalid = 0,
    kStreamBool = 1,
    kStreamInt = 2,
    kStreamUInt = 3,
    kStreamLongLong = 4,
    kStreamULongLong = 5,
    kStreamDouble = 6,
    kStreamChar = 7,
    kStreamMap = 8,
    kStreamList = 9,
    kStreamString = 10,
    kStreamStringList = 11,
    kStreamByteArray = 12,
};

// Reading: lines ----------------------------------------------------------------

bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isIniSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One logical line of the INI text: a quoted part runs on over line breaks,
// an escaped line break joins two lines, an unquoted ";" ends the line (a
// ";" that starts one makes it a comment), and the first unquoted "=" divides
// key from value. Returns false at the end of the text.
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

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A key or section name: "\" stands for "/", "%XX" and "%UXXXX" for the
// character of that code; anything else, a malformed escape included, for
// itself.
QString unescapeKey(const QByteArray& key, int from, int to)
{
    QString result;
    int i = from;
    while (i < to) {
        const char ch = key.at(i);
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != '%' || i == to - 1) {
            result += QLatin1Char(ch);
            ++i;
            continue;
        }
        int first = i + 1;
        int digits = 2;
        if (key.at(first) == 'U') {
            ++first;
            digits = 4;
        }
        bool ok = first + digits <= to;
        uint code = 0;
        for (int k = first; ok && k < first + digits; ++k) {
            const int digit = hexDigitValue(key.at(k));
            ok = digit >= 0;
            code = code * 16 + uint(digit);
        }
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(ushort(code));
        i = first + digits;
    }
    return result;
}

// A key in the form QSettings looks keys up in: no "/" at either end, none
// doubled. A key of any other form could never be read, and would not be
// written back as it was read.
QString normalizedKey(const QString& key)
{
    QString result;
    result.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('/') && (result.isEmpty() || result.endsWith(QLatin1Char('/'))))
            continue;
        result += c;
    }
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

void chopTrailingSpaces(QString& text, int limit)
{
    int n = text.size() - 1;
    while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        text.truncate(n--);
}

// The value from..to of a line: escapes (named, \x hex and octal, of which
// only the low 16 bits count; an escaped line break is dropped, and so is any
// other escaped character), quote marks, and unquoted commas between the
// items of a list. Unescaped bytes are Latin-1, or UTF-8 in a file that
// starts with a byte-order mark. Returns whether the value is a list; items
// holds its items, or the one text.
bool decodeValue(const QByteArray& str, int from, int to, bool utf8, QStringList& items)
{
    static const char kEscapeCodes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    items.clear();
    QString result;
    bool isList = false;
    bool inQuotedString = false;
    bool currentValueIsQuoted = false;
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
                if (hexDigitValue(str.at(i)) >= 0)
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
                isList = true;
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
            if (utf8) {
                result += QString::fromUtf8(str.constData() + i, j - i);
            } else {
                for (int k = i; k < j; ++k)
                    result += QLatin1Char(str.at(k));
            }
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
    if (hexDigitValue(str.at(i)) >= 0) {
        escapeValue = (escapeValue << 4) + uint(hexDigitValue(str.at(i)));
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
    return isList;
}

// Reading: "@Variant(...)" payloads ------------------------------------------------

// The stream form of one variant, big-endian, decoded into the types above
// and nothing else. Every count is checked against the bytes left before
// anything is made of it, so the work and the memory stay within a small
// multiple of the payload's size.
class PayloadReader
{
public:
    explicit PayloadReader(const QByteArray& data) : m_data(data) {}

    bool readVariant(QVariant& out, int depth)
    {
        quint32 type = 0;
        if (depth > ISettingsFile::kMaxDepth || !readU32(type))
            return false;
        switch (type) {
        case kStreamInvalid: {
            // An invalid variant is followed by an empty string.
            QString ignored;
            out = QVariant();
            return readString(ignored);
        }
        case kStreamBool: {
            quint8 value = 0;
            if (!readU8(value))
                return false;
            out = QVariant(value != 0);
            return true;
        }
        case kStreamInt:
        case kStreamUInt: {
            quint32 value = 0;
            if (!readU32(value))
                return false;
            out = type == kStreamInt ? QVariant(qint32(value)) : QVariant(uint(value));
            return true;
        }
        case kStreamLongLong:
        case kStreamULongLong:
        case kStreamDouble: {
            quint64 value = 0;
            if (!readU64(value))
                return false;
            if (type == kStreamLongLong) {
                out = QVariant(qlonglong(value));
            } else if (type == kStreamULongLong) {
                out = QVariant(qulonglong(value));
            } else {
                double number = 0;
                std::memcpy(&number, &value, sizeof number);
                out = QVariant(number);
            }
            return true;
        }
        case kStreamChar: {
            quint16 value = 0;
            if (!readU16(value))
                return false;
            out = QVariant(QChar(value));
            return true;
        }
        case kStreamMap:
            return readMap(out, depth);
        case kStreamList:
            return readList(out, depth);
        case kStreamString: {
            QString value;
            if (!readString(value))
                return false;
            out = QVariant(value);
            return true;
        }
        case kStreamStringList: {
            quint32 count = 0;
            // Every string takes at least its four-byte length.
            if (!readCount(count, 4))
                return false;
            QStringList value;
            for (quint32 i = 0; i < count; ++i) {
                QString item;
                if (!readString(item))
                    return false;
                value.append(item);
            }
            out = QVariant(value);
            return true;
        }
        case kStreamByteArray: {
            QByteArray value;
            if (!readBytes(value))
                return false;
            out = QVariant(value);
            return true;
        }
        default:
            return false;
        }
    }

private:
    qint64 left() const { return qint64(m_data.size()) - m_pos; }

    bool readRaw(char* to, int size)
    {
        if (left() < size)
            return false;
        std::memcpy(to, m_data.constData() + m_pos, size_t(size));
        m_pos += size;
        return true;
    }

    template <typename T> bool readBigEndian(T& value)
    {
        unsigned char bytes[sizeof(T)];
        if (!readRaw(reinterpret_cast<char*>(bytes), int(sizeof(T))))
            return false;
        value = 0;
        for (unsigned char byte : bytes)
            value = T(T(value << 8) | byte);
        return true;
    }

    bool readU8(quint8& value) { return readRaw(reinterpret_cast<char*>(&value), 1); }
    bool readU16(quint16& value) { return readBigEndian(value); }
    bool readU32(quint32& value) { return readBigEndian(value); }
    bool readU64(quint64& value) { return readBigEndian(value); }

    // A count of items that each take at least minBytes.
    bool readCount(quint32& count, int minBytes)
    {
        return readU32(count) && qint64(count) * minBytes <= left();
    }

    // A string: its length in bytes (all ones for a null string), then as
    // many bytes of UTF-16.
    bool readString(QString& value)
    {
        quint32 bytes = 0;
        if (!readU32(bytes))
            return false;
        if (bytes == 0xffffffffu) {
            value = QString();
            return true;
        }
        if (bytes % 2 != 0 || qint64(bytes) > left())
            return false;
        if (bytes == 0) {
            value = QString(QLatin1String(""));
            return true;
        }
        const int length = int(bytes / 2);
        value = QString(length, Qt::Uninitialized);
        const auto* data = reinterpret_cast<const unsigned char*>(m_data.constData() + m_pos);
        for (int i = 0; i < length; ++i)
            value[i] = QChar(ushort((data[2 * i] << 8) | data[2 * i + 1]));
        m_pos += int(bytes);
        return true;
    }

    bool readBytes(QByteArray& value)
    {
        quint32 bytes = 0;
        if (!readU32(bytes))
            return false;
        if (bytes == 0xffffffffu) {
            value = QByteArray();
            return true;
        }
        if (qint64(bytes) > left())
            return false;
        value = QByteArray(m_data.constData() + m_pos, int(bytes));
        m_pos += int(bytes);
        return true;
    }

    bool readMap(QVariant& out, int depth)
    {
        quint32 count = 0;
        // Every member takes at least a key length and a type.
        if (!readCount(count, 8))
            return false;
        QVariantMap map;
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            QVariant value;
            if (!readString(key) || !readVariant(value, depth + 1))
                return false;
            map.insert(key, value);
        }
        out = QVariant(map);
        return true;
    }

    bool readList(QVariant& out, int depth)
    {
        quint32 count = 0;
        if (!readCount(count, 4))
            return false;
        QVariantList list;
        for (quint32 i = 0; i < count; ++i) {
            QVariant value;
            if (!readVariant(value, depth + 1))
                return false;
            list.append(value);
        }
        out = QVariant(list);
        return true;
    }

    const QByteArray& m_data;
    int m_pos = 0;
};

// One decoded text as a value: the "@" forms the writer uses, or the text.
// False for a form the product never stores or a payload that does not
// decode.
bool textToValue(const QString& text, QVariant& out)
{
    if (text.startsWith(QLatin1Char('@'))) {
        if (text.endsWith(QLatin1Char(')'))) {
            if (text.startsWith(kByteArrayPrefix)) {
                out = QVariant(text.midRef(kByteArrayPrefix.size(), text.size() - kByteArrayPrefix.size() - 1)
                                   .toLatin1());
                return true;
            }
            if (text.startsWith(kStringPrefix)) {
                out = QVariant(text.mid(kStringPrefix.size(), text.size() - kStringPrefix.size() - 1));
                return true;
            }
            if (text.startsWith(kVariantPrefix)) {
                // As QSettings does, the payload runs to the end, ")" included.
                const QByteArray payload = text.midRef(kVariantPrefix.size()).toLatin1();
                return PayloadReader(payload).readVariant(out, 0);
            }
            // Dates and geometry: never stored by the product.
            for (const char* form : {"@DateTime(", "@Rect(", "@Size(", "@Point("}) {
                if (text.startsWith(QLatin1String(form)))
                    return false;
            }
            if (text == kInvalid) {
                out = QVariant();
                return true;
            }
        }
        if (text.startsWith(QLatin1String("@@"))) {
            out = QVariant(text.mid(1));
            return true;
        }
    }
    out = QVariant(text);
    return true;
}

// A list's items: a string list, unless an item holds an "@" form, which
// makes it a list of values.
bool itemsToValue(const QStringList& items, QVariant& out)
{
    QStringList strings = items;
    for (QString& item : strings) {
        if (!item.startsWith(QLatin1Char('@')))
            continue;
        if (item.startsWith(QLatin1String("@@"))) {
            item.remove(0, 1);
            continue;
        }
        QVariantList values;
        for (const QString& text : items) {
            QVariant value;
            if (!textToValue(text, value))
                return false;
            values.append(value);
        }
        out = QVariant(values);
        return true;
    }
    out = QVariant(strings);
    return true;
}

// Writing ---------------------------------------------------------------------------

bool isStorable(const QVariant& value, int depth)
{
    if (depth > ISettingsFile::kMaxDepth)
        return false;
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isStorable(it.value(), depth + 1))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant& item : list) {
            if (!isStorable(item, depth + 1))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// Lists (but those of one value) are written as a list of texts.
bool isWrittenAsList(const QVariant& value)
{
    return value.userType() == QMetaType::QStringList ||
           (value.userType() == QMetaType::QVariantList && value.toList().size() != 1);
}

bool isStorableValue(const QVariant& value)
{
    if (value.userType() == QMetaType::QVariantList && isWrittenAsList(value)) {
        // Each item is a text of its own, read back on its own.
        const QVariantList items = value.toList();
        for (const QVariant& item : items) {
            if (!isStorable(item, 0))
                return false;
        }
        return true;
    }
    return isStorable(value, 0);
}

// A value as one text: numbers and truth values as text, text as it is (an
// "@" doubled at the start; in "@String(...)" when it holds a zero
// character), byte arrays and everything else in their "@" forms.
QString valueToText(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return kInvalid;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return kByteArrayPrefix + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null))
            text = kStringPrefix + text + QLatin1Char(')');
        else if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    default: {
        // Only values isStorable() accepted reach this: the stream is made
        // from the product's own values, never read from outside.
        QByteArray payload;
        {
            QDataStream stream(&payload, QIODevice::WriteOnly);
            stream.setVersion(QDataStream::Qt_4_0);
            stream << value;
        }
        return kVariantPrefix + QLatin1String(payload.constData(), payload.size()) + QLatin1Char(')');
    }
    }
}

const char kHexDigits[] = "0123456789ABCDEF";

// A key or section name: letters, digits, "_", "-" and "." as they are, "/"
// as "\", other characters as "%XX" or "%UXXXX".
void escapeKey(const QString& key, QByteArray& result)
{
    for (const QChar c : key) {
        uint ch = c.unicode();
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                   ch == '_' || ch == '-' || ch == '.') {
            result += char(ch);
        } else if (ch <= 0xff) {
            result += '%';
            result += kHexDigits[ch / 16];
            result += kHexDigits[ch % 16];
        } else {
            result += "%U";
            char digits[4];
            for (int i = 3; i >= 0; --i) {
                digits[i] = kHexDigits[ch % 16];
                ch >>= 4;
            }
            result.append(digits, 4);
        }
    }
}

// A text with C escapes for control characters, quote marks and
// backslashes, "\x" escapes for every character past ASCII (a hex digit
// right after a "\x" or "\0" escape is escaped too), quoted as a whole when
// it holds ";", "," or "=" or starts or ends with a space.
void escapeText(const QString& text, QByteArray& result)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    const int start = result.size();
    for (const QChar c : text) {
        const uint ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit &&
            ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            if (ch <= 0x1f || ch >= 0x7f) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                result += char(ch);
            }
        }
    }
    if (needsQuotes ||
        (start < result.size() && (result.at(start) == ' ' || result.at(result.size() - 1) == ' '))) {
        result.insert(start, '"');
        result += '"';
    }
}

void escapeValue(const QVariant& value, QByteArray& result)
{
    if (!isWrittenAsList(value)) {
        escapeText(valueToText(value), result);
        return;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty()) {
        // An empty list reads back as an invalid value, which lists take as
        // empty.
        result += kInvalid.toLatin1();
        return;
    }
    for (int i = 0; i < items.size(); ++i) {
        if (i != 0)
            result += ", ";
        escapeText(valueToText(items.at(i)), result);
    }
}

// The registered read and write functions ----------------------------------------

// A file the reader refused, as it was when it was read.
struct FileIdentity
{
    qint64 device = -1;
    qint64 inode = -1;
    qint64 size = -1;
    qint64 modified = -1;

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified == other.modified;
    }
};

FileIdentity identityOf(const struct stat& status)
{
    return {qint64(status.st_dev), qint64(status.st_ino), qint64(status.st_size), qint64(status.st_mtime)};
}

// The refused files by path; QSettings' own lock keeps reads and writes of
// one file apart, this one the table.
QMutex& refusedLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, FileIdentity>& refusedFiles()
{
    static QHash<QString, FileIdentity> files;
    return files;
}

void rememberRefused(const QString& path, QIODevice& device)
{
    auto* file = qobject_cast<QFileDevice*>(&device);
    struct stat status
    {
    };
    if (path.isEmpty() || !file || file->handle() < 0 || ::fstat(file->handle(), &status) != 0)
        return;
    QMutexLocker locker(&refusedLock());
    refusedFiles().insert(path, identityOf(status));
}

void forgetRefused(const QString& path)
{
    QMutexLocker locker(&refusedLock());
    refusedFiles().remove(path);
}

// True while the file refused at path still stands there unchanged.
bool isRefused(const QString& path)
{
    QMutexLocker locker(&refusedLock());
    const auto it = refusedFiles().constFind(path);
    if (it == refusedFiles().cend())
        return false;
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && identityOf(status) == *it)
        return true;
    refusedFiles().remove(path);
    return false;
}

QString fileNameOf(QIODevice& device)
{
    auto* file = qobject_cast<QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

// Reads the device up to one byte past the cap: a regular file says its size
// first; a device that does not (a link to one) is read no further.
bool readCapped(QIODevice& device, QByteArray& text)
{
    if (!device.isSequential() && device.size() > ISettingsFile::kMaxBytes)
        return false;
    text.clear();
    while (text.size() <= ISettingsFile::kMaxBytes) {
        const QByteArray more = device.read(ISettingsFile::kMaxBytes + 1 - text.size());
        if (more.isEmpty())
            break;
        text += more;
    }
    return text.size() <= ISettingsFile::kMaxBytes;
}

QString timeSuffix()
{
    return QStringLiteral(".unreadable-") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
}

// Keeps text, the file at path as it was read, beside it, once: a copy with
// the same bytes kept before counts. Returns the copy's path, or an empty
// string when none could be written.
QString keepCopy(const QString& path, const QByteArray& text)
{
    const QFileInfo file(path);
    const QDir folder = file.absoluteDir();
    const QFileInfoList kept =
        folder.entryInfoList({file.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
    for (const QFileInfo& copy : kept) {
        QByteArray bytes;
        if (copy.size() == text.size() && !copy.isSymLink() &&
            IFile::readRegularFile(copy.absoluteFilePath(), bytes, text.size()) && bytes == text)
            return copy.absoluteFilePath();
    }
    const QString name = path + timeSuffix();
    if (QFileInfo::exists(name) || QFileInfo(name).isSymLink())
        return {};
    QSaveFile copy(name);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(text) != text.size()) {
        copy.cancelWriting();
        return {};
    }
    return copy.commit() ? name : QString();
}

QString keyList(const QStringList& keys)
{
    constexpr int kShown = 3;
    QString list = QStringList(keys.mid(0, kShown)).join(QStringLiteral(", "));
    if (keys.size() > kShown)
        list += QStringLiteral(" and %1 more").arg(keys.size() - kShown);
    return list;
}

bool readSettings(QIODevice& device, QSettings::SettingsMap& map)
{
    const QString path = fileNameOf(device);
    QByteArray text;
    QStringList unreadable;
    const ISettingsFile::Result result = readCapped(device, text)
                                             ? ISettingsFile::parse(text, map, &unreadable)
                                             : ISettingsFile::Result::TooLarge;
    if (result != ISettingsFile::Result::Read) {
        map.clear();
        rememberRefused(path, device);
        const QString reason = result == ISettingsFile::Result::TooLarge
                                   ? QStringLiteral("is larger than %1 bytes").arg(ISettingsFile::kMaxBytes)
                                   : QStringLiteral("has more than %1 keys").arg(ISettingsFile::kMaxKeys);
        qWarning().noquote() << QStringLiteral("The settings file %1 %2: not read and left as it is; the "
                                               "settings run on their defaults")
                                    .arg(path, reason);
        return false;
    }
    forgetRefused(path);
    if (!unreadable.isEmpty()) {
        const QString kept = keepCopy(path, text);
        qWarning().noquote() << QStringLiteral("The settings file %1 holds values of forms the product never "
                                               "stores (keys %2): they are left out; %3")
                                    .arg(path, keyList(unreadable),
                                         kept.isEmpty() ? QStringLiteral("no copy of the file could be kept")
                                                        : QStringLiteral("the file is kept as ") + kept);
    }
    return true;
}

bool writeSettings(QIODevice& device, const QSettings::SettingsMap& map)
{
    const QString path = fileNameOf(device);
    // A refused file stays as it is for as long as it stands there.
    if (!path.isEmpty() && isRefused(path))
        return false;
    QStringList skipped;
    const QByteArray text = ISettingsFile::serialize(map, &skipped);
    if (!skipped.isEmpty())
        qWarning().noquote() << QStringLiteral(
                                    "Settings of forms the settings file never holds are not saved "
                                    "(keys %1)")
                                    .arg(keyList(skipped));
    if (text.size() > ISettingsFile::kMaxBytes || map.size() - skipped.size() > ISettingsFile::kMaxKeys) {
        qWarning().noquote() << QStringLiteral(
                                    "The settings are not saved: they would take more than %1 bytes "
                                    "or %2 keys")
                                    .arg(ISettingsFile::kMaxBytes)
                                    .arg(ISettingsFile::kMaxKeys);
        return false;
    }
    return device.write(text) == text.size();
}

// True for a regular file at path that starts as a property list does.
bool isPropertyList(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status
    {
    };
    char head[8] = {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t read = regular ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    if (read < 0)
        return false;
    const QByteArray start(head, int(read));
    return start.startsWith("bplist") || start.startsWith("<?xml");
}

} // namespace

QSettings::Format ISettingsFile::format()
{
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("conf"), &readSettings, &writeSettings, Qt::CaseSensitive);
    return registered;
}

ISettingsFile::Result ISettingsFile::parse(const QByteArray& text, QSettings::SettingsMap& map,
                                           QStringList* unreadable)
{
    map.clear();
    if (text.size() > kMaxBytes)
        return Result::TooLarge;
    int start = 0;
    const bool utf8 = text.startsWith(kUtf8Mark);
    if (utf8)
        start = 3;

    int dataPos = start;
    int lineStart = 0;
    int lineLen = 0;
    int equalsPos = -1;
    // The keys are counted before anything is parsed.
    int keys = 0;
    while (readIniLine(text, dataPos, lineStart, lineLen, equalsPos)) {
        if (text.at(lineStart) != '[' && equalsPos != -1 && ++keys > kMaxKeys)
            return Result::TooManyKeys;
    }

    QString section;
    QStringList items;
    dataPos = start;
    while (readIniLine(text, dataPos, lineStart, lineLen, equalsPos)) {
        if (text.at(lineStart) == '[') {
            // A section: "[General]" holds the top-level keys, "[%General]"
            // a section of that name; a header without its "]" runs to the
            // end of the line.
            // (Searched for within the line only: a file of lines that open a
            // section and never close it would take quadratic time.)
            const auto* bracket =
                static_cast<const char*>(std::memchr(text.constData() + lineStart, ']', size_t(lineLen)));
            const int end = bracket ? int(bracket - text.constData()) : lineStart + lineLen;
            const QByteArray name = text.mid(lineStart + 1, end - lineStart - 1).trimmed();
            if (qstricmp(name.constData(), "general") == 0) {
                section.clear();
            } else {
                section = qstricmp(name.constData(), "%general") == 0 ? QString::fromLatin1(name.mid(1))
                                                                      : unescapeKey(name, 0, name.size());
                section += QLatin1Char('/');
            }
            continue;
        }
        // A line without "=" holds no value.
        if (equalsPos == -1)
            continue;
        int keyEnd = equalsPos;
        while (keyEnd > lineStart && (text.at(keyEnd - 1) == ' ' || text.at(keyEnd - 1) == '\t'))
            --keyEnd;
        const QString key = normalizedKey(section + unescapeKey(text, lineStart, keyEnd));
        const bool isList = decodeValue(text, equalsPos + 1, lineStart + lineLen, utf8, items);
        QVariant value;
        if (isList ? itemsToValue(items, value) : textToValue(items.first(), value)) {
            map.insert(key, value);
        } else {
            map.remove(key);
            if (unreadable)
                unreadable->append(key);
        }
    }
    return Result::Read;
}

QByteArray ISettingsFile::serialize(const QSettings::SettingsMap& map, QStringList* skipped)
{
    // Sections in the order of their names, the top-level one ("") first,
    // keys in the order of theirs: the order QSettings writes keys in that
    // it did not read from the file.
    QMap<QString, QSettings::SettingsMap> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!isStorableValue(it.value())) {
            if (skipped)
                skipped->append(it.key());
            continue;
        }
        QString section;
        QString key = it.key();
        const int slash = key.indexOf(QLatin1Char('/'));
        if (slash != -1) {
            section = key.left(slash);
            key.remove(0, slash + 1);
        }
        sections[section].insert(key, it.value());
    }

    QByteArray text;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray header;
        escapeKey(section.key(), header);
        if (header.isEmpty())
            header = "[General]";
        else if (qstricmp(header.constData(), "general") == 0)
            header = "[%General]";
        else
            header = '[' + header + ']';
        if (section != sections.cbegin())
            text += '\n';
        text += header;
        text += '\n';
        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            escapeKey(it.key(), text);
            text += '=';
            escapeValue(it.value(), text);
            text += '\n';
        }
    }
    return text;
}

QString ISettingsFile::setAsideIfUnsafe(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    struct stat status
    {
    };
    QString reason;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        reason = QStringLiteral("is not a regular file");
    else if (isPropertyList(path))
        reason = QStringLiteral("is a property list of an earlier version");
    else
        return {};

    const QString kept = path + timeSuffix();
    // A plain rename of the entry: it never opens what the entry is.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) != 0) {
        // Without the move the entry must not reach QSettings at all.
        qWarning() << "Cannot set the settings file aside; removing" << path;
        QFile::remove(path);
        return {};
    }
    qWarning().noquote() << QStringLiteral("The settings file %1 %2: kept it as %3 and started afresh")
                                .arg(path, reason, kept);
    return kept;
}
