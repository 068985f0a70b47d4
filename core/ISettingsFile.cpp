#include "ISettingsFile.h"

#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QStringList>

namespace {

constexpr int kMaxDepth = 32;
const QString kVariantPrefix = QStringLiteral("@Variant(");

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// One value of an INI line as QSettings' reader decodes it: escapes (named,
// \x hex and octal, any other escaped character dropped, an escaped line
// break joining lines), quote marks and unquoted commas between list items.
QStringList decodeValue(const QByteArray& value)
{
    QStringList items;
    QString item;
    bool quoted = false;
    const int size = value.size();
    for (int i = 0; i < size;) {
        const char c = value.at(i++);
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == ',' && !quoted) {
            items.append(item.trimmed());
            item.clear();
            continue;
        }
        if (c != '\\') {
            item += QChar(uchar(c));
            continue;
        }
        if (i == size)
            break;
        const char e = value.at(i++);
        switch (e) {
        case 'a': item += QChar('\a'); break;
        case 'b': item += QChar('\b'); break;
        case 'f': item += QChar('\f'); break;
        case 'n': item += QChar('\n'); break;
        case 'r': item += QChar('\r'); break;
        case 't': item += QChar('\t'); break;
        case 'v': item += QChar('\v'); break;
        case '"':
        case '?':
        case '\'':
        case '\\': item += QChar(uchar(e)); break;
        case '\r':
        case '\n':
            if (i < size && (value.at(i) == '\n' || value.at(i) == '\r') && value.at(i) != e)
                ++i;
            break;
        case 'x': {
            if (i == size || !isHexDigit(value.at(i)))
                break;
            uint code = 0;
            while (i < size && isHexDigit(value.at(i)))
                code = (code << 4) | uint(hexValue(value.at(i++)));
            item += QChar(ushort(code & 0xffff));
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                uint code = uint(e - '0');
                while (i < size && value.at(i) >= '0' && value.at(i) <= '7')
                    code = (code << 3) | uint(value.at(i++) - '0');
                item += QChar(ushort(code & 0xffff));
            }
            // Any other escaped character is dropped.
        }
    }
    items.append(item.trimmed());
    return items;
}

// The values of every "key=value" line; a line break escaped with a
// backslash continues the line. Every line with "=" counts (comments and
// section headers included), which only errs towards checking more.
QList<QByteArray> values(const QByteArray& text)
{
    QList<QByteArray> result;
    QByteArray line;
    auto finish = [&] {
        const int equals = line.indexOf('=');
        if (equals >= 0)
            result.append(line.mid(equals + 1));
        line.clear();
    };
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\\' && i + 1 < text.size() && (text.at(i + 1) == '\n' || text.at(i + 1) == '\r')) {
            line += c;
            line += text.at(++i);
            continue;
        }
        if (c == '\n' || c == '\r')
            finish();
        else
            line += c;
    }
    finish();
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
    case 0: // invalid: an empty string follows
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
    case 2: // int
    case 3: { // uint
        quint32 value;
        in >> value;
        break;
    }
    case 4: // qlonglong
    case 5: // qulonglong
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
    for (const QByteArray& value : values(text)) {
        for (const QString& item : decodeValue(value)) {
            // The reader turns only an item of this form into a variant.
            if (!item.startsWith(kVariantPrefix) || !item.endsWith(QLatin1Char(')')))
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
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    if (isSafe(file.readAll()))
        return {};
    file.close();
    const QString kept =
        path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    if (!QFile::rename(path, kept)) {
        // Without the move the file must not reach QSettings at all.
        qWarning() << "Cannot set the damaged settings file aside; removing" << path;
        QFile::remove(path);
        return {};
    }
    qWarning() << "The settings file held values of unknown types; kept it as" << kept << "and started afresh";
    return kept;
}
