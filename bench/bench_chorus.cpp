// Cost of the chorus engine per stereo frame at 44.1 kHz.

#include "IChorus.h"
#include "INoise.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kFrames = 4096;

struct Setting
{
    float time, rate, depth, feedback, waveform;
};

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

    // The kernel's per-frame work around the engine: a fresh noise value for
    // the sample and hold, and one stereo sample in and out.
    INoise noise;
    std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    for (int n = 0; n < kFrames; ++n) {
        inL[n] = 0.5f * noise.step();
        inR[n] = 0.5f * noise.step();
    }
    std::vector<float> held(kFrames);
    for (auto _ : state) {
        if (block) {
            for (int n = 0; n < kFrames; ++n)
                held[n] = noise.step();
            chorus.processBlock(inL.data(), inR.data(), outL.data(), outR.data(), kFrames, held.data());
        } else {
            for (int n = 0; n < kFrames; ++n) {
                chorus.setNoise(noise.step());
                chorus.process(&inL[n], &inR[n], &outL[n], &outR[n]);
            }
        }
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
    // The Default patch: Time 0.2, Rate 0.4, Depth 0.1, Feedback 0.1, sine.
    runChorus(state, {0.2f, 0.4f, 0.1f, 0.1f, 0.0f}, false);
}

void BM_ChorusHeavy(benchmark::State& state)
{
    // Longest time, full depth, strong feedback, filtered sample and hold.
    runChorus(state, {1.0f, 0.4f, 1.0f, 0.9f, 1.0f}, false);
}

void BM_ChorusBlockDefaults(benchmark::State& state)
{
    runChorus(state, {0.2f, 0.4f, 0.1f, 0.1f, 0.0f}, true);
}

void BM_ChorusBlockHeavy(benchmark::State& state)
{
    runChorus(state, {1.0f, 0.4f, 1.0f, 0.9f, 1.0f}, true);
}

} // namespace

BENCHMARK(BM_ChorusDefaults);
BENCHMARK(BM_ChorusHeavy);
BENCHMARK(BM_ChorusBlockDefaults);
BENCHMARK(BM_ChorusBlockHeavy);
