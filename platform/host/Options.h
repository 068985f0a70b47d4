#pragma once

#include <map>
#include <string>
#include <vector>

// The command line: zelm-host COMMAND MODULE [--option [value]]...
class Options
{
public:
    struct Option
    {
        const char* name; // without the leading "--"
        bool takesValue;
    };

    // False (error set) on an unknown option or a missing value.
    bool parse(int argc, char** argv, int first, const std::vector<Option>& known, std::string* error);

    bool has(const std::string& name) const { return m_values.count(name) != 0; }
    // The last value given, or fallback.
    std::string value(const std::string& name, const std::string& fallback = {}) const;
    // Every value given, in order.
    std::vector<std::string> values(const std::string& name) const;

    // Typed values; false (error set) when the text is not one.
    bool integer(const std::string& name, long long fallback, long long minimum, long long maximum,
                 long long* out, std::string* error) const;
    bool number(const std::string& name, double fallback, double minimum, double maximum, double* out,
                std::string* error) const;

private:
    std::map<std::string, std::vector<std::string>> m_values;
};

// Strict conversions of a whole text.
bool parseInteger(const std::string& text, long long* value);
bool parseNumber(const std::string& text, double* value);
