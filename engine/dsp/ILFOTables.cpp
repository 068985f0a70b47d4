#include "ILFOTables.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <new>

namespace {

constexpr int kSize = ILFOTables::kSize;
constexpr double kTwoPi = 6.283185307179586476925286766559;

alignas(64) float _lfoSinTable[kSize];
alignas(64) float _lfoSqrTable[kSize];
alignas(64) float _lfoSawTable[kSize];
alignas(64) float _lfoTriTable[kSize];

const float* const _lfoTables[ILFOTables::NumShapes] = {_lfoSinTable, _lfoSqrTable, _lfoSawTable,
                                                        _lfoTriTable};

// Fourier coefficients of one table: value(x) = sum over k of
// sine(k) * sin(k x) + cosine(k) * cos(k x).
struct Harmonic
{
    double sine;
    double cosine;
};

Harmonic harmonic(int shape, int k)
{
    const bool odd = (k % 2) == 1;
    switch (shape) {
    case ILFOTables::Square:
        return {odd ? 1.0 / k : 0.0, 0.0};
    case ILFOTables::Saw:
        return {-1.0 / k, 0.0};
    case ILFOTables::Triangle:
        return {0.0, odd ? 1.0 / (static_cast<double>(k) * k) : 0.0};
    default:
        return {0.0, 0.0};
    }
}

// Divides by the largest absolute value and stores as float.
void normalise(const double* sum, float* out)
{
    double peak = 0.0;
    for (int i = 0; i < kSize; ++i) {
        // std::fmax(peak, magnitude) without the library call: peak is never
        // NaN, and a NaN magnitude is passed over as fmax passes it over.
        const double magnitude = std::fabs(sum[i]);
        if (magnitude > peak)
            peak = magnitude;
    }
    for (int i = 0; i < kSize; ++i)
        out[i] = static_cast<float>(peak > 0.0 ? sum[i] / peak : 0.0);
}

// Slow path, used only when the transform's buffers cannot be allocated:
// the sums taken point by point.
void generateDirect(int shape, float* out)
{
    double* sum = new (std::nothrow) double[kSize];
    for (int i = 0; i < kSize; ++i) {
        const double x = kTwoPi * i / kSize;
        double s = 0.0;
        for (int k = 1; k <= ILFOTables::kHighestHarmonic; ++k) {
            const Harmonic h = harmonic(shape, k);
            if (h.sine != 0.0)
                s += h.sine * std::sin(k * x);
            if (h.cosine != 0.0)
                s += h.cosine * std::cos(k * x);
        }
        if (sum)
            sum[i] = s;
        else
            out[i] = static_cast<float>(s);
    }
    if (sum) {
        normalise(sum, out);
        delete[] sum;
    }
}

std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

void ILFOTables::generate(float* sine, float* square, float* saw, float* triangle) noexcept
{
    for (int i = 0; i < kSize; ++i)
        sine[i] = static_cast<float>(std::sin(kTwoPi * i / kSize));

    // The other shapes are finite Fourier series: one inverse real transform
    // of kSize points evaluates a whole table from its coefficients. The
    // transform is exact up to double rounding, far below float precision.
    constexpr int kBins = kSize / 2 + 1;
    auto* spectrum = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * kBins));
    auto* sum = static_cast<double*>(fftw_malloc(sizeof(double) * kSize));
    fftw_plan plan = nullptr;
    if (spectrum && sum) {
        std::lock_guard<std::mutex> lock(plannerMutex());
        plan = fftw_plan_dft_c2r_1d(kSize, spectrum, sum, FFTW_ESTIMATE);
    }

    float* const outputs[] = {square, saw, triangle};
    const int shapes[] = {Square, Saw, Triangle};
    for (int n = 0; n < 3; ++n) {
        if (!plan) {
            generateDirect(shapes[n], outputs[n]);
            continue;
        }
        // The inverse transform sums X[k] e^{+i k x} over both signs of k, so
        // a term a sin(kx) + b cos(kx) is the bin (b / 2, -a / 2).
        for (int k = 0; k < kBins; ++k) {
            spectrum[k][0] = 0.0;
            spectrum[k][1] = 0.0;
        }
        for (int k = 1; k <= kHighestHarmonic; ++k) {
            const Harmonic h = harmonic(shapes[n], k);
            spectrum[k][0] = 0.5 * h.cosine;
            spectrum[k][1] = -0.5 * h.sine;
        }
        fftw_execute_dft_c2r(plan, spectrum, sum);
        if (shapes[n] != Triangle) {
            // Sine series vanish exactly at 0 and half a cycle.
            sum[0] = 0.0;
            sum[kSize / 2] = 0.0;
        }
        normalise(sum, outputs[n]);
    }

    if (plan) {
        std::lock_guard<std::mutex> lock(plannerMutex());
        fftw_destroy_plan(plan);
    }
    fftw_free(sum);
    fftw_free(spectrum);
}

void ILFOTables::ensureBuilt() noexcept
{
    static const bool built = [] {
        generate(_lfoSinTable, _lfoSqrTable, _lfoSawTable, _lfoTriTable);
        return true;
    }();
    (void)built;
}

const float* ILFOTables::table(int shape) noexcept
{
    ensureBuilt();
    if (shape < 0 || shape >= NumShapes)
        return nullptr;
    return _lfoTables[shape];
}
