// The plug-in in this process as a host drives it, through the module's
// entry: instances, render calls on a thread of their own, chunks, and a
// host that sends the plug-in's own parameter changes back.
#pragma once

#include "AAX_HostABI.h"
#include "AAX_HostedInstance.h"
#include "IAudioKernel.h"
#include "ZELMParameters.h"
#include "ZMController.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace plugin_test {

inline constexpr int kMonoConfiguration = 0;
inline constexpr int kStereoConfiguration = 1;
inline constexpr AAX_CTypeID kChunkID = AAX_FourCC("elck");

inline const AAXH_Module& module()
{
    return *AAXH_GetModule(AAXH_ABI_VERSION);
}

// A host that records the plug-in's own parameter changes and sends them
// back, as a real host does.
struct Host
{
    struct Request
    {
        int32_t index;
        double value;
    };
    std::vector<Request> requests;
    // The value the host holds for each parameter it set or was asked to set.
    std::map<int32_t, double> values;

    static void requested(void* context, AAXH_Instance* instance, int32_t index, double value)
    {
        auto* host = static_cast<Host*>(context);
        host->requests.push_back({index, value});
        host->values[index] = value;
        module().setParameter(instance, index, value);
    }

    // Host automation of one parameter, delivered to the next render call.
    void automate(AAXH_Instance* instance, int32_t index, double value)
    {
        values[index] = value;
        module().setParameter(instance, index, value);
    }
    AAXH_HostCallbacks callbacks{this, &Host::requested};
};

class Instance
{
public:
    explicit Instance(int configuration = kStereoConfiguration, double sampleRate = 44100.0)
    {
        EXPECT_EQ(module().createInstance(0, configuration, &host.callbacks, &instance), AAX_SUCCESS);
        EXPECT_EQ(module().initialize(instance, sampleRate), AAX_SUCCESS);
        channels = configuration == kMonoConfiguration ? 1 : 2;
    }
    ~Instance() { module().destroyInstance(instance); }

    ZELMParameters* parameters() const { return dynamic_cast<ZELMParameters*>(instance->Parameters()); }
    IController* controller() const { return static_cast<IController*>(parameters()->controller()); }
    IAudioKernel* kernel() const { return controller()->kernel(); }

    // Renders one block on a thread of its own, as the host's render thread.
    int render(std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out,
               double tempo = 120.0)
    {
        std::vector<float*> inputs, outputs;
        for (int c = 0; c < channels; ++c) {
            inputs.push_back(in[c].data());
            outputs.push_back(out[c].data());
        }
        AAXH_Block block{inputs.data(), outputs.data(), int32_t(in[0].size()), 0, tempo, 0};
        AAX_Result result = AAX_SUCCESS;
        std::thread render([&] { result = module().render(instance, &block); });
        render.join();
        EXPECT_EQ(result, AAX_SUCCESS);
        return block.deliveredChanges;
    }

    QByteArray chunk(AAX_Result* result = nullptr, bool askSize = true)
    {
        uint32_t size = 0;
        if (askSize) {
            EXPECT_EQ(module().chunkSize(instance, kChunkID, &size), AAX_SUCCESS);
        }
        std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + size + 1);
        auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
        const AAX_Result got = module().getChunk(instance, kChunkID, record, size);
        if (result)
            *result = got;
        return got == AAX_SUCCESS ? QByteArray(record->fData, record->fSize) : QByteArray();
    }

    AAX_Result restore(const QByteArray& data)
    {
        std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + std::size_t(data.size()) + 1);
        auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
        record->fSize = int32_t(data.size());
        record->fChunkID = kChunkID;
        std::memcpy(record->fData, data.constData(), std::size_t(data.size()));
        return module().setChunk(instance, kChunkID, record);
    }

    Host host;
    AAXH_Instance* instance = nullptr;
    int channels = 2;
};

inline std::vector<std::vector<float>> noise(int channels, int frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<std::vector<float>> signal(static_cast<std::size_t>(channels),
                                           std::vector<float>(static_cast<std::size_t>(frames)));
    for (auto& channel : signal)
        for (float& s : channel)
            s = dist(rng);
    return signal;
}

} // namespace plugin_test
