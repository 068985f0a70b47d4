// The data of a service (SRV) record as the DNS-SD responder hands it over,
// read by the discovery back end for the host and port of a service being
// resolved. What must hold: the data is taken exactly when it is a 6-byte
// header and one uncompressed name of at most 255 bytes, not the root, that
// ends the data; the port is the header's; and the host name's text form,
// read back (each "\" escape undone), gives the name's labels byte for byte.

#include "FuzzSupport.h"

#include "DnsSdRecordData.h"

#include <QList>

namespace {

// The name's labels, read the plain way; false where the data is not a
// header and one uncompressed name ending the data.
bool labelsOf(const QByteArray& data, QList<QByteArray>* labels)
{
    if (data.size() < 7)
        return false;
    int at = 6;
    while (at < data.size()) {
        const int length = static_cast<unsigned char>(data.at(at));
        if (length == 0)
            return at + 1 == data.size() && !labels->isEmpty() && at + 1 - 6 <= 255;
        if (length >= 64 || at + 1 + length > data.size())
            return false;
        labels->append(data.mid(at + 1, length));
        at += 1 + length;
    }
    return false;
}

// The labels of a name in the text form, with its escapes undone.
QList<QByteArray> unescape(const QByteArray& text)
{
    QList<QByteArray> labels;
    QByteArray label;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '.') {
            labels.append(label);
            label.clear();
        } else if (c != '\\') {
            label += c;
        } else if (i + 3 < text.size() && QByteArray("0123456789").contains(text.at(i + 1))) {
            label += char(text.mid(i + 1, 3).toInt());
            i += 3;
        } else if (i + 1 < text.size()) {
            label += text.at(++i);
        } else {
            fuzz::fail("a lone backslash at the end", QString::fromUtf8(text));
        }
    }
    if (!label.isEmpty())
        fuzz::fail("the host name does not end with a dot", QString::fromUtf8(text));
    return labels;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    QList<QByteArray> labels;
    const bool wellFormed = labelsOf(input, &labels);
    ServiceLocation location;
    const bool taken = readServiceRecord(input, &location);
    if (taken != wellFormed)
        fuzz::fail(taken ? "took malformed data" : "refused well-formed data",
                   QString::fromLatin1(input.toHex()));
    if (!taken)
        return 0;
    const quint16 port =
        quint16(static_cast<unsigned char>(input.at(4)) << 8 | static_cast<unsigned char>(input.at(5)));
    if (location.port != port)
        fuzz::fail("another port than the header's", QString::number(location.port));
    // Labels that are not UTF-8 do not survive the text form; those that are must.
    const QByteArray text = location.host.toUtf8();
    bool utf8 = true;
    for (const QByteArray& label : labels)
        utf8 = utf8 && QString::fromUtf8(label).toUtf8() == label;
    if (utf8 && unescape(text) != labels)
        fuzz::fail("the host name does not read back to its labels", location.host);
    return 0;
}
