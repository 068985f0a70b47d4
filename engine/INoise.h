#pragma once

#include "IAudioGenerator.h"

#include <cmath>

// Deterministic noise in [-1, 1): a chaotic map on a double state seeded
// with 1900/99, so every instance produces the same sequence.
//
// Threads: the owner's (the render thread).
class INoise : public IAudioGenerator
{
public:
    static constexpr double kSeed = 1900.0 / 99.0;

    ~INoise() override = default;

    float step() noexcept override
    {
        const double a = (m_state + 19.0) * (m_state + 19.0);
        const double y = (m_state - a) * 0.5 + a;
        m_state = 2.0 * (y - std::trunc(y)) - 1.0;
        return static_cast<float>(m_state);
    }

    double state() const noexcept { return m_state; }

private:
    double m_state = kSeed;
};
