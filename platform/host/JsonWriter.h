#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes indented JSON text (two spaces per level) into a string.
class JsonWriter
{
public:
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The key of the next value inside an object.
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text ? text : "")); }
    void value(bool flag);
    void value(int64_t number);
    void value(int32_t number) { value(int64_t(number)); }
    void value(uint32_t number) { value(int64_t(number)); }
    // The shortest text that reads back as the same double; null when not finite.
    void value(double number);
    // The shortest text that reads back as the same float.
    void valueFloat(float number);
    void null();

    const std::string& text() const { return m_text; }

private:
    void open(char bracket);
    void close(char bracket);
    void beforeValue();
    void newline();
    void writeString(std::string_view text);
    // Shortest text that reads back as the same value of its own type.
    template <typename Number> void shortestNumber(Number number);

    std::string m_text;
    std::vector<bool> m_hasItems; // one entry per open object or array
    bool m_afterKey = false;
};
