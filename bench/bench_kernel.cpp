// Cost of the product kernel's processSplit (crossover, noise, chorus, mix
// and levels) per stereo frame at 44.1 kHz, for blocks of 32, 512 and 4096
// frames, with the default patch and with the most expensive one.

#include "ZMKernel.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Frames per benchmark iteration, whatever the block size, so that every
// iteration does the same work.
constexpr int kFramesPerIteration = 4096;

enum Patch
{
    Defaults = 0,
    Heavy = 1
};

void setUp(ZMKernel& kernel, Patch patch)
{
    kernel.setSampleRate(44100);
    const auto table = kernel.parameters();
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        kernel.setParameter(it.key(), it.value().defaultValue, false);
    if (patch == Heavy) {
        // Longest time, full depth, strong feedback, filtered sample and hold.
        kernel.setParameter(ZMKernel::Time, 1.0f, false);
        kernel.setParameter(ZMKernel::Depth, 1.0f, false);
        kernel.setParameter(ZMKernel::Feedback, 0.9f, false);
        kernel.setParameter(ZMKernel::Waveform, 1.0f, false);
    }
}

void BM_KernelProcessSplit(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    const auto patch = static_cast<Patch>(state.range(1));

    ZMKernel kernel;
    setUp(kernel, patch);

    std::vector<float> inL(kFramesPerIteration), inR(kFramesPerIteration);
    std::vector<float> outL(kFramesPerIteration), outR(kFramesPerIteration);
    unsigned seed = 1;
    for (int n = 0; n < kFramesPerIteration; ++n) {
        seed = seed * 1664525u + 1013904223u;
        inL[n] = 0.5f * (float(seed >> 8) / float(1u << 24) - 0.5f);
        seed = seed * 1664525u + 1013904223u;
        inR[n] = 0.5f * (float(seed >> 8) / float(1u << 24) - 0.5f);
    }
    const auto render = [&] {
        for (int start = 0; start < kFramesPerIteration; start += block)
            kernel.processSplit(&outL[start], &outR[start], &inL[start], &inR[start], block);
    };
    // Let the parameter ramps finish (about a second of audio).
    for (int n = 0; n < 11; ++n)
        render();

    for (auto _ : state) {
        render();
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.counters["ns/frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFramesPerIteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_KernelProcessSplit)
    ->ArgNames({"block", "heavy"})
    ->ArgsProduct({{32, 512, 4096}, {Defaults, Heavy}});

// The kernel is a QObject with a delivery timer: it needs the application
// object, created once here before any benchmark runs.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
