#pragma once

#include "IAudioGenerator.h"
#include "IStereo.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Deterministic noise in [-1, 1): a chaotic map on a double state seeded
// with 1900/99, so every instance produces the same sequence.
//
// Threads: the owner's (the render thread).
class INoise : public IAudioGenerator
{
public:
    static constexpr double kSeed = 1900.0 / 99.0;

    ~INoise() override = default;

    // a = (s + 19)^2; y = (s - a) / 2 + a; s' = 2 (y - trunc(y)) - 1.
    float step() noexcept override
    {
        m_state = std::fabs(m_state) <= 1.0 ? stepInRange(m_state) : stepAnywhere(m_state);
        return static_cast<float>(m_state);
    }

    double state() const noexcept { return m_state; }

private:
    // The map as written, for any state (in practice only the seed).
    static double stepAnywhere(double s) noexcept
    {
        const double a = (s + 19.0) * (s + 19.0);
        const double y = (s - a) * 0.5 + a;
        return 2.0 * (y - std::trunc(y)) - 1.0;
    }

    // The same map, bit for bit, for a state in [-1, 1] (every state after
    // the seed lies in [-1, 1)), with a shorter chain of dependent
    // operations; each step waits for the previous one, so the chain's
    // length is what the noise costs.
    // - 2y = fl(s - a) + 2a exactly: halving is exact and rounding commutes
    //   with doubling. For s in [-1, 1], a lies in [324, 400] and 2y in
    //   [323, 401], inside [256, 512).
    // - In [256, 512) the bit of weight 1 is mantissa bit 44. Clearing it and
    //   every bit below gives 2 trunc(y); setting it then gives
    //   2 trunc(y) + 1, without a conversion to an integer and back.
    // - 2y - (2 trunc(y) + 1) = 2 frac(y) - 1, a multiple of 2^-44 in
    //   [-1, 1): exact here, and exact in the form above.
    static double stepInRange(double s) noexcept
    {
        constexpr std::uint64_t kBelowOne = (std::uint64_t(1) << 45) - 1; // weights 1 and below
        constexpr std::uint64_t kOne = std::uint64_t(1) << 44;
        const double t = s + 19.0;
        const double a = t * t;
        const double twiceY = (s - a) + (a + a);
#if defined(ZELM_STEREO_SSE2)
        const __m128d y = _mm_set_sd(twiceY);
        const __m128d odd =
            _mm_or_pd(_mm_andnot_pd(_mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(kBelowOne))), y),
                      _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(kOne))));
        return twiceY - _mm_cvtsd_f64(odd);
#else
        std::uint64_t bits;
        std::memcpy(&bits, &twiceY, sizeof bits);
        bits = (bits & ~kBelowOne) | kOne;
        double odd;
        std::memcpy(&odd, &bits, sizeof odd);
        return twiceY - odd;
#endif
    }

    double m_state = kSeed;
};
