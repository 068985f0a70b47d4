#include "IProperty.h"

#include "IDspMath.h"

#include <cmath>
#include <cstdint>

void IProperty::update() noexcept
{
    // The product is taken in 64 bits so that no rate or time can overflow it.
    const std::int64_t product = static_cast<std::int64_t>(m_sampleRate) * m_interpolationTime;
    const int steps = IDspMath::truncToInt(static_cast<float>(product) / 1000.0f);
    m_steps = steps < 0 ? 0 : steps;
}

void IProperty::nextLogarithmic() noexcept
{
    const float ratio = static_cast<float>(m_logIndex) / static_cast<float>(m_remaining);
    const double numerator = std::log(static_cast<double>(1.0f - m_logFactor * ratio));
    const double denominator = std::log(static_cast<double>(1.0f - m_logFactor));
    m_current = static_cast<float>(m_start + m_difference * numerator / denominator);
    ++m_logIndex;
}
