/*
 * Builds the text strictly front to back, so each separator is settled before the item it
 * precedes. Keys, values and opening brackets first go through beforeValue(), which picks comma,
 * line break or nothing from a stack of flags for the open containers and a flag raised by key().
 * The caller keeps the order: a key before each value in an object, a close for each open.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

void JsonWriter::newline()
{
    m_text += '\n';
    m_text.append(m_hasItems.size() * 2, ' ');
}

void JsonWriter::beforeValue()
{
    // A value stays on its key's line, and the key has already placed the comma for the pair.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_hasItems.empty())
        return;
    if (m_hasItems.back())
        m_text += ',';
    m_hasItems.back() = true;
    newline();
}

void JsonWriter::open(char bracket)
{
    beforeValue();
    m_text += bracket;
    // Pushed after beforeValue(), so the separator counts for the parent container.
    m_hasItems.push_back(false);
}

void JsonWriter::close(char bracket)
{
    const bool hadItems = !m_hasItems.empty() && m_hasItems.back();
    // Popped first, so the bracket lines up with the parent's items; an empty container stays on
    // one line as {} or [].
    if (!m_hasItems.empty())
        m_hasItems.pop_back();
    if (hadItems)
        newline();
    m_text += bracket;
    if (m_hasItems.empty())
        m_text += '\n';
}

void JsonWriter::key(std::string_view name)
{
    beforeValue();
    writeString(name);
    m_text += ": ";
    m_afterKey = true;
}

void JsonWriter::value(std::string_view text)
{
    beforeValue();
    writeString(text);
}

void JsonWriter::writeString(std::string_view text)
{
    m_text += '"';
    for (const char ch : text) {
        // Unsigned, so UTF-8 bytes from 0x80 up are copied through and not taken for control
        // characters below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            m_text += "\\\"";
            break;
        case '\\':
            m_text += "\\\\";
            break;
        case '\n':
            m_text += "\\n";
            break;
        case '\r':
            m_text += "\\r";
            break;
        case '\t':
            m_text += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                m_text += escaped;
            } else {
                m_text += ch;
            }
        }
    }
    m_text += '"';
}

void JsonWriter::value(bool flag)
{
    beforeValue();
    m_text += flag ? "true" : "false";
}

void JsonWriter::value(int64_t number)
{
    beforeValue();
    m_text += std::to_string(number);
}

template <typename Number> void JsonWriter::shortestNumber(Number number)
{
    // Tested before beforeValue(), because null() calls that itself and a second call would add
    // another comma.
    if (!std::isfinite(number))
        return null();
    beforeValue();
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_text.append(buffer, result.ptr);
}

void JsonWriter::value(double number)
{
    shortestNumber(number);
}

void JsonWriter::valueFloat(float number)
{
    shortestNumber(number);
}

void JsonWriter::null()
{
    beforeValue();
    m_text += "null";
}
