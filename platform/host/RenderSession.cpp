#include "RenderSession.h"

#include "MainLoop.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

std::vector<int32_t> fixedBlocks(int64_t frames, int32_t size)
{
    std::vector<int32_t> blocks;
    if (size < 1)
        return blocks;
    blocks.reserve(size_t(frames / size + 1));
    for (int64_t start = 0; start < frames; start += size)
        blocks.push_back(int32_t(std::min<int64_t>(size, frames - start)));
    return blocks;
}

std::vector<int32_t> randomBlocks(int64_t frames, uint32_t seed)
{
    constexpr uint32_t kLargest = 4096;
    std::mt19937 generator(seed); // the same sequence on every standard library
    std::vector<int32_t> blocks;
    for (int64_t start = 0; start < frames;) {
        const int64_t size = std::min<int64_t>(int64_t(generator() % kLargest) + 1, frames - start);
        blocks.push_back(int32_t(size));
        start += size;
    }
    return blocks;
}

RenderResult renderAudio(HostInstance& instance, AudioData& input, AudioData& output,
                         const RenderSettings& settings)
{
    RenderResult result;
    result.delivered.assign(settings.blocks.size(), 0);
    // Exactly as many channel pointers as the stems have channels.
    std::vector<float*> inputs(input.channels.size());
    std::vector<float*> outputs(output.channels.size());
    std::atomic<bool> done{false};

    std::thread render([&] {
        pthread_setname_np(pthread_self(), "render");
        size_t next = 0;
        int64_t start = 0;
        for (size_t b = 0; b < settings.blocks.size(); ++b) {
            const int32_t frames = settings.blocks[b];
            const int64_t end = start + frames;
            for (; next < settings.automation.size() && settings.automation[next].frame < end; ++next) {
                const AutomationEvent& event = settings.automation[next];
                result.result = instance.setParameter(event.index, event.value);
                if (result.result != AAX_SUCCESS)
                    break;
                ++result.automationApplied;
            }
            if (result.result != AAX_SUCCESS) {
                result.failedBlock = int64_t(b);
                break;
            }
            for (size_t c = 0; c < inputs.size(); ++c)
                inputs[c] = input.channels[c].data() + start;
            for (size_t c = 0; c < outputs.size(); ++c)
                outputs[c] = output.channels[c].data() + start;
            AAXH_Block block{inputs.data(), outputs.data(), frames, settings.playing, settings.tempo, 0};
            result.result = instance.render(&block);
            if (result.result != AAX_SUCCESS) {
                result.failedBlock = int64_t(b);
                break;
            }
            result.delivered[b] = block.deliveredChanges;
            start = end;
            if (settings.pace.count() > 0)
                std::this_thread::sleep_for(settings.pace);
        }
        done.store(true, std::memory_order_release);
        MainLoop::wake();
    });
    MainLoop::runUntil(done);
    render.join();
    return result;
}
