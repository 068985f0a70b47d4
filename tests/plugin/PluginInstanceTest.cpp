// The plug-in as the host drives it, in this process through the module's
// entry: parameters, the editor's changes to the host, rendering, chunks.

#include "PluginTestSupport.h"
#include "ZMKernel.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <vector>

using namespace plugin_test;

TEST(PluginInstance, ExposesTenHostParameters)
{
    Instance instance;
    ASSERT_EQ(module().parameterCount(instance.instance), 10);
    const char* names[] = {"Mode",   "Time",      "Rate",   "Depth", "Feedback",
                           "Spread", "Crossover", "DryWet", "Sync",  "Waveform"};
    const double defaults[] = {0, 0.2, 0.4, 0.1, 0.1, 1.0, 0.2, 0.5, 0, 0};
    for (int i = 0; i < 10; ++i) {
        AAXH_ParameterInfo info{};
        ASSERT_EQ(module().parameterInfo(instance.instance, i, &info), AAX_SUCCESS);
        EXPECT_EQ(std::string(info.identifier), "ZELM_Parameter_" + std::to_string(i));
        EXPECT_STREQ(info.name, names[i]);
        EXPECT_NEAR(info.defaultValue, defaults[i], 1e-6);
        EXPECT_EQ(info.numberOfSteps, 512u);
        EXPECT_EQ(info.type, AAX_eParameterType_Continuous);
        EXPECT_TRUE(info.automatable);
        EXPECT_TRUE(info.synchronized);
    }
}

TEST(PluginInstance, EditorChangeReachesTheHostOnceAndItsEchoIsDropped)
{
    Instance instance;
    int changes = 0;
    QObject::connect(instance.kernel(), &IAudioKernel::parameterChanged, [&] { ++changes; });

    instance.kernel()->setParameter(ZMKernel::Depth, 0.75f, true);
    ASSERT_EQ(instance.host.requests.size(), 1u);
    EXPECT_EQ(instance.host.requests[0].index, int(ZMKernel::Depth));
    EXPECT_NEAR(instance.host.requests[0].value, 0.75, 1e-6);

    // The host sends the value back in the next render call: the kernel drops it.
    auto in = noise(2, 256, 1), out = noise(2, 256, 2);
    EXPECT_EQ(instance.render(in, out), 1);
    instance.kernel()->deliverRenderThreadChanges();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(instance.host.requests.size(), 1u);
}

TEST(PluginInstance, AutomationNeverCallsBack)
{
    Instance instance;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(module().setParameter(instance.instance, i, 0.3), AAX_SUCCESS);
    auto in = noise(2, 128, 3), out = noise(2, 128, 4);
    EXPECT_EQ(instance.render(in, out), 10);
    instance.kernel()->deliverRenderThreadChanges();
    EXPECT_TRUE(instance.host.requests.empty());
    EXPECT_NEAR(instance.kernel()->getParameter(ZMKernel::Spread).toFloat(), 0.3f, 1e-6f);
    // Randomising from the editor is not sent to the host either.
    instance.kernel()->randomize();
    EXPECT_TRUE(instance.host.requests.empty());
}

TEST(PluginInstance, AutomationBeforeTheFirstBlockIsWhatItPlays)
{
    // DryWet 0 passes the input through; the host sets it before block one.
    for (int configuration : {kMonoConfiguration, kStereoConfiguration}) {
        Instance instance(configuration, 48000.0);
        ASSERT_EQ(module().setParameter(instance.instance, ZMKernel::DryWet, 0.0), AAX_SUCCESS);
        auto in = noise(instance.channels, 512, 5);
        auto out = noise(instance.channels, 512, 6);
        instance.render(in, out);
        for (int c = 0; c < instance.channels; ++c)
            for (std::size_t i = 0; i < in[c].size(); ++i)
                ASSERT_NEAR(out[c][i], in[c][i], 2e-6f) << "configuration " << configuration;
    }
}

TEST(PluginInstance, RandomBlocksAndHostileAutomationStayFinite)
{
    Instance instance;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sizes(1, 4096), ids(0, 9);
    const double values[] = {0.0, 1.0, 0.5, NAN, INFINITY, -3.0, 7.0};
    std::uniform_int_distribution<int> pick(0, int(std::size(values)) - 1);
    for (int b = 0; b < 200; ++b) {
        module().setParameter(instance.instance, ids(rng), values[pick(rng)]);
        auto in = noise(2, sizes(rng), unsigned(b));
        auto out = in;
        instance.render(in, out, b % 3 ? 120.0 : 0.0);
        for (const auto& channel : out)
            for (float s : channel)
                ASSERT_TRUE(std::isfinite(s));
    }
}

// A sample no signal reaches (a NaN, an infinity, or a finite value beyond
// 2^40, up to the largest float) is silence: the instance that gets one
// plays exactly what an instance given 0 in its place plays (mono and
// stereo, full wet so the samples run through every filter and delay line,
// at the default patch's modulation and at the loudest settings), so the
// output is finite throughout and back to normal at once.
TEST(PluginInstance, InputSamplesNoSignalReachesAreSilence)
{
    constexpr float kLargest = std::numeric_limits<float>::max();
    const float scattered[] = {NAN, INFINITY, -INFINITY, kLargest, -kLargest, 2e38f, -2e38f, 1e20f, -1.1e12f};
    const std::map<int, double> loudest = {
        {ZMKernel::Mode, 1.0},     {ZMKernel::Time, 0.0},   {ZMKernel::Rate, 1.0},     {ZMKernel::Depth, 1.0},
        {ZMKernel::Feedback, 1.0}, {ZMKernel::Spread, 0.0}, {ZMKernel::Crossover, 1.0}};
    for (const bool loud : {false, true}) {
        for (const int configuration : {kMonoConfiguration, kStereoConfiguration}) {
            Instance hit(configuration), clean(configuration);
            for (Instance* instance : {&hit, &clean}) {
                module().setParameter(instance->instance, ZMKernel::DryWet, 1.0);
                module().setParameter(instance->instance, ZMKernel::Feedback, 0.9);
                if (loud)
                    for (const auto& [id, value] : loudest)
                        module().setParameter(instance->instance, id, value);
            }
            const int channels = hit.channels;
            for (int b = 0; b < 40; ++b) {
                auto in = noise(channels, 512, unsigned(100 + b));
                auto zeroed = in;
                for (int c = 0; c < channels; ++c) {
                    auto& samples = in[std::size_t(c)];
                    for (int i = c; i < 512; ++i) {
                        // Scattered over two blocks, then a block of the
                        // largest floats and one of 2e38, alternating in sign.
                        float bad = 0.0f;
                        if ((b == 3 || b == 4) && i % 97 == c)
                            bad = scattered[std::size_t(i / 97 + b) % std::size(scattered)];
                        else if (b == 5)
                            bad = i % 2 ? kLargest : -kLargest;
                        else if (b == 6 && i >= 200)
                            bad = i % 2 ? -2e38f : 2e38f;
                        else
                            continue;
                        samples[std::size_t(i)] = bad;
                        zeroed[std::size_t(c)][std::size_t(i)] = 0.0f;
                    }
                }
                auto out = in, expected = zeroed;
                hit.render(in, out);
                clean.render(zeroed, expected);
                for (int c = 0; c < channels; ++c) {
                    ASSERT_EQ(std::memcmp(out[std::size_t(c)].data(), expected[std::size_t(c)].data(),
                                          512 * sizeof(float)),
                              0)
                        << (loud ? "loudest settings" : "default modulation") << ", configuration "
                        << configuration << ", block " << b << ", channel " << c;
                    for (float sample : out[std::size_t(c)])
                        ASSERT_TRUE(std::isfinite(sample));
                }
            }
        }
    }
}

TEST(PluginInstance, ChunkCodes)
{
    Instance instance;
    int32_t count = 0;
    EXPECT_EQ(module().numberOfChunks(instance.instance, &count), AAX_SUCCESS);
    EXPECT_EQ(count, 1);
    AAX_CTypeID id = 1;
    EXPECT_EQ(module().chunkIDFromIndex(instance.instance, 0, &id), AAX_SUCCESS);
    EXPECT_EQ(id, kChunkID);
    EXPECT_EQ(module().chunkIDFromIndex(instance.instance, 1, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
    EXPECT_EQ(id, 0u);
    uint32_t size = 7;
    EXPECT_EQ(module().chunkSize(instance.instance, AAX_FourCC("abcd"), &size), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(size, 0u);

    AAX_Result result = AAX_SUCCESS;
    instance.chunk(&result, false);
    EXPECT_EQ(result, AAX_ERROR_INCORRECT_CHUNK_SIZE);

    // The text measured by the size call is the one handed out, even when
    // the state changed in between.
    uint32_t measured = 0;
    ASSERT_EQ(module().chunkSize(instance.instance, kChunkID, &measured), AAX_SUCCESS);
    instance.kernel()->setParameter(ZMKernel::Rate, 0.123456f, true);
    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + measured);
    auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    ASSERT_EQ(module().getChunk(instance.instance, kChunkID, record, measured), AAX_SUCCESS);
    EXPECT_EQ(uint32_t(record->fSize), measured);
    EXPECT_EQ(record->fVersion, -1);
    EXPECT_STREQ(reinterpret_cast<const char*>(record->fName), "Complete Controls State");
    const QJsonObject state = QJsonDocument::fromJson(QByteArray(record->fData, record->fSize)).object();
    EXPECT_EQ(state.keys(), QStringList{"selectedPatch"});

    AAX_CBoolean differs = 0;
    const QByteArray current = instance.chunk();
    std::vector<char> compare(AAX_PLUGIN_CHUNK_HEADER_SIZE + std::size_t(current.size()));
    auto* probe = reinterpret_cast<AAX_SPlugInChunk*>(compare.data());
    probe->fChunkID = kChunkID;
    probe->fSize = int32_t(current.size());
    std::memcpy(probe->fData, current.constData(), std::size_t(current.size()));
    EXPECT_EQ(module().compareActiveChunk(instance.instance, probe, &differs), AAX_SUCCESS);
    EXPECT_EQ(differs, 0);
}

// The measured text serves the one GetChunk after its GetChunkSize; any later
// GetChunk builds the state again and never hands out an old one as success.
TEST(PluginInstance, MeasuredChunkServesOneGetChunk)
{
    Instance instance;
    uint32_t measured = 0;
    ASSERT_EQ(module().chunkSize(instance.instance, kChunkID, &measured), AAX_SUCCESS);
    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + measured + 64);
    auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    ASSERT_EQ(module().getChunk(instance.instance, kChunkID, record, measured), AAX_SUCCESS);
    const QByteArray first(record->fData, record->fSize);

    // Same length, other content: the fresh state, not the measured text.
    instance.kernel()->setParameter(ZMKernel::Rate, 0.6f, true); // 0.6000000238418579, as long as 0.4's text
    ASSERT_EQ(instance.chunk().size(), first.size());
    ASSERT_EQ(module().getChunk(instance.instance, kChunkID, record, measured + 64), AAX_SUCCESS);
    const QByteArray second(record->fData, record->fSize);
    EXPECT_NE(second, first);
    EXPECT_FLOAT_EQ(float(QJsonDocument::fromJson(second)
                              .object()["selectedPatch"]
                              .toObject()["parameters"]
                              .toObject()["2"]
                              .toDouble()),
                    0.6f);

    // Another length than the size last reported: the host must ask again.
    instance.kernel()->setParameter(ZMKernel::Rate, 0.123456f, true);
    EXPECT_EQ(module().getChunk(instance.instance, kChunkID, record, measured + 64),
              AAX_ERROR_INCORRECT_CHUNK_SIZE);
}

// As hosts call it: GetChunkSize, then GetChunk on a record made from that
// size with whatever happens to be in it, fSize included. The chunk is
// written whatever fSize held on entry.
TEST(PluginInstance, GetChunkIgnoresTheSizeFieldOnEntry)
{
    Instance instance;
    ZELMParameters* parameters = instance.parameters();
    const QByteArray state = instance.chunk();
    ASSERT_FALSE(state.isEmpty());
    for (const int32_t onEntry : {0, -1, 1, std::numeric_limits<int32_t>::min(), int32_t(0x5A5A5A5A)}) {
        uint32_t size = 0;
        ASSERT_EQ(parameters->GetChunkSize(kChunkID, &size), AAX_SUCCESS);
        std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + size, char(0x5A));
        auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
        record->fSize = onEntry;
        ASSERT_EQ(parameters->GetChunk(kChunkID, record), AAX_SUCCESS) << onEntry;
        EXPECT_EQ(uint32_t(record->fSize), size);
        EXPECT_EQ(QByteArray(record->fData, record->fSize), state);
        EXPECT_EQ(record->fVersion, -1);
    }
}

// A host that gives less room than the size it was told: nothing is written,
// not even the header, and the same call with room enough then succeeds.
TEST(PluginInstance, ChunkThatDoesNotFitIsNotWritten)
{
    Instance instance;
    uint32_t measured = 0;
    ASSERT_EQ(module().chunkSize(instance.instance, kChunkID, &measured), AAX_SUCCESS);
    ASSERT_GT(measured, 1u);
    constexpr char kUntouched = char(0xA5);
    for (const uint32_t room : {0u, 1u, measured - 1}) {
        std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + measured + 16, kUntouched);
        auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
        EXPECT_EQ(module().getChunk(instance.instance, kChunkID, record, room),
                  AAX_ERROR_INCORRECT_CHUNK_SIZE)
            << room;
        EXPECT_EQ(std::count(storage.begin(), storage.end(), kUntouched), std::ptrdiff_t(storage.size()))
            << "room " << room;
    }
    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + measured);
    auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    ASSERT_EQ(module().getChunk(instance.instance, kChunkID, record, measured), AAX_SUCCESS);
    EXPECT_EQ(uint32_t(record->fSize), measured);
}

// With SYNC on the host's tempo is what the LFO follows from the very first
// block, with no GUI-thread tick in between (an offline bounce).
TEST(PluginInstance, HostTempoReachesTheKernelInTheRenderCall)
{
    std::vector<std::vector<float>> outputs;
    for (double tempo : {60.0, 120.0, 200.0}) {
        Instance instance;
        ASSERT_EQ(module().setParameter(instance.instance, ZMKernel::Sync, 1.0), AAX_SUCCESS);
        ASSERT_EQ(module().setParameter(instance.instance, ZMKernel::DryWet, 1.0), AAX_SUCCESS);
        ASSERT_EQ(module().setParameter(instance.instance, ZMKernel::Depth, 1.0), AAX_SUCCESS);
        std::vector<float> all;
        for (int block = 0; block < 8; ++block) {
            auto in = noise(2, 512, unsigned(block)), out = in;
            instance.render(in, out, tempo);
            all.insert(all.end(), out[0].begin(), out[0].end());
        }
        EXPECT_DOUBLE_EQ(instance.kernel()->tempo(), tempo);
        outputs.push_back(all);
    }
    EXPECT_NE(outputs[0], outputs[1]);
    EXPECT_NE(outputs[1], outputs[2]);

    // Not a positive finite number: the tempo is left as it was; 10 bpm is
    // kept as 20 by the kernel.
    Instance instance;
    auto in = noise(2, 64, 1), out = in;
    for (double ignored : {0.0, -5.0, double(NAN), double(INFINITY)}) {
        instance.render(in, out, ignored);
        EXPECT_DOUBLE_EQ(instance.kernel()->tempo(), 120.0);
    }
    instance.render(in, out, 10.0);
    EXPECT_DOUBLE_EQ(instance.kernel()->tempo(), 20.0);
}

TEST(PluginInstance, StateRoundTripIntoANewInstance)
{
    QByteArray saved;
    {
        Instance first;
        IPatchManager* patches = first.controller()->patchManager();
        patches->setPatch(patches->bankWithName("Factory")->patches().at(8));
        first.kernel()->setParameter(ZMKernel::Feedback, 0.625f, true);
        saved = first.chunk();
    }
    Instance second;
    EXPECT_EQ(second.restore(saved), AAX_SUCCESS);
    // Asked before the queued restore has run, the state is the one pending.
    EXPECT_EQ(QJsonDocument::fromJson(second.chunk()).object(), QJsonDocument::fromJson(saved).object());
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(second.kernel()->getParameter(ZMKernel::Feedback).toFloat(), 0.625f);
    const QJsonObject restored = QJsonDocument::fromJson(second.chunk()).object();
    EXPECT_EQ(restored.value("selectedPatch").toObject().value("parameters"),
              QJsonDocument::fromJson(saved).object().value("selectedPatch").toObject().value("parameters"));
}

TEST(PluginInstance, GarbageStateSelectsTheDefaultPatch)
{
    for (const QByteArray& garbage : {QByteArray(), QByteArray("not json"), QByteArray("[1,2]"),
                                      QByteArray("{\"selectedPatch\": 5}"), QByteArray(100000, '\xff')}) {
        Instance instance;
        IPatchManager* patches = instance.controller()->patchManager();
        patches->setPatch(patches->bankWithName("Factory")->patches().at(3));
        EXPECT_EQ(instance.restore(garbage), AAX_SUCCESS);
        QCoreApplication::processEvents();
        EXPECT_EQ(patches->patch(), patches->defaultPatch());
    }
}

TEST(PluginInstance, ManyInstancesLeaveNothingBehind)
{
    const int children = QCoreApplication::instance() ? QCoreApplication::instance()->children().size() : 0;
    for (int i = 0; i < 100; ++i) {
        Instance instance(i % 2);
        auto in = noise(instance.channels, 64, unsigned(i)), out = in;
        instance.render(in, out);
    }
    EXPECT_EQ(QCoreApplication::instance()->children().size(), children);
}
