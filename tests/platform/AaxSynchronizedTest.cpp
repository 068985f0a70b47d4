// Host automation from the main thread while the render thread renders:
// every value a render call receives is one the host set, values arrive in
// the order they were set, and the last one always arrives.

#include "AAX_HostABI.h"
#include "TestEffect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

TEST(SynchronizedParameters, HostChangesCrossToTheRenderThread)
{
    const AAXH_Module& module = *AAXH_GetModule(AAXH_ABI_VERSION);
    AAXH_Instance* instance = nullptr;
    ASSERT_EQ(module.createInstance(0, 1, nullptr, &instance), AAX_SUCCESS);
    ASSERT_EQ(module.initialize(instance, 44100.0), AAX_SUCCESS);
    TestParameters* parameters = TestParameters::last();

    constexpr int kSets = 4000;
    constexpr int kFrames = 4;
    std::atomic<bool> setting{true};
    std::thread render([&] {
        std::vector<float> in(kFrames, 0.0f), outL(kFrames), outR(kFrames);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        // One more block after the host has finished, to take its last value.
        for (bool more = true; more;) {
            more = setting.load();
            AAXH_Block block{inputs, outputs, kFrames, 0, 120.0, 0};
            EXPECT_EQ(module.render(instance, &block), AAX_SUCCESS);
        }
    });
    for (int i = 1; i <= kSets; ++i) {
        // Test_A takes i / kSets, Test_B (0..10) the same normalized value.
        const double value = double(i) / kSets;
        ASSERT_EQ(module.setParameter(instance, 0, value), AAX_SUCCESS);
        ASSERT_EQ(module.setParameter(instance, 1, value), AAX_SUCCESS);
    }
    setting = false;
    render.join();

    float lastA = 0.0f;
    int received = 0;
    for (const RenderRecord& record : parameters->renders) {
        for (const auto& [id, value] : record.changes) {
            const float normalized = id == "Test_A" ? value : value / 10.0f;
            const float step = normalized * kSets;
            EXPECT_NEAR(step, std::round(step), 1e-2) << id << " " << value; // a value that was set
            if (id == "Test_A") {
                EXPECT_GE(value, lastA);
                lastA = value;
                ++received;
            }
        }
    }
    EXPECT_FLOAT_EQ(lastA, 1.0f);
    EXPECT_GE(received, 1);
    EXPECT_LE(received, kSets);
    module.destroyInstance(instance);
}

} // namespace
