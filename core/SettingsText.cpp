#include "SettingsText.h"

#include "SettingsPayload.h"

#include <QMap>
#include <QSet>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// The typed forms a value's text may take.
const QString kByteArrayForm = QStringLiteral("@ByteArray(");
const QString kStringForm = QStringLiteral("@String(");
const QString kVariantForm = QStringLiteral("@Variant(");
const QString kInvalidForm = QStringLiteral("@Invalid()");
// Forms QSettings reads into types the product never stores.
const QString kForeignForms[] = {QStringLiteral("@Rect("), QStringLiteral("@Size("),
                                 QStringLiteral("@Point("), QStringLiteral("@DateTime(")};

const QByteArray kUtf8Mark("\xef\xbb\xbf");

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// A backslash makes the byte after it part of an escape; a line break after
// it (CR LF or LF CR counting as one) joins two lines. Returns the position
// after what the backslash at pos takes.
int skipEscapedByte(const char* data, int pos, int end)
{
    ++pos;
    if (pos >= end)
        return pos;
    const char first = data[pos++];
    if (isLineBreak(first) && pos < end && isLineBreak(data[pos]) && data[pos] != first)
        ++pos;
    return pos;
}

// Reading: logical lines ---------------------------------------------------------

// One logical line, as byte positions in the text.
struct Line
{
    int begin = 0;
    // One past its last byte: before the line break or the ";" of a comment.
    int end = 0;
    // The first "=" outside quotes, or -1.
    int divider = -1;
    // True for the file's first line when nothing but blanks stands before it.
    bool first = false;
};

// Cuts the text into logical lines. A line starts at its first byte that is
// no blank; one that starts with ";" is a comment. Quotes and escapes hold a
// line together over line breaks, and hide "=" and ";" from the split.
class LineSplitter
{
public:
    LineSplitter(const QByteArray& text, int from)
        : m_data(text.constData()), m_size(text.size()), m_pos(from)
    {
    }

    bool next(Line& line)
    {
        if (!skipToLine())
            return false;
        line = Line();
        line.begin = m_pos;
        line.first = m_atFileStart;
        m_atFileStart = false;
        bool inQuotes = false;
        while (m_pos < m_size) {
            const char c = m_data[m_pos];
            if (c == '\\') {
                m_pos = skipEscapedByte(m_data, m_pos, m_size);
            } else if (c == '"') {
                inQuotes = !inQuotes;
                ++m_pos;
            } else if (inQuotes) {
                ++m_pos;
            } else if (isLineBreak(c)) {
                break;
            } else if (c == ';') {
                line.end = m_pos;
                skipPastLineBreak();
                return true;
            } else {
                if (c == '=' && line.divider < 0)
                    line.divider = m_pos;
                ++m_pos;
            }
        }
        line.end = m_pos;
        return true;
    }

private:
    // Moves to the next line's first byte over blanks, line breaks and
    // comment lines; false at the end of the text.
    bool skipToLine()
    {
        while (m_pos < m_size) {
            const char c = m_data[m_pos];
            if (isBlank(c)) {
                ++m_pos;
            } else if (isLineBreak(c)) {
                m_atFileStart = false;
                ++m_pos;
            } else if (c == ';') {
                m_atFileStart = false;
                skipPastLineBreak();
            } else {
                return true;
            }
        }
        return false;
    }

    void skipPastLineBreak()
    {
        while (m_pos < m_size && !isLineBreak(m_data[m_pos]))
            ++m_pos;
    }

    const char* m_data;
    int m_size;
    int m_pos;
    bool m_atFileStart = true;
};

// Reading: keys -------------------------------------------------------------------

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The code of a key escape: its field of two or four characters read as a
// hexadecimal number the way QSettings reads it, with spaces around it, a
// sign and a "0x" allowed; a negative number counts modulo 2^16.
bool readCode(const char* field, int size, ushort& code)
{
    int from = 0;
    int to = size;
    while (from < to && isAsciiSpace(field[from]))
        ++from;
    while (to > from && isAsciiSpace(field[to - 1]))
        --to;
    bool negative = false;
    if (from < to && (field[from] == '+' || field[from] == '-')) {
        negative = field[from] == '-';
        ++from;
    }
    if (to - from > 2 && field[from] == '0' && (field[from + 1] == 'x' || field[from + 1] == 'X'))
        from += 2;
    if (from == to)
        return false;
    uint value = 0;
    for (int i = from; i < to; ++i) {
        const int digit = hexValue(field[i]);
        if (digit < 0)
            return false;
        value = value * 16 + uint(digit);
    }
    code = ushort(negative ? 0u - value : value);
    return true;
}

// A key or section name: "\" stands for "/", "%XX" and "%UXXXX" for the
// character of that code; every other byte, a "%" that starts no complete
// escape included, for the Latin-1 character of its value.
QString decodeKey(const char* data, int from, int to)
{
    QString key;
    key.reserve(to - from);
    int pos = from;
    while (pos < to) {
        const char c = data[pos];
        if (c == '\\') {
            key += QLatin1Char('/');
            ++pos;
            continue;
        }
        if (c == '%') {
            const bool wide = pos + 1 < to && data[pos + 1] == 'U';
            const int first = pos + (wide ? 2 : 1);
            const int digits = wide ? 4 : 2;
            ushort code = 0;
            if (first + digits <= to && readCode(data + first, digits, code)) {
                key += QChar(code);
                pos = first + digits;
                continue;
            }
        }
        key += QChar(uchar(c));
        ++pos;
    }
    return key;
}

// The key as QSettings looks keys up: its parts between "/" that are not
// empty, joined by single "/".
QString lookupForm(const QString& key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// Reading: values -----------------------------------------------------------------

// Decodes the text of one value: quoted parts, escapes, and the unquoted
// commas that make it a list. Unescaped bytes are Latin-1, or UTF-8 in a
// file that starts with a UTF-8 byte-order mark.
//
// Blanks are dropped at the start of each item and after a closing quote.
// Blanks at the end of an item are dropped unless the item had a quoted part,
// and never those before the end of an escape.
class ValueDecoder
{
public:
    ValueDecoder(const char* data, bool utf8) : m_data(data), m_utf8(utf8) {}

    // Decodes from..to into items; returns whether the value is a list.
    bool decode(int from, int to, QStringList& items)
    {
        m_items.clear();
        m_isList = false;
        startItem();
        int pos = from;
        while (pos < to) {
            const char c = m_data[pos];
            if (m_place == Place::ItemStart && isBlank(c)) {
                ++pos;
            } else if (c == '\\') {
                flushBytes(pos);
                pos = decodeEscape(pos, to);
                m_kept = m_item.size();
                if (m_place == Place::ItemStart)
                    m_place = Place::Plain;
            } else if (c == '"') {
                flushBytes(pos);
                m_hadQuotes = true;
                m_place = m_place == Place::InQuotes ? Place::ItemStart : Place::InQuotes;
                ++pos;
            } else if (c == ',' && m_place != Place::InQuotes) {
                flushBytes(pos);
                finishItem();
                m_isList = true;
                startItem();
                ++pos;
            } else {
                if (m_bytesFrom < 0)
                    m_bytesFrom = pos;
                if (m_place == Place::ItemStart)
                    m_place = Place::Plain;
                ++pos;
            }
        }
        flushBytes(pos);
        finishItem();
        items = m_items;
        return m_isList;
    }

private:
    enum class Place
    {
        ItemStart, // before an item's first character, or after a closing quote
        Plain,
        InQuotes,
    };

    void startItem()
    {
        m_item.clear();
        m_kept = 0;
        m_hadQuotes = false;
        m_bytesFrom = -1;
        m_place = Place::ItemStart;
    }

    void finishItem()
    {
        if (!m_hadQuotes) {
            int length = m_item.size();
            while (length > m_kept &&
                   (m_item.at(length - 1) == QLatin1Char(' ') || m_item.at(length - 1) == QLatin1Char('\t')))
                --length;
            m_item.truncate(length);
        }
        m_items.append(m_item);
    }

    // Appends the unescaped bytes that run up to end.
    void flushBytes(int end)
    {
        if (m_bytesFrom < 0)
            return;
        const char* bytes = m_data + m_bytesFrom;
        const int size = end - m_bytesFrom;
        m_item += m_utf8 ? QString::fromUtf8(bytes, size) : QString::fromLatin1(bytes, size);
        m_bytesFrom = -1;
    }

    // Reads a number of digits after pos in the given base, as many as
    // follow; only the low 16 bits count.
    int readNumber(int& pos, int to, int base)
    {
        quint32 value = 0;
        while (pos < to) {
            const char c = m_data[pos];
            const int digit = base == 16 ? hexValue(c) : (isOctalDigit(c) ? c - '0' : -1);
            if (digit < 0)
                break;
            value = ((value * quint32(base)) + quint32(digit)) & 0xffffu;
            ++pos;
        }
        return int(value);
    }

    // Decodes the escape whose backslash stands at pos; returns the position
    // after it.
    int decodeEscape(int pos, int to)
    {
        if (pos + 1 >= to)
            return to;
        const char c = m_data[pos + 1];
        if (isLineBreak(c))
            return skipEscapedByte(m_data, pos, to);
        static const struct
        {
            char letter;
            char16_t character;
        } kNamed[] = {{'a', u'\a'}, {'b', u'\b'}, {'f', u'\f'}, {'n', u'\n'},  {'r', u'\r'}, {'t', u'\t'},
                      {'v', u'\v'}, {'"', u'"'},  {'?', u'?'},  {'\'', u'\''}, {'\\', u'\\'}};
        for (const auto& named : kNamed) {
            if (named.letter == c) {
                m_item += QChar(named.character);
                return pos + 2;
            }
        }
        if (c == 'x') {
            int next = pos + 2;
            const int start = next;
            const int code = readNumber(next, to, 16);
            if (next > start)
                m_item += QChar(ushort(code));
            return next;
        }
        if (isOctalDigit(c)) {
            int next = pos + 1;
            m_item += QChar(ushort(readNumber(next, to, 8)));
            return next;
        }
        // Any other escaped character is dropped with its backslash.
        return pos + 2;
    }

    const char* m_data;
    bool m_utf8;
    QStringList m_items;
    bool m_isList = false;
    QString m_item;
    // The item's characters that blanks at its end are never cut into.
    int m_kept = 0;
    bool m_hadQuotes = false;
    int m_bytesFrom = -1;
    Place m_place = Place::ItemStart;
};

// Reading: typed values --------------------------------------------------------

bool isForm(const QString& text, const QString& form)
{
    return text.startsWith(form) && text.endsWith(QLatin1Char(')'));
}

// A text starting with "@" other than a doubled one.
bool hasTypedForm(const QString& text)
{
    return text.startsWith(QLatin1Char('@')) && !text.startsWith(QLatin1String("@@"));
}

// The value one decoded text stands for; false for a form the product never
// stores, or a payload that does not decode.
bool typedValue(const QString& text, QVariant& value)
{
    if (!hasTypedForm(text)) {
        value = text.startsWith(QLatin1Char('@')) ? text.mid(1) : text;
        return true;
    }
    const auto inner = [&text](const QString& form) {
        return text.mid(form.size(), text.size() - form.size() - 1);
    };
    if (text == kInvalidForm) {
        value = QVariant();
        return true;
    }
    if (isForm(text, kByteArrayForm)) {
        value = inner(kByteArrayForm).toLatin1();
        return true;
    }
    if (isForm(text, kStringForm)) {
        value = inner(kStringForm);
        return true;
    }
    if (isForm(text, kVariantForm))
        return SettingsPayload::decode(inner(kVariantForm).toLatin1(), value);
    for (const QString& form : kForeignForms) {
        if (isForm(text, form))
            return false;
    }
    // Any other text that starts with "@" is text.
    value = text;
    return true;
}

// A list's items: a string list, unless an item has a typed form, which
// makes it a list of values.
bool listValue(const QStringList& items, QVariant& value)
{
    if (std::none_of(items.cbegin(), items.cend(), hasTypedForm)) {
        QStringList texts;
        texts.reserve(items.size());
        for (const QString& item : items)
            texts.append(item.startsWith(QLatin1Char('@')) ? item.mid(1) : item);
        value = texts;
        return true;
    }
    QVariantList values;
    values.reserve(items.size());
    for (const QString& item : items) {
        QVariant itemValue;
        if (!typedValue(item, itemValue))
            return false;
        values.append(itemValue);
    }
    value = values;
    return true;
}

// Writing ------------------------------------------------------------------------

const char kHexDigits[] = "0123456789abcdef";
const char kUpperHexDigits[] = "0123456789ABCDEF";

void appendHex(QByteArray& out, uint code, int digits, const char* alphabet)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += alphabet[(code >> shift) & 0xf];
}

// A key or section name: letters, digits, "_", "-" and "." as they are, "/"
// as "\", other characters as "%XX" or "%UXXXX".
void appendKey(QByteArray& out, const QString& key)
{
    for (const QChar ch : key) {
        const ushort code = ch.unicode();
        if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
            code == '_' || code == '-' || code == '.') {
            out += char(code);
        } else if (code == '/') {
            out += '\\';
        } else if (code < 0x100) {
            out += '%';
            appendHex(out, code, 2, kUpperHexDigits);
        } else {
            out += "%U";
            appendHex(out, code, 4, kUpperHexDigits);
        }
    }
}

bool needsQuotes(const QString& text)
{
    return text.contains(QLatin1Char(';')) || text.contains(QLatin1Char(',')) ||
           text.contains(QLatin1Char('=')) || text.startsWith(QLatin1Char(' ')) ||
           text.endsWith(QLatin1Char(' '));
}

bool isHexDigit(ushort code)
{
    return code < 0x80 && hexValue(char(code)) >= 0;
}

// One text with the value escapes: named ones for the usual control
// characters, quote marks and backslashes; "\0" and "\x" + hex for other
// characters below a space and every one past ASCII, with a hex digit right
// after those escaped too so that it does not join them. Quoted as a whole
// when needsQuotes says so.
void appendText(QByteArray& out, const QString& text)
{
    static const struct
    {
        char16_t character;
        char letter;
    } kNamed[] = {{u'\a', 'a'}, {u'\b', 'b'}, {u'\t', 't'}, {u'\n', 'n'}, {u'\v', 'v'},
                  {u'\f', 'f'}, {u'\r', 'r'}, {u'"', '"'},  {u'\\', '\\'}};
    const bool quoted = needsQuotes(text);
    if (quoted)
        out += '"';
    bool afterNumber = false;
    for (const QChar ch : text) {
        const ushort code = ch.unicode();
        const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                        [code](const auto& entry) { return entry.character == code; });
        if (named != std::end(kNamed)) {
            out += '\\';
            out += named->letter;
            afterNumber = false;
        } else if (code == 0) {
            out += "\\0";
            afterNumber = true;
        } else if (code < 0x20 || code >= 0x7f || (afterNumber && isHexDigit(code))) {
            out += "\\x";
            const int digits = code >= 0x1000 ? 4 : code >= 0x100 ? 3 : code >= 0x10 ? 2 : 1;
            appendHex(out, code, digits, kHexDigits);
            afterNumber = true;
        } else {
            out += char(code);
            afterNumber = false;
        }
    }
    if (quoted)
        out += '"';
}

// A value as the one text that stands for it.
QString textOf(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return kInvalidForm;
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.contains(QChar(0)))
            return kStringForm + text + QLatin1Char(')');
        return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return kByteArrayForm + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default: {
        const QByteArray payload = SettingsPayload::encode(value);
        return kVariantForm + QLatin1String(payload.constData(), payload.size()) + QLatin1Char(')');
    }
    }
}

// Texts joined by ", ", each escaped (and quoted) on its own.
void appendList(QByteArray& out, const QStringList& texts)
{
    for (int i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ", ";
        appendText(out, texts.at(i));
    }
}

void appendValue(QByteArray& out, const QVariant& value)
{
    if (value.userType() == QMetaType::QStringList) {
        const QStringList strings = value.toStringList();
        if (strings.isEmpty()) {
            appendText(out, kInvalidForm);
            return;
        }
        QStringList texts;
        texts.reserve(strings.size());
        for (const QString& string : strings)
            texts.append(textOf(string));
        appendList(out, texts);
        return;
    }
    if (value.userType() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        // A list of one value keeps its type only in the payload form.
        if (list.size() == 1) {
            appendText(out, textOf(value));
            return;
        }
        if (list.isEmpty()) {
            appendText(out, kInvalidForm);
            return;
        }
        QStringList texts;
        texts.reserve(list.size());
        for (const QVariant& item : list)
            texts.append(textOf(item));
        appendList(out, texts);
        return;
    }
    appendText(out, textOf(value));
}

} // namespace

int SettingsText::countEntries(const QByteArray& text, int limit)
{
    const int from = text.startsWith(kUtf8Mark) ? kUtf8Mark.size() : 0;
    LineSplitter lines(text, from);
    Line line;
    int count = 0;
    while (count <= limit && lines.next(line)) {
        if (text.at(line.begin) != '[' && line.divider >= 0)
            ++count;
    }
    return count;
}

void SettingsText::read(const QByteArray& text, QSettings::SettingsMap& map, QStringList* unreadable)
{
    map.clear();
    const bool utf8 = text.startsWith(kUtf8Mark);
    const char* data = text.constData();
    LineSplitter lines(text, utf8 ? kUtf8Mark.size() : 0);

    // The entries of each section, by the section's name, as QSettings takes
    // them: sections in the order of their names (the keys without one, and
    // those of "[General]", first), each section's entries in file order, a
    // section met twice as one. A key that two sections reach ("x" of
    // "[a]" and "a\x" of "[General]") takes the value of the section whose
    // name comes last.
    QMap<QString, QVector<Line>> sections;
    QVector<Line>* entries = &sections[QString()];
    Line line;
    while (lines.next(line)) {
        if (data[line.begin] == '[') {
            // "[General]" (in any case) holds the keys without a section,
            // "[%General]" the section of that name. The name ends at the
            // first "]", or with the line.
            int close = line.begin + 1;
            while (close < line.end && data[close] != ']')
                ++close;
            int nameFrom = line.begin + 1;
            int nameTo = close;
            while (nameFrom < nameTo && isAsciiSpace(data[nameFrom]))
                ++nameFrom;
            while (nameTo > nameFrom && isAsciiSpace(data[nameTo - 1]))
                --nameTo;
            const QByteArray name(data + nameFrom, nameTo - nameFrom);
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                entries = &sections[QString()];
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                entries = &sections[QString::fromLatin1(name.mid(1))];
            else
                entries = &sections[decodeKey(name.constData(), 0, name.size())];
            continue;
        }
        if (line.divider >= 0)
            entries->append(line);
    }

    ValueDecoder decoder(data, utf8);
    QStringList items;
    // Keys QSettings' lookups reach as they stand in the file (no "/" at
    // either end or doubled): what one of these holds, a key that reads
    // into the same form only once its slashes are tidied never replaces.
    QSet<QString> reachable;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        const QString prefix = section.key().isEmpty() ? QString() : section.key() + QLatin1Char('/');
        for (const Line& entry : section.value()) {
            // A byte-order mark belongs to a key on the file's first line,
            // as QSettings reads it.
            const int keyFrom = entry.first && utf8 ? 0 : entry.begin;
            int keyTo = entry.divider;
            while (keyTo > keyFrom && isBlank(data[keyTo - 1]))
                --keyTo;
            const QString written = prefix + decodeKey(data, keyFrom, keyTo);
            const QString key = lookupForm(written);
            if (key == written)
                reachable.insert(key);
            else if (reachable.contains(key))
                continue;
            QVariant value;
            const bool isList = decoder.decode(entry.divider + 1, entry.end, items);
            if (isList ? listValue(items, value) : typedValue(items.first(), value)) {
                map.insert(key, value);
            } else {
                map.remove(key);
                if (unreadable)
                    unreadable->append(key);
            }
        }
    }
}

QByteArray SettingsText::valueText(const QVariant& value)
{
    QByteArray out;
    appendValue(out, value);
    return out;
}

QByteArray SettingsText::write(const QSettings::SettingsMap& map, QStringList* skipped)
{
    // Sections by name, the keys without one ("") first; the map's order
    // keeps the keys of each section in theirs.
    QMap<QString, QVector<std::pair<QString, QVariant>>> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!SettingsPayload::isStorable(it.value())) {
            if (skipped)
                skipped->append(it.key());
            continue;
        }
        const int slash = it.key().indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : it.key().left(slash);
        sections[section].append({it.key().mid(slash + 1), it.value()});
    }

    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (section != sections.cbegin())
            out += '\n';
        QByteArray name;
        appendKey(name, section.key());
        if (section.key().isEmpty())
            out += "[General]";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            out += "[%General]";
        else
            out += '[' + name + ']';
        out += '\n';
        for (const auto& entry : section.value()) {
            appendKey(out, entry.first);
            out += '=';
            appendValue(out, entry.second);
            out += '\n';
        }
    }
    return out;
}
