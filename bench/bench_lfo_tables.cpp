// Time to build the oscillator's four wave tables (done once per process,
// before any audio runs).

#include "ILFOTables.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_LfoTablesBuild(benchmark::State& state)
{
    constexpr int n = ILFOTables::kSize;
    std::vector<float> sine(n), square(n), saw(n), triangle(n);
    for (auto _ : state) {
        ILFOTables::generate(sine.data(), square.data(), saw.data(), triangle.data());
        benchmark::DoNotOptimize(triangle.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_LfoTablesBuild)->Unit(benchmark::kMillisecond);
