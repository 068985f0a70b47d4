/*
 * Decodes the raw bytes of an SRV record into a port and an escaped host name, checking every
 * length before it reads and writing to the caller's location only once the whole record has
 * passed.
 */
#include "DnsSdRecordData.h"

namespace {
// A name's wire form holds at most 255 bytes, a label at most 63.
constexpr int kMaxNameBytes = 255;
constexpr int kMaxLabelBytes = 63;
constexpr int kServiceHeaderBytes = 6;

void appendEscaped(QByteArray& text, char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    // A dot inside a label must not look like a separator. Bytes above 0x7F pass unchanged, which
    // keeps UTF-8 names intact.
    if (byte == '.' || byte == '\\') {
        text += '\\';
        text += byte;
    } else if (value < 0x21 || value == 0x7F) {
        // Spaces and control characters as three decimal digits.
        text += '\\';
        // A space, value 32, becomes \032.
        text += char('0' + value / 100);
        text += char('0' + value / 10 % 10);
        text += char('0' + value % 10);
    } else {
        text += byte;
    }
}
} // namespace

bool readServiceRecord(const QByteArray& data, ServiceLocation* location)
{
    if (data.size() < kServiceHeaderBytes + 1)
        return false;
    const auto byteAt = [&data](int index) { return static_cast<unsigned char>(data.at(index)); };
    // The port is big-endian at offset 4: bytes 0x1F 0x90 give 8080.
    const quint16 port = quint16(byteAt(4) << 8 | byteAt(5));

    QByteArray text;
    int index = kServiceHeaderBytes;
    for (;;) {
        if (index >= data.size())
            return false;
        const int length = byteAt(index);
        if (length == 0)
            break;
        // Compression pointers and the reserved label types.
        if (length > kMaxLabelBytes || index + 1 + length > data.size())
            return false;
        for (int i = index + 1; i <= index + length; ++i)
            appendEscaped(text, data.at(i));
        text += '.';
        index += 1 + length;
    }
    // Counts length bytes and the closing zero too: pi.local takes 3 + 6 + 1 = 10 bytes.
    const int nameBytes = index + 1 - kServiceHeaderBytes;
    if (text.isEmpty() || nameBytes > kMaxNameBytes || index + 1 != data.size())
        return false;
    location->host = QString::fromUtf8(text);
    location->port = port;
    return true;
}
