/*
 * Wraps a std::string so that text can come from and go to C-style interfaces, with a null pointer
 * read as empty text.
 */
#pragma once

#include <cstdint>
#include <string>

// The platform layer's 8-bit text: parameter names, display strings, units.
class AAX_CString
{
public:
    AAX_CString() = default;
    AAX_CString(const char* text) : m_text(text ? text : "") {} // NOLINT: implicit by design
    explicit AAX_CString(std::string text) : m_text(std::move(text)) {}

    // The pointer is valid only until the text is next changed or the object is destroyed.
    const char* Get() const noexcept { return m_text.c_str(); }
    // Counts bytes, so a two-byte UTF-8 character adds 2.
    uint32_t Length() const noexcept { return static_cast<uint32_t>(m_text.size()); }
    void Set(const char* text) { m_text = text ? text : ""; }
    void Clear() noexcept { m_text.clear(); }
    AAX_CString& Append(const AAX_CString& other)
    {
        m_text += other.m_text;
        return *this;
    }
    const std::string& StdString() const noexcept { return m_text; }

    bool operator==(const AAX_CString& other) const noexcept { return m_text == other.m_text; }
    bool operator!=(const AAX_CString& other) const noexcept { return m_text != other.m_text; }

private:
    std::string m_text;
};
