/*
 * Resizes the circular line while keeping its guard copies consistent, and brings stray read
 * positions back into the buffer before they become an index.
 */
#include "IDelay.h"

#include <algorithm>
#include <cmath>

void IDelay::setSize(int n)
{
    if (n < 0)
        n = 0;
    else if (n > kMaxSize)
        n = kMaxSize;
    const int kept = m_size < n ? m_size : n;
    // Samples 0..kept-1 stay where they are; the old back guards and any new
    // samples become zeros, then the guards are copied afresh.
    m_storage.resize(static_cast<std::size_t>(kGuardFront + n + kGuardBack + 1), 0.0f);
    float* s = m_storage.data();
    std::fill(s + kGuardFront + kept, s + kGuardFront + n, 0.0f);
    const float* samples = s + kGuardFront;
    s[0] = n > 0 ? samples[n - 1] : 0.0f;
    for (int k = 0; k < kGuardBack; ++k)
        s[kGuardFront + n + k] = n > 0 ? samples[k % n] : 0.0f;
    s[kGuardFront + n + kGuardBack] = 0.0f;
    m_size = n;
    m_sizeF = static_cast<float>(n);
    m_writeIndex = 0;
}

float IDelay::safePosition(float pos, int writeIndex) const noexcept
{
    const float flength = m_sizeF;
    if (std::isfinite(pos)) {
        // fmod keeps the sign, so the wraps below are still needed: with 8820 samples, -9000
        // becomes -180, then 8640.
        pos = std::fmod(pos, flength);
        if (pos < -0.5f)
            pos += flength;
        if (pos + 0.5f > flength)
            pos -= flength;
    } else {
        pos = static_cast<float>(writeIndex) - 1.0f;
        if (pos < -0.5f)
            pos += flength;
    }
    // On an empty line fmod by 0 gives NaN, which ends here as position 0, where four floats can
    // still be read.
    if (!(pos >= -0.5f && pos + 0.5f <= flength))
        pos = 0.0f;
    return pos;
}
