#pragma once

#include <cmath>
#include <limits>

// Small numeric helpers shared by the DSP units.
namespace IDspMath {

// Truncates toward zero like a plain int conversion, but stays defined where
// that conversion is not: NaN gives `fallback`, values beyond the int range
// saturate at its ends.
inline int truncToInt(double v, int fallback = 0) noexcept
{
    if (std::isnan(v))
        return fallback;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace IDspMath
