// Cost of the chorus engine per stereo frame at 44.1 kHz: the per-sample
// process() and the block form processBlock() (blocks of 512 frames), each
// with the default patch and with the most expensive one. The noise for the
// sample and hold is computed once beforehand: its cost belongs to the kernel.

#include "IChorus.h"
#include "INoise.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kFrames = 4096;
constexpr int kBlock = 512;

struct Setting
{
    float time, rate, depth, feedback, waveform;
};

// The Default patch: Time 0.2, Rate 0.4, Depth 0.1, Feedback 0.1, sine.
constexpr Setting kDefaults{0.2f, 0.4f, 0.1f, 0.1f, 0.0f};
// Longest time, full depth, strong feedback, filtered sample and hold.
constexpr Setting kHeavy{1.0f, 0.4f, 1.0f, 0.9f, 1.0f};

void runChorus(benchmark::State& state, const Setting& s, bool block)
{
    IChorus chorus;
    chorus.setMinimumRate(0.005f);
    chorus.setMaximumRate(20.0f);
    chorus.setSampleRate(44100);
    chorus.setTime(s.time);
    chorus.setRate(s.rate);
    chorus.setDepth(s.depth);
    chorus.setFeedback(s.feedback);
    chorus.setWaveform(s.waveform);
    chorus.setDry(0.5f);

    INoise source;
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames), noise(kFrames);
    for (int n = 0; n < kFrames; ++n) {
        inL[n] = 0.5f * source.step();
        inR[n] = 0.5f * source.step();
        noise[n] = source.step();
    }
    const auto render = [&] {
        if (block) {
            for (int start = 0; start < kFrames; start += kBlock)
                chorus.processBlock(&inL[start], &inR[start], &outL[start], &outR[start], kBlock,
                                    &noise[start]);
        } else {
            for (int n = 0; n < kFrames; ++n) {
                chorus.setNoise(noise[n]);
                chorus.process(&inL[n], &inR[n], &outL[n], &outR[n]);
            }
        }
    };
    // Let the parameter ramps finish.
    for (int n = 0; n < 11; ++n)
        render();

    for (auto _ : state) {
        render();
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["ns/frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ChorusDefaults(benchmark::State& state)
{
    runChorus(state, kDefaults, false);
}

void BM_ChorusHeavy(benchmark::State& state)
{
    runChorus(state, kHeavy, false);
}

void BM_ChorusBlockDefaults(benchmark::State& state)
{
    runChorus(state, kDefaults, true);
}

void BM_ChorusBlockHeavy(benchmark::State& state)
{
    runChorus(state, kHeavy, true);
}

} // namespace

BENCHMARK(BM_ChorusDefaults);
BENCHMARK(BM_ChorusHeavy);
BENCHMARK(BM_ChorusBlockDefaults);
BENCHMARK(BM_ChorusBlockHeavy);
