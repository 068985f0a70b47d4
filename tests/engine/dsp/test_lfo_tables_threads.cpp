// The wave tables are built once, on first use, whichever threads ask first.

#include "ILFOTables.h"
#include "ILFOscillator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// Two tests race threads over the shared wave tables. The first holds eight threads behind a flag,
// lets them reach the tables through an oscillator or directly, and compares the samples and table
// pointers they got once they are joined. The second runs the generator twice at the same time
// into separate buffers, which must come out equal element by element.
TEST(LFOTablesThreads, FirstUseFromManyThreadsBuildsOnce)
{
    // Nothing in this process has touched the tables before the threads start.
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    // Each thread writes only its own slots, so no lock is needed: thread 2 puts shape 1 at 2 *
    // NumShapes + 1. The vector must not be resized while they run.
    std::vector<const float*> seen(kThreads * ILFOTables::NumShapes);
    std::vector<float> firstSamples(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            // Even threads come in through the oscillator and odd ones through table(), so both
            // routes compete for the first use.
            if (t % 2 == 0) {
                ILFOscillator lfo;
                lfo.setPhase(0.25f);
                lfo.setFrequencyNormalized(0.0f);
                firstSamples[t] = lfo.step();
            } else {
                firstSamples[t] = ILFOTables::table(ILFOTables::Sine)[110250];
            }
            for (int shape = 0; shape < ILFOTables::NumShapes; ++shape)
                seen[t * ILFOTables::NumShapes + shape] = ILFOTables::table(shape);
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NEAR(firstSamples[t], 1.0f, 1e-6f) << t;
        for (int shape = 0; shape < ILFOTables::NumShapes; ++shape)
            EXPECT_EQ(seen[t * ILFOTables::NumShapes + shape], ILFOTables::table(shape));
    }
    EXPECT_EQ(ILFOTables::table(ILFOTables::Triangle)[0], 1.0f);
}

TEST(LFOTablesThreads, ConcurrentGenerationGivesTheSameTables)
{
    constexpr int n = ILFOTables::kSize;
    std::vector<float> a[4], b[4];
    for (int s = 0; s < 4; ++s) {
        a[s].resize(n);
        b[s].resize(n);
    }
    std::thread first([&] { ILFOTables::generate(a[0].data(), a[1].data(), a[2].data(), a[3].data()); });
    std::thread second([&] { ILFOTables::generate(b[0].data(), b[1].data(), b[2].data(), b[3].data()); });
    first.join();
    second.join();
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(a[s], b[s]) << s;
}
