/*
 * Stores the command line as a map from option name to the texts given for it, and converts them
 * on request. parse() must run first; it checks names and that a value follows, while integer()
 * and number() check form and range, so a malformed number is reported only when it is read. A
 * repeated option keeps all its texts, of which the getters for a single value use the last.
 */
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

bool parseInteger(const std::string& text, long long* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but never clears it, so an old error would reject a
    // good number.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be used up: "12x" stops at the x and fails.
    if (errno != 0 || *end != '\0')
        return false;
    *value = parsed;
    return true;
}

bool parseNumber(const std::string& text, double* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod also accepts "nan" and "inf"; a NaN would slip through the range test in number(),
    // since it compares false with both bounds.
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

bool Options::parse(int argc, char** argv, int first, const std::vector<Option>& known, std::string* error)
{
    for (int i = first; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--", 0) != 0) {
            *error = "unexpected argument " + argument;
            return false;
        }
        const std::string name = argument.substr(2);
        const Option* option = nullptr;
        for (const Option& candidate : known) {
            if (name == candidate.name)
                option = &candidate;
        }
        if (!option) {
            *error = "unknown option " + argument;
            return false;
        }
        if (!option->takesValue) {
            // The text only makes has() find the flag.
            m_values[name].push_back("1");
            continue;
        }
        if (i + 1 >= argc) {
            *error = argument + " needs a value";
            return false;
        }
        // Takes the next argument as it stands, even one that starts with "--", and steps over it.
        m_values[name].push_back(argv[++i]);
    }
    return true;
}

std::string Options::value(const std::string& name, const std::string& fallback) const
{
    const auto it = m_values.find(name);
    // parse() creates an entry only by adding a text to it, so back() always has one.
    return it == m_values.end() ? fallback : it->second.back();
}

std::vector<std::string> Options::values(const std::string& name) const
{
    const auto it = m_values.find(name);
    return it == m_values.end() ? std::vector<std::string>() : it->second;
}

bool Options::integer(const std::string& name, long long fallback, long long minimum, long long maximum,
                      long long* out, std::string* error) const
{
    // The range binds only a text that was given; the fallback is passed on unchecked.
    if (!has(name)) {
        *out = fallback;
        return true;
    }
    long long parsed = 0;
    // On failure *out keeps its old value.
    if (!parseInteger(value(name), &parsed) || parsed < minimum || parsed > maximum) {
        *error = "--" + name + " takes a whole number from " + std::to_string(minimum) + " to " +
                 std::to_string(maximum) + ", not \"" + value(name) + "\"";
        return false;
    }
    *out = parsed;
    return true;
}

bool Options::number(const std::string& name, double fallback, double minimum, double maximum, double* out,
                     std::string* error) const
{
    if (!has(name)) {
        *out = fallback;
        return true;
    }
    double parsed = 0;
    if (!parseNumber(value(name), &parsed) || parsed < minimum || parsed > maximum) {
        *error = "--" + name + " takes a number from " + std::to_string(minimum) + " to " +
                 std::to_string(maximum) + ", not \"" + value(name) + "\"";
        return false;
    }
    *out = parsed;
    return true;
}
