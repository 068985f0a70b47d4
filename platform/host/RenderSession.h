#pragma once

#include "HostPlugin.h"
#include "WavFile.h"

#include <chrono>
#include <cstdint>
#include <vector>

// One change of host automation: applied before the block that holds frame.
struct AutomationEvent
{
    int64_t frame;
    int32_t index;
    double value;
};

struct RenderSettings
{
    std::vector<int32_t> blocks;             // block sizes in order; they sum to the input's frames
    std::vector<AutomationEvent> automation; // sorted by frame
    bool playing = false;
    double tempo = 120.0;
    std::chrono::milliseconds pace{0}; // a pause after each block, to let the main thread act
};

struct RenderResult
{
    AAX_Result result = AAX_SUCCESS;
    int64_t failedBlock = -1;
    int64_t automationApplied = 0;
    std::vector<int32_t> delivered; // parameter changes each block's render call received
};

// Blocks of one size (the last one shorter), or random sizes 1..4096 from a seed.
std::vector<int32_t> fixedBlocks(int64_t frames, int32_t size);
std::vector<int32_t> randomBlocks(int64_t frames, uint32_t seed);

// Renders input (one buffer per input channel of the instance) into output
// (one buffer per output channel, sized like the input) from the first
// frame on, on a thread named "render", while the calling thread - the main
// thread - runs the main loop.
RenderResult renderAudio(HostInstance& instance, AudioData& input, AudioData& output,
                         const RenderSettings& settings);
