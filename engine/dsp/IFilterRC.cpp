#include "IFilterRC.h"

#include <cmath>

void IFilterRC::update() noexcept
{
    constexpr double kTwoPi = 6.283185307179586476925286766559;
    // Without a positive rate (or with a NaN cutoff) there is no defined
    // coefficient: the filter then holds its state instead of turning it
    // into NaN for good or growing without bound.
    if (sampleRate() <= 0) {
        m_coefficient = 0.0;
        return;
    }
    const double c =
        1.0 - std::exp(-kTwoPi * static_cast<double>(m_cutoff) / static_cast<double>(sampleRate()));
    m_coefficient = std::isnan(c) ? 0.0 : c;
}
