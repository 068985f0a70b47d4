/*
 * Converts setting values to and from a binary variant stream, and tells which values suit it.
 * Encoding goes through QDataStream, while decoding uses a hand-written reader that moves one
 * position forward through the bytes and calls itself for maps and lists. Any failed read makes
 * the whole decode fail. The check for storable values accepts the same types and the same nesting
 * depth as the reader, so the two have to be changed together.
 */
#include "SettingsPayload.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cstring>

namespace {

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

// The stream form of one variant, big-endian, decoded into the types above
// and nothing else. Every count is checked against the bytes left before
// anything is made of it, so the work and the memory stay within a small
// multiple of the payload's size.
class PayloadReader
{
public:
    explicit PayloadReader(const QByteArray& data) : m_data(data) {}

    // Reads a type id and then the value it announces. The position is not rewound on failure and
    // out may already have been reset, so after false neither should be used.
    bool readVariant(QVariant& out, int depth)
    {
        quint32 type = 0;
        // The outermost value has depth 0 and each map or list adds 1. The limit bounds the
        // recursion, so deeply nested input cannot exhaust the stack.
        if (depth > SettingsPayload::kMaxDepth || !readU32(type))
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
            // Both types share four bytes and differ only in how they are taken: ff ff ff ff is -1
            // as an int and 4294967295 as an unsigned int.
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
                // Copies the bit pattern instead of converting the number: 0x3ff0000000000000
                // becomes 1.0, where a cast would give a huge integer value.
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
            // The length of an unknown type's value is not known, so it cannot be skipped and the
            // rest could not be read in step.
            return false;
        }
    }

private:
    qint64 left() const { return qint64(m_data.size()) - m_pos; }

    bool readRaw(char* to, int size)
    {
        // Nothing is copied and the position stays put when too few bytes are left.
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
        // Shifting the bytes in from the highest gives the same result on any host byte order: 00
        // 00 01 02 becomes 258. The casts to T bring the narrow types back from int after
        // promotion.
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
        // The product is formed in 64 bits because it could wrap in 32: a count of 0x40000000 with
        // 4 bytes each would come out as 0 and pass. left() is evaluated after the count itself
        // has been consumed.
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
        // An odd length cannot be whole UTF-16 units. Checking against left() before allocating
        // keeps a false length from reserving memory, and ensures that the casts to int below fit.
        if (bytes % 2 != 0 || qint64(bytes) > left())
            return false;
        if (bytes == 0) {
            // Gives an empty string that is not null, to keep it distinct from the null string
            // above.
            value = QString(QLatin1String(""));
            return true;
        }
        const int length = int(bytes / 2);
        // The characters start out undefined; the loop below has to fill every one of them.
        value = QString(length, Qt::Uninitialized);
        const auto* data = reinterpret_cast<const unsigned char*>(m_data.constData() + m_pos);
        // Each pair is high byte first: 00 41 becomes U+0041, the letter A.
        for (int i = 0; i < length; ++i)
            value[i] = QChar(ushort((data[2 * i] << 8) | data[2 * i + 1]));
        m_pos += int(bytes);
        return true;
    }

    // Has the same length prefix and null marker as a string, but the bytes are taken as they are,
    // so odd lengths are allowed.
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
            // When a key occurs twice, the later member replaces the earlier one.
            map.insert(key, value);
        }
        out = QVariant(map);
        return true;
    }

    bool readList(QVariant& out, int depth)
    {
        quint32 count = 0;
        // Four bytes are the least an item can take: its type id.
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

    // Only a reference is held, so the payload must outlive the reader.
    const QByteArray& m_data;
    int m_pos = 0;
};

bool isStorableAt(const QVariant& value, int depth)
{
    // The same limit and the same counting from 0 as in the reader, so a value accepted here is
    // not refused for its depth when it is decoded.
    if (depth > SettingsPayload::kMaxDepth)
        return false;
    switch (value.userType()) {
    // An invalid variant counts as storable; the stream has a type id for it.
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
        // An empty map or list passes, and one unsuitable member at any level rules out the whole
        // value.
        return std::all_of(map.cbegin(), map.cend(),
                           [depth](const QVariant& member) { return isStorableAt(member, depth + 1); });
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.cbegin(), list.cend(),
                           [depth](const QVariant& item) { return isStorableAt(item, depth + 1); });
    }
    default:
        return false;
    }
}

} // namespace

bool SettingsPayload::isStorable(const QVariant& value)
{
    return isStorableAt(value, 0);
}

bool SettingsPayload::decode(const QByteArray& payload, QVariant& value)
{
    // Reads one variant from the start of the payload; bytes after it are not examined.
    return PayloadReader(payload).readVariant(value, 0);
}

// The value is not checked here; isStorable() is what tells whether it consists only of types that
// decode() accepts.
QByteArray SettingsPayload::encode(const QVariant& value)
{
    // Writing a value the product made is safe through Qt's own stream; it
    // writes the type ids listed above for the stored types.
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    // Must be set before writing, as it decides the layout: later stream versions put a null flag
    // after the type, which the reader would take for the first byte of the value.
    stream.setVersion(QDataStream::Qt_4_0);
    stream << value;
    return payload;
}
