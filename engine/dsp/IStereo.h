#pragma once

// Stereo pairs for the per-sample paths: the left channel in lane 0 and the
// right channel in lane 1 of one SSE2 register (x86-64 baseline), two plain
// members elsewhere (or when ZELM_SCALAR_STEREO is defined, which the tests
// use to check that both forms agree).
//
// Why the results are the scalar code's, bit for bit: every operation below
// is one IEEE-754 operation per lane (add, subtract, multiply, divide, the
// float/double conversions), rounded to nearest like the scalar instruction
// it stands for, and lanes never mix except through explicit moves
// (swapped(), the neighbour transpose). Code written on pairs in the order of
// the scalar code therefore rounds exactly as that code does. Two things
// would break this and are excluded: fused multiply-adds (the build passes
// -ffp-contract=off, so a * b + c stays two roundings) and reassociation
// (no -ffast-math). The unused lanes 2 and 3 carry values nobody reads.

#if defined(__SSE2__) && !defined(ZELM_SCALAR_STEREO)
#define ZELM_STEREO_SSE2 1
#include <emmintrin.h>
#endif

namespace IStereo {

// x unchanged when its magnitude is at most limit, +0 beyond it and for a
// NaN (a comparison that holds without -ffinite-math-only, which the build
// never uses).
inline float withinOrZero(float x, float limit) noexcept
{
    return (x < 0.0f ? -x : x) <= limit ? x : 0.0f;
}

// x held to low..high; a NaN becomes low (the comparisons of the min and max
// below, lane by lane).
inline float clamp(float x, float low, float high) noexcept
{
    const float y = x > low ? x : low;
    return y < high ? y : high;
}

#if defined(ZELM_STEREO_SSE2)

struct Floats
{
    __m128 v;
};
struct Doubles
{
    __m128d v;
};
// Per-lane comparison result: all bits set where true.
struct Mask
{
    __m128 v;
};

inline Floats floats(float left, float right) noexcept
{
    return {_mm_setr_ps(left, right, 0.0f, 0.0f)};
}
inline Floats splat(float x) noexcept
{
    return {_mm_set1_ps(x)};
}
// Lanes 0 and 1 from two floats anywhere in memory.
inline Floats load(const float* l, const float* r) noexcept
{
    return {_mm_unpacklo_ps(_mm_load_ss(l), _mm_load_ss(r))};
}
inline float left(Floats a) noexcept
{
    return _mm_cvtss_f32(a.v);
}
inline float right(Floats a) noexcept
{
    return _mm_cvtss_f32(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 1, 1, 1)));
}
inline void store(Floats a, float* l, float* r) noexcept
{
    _mm_store_ss(l, a.v);
    _mm_store_ss(r, _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 1, 1, 1)));
}

inline Floats operator+(Floats a, Floats b) noexcept
{
    return {_mm_add_ps(a.v, b.v)};
}
inline Floats operator-(Floats a, Floats b) noexcept
{
    return {_mm_sub_ps(a.v, b.v)};
}
inline Floats operator*(Floats a, Floats b) noexcept
{
    return {_mm_mul_ps(a.v, b.v)};
}
inline Floats operator/(Floats a, Floats b) noexcept
{
    return {_mm_div_ps(a.v, b.v)};
}
inline Floats operator*(float a, Floats b) noexcept
{
    return {_mm_mul_ps(_mm_set1_ps(a), b.v)};
}

// Left and right exchanged.
inline Floats swapped(Floats a) noexcept
{
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 2, 0, 1))};
}
// The smaller and the larger of each lane (b where a lane holds a NaN).
inline Floats min(Floats a, Floats b) noexcept
{
    return {_mm_min_ps(a.v, b.v)};
}
inline Floats max(Floats a, Floats b) noexcept
{
    return {_mm_max_ps(a.v, b.v)};
}
// The right lane's sign flipped (an exact operation, like unary minus).
inline Floats negateRight(Floats a) noexcept
{
    return {_mm_xor_ps(a.v, _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f))};
}

inline Mask operator<(Floats a, Floats b) noexcept
{
    return {_mm_cmplt_ps(a.v, b.v)};
}
inline Mask operator>(Floats a, Floats b) noexcept
{
    return {_mm_cmpgt_ps(a.v, b.v)};
}
inline Mask operator>=(Floats a, Floats b) noexcept
{
    return {_mm_cmpge_ps(a.v, b.v)};
}
inline Mask operator<=(Floats a, Floats b) noexcept
{
    return {_mm_cmple_ps(a.v, b.v)};
}
inline Mask operator&(Mask a, Mask b) noexcept
{
    return {_mm_and_ps(a.v, b.v)};
}
// Bit 0 for the left lane, bit 1 for the right.
inline int bits(Mask m) noexcept
{
    return _mm_movemask_ps(m.v) & 3;
}

// a where the mask is set, +0 elsewhere.
inline Floats masked(Mask m, Floats a) noexcept
{
    return {_mm_and_ps(m.v, a.v)};
}

// Each lane unchanged (bit for bit) when its magnitude is at most limit, +0
// beyond it and where it holds a NaN.
inline Floats withinOrZero(Floats a, float limit) noexcept
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), a.v);
    return {_mm_and_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(limit)), a.v)};
}

// Truncation toward zero, as a static_cast<int> of each lane (the lanes must
// hold values within the int range); returns the truncated values as floats.
inline Floats truncate(Floats a, int* l, int* r) noexcept
{
    const __m128i i = _mm_cvttps_epi32(a.v);
    *l = _mm_cvtsi128_si32(i);
    *r = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, _MM_SHUFFLE(1, 1, 1, 1)));
    return {_mm_cvtepi32_ps(i)};
}

// Four neighbours y[-1], y[0], y[1], y[2] of each side, read from four
// contiguous floats per side, rearranged into pairs.
inline void loadNeighbours(const float* l, const float* r, Floats* ym1, Floats* y0, Floats* y1,
                           Floats* y2) noexcept
{
    const __m128 a = _mm_loadu_ps(l);
    const __m128 b = _mm_loadu_ps(r);
    const __m128 low = _mm_unpacklo_ps(a, b);  // l[0] r[0] l[1] r[1]
    const __m128 high = _mm_unpackhi_ps(a, b); // l[2] r[2] l[3] r[3]
    *ym1 = {low};
    *y0 = {_mm_movehl_ps(low, low)};
    *y1 = {high};
    *y2 = {_mm_movehl_ps(high, high)};
}

inline Doubles doubles(double left, double right) noexcept
{
    return {_mm_setr_pd(left, right)};
}
inline double left(Doubles a) noexcept
{
    return _mm_cvtsd_f64(a.v);
}
inline double right(Doubles a) noexcept
{
    return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v));
}
inline Doubles operator+(Doubles a, Doubles b) noexcept
{
    return {_mm_add_pd(a.v, b.v)};
}
inline Doubles operator-(Doubles a, Doubles b) noexcept
{
    return {_mm_sub_pd(a.v, b.v)};
}
inline Doubles operator*(Doubles a, Doubles b) noexcept
{
    return {_mm_mul_pd(a.v, b.v)};
}
// float to double is exact; double to float rounds to nearest, as static_cast does.
inline Doubles widen(Floats a) noexcept
{
    return {_mm_cvtps_pd(a.v)};
}
inline Floats narrow(Doubles a) noexcept
{
    return {_mm_cvtpd_ps(a.v)};
}

#else // the same operations on two plain members

struct Floats
{
    float l, r;
};
struct Doubles
{
    double l, r;
};
struct Mask
{
    bool l, r;
};

inline Floats floats(float left, float right) noexcept
{
    return {left, right};
}
inline Floats splat(float x) noexcept
{
    return {x, x};
}
inline Floats load(const float* l, const float* r) noexcept
{
    return {*l, *r};
}
inline float left(Floats a) noexcept
{
    return a.l;
}
inline float right(Floats a) noexcept
{
    return a.r;
}
inline void store(Floats a, float* l, float* r) noexcept
{
    *l = a.l;
    *r = a.r;
}

inline Floats operator+(Floats a, Floats b) noexcept
{
    return {a.l + b.l, a.r + b.r};
}
inline Floats operator-(Floats a, Floats b) noexcept
{
    return {a.l - b.l, a.r - b.r};
}
inline Floats operator*(Floats a, Floats b) noexcept
{
    return {a.l * b.l, a.r * b.r};
}
inline Floats operator/(Floats a, Floats b) noexcept
{
    return {a.l / b.l, a.r / b.r};
}
inline Floats operator*(float a, Floats b) noexcept
{
    return {a * b.l, a * b.r};
}
inline Floats swapped(Floats a) noexcept
{
    return {a.r, a.l};
}
inline Floats min(Floats a, Floats b) noexcept
{
    return {a.l < b.l ? a.l : b.l, a.r < b.r ? a.r : b.r};
}
inline Floats max(Floats a, Floats b) noexcept
{
    return {a.l > b.l ? a.l : b.l, a.r > b.r ? a.r : b.r};
}
inline Floats negateRight(Floats a) noexcept
{
    return {a.l, -a.r};
}

inline Mask operator<(Floats a, Floats b) noexcept
{
    return {a.l < b.l, a.r < b.r};
}
inline Mask operator>(Floats a, Floats b) noexcept
{
    return {a.l > b.l, a.r > b.r};
}
inline Mask operator>=(Floats a, Floats b) noexcept
{
    return {a.l >= b.l, a.r >= b.r};
}
inline Mask operator<=(Floats a, Floats b) noexcept
{
    return {a.l <= b.l, a.r <= b.r};
}
inline Mask operator&(Mask a, Mask b) noexcept
{
    return {a.l && b.l, a.r && b.r};
}
inline int bits(Mask m) noexcept
{
    return (m.l ? 1 : 0) | (m.r ? 2 : 0);
}

inline Floats masked(Mask m, Floats a) noexcept
{
    return {m.l ? a.l : 0.0f, m.r ? a.r : 0.0f};
}
inline Floats withinOrZero(Floats a, float limit) noexcept
{
    return {withinOrZero(a.l, limit), withinOrZero(a.r, limit)};
}

inline Floats truncate(Floats a, int* l, int* r) noexcept
{
    *l = static_cast<int>(a.l);
    *r = static_cast<int>(a.r);
    return {static_cast<float>(*l), static_cast<float>(*r)};
}

inline void loadNeighbours(const float* l, const float* r, Floats* ym1, Floats* y0, Floats* y1,
                           Floats* y2) noexcept
{
    *ym1 = {l[0], r[0]};
    *y0 = {l[1], r[1]};
    *y1 = {l[2], r[2]};
    *y2 = {l[3], r[3]};
}

inline Doubles doubles(double left, double right) noexcept
{
    return {left, right};
}
inline double left(Doubles a) noexcept
{
    return a.l;
}
inline double right(Doubles a) noexcept
{
    return a.r;
}
inline Doubles operator+(Doubles a, Doubles b) noexcept
{
    return {a.l + b.l, a.r + b.r};
}
inline Doubles operator-(Doubles a, Doubles b) noexcept
{
    return {a.l - b.l, a.r - b.r};
}
inline Doubles operator*(Doubles a, Doubles b) noexcept
{
    return {a.l * b.l, a.r * b.r};
}
inline Doubles widen(Floats a) noexcept
{
    return {static_cast<double>(a.l), static_cast<double>(a.r)};
}
inline Floats narrow(Doubles a) noexcept
{
    return {static_cast<float>(a.l), static_cast<float>(a.r)};
}

#endif

// Each lane held to low..high, as clamp(float) does (a NaN becomes low).
inline Floats clamp(Floats a, Floats low, Floats high) noexcept
{
    return min(max(a, low), high);
}

} // namespace IStereo
