#include "ISettingsFile.h"

#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QFile>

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

// The text as the INI reader sees values: escapes decoded, quote marks
// dropped and continued lines joined (whitespace after the join dropped too).
QString decode(const QByteArray& text)
{
    QString result;
    result.reserve(text.size());
    const int size = text.size();
    for (int i = 0; i < size;) {
        const char c = text.at(i++);
        if (c == '"')
            continue;
        if (c != '\\') {
            result += QChar(uchar(c));
            continue;
        }
        if (i == size)
            break;
        const char e = text.at(i++);
        switch (e) {
        case 'a': result += QChar('\a'); break;
        case 'b': result += QChar('\b'); break;
        case 'f': result += QChar('\f'); break;
        case 'n': result += QChar('\n'); break;
        case 'r': result += QChar('\r'); break;
        case 't': result += QChar('\t'); break;
        case 'v': result += QChar('\v'); break;
        case '\r':
        case '\n':
            while (i < size && (text.at(i) == '\n' || text.at(i) == '\r' || text.at(i) == ' ' || text.at(i) == '\t'))
                ++i;
            break;
        case 'x': {
            uint value = 0;
            while (i < size && isHexDigit(text.at(i)))
                value = (value << 4) | uint(hexValue(text.at(i++)));
            result += QChar(ushort(value & 0xffff));
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                uint value = uint(e - '0');
                while (i < size && text.at(i) >= '0' && text.at(i) <= '7')
                    value = (value << 3) | uint(text.at(i++) - '0');
                result += QChar(ushort(value & 0xffff));
            } else {
                result += QChar(uchar(e));
            }
        }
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
    // An escape can spell the prefix too.
    if (!text.contains('@') && !text.contains('\\'))
        return true;
    const QString decoded = decode(text);
    for (int at = decoded.indexOf(kVariantPrefix); at >= 0; at = decoded.indexOf(kVariantPrefix, at + 1)) {
        QByteArray data = decoded.mid(at + kVariantPrefix.size()).toLatin1();
        QDataStream in(&data, QIODevice::ReadOnly);
        in.setVersion(QDataStream::Qt_4_0);
        if (!readVariant(in, 0))
            return false;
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
