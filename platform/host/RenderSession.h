#pragma once

#include "HostPlugin.h"
#include "WavFile.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// One change of host automation: applied before the block that holds frame.
struct AutomationEvent
{
    int64_t frame;
    int32_t index;
    double value;
};

// The sizes of a render's blocks, in order, for a file of a given length:
// one size (the last block shorter), or random sizes 1..4096 from a seed (the
// last block cut to what is left). A copy starts the same sequence again.
class BlockSizes
{
public:
    static BlockSizes fixed(int64_t frames, int32_t size);
    static BlockSizes random(int64_t frames, uint32_t seed);

    // The next block's size; 0 once the file's frames are used up.
    int32_t next();
    // No block is longer than this.
    int32_t largest() const { return m_largest; }

private:
    static constexpr int32_t kLargestRandom = 4096;

    int64_t m_remaining = 0;
    int32_t m_size = 0; // 0: random sizes
    int32_t m_largest = 0;
    std::mt19937 m_generator; // the same sequence on every standard library
};

struct RenderSettings
{
    BlockSizes blocks;
    std::vector<AutomationEvent> automation; // sorted by frame
    bool playing = false;
    double tempo = 120.0;
    std::chrono::milliseconds pace{0}; // a pause after each block, to let the main thread act
};

// A block whose render call received parameter changes.
struct RenderDelivery
{
    int64_t block;
    int64_t frame;
    int32_t changes;
};

struct RenderResult
{
    AAX_Result result = AAX_SUCCESS;
    int64_t failedBlock = -1;
    std::string fileError; // a read or write failure, which ends the render
    int64_t automationApplied = 0;
    int64_t blocks = 0;
    int64_t frames = 0;
    std::vector<RenderDelivery> deliveries;
};

// Renders the input file from its first frame on, block by block, on a
// thread named "render", while the calling thread - the main thread - runs
// the main loop. The file is read and the output written in chunks of a few
// thousand frames (or of the largest block), so the memory used does not
// depend on the file's length. The instance's inputs take the file's
// channels in order (the last one repeated for a wider stem); output, when
// not null, receives every output channel of every frame.
RenderResult renderAudio(HostInstance& instance, AudioReader& input, int32_t inputChannels,
                         AudioWriter* output, int32_t outputChannels, RenderSettings settings);
