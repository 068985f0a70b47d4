// The module entry and the description objects, in this process: the test
// effect of TestEffect.cpp stands in for a plug-in.

#include "AAX_Collection.h"
#include "AAX_HostABI.h"
#include "TestEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Exercises the plug-in module at two levels. The Collection tests build effect descriptions
// directly and check which calls are refused, and that the first failure sticks to the whole
// registration. The other tests go through the function table, fetched once here, whose order is
// create, initialize, then render, set parameters, exchange chunks or open an editor. The fixture
// owns one instance, and TestParameters::last() and TestGui::last() reach the plug-in's own
// objects behind the handles, so a test can compare what the host side sent with what the plug-in
// saw.
const AAXH_Module& module()
{
    static const AAXH_Module* api = AAXH_GetModule(AAXH_ABI_VERSION);
    return *api;
}

// ---------------------------------------------------------------- description objects

TEST(Collection, DescribesACompleteEffect)
{
    AAX_CCollection collection;
    AAX_IEffectDescriptor* d = collection.NewDescriptor();
    ASSERT_NE(d, nullptr);
    AAX_SInstrumentSetupInfo setup;
    // Each configuration is identified by its plug-in ID, four characters packed into one number.
    setup.mPluginID = AAX_FourCC("mono");
    setup.mInputMIDINodeName = "Node";
    EXPECT_EQ(d->AddName("E"), AAX_SUCCESS);
    EXPECT_EQ(d->AddCategory(AAX_ePlugInCategory_Delay), AAX_SUCCESS);
    // Repeating a category succeeds but adds nothing, which is why categoryCount is 1 below.
    EXPECT_EQ(d->AddCategory(AAX_ePlugInCategory_Delay), AAX_SUCCESS); // once only
    EXPECT_EQ(AAX_CMonolithicParameters::StaticDescribe(d, setup), AAX_SUCCESS);
    // Factories are handed over as untyped pointers, and the ID beside them says what they create.
    // The pair must match, since the compiler cannot check it.
    EXPECT_EQ(d->AddProcPtr(reinterpret_cast<void*>(&TestParameters::Create),
                            kAAX_ProcPtrID_Create_EffectParameters),
              AAX_SUCCESS);
    EXPECT_EQ(collection.AddEffect("id", d), AAX_SUCCESS);
    EXPECT_EQ(collection.FirstFailure(), AAX_SUCCESS);

    const AAXH_Description* host = collection.HostDescription();
    // Asserted and not merely expected, because the lines below index the arrays by this count.
    ASSERT_EQ(host->effectCount, 1);
    EXPECT_STREQ(host->effects[0].identifier, "id");
    EXPECT_EQ(host->effects[0].categoryCount, 1);
    EXPECT_EQ(host->effects[0].hasParametersFactory, 1);
    // The editor factory is optional: the effect registers without one, and the host description
    // only reports its absence.
    EXPECT_EQ(host->effects[0].hasEditorFactory, 0);
    ASSERT_EQ(host->effects[0].configurationCount, 1);
    EXPECT_STREQ(host->effects[0].configurations[0].inputMIDINodeName, "Node");
}

// Each row breaks one thing; the call fails with the code and so does the
// whole registration, even when the plug-in drops the code.
TEST(Collection, AFailingCallFailsTheRegistration)
{
    // The lambdas capture nothing, so they convert to plain function pointers. Everything a row
    // needs must therefore come in through the two arguments.
    struct Case
    {
        const char* name;
        AAX_Result (*call)(AAX_CCollection&, AAX_IEffectDescriptor*);
        AAX_Result expected;
    };
    const Case cases[] = {
        {"null descriptor",
         [](AAX_CCollection& c, AAX_IEffectDescriptor*) { return c.AddEffect("id", nullptr); },
         AAX_ERROR_NULL_OBJECT},
        {"incomplete descriptor",
         [](AAX_CCollection& c, AAX_IEffectDescriptor* d) { return c.AddEffect("id", d); },
         AAX_ERROR_INVALID_STATE},
        {"empty name", [](AAX_CCollection&, AAX_IEffectDescriptor* d) { return d->AddName(""); },
         AAX_ERROR_INVALID_ARGUMENT},
        {"no category", [](AAX_CCollection&, AAX_IEffectDescriptor* d) { return d->AddCategory(0); },
         AAX_ERROR_INVALID_ARGUMENT},
        {"null factory",
         [](AAX_CCollection&, AAX_IEffectDescriptor* d) {
             return d->AddProcPtr(nullptr, kAAX_ProcPtrID_Create_EffectGUI);
         },
         AAX_ERROR_NULL_OBJECT},
        {"unknown factory kind",
         [](AAX_CCollection&, AAX_IEffectDescriptor* d) {
             // The function is a real one, so the kind 7 is the only thing wrong with this call.
             return d->AddProcPtr(reinterpret_cast<void*>(&TestGui::Create), 7);
         },
         AAX_ERROR_INVALID_ARGUMENT},
        {"foreign property map",
         [](AAX_CCollection& c, AAX_IEffectDescriptor* d) {
             // The map belongs to a second descriptor of the same collection; a descriptor accepts
             // only property maps it made itself.
             return d->SetProperties(c.NewDescriptor()->NewPropertyMap());
         },
         AAX_ERROR_INVALID_ARGUMENT},
        {"stem without channels",
         [](AAX_CCollection&, AAX_IEffectDescriptor* d) {
             AAX_SInstrumentSetupInfo setup;
             // A non-zero ID is set so that the missing input stem is what gets the setup refused.
             setup.mPluginID = 1;
             setup.mInputStemFormat = AAX_eStemFormat_None;
             return AAX_CMonolithicParameters::StaticDescribe(d, setup);
         },
         AAX_ERROR_INVALID_ARGUMENT},
        {"empty manufacturer",
         [](AAX_CCollection& c, AAX_IEffectDescriptor*) { return c.SetManufacturerName(""); },
         AAX_ERROR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh collection, because a recorded failure stays and would hide the
        // next row's code.
        AAX_CCollection collection;
        AAX_IEffectDescriptor* d = collection.NewDescriptor();
        EXPECT_EQ(c.call(collection, d), c.expected);
        // A later good call does not clear the failure.
        EXPECT_EQ(collection.SetPackageVersion(1), AAX_SUCCESS);
        EXPECT_EQ(collection.FirstFailure(), c.expected);
    }
    // There is no descriptor here to lead to a collection, so the returned code is all that can be
    // checked.
    EXPECT_EQ(AAX_CMonolithicParameters::StaticDescribe(nullptr, AAX_SInstrumentSetupInfo()),
              AAX_ERROR_NULL_OBJECT);
}

TEST(Collection, RefusesDuplicates)
{
    AAX_CCollection collection;
    // Builds the least that AddEffect accepts: a name, one configuration and the parameters
    // factory. No category is added, so a category is not required.
    auto complete = [&collection] {
        AAX_IEffectDescriptor* d = collection.NewDescriptor();
        AAX_SInstrumentSetupInfo setup;
        setup.mPluginID = AAX_FourCC("mono");
        d->AddName("E");
        AAX_CMonolithicParameters::StaticDescribe(d, setup);
        d->AddProcPtr(reinterpret_cast<void*>(&TestParameters::Create),
                      kAAX_ProcPtrID_Create_EffectParameters);
        return d;
    };
    AAX_IEffectDescriptor* first = complete();
    EXPECT_EQ(collection.AddEffect("one", first), AAX_SUCCESS);
    // A descriptor can be registered once, even under a different identifier.
    EXPECT_EQ(collection.AddEffect("two", first), AAX_ERROR_INVALID_ARGUMENT);
    // The descriptor is new here and the identifier is the repeated part.
    EXPECT_EQ(collection.AddEffect("one", complete()), AAX_ERROR_INVALID_ARGUMENT);
    AAX_SInstrumentSetupInfo setup;
    setup.mPluginID = AAX_FourCC("mono");
    // This descriptor already has a configuration with the ID mono, so describing a second with
    // the same ID is refused.
    EXPECT_EQ(AAX_CMonolithicParameters::StaticDescribe(first, setup), AAX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(collection.Effects().size(), 1u);
}

// ---------------------------------------------------------------- the module entry

TEST(ModuleEntry, SpeaksOneVersion)
{
    // A version mismatch gives a null table, not an error code, so a caller has to test the
    // pointer before using it.
    EXPECT_EQ(AAXH_GetModule(AAXH_ABI_VERSION + 1), nullptr);
    EXPECT_EQ(module().abiVersion, AAXH_ABI_VERSION);
}

TEST(ModuleEntry, DescribesThePlugInOnce)
{
    const AAXH_Description* first = nullptr;
    const AAXH_Description* second = nullptr;
    ASSERT_EQ(module().describe(&first), AAX_SUCCESS);
    ASSERT_EQ(module().describe(&second), AAX_SUCCESS);
    // The pointers themselves are compared: a second call hands out the same description and does
    // not build another.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first->manufacturerName, "Corvessa");
    EXPECT_EQ(first->packageVersion, 3u);
    ASSERT_EQ(first->effectCount, 1);
    const AAXH_Effect& e = first->effects[0];
    EXPECT_STREQ(e.identifier, "com.corvessa.test.aax");
    ASSERT_EQ(e.categoryCount, 2);
    EXPECT_EQ(e.categories[0], uint32_t(AAX_ePlugInCategory_Delay));
    EXPECT_EQ(e.categories[1], uint32_t(AAX_ePlugInCategory_Modulation));
    ASSERT_EQ(e.propertyCount, 1);
    EXPECT_EQ(e.properties[0].id, AAX_eProperty_Constraint_MultiMonoSupport);
    ASSERT_EQ(e.configurationCount, 2);
    // Index 0 is the mono configuration and index 1 the stereo one. These are the numbers the
    // tests below pass to start().
    EXPECT_EQ(e.configurations[1].pluginID, AAX_FourCC("ster"));
    EXPECT_EQ(e.configurations[1].outputStemFormat, AAX_eStemFormat_Stereo);
    EXPECT_EQ(module().describe(nullptr), AAX_ERROR_NULL_OBJECT);
}

// One instance of the test effect, destroyed with the fixture.
class Instance : public ::testing::Test
{
protected:
    // Creates and initializes effect 0. The handle goes straight into the fixture's member, so
    // TearDown releases it even if initialize fails.
    void start(int32_t configuration, const AAXH_HostCallbacks* callbacks = nullptr)
    {
        ASSERT_EQ(module().createInstance(0, configuration, callbacks, &instance), AAX_SUCCESS);
        ASSERT_EQ(module().initialize(instance, 48000.0), AAX_SUCCESS);
        parameters = TestParameters::last();
        ASSERT_NE(parameters, nullptr);
    }
    // Also runs when a test made no instance or destroyed its own. The handle must then be null,
    // which destroyInstance accepts.
    void TearDown() override { module().destroyInstance(instance); }

    // Renders one block of frames through the configuration's channels.
    AAXH_Block render(int32_t channels, int32_t frames = 16, bool playing = false, double tempo = 120.0)
    {
        // At least one sample is allocated, so a block of 0 frames still has non-null channel
        // pointers and is not refused for missing buffers.
        const size_t room = size_t(std::max(frames, 1));
        inputs.assign(size_t(channels), std::vector<float>(room, 0.5f));
        outputs.assign(size_t(channels), std::vector<float>(room, 0.0f));
        inputPointers.clear();
        outputPointers.clear();
        // The pointers are collected only after both buffer sets have their final size, as assign
        // may move the storage.
        for (int32_t c = 0; c < channels; ++c) {
            inputPointers.push_back(inputs[size_t(c)].data());
            outputPointers.push_back(outputs[size_t(c)].data());
        }
        // The last field is where the module reports delivered changes. It starts at -1, so a
        // render that left it unwritten would not pass for one that delivered 0.
        AAXH_Block block{inputPointers.data(), outputPointers.data(), frames, playing, tempo, -1};
        EXPECT_EQ(module().render(instance, &block), AAX_SUCCESS);
        return block;
    }

    AAXH_Instance* instance = nullptr;
    TestParameters* parameters = nullptr;
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float*> inputPointers, outputPointers;
};

TEST_F(Instance, RefusesBadArguments)
{
    // Starts as a non-null dummy to show that a refused creation clears the caller's handle.
    AAXH_Instance* other = reinterpret_cast<AAXH_Instance*>(1);
    EXPECT_EQ(module().createInstance(1, 0, nullptr, &other), AAX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(other, nullptr);
    // The effect has two configurations, so 2 is the first index out of range.
    EXPECT_EQ(module().createInstance(0, 2, nullptr, &other), AAX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(module().createInstance(0, 0, nullptr, nullptr), AAX_ERROR_NULL_OBJECT);

    ASSERT_EQ(module().createInstance(0, 1, nullptr, &instance), AAX_SUCCESS);
    // All fields are zero. Before initialization the state error is reported first, and the
    // missing arrays in this block come up only after it.
    AAXH_Block block{};
    EXPECT_EQ(module().render(instance, &block), AAX_ERROR_INVALID_STATE); // before EffectInit
    EXPECT_EQ(module().setParameter(instance, 0, 0.5), AAX_ERROR_INVALID_STATE);
    EXPECT_EQ(module().initialize(instance, 0.0), AAX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(module().initialize(instance, 44100.0), AAX_SUCCESS);
    EXPECT_EQ(module().initialize(instance, 44100.0), AAX_ERROR_INVALID_STATE);

    EXPECT_EQ(module().render(instance, nullptr), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(module().render(instance, &block), AAX_ERROR_NULL_OBJECT); // no channel arrays
    float* missing[2] = {nullptr, nullptr};
    // The channel arrays exist now but their entries are null. Two entries are needed because
    // configuration 1 is stereo.
    block = AAXH_Block{missing, missing, 8, 0, 120.0, 0};
    EXPECT_EQ(module().render(instance, &block), AAX_ERROR_NULL_OBJECT);
    // The null channels are still in place, so this also shows that the frame count is checked
    // before the channel pointers.
    block.frames = -1;
    EXPECT_EQ(module().render(instance, &block), AAX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(module().setParameter(instance, 3, 0.5), AAX_ERROR_INVALID_PARAMETER_ID);
    EXPECT_EQ(module().setParameter(nullptr, 0, 0.5), AAX_ERROR_NULL_OBJECT);
    // No refused block got as far as the plug-in.
    EXPECT_TRUE(TestParameters::last()->renders.empty());
}

TEST_F(Instance, ExposesItsParameters)
{
    start(1);
    ASSERT_EQ(module().parameterCount(instance), 3);
    AAXH_ParameterInfo info{};
    ASSERT_EQ(module().parameterInfo(instance, 1, &info), AAX_SUCCESS);
    EXPECT_STREQ(info.identifier, "Test_B");
    // Defaults are normalized to the range 0 to 1. Here 0.5 stands for a real value of 5, which
    // the text shows with a trailing space.
    EXPECT_DOUBLE_EQ(info.defaultValue, 0.5);
    EXPECT_STREQ(info.defaultText, "5.0 ");
    EXPECT_EQ(info.synchronized, 1);
    ASSERT_EQ(module().parameterInfo(instance, 2, &info), AAX_SUCCESS);
    EXPECT_EQ(info.synchronized, 0);
    EXPECT_EQ(module().parameterInfo(instance, 3, &info), AAX_ERROR_INVALID_PARAMETER_ID);
    EXPECT_EQ(module().parameterIndex(instance, "Test_C"), 2);
    // An unknown identifier gives the index -1, not an error code, so the result must be checked
    // before it is used as an index.
    EXPECT_EQ(module().parameterIndex(instance, "nope"), -1);
}

TEST_F(Instance, RendersWithTheStemsChannelsAndTransport)
{
    start(0);
    const AAXH_Block mono = render(1, 32);
    EXPECT_EQ(mono.deliveredChanges, 0);
    ASSERT_EQ(parameters->renders.size(), 1u);
    const RenderRecord& r = parameters->renders[0];
    EXPECT_EQ(r.frames, 32);
    EXPECT_EQ(r.inputChannels, 1);
    EXPECT_EQ(r.outputChannels, 1);
    EXPECT_FALSE(r.hasTransport); // the mono configuration did not ask for it
    // The output buffers start at 0 and the inputs hold 0.5, so this value in the last of 32
    // frames shows the effect filled the whole block.
    EXPECT_FLOAT_EQ(outputs[0][31], 0.5f);
}

TEST_F(Instance, PassesTheTransport)
{
    start(1);
    // Tempo 97.5 differs from the helper's default of 120, so a value that was not passed through
    // would be noticed.
    render(2, 8, true, 97.5);
    ASSERT_EQ(parameters->renders.size(), 1u);
    EXPECT_TRUE(parameters->renders[0].hasTransport);
    EXPECT_TRUE(parameters->renders[0].playing);
    EXPECT_DOUBLE_EQ(parameters->renders[0].tempo, 97.5);
}

TEST_F(Instance, DeliversTheLatestHostChangeToTheNextRenderCall)
{
    start(1);
    EXPECT_EQ(module().setParameter(instance, 0, 0.1), AAX_SUCCESS);
    EXPECT_EQ(module().setParameter(instance, 0, 0.7), AAX_SUCCESS);  // replaces 0.1
    EXPECT_EQ(module().setParameter(instance, 1, 0.25), AAX_SUCCESS); // real value 2.5
    EXPECT_EQ(module().setParameter(instance, 2, 0.9), AAX_SUCCESS);  // not synchronized
    // NaN is refused outright. It neither replaces the waiting 0.7 nor adds to the change count
    // checked below.
    EXPECT_EQ(module().setParameter(instance, 0, std::nan("")), AAX_ERROR_INVALID_ARGUMENT);

    EXPECT_EQ(render(2, 0).deliveredChanges, 0); // an empty block keeps them waiting
    // Two changes arrive: 0.7 for the first parameter and 0.25 for the second. The third parameter
    // is not synchronized, so it is not delivered with a block.
    EXPECT_EQ(render(2).deliveredChanges, 2);
    EXPECT_EQ(render(2).deliveredChanges, 0);
    // Three blocks were rendered but only two reached the plug-in, as the empty one was not passed
    // on.
    ASSERT_EQ(parameters->renders.size(), 2u);
    // A reference into the plug-in's record of renders, so no further block may be rendered while
    // it is in use.
    const auto& changes = parameters->renders[0].changes;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].first, "Test_A");
    EXPECT_FLOAT_EQ(changes[0].second, 0.7f);
    EXPECT_EQ(changes[1].first, "Test_B");
    EXPECT_FLOAT_EQ(changes[1].second, 2.5f);

    int32_t count = -1;
    ASSERT_EQ(module().numberOfChanges(instance, &count), AAX_SUCCESS);
    // Every accepted call counts, including the 0.1 that was replaced: 0.1, 0.7, 0.25 and 0.9 make
    // four.
    EXPECT_EQ(count, 4);
    double value = 0;
    ASSERT_EQ(parameters->GetParameterNormalizedValue("Test_C", &value), AAX_SUCCESS);
    // The unsynchronized parameter still takes its new value; it only skips delivery with the
    // audio block.
    EXPECT_DOUBLE_EQ(value, 0.9);
}

// Stands in for the host's side of the callbacks: it keeps the requests it receives, and echo
// decides whether it grants them.
struct HostLog
{
    std::vector<std::pair<int32_t, double>> requests;
    AAXH_Instance* instance = nullptr;
    bool echo = true;
};

// Runs inside the plug-in's own SetParameterNormalizedValue call. With echo on it calls back into
// the module before that call returns, so the module must cope with being re-entered.
void onRequest(void* context, AAXH_Instance* instance, int32_t index, double value)
{
    auto* log = static_cast<HostLog*>(context);
    log->requests.emplace_back(index, value);
    if (log->echo)
        module().setParameter(instance, index, value);
}

TEST_F(Instance, ThePlugInsOwnChangeReachesTheHostAndComesBackOnce)
{
    HostLog log;
    // The first member is the context handed back to onRequest, which casts it to HostLog, so it
    // must point to one.
    const AAXH_HostCallbacks callbacks{&log, onRequest};
    start(1, &callbacks);
    EXPECT_EQ(parameters->SetParameterNormalizedValue("Test_A", 0.6), AAX_SUCCESS);
    EXPECT_EQ(parameters->SetParameterNormalizedValue("nope", 0.6), AAX_ERROR_INVALID_PARAMETER_ID);
    // The request is already there when the setter returns, and the unknown identifier did not add
    // one.
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(log.requests[0].first, 0);
    EXPECT_DOUBLE_EQ(log.requests[0].second, 0.6);

    EXPECT_EQ(render(2).deliveredChanges, 1);
    // The plug-in's change and the host's echo count as a single change, so nothing is left for a
    // second block.
    EXPECT_EQ(render(2).deliveredChanges, 0);
    EXPECT_FLOAT_EQ(parameters->renders[0].changes.at(0).second, 0.6f);
}

TEST_F(Instance, AHostThatDropsTheRequestLeavesTheValueAlone)
{
    HostLog log;
    log.echo = false;
    const AAXH_HostCallbacks callbacks{&log, onRequest};
    start(1, &callbacks);
    parameters->SetParameterNormalizedValue("Test_A", 0.6);
    EXPECT_EQ(render(2).deliveredChanges, 0);
    double value = 0;
    parameters->GetParameterNormalizedValue("Test_A", &value);
    // The value is still the default 0.25: with host callbacks present, a plug-in's change is only
    // a request until the host sets the parameter.
    EXPECT_DOUBLE_EQ(value, 0.25);
}

TEST_F(Instance, WithoutHostCallbacksTheChangeIsTakenAtOnce)
{
    start(1);
    parameters->SetParameterNormalizedValue("Test_A", 0.6);
    // With no host to ask, the plug-in's change is applied directly and waits for the next block
    // like a host change.
    EXPECT_EQ(render(2).deliveredChanges, 1);
}

TEST_F(Instance, ChunkCallsAreGuarded)
{
    start(1);
    int32_t count = 0;
    EXPECT_EQ(module().numberOfChunks(instance, &count), AAX_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(module().numberOfChunks(instance, nullptr), AAX_ERROR_NULL_OBJECT);
    AAX_CTypeID id = 1;
    EXPECT_EQ(module().chunkIDFromIndex(instance, 0, &id),
              AAX_ERROR_INVALID_CHUNK_INDEX); // the base's answer
    // The ID was preset to 1, so the 0 shows that a failing call clears the output.
    EXPECT_EQ(id, 0u);

    // The plug-in reports 8 bytes and writes them into the module's record;
    // they reach the caller's only when its room holds them.
    uint32_t size = 0;
    EXPECT_EQ(module().chunkSize(instance, kTestChunkID, &size), AAX_SUCCESS);
    EXPECT_EQ(size, 8u);
    // A chunk is a fixed header followed directly by its data, so the buffer holds the header size
    // plus 64 bytes of room.
    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + 64, 0);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    chunk->fSize = 1000; // the plug-in sees 0, whatever the caller left here
    // The last argument is the room for data alone, without the header, so 8 is just enough for
    // the 8 bytes reported.
    EXPECT_EQ(module().getChunk(instance, kTestChunkID, chunk, 8), AAX_SUCCESS);
    EXPECT_EQ(parameters->chunkSizeOnEntry, 0);
    EXPECT_EQ(chunk->fSize, 8);
    EXPECT_EQ(std::string(chunk->fData, 8), "xxxxxxxx");
    // A known pattern over header and data lets the two failing calls below prove that not one
    // byte of the caller's chunk was touched.
    std::fill(storage.begin(), storage.end(), char(0x5A));
    const std::vector<char> given = storage;
    // Room for 4 bytes cannot take 8, and the chunk is refused whole, not cut short.
    EXPECT_EQ(module().getChunk(instance, kTestChunkID, chunk, 4), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    EXPECT_EQ(storage, given);
    // The room is large enough again, so the next refusal comes from what the plug-in does with
    // this setting and not from the caller's buffer.
    parameters->chunkWrites = -1;
    EXPECT_EQ(module().getChunk(instance, kTestChunkID, chunk, 8), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    EXPECT_EQ(storage, given);

    chunk->fSize = -5;
    EXPECT_EQ(module().setChunk(instance, kTestChunkID, chunk), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    AAX_CBoolean differs = 0;
    EXPECT_EQ(module().compareActiveChunk(instance, chunk, &differs), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    // An empty chunk is valid; only the negative size above is refused.
    chunk->fSize = 0;
    EXPECT_EQ(module().setChunk(instance, kTestChunkID, chunk), AAX_SUCCESS);
    EXPECT_EQ(module().setChunk(instance, kTestChunkID, nullptr), AAX_ERROR_NULL_OBJECT);
    // An exception thrown by the plug-in stops at the entry.
    EXPECT_EQ(module().setChunk(instance, kThrowingChunkID, chunk), AAX_ERROR_UNHANDLED_EXCEPTION);
}

TEST_F(Instance, DrivesTheEditorObject)
{
    start(1);
    AAXH_Editor* editor = nullptr;
    ASSERT_EQ(module().createEditor(instance, &editor), AAX_SUCCESS);
    TestGui* gui = TestGui::last();
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->contentsCreated, 1);
    EXPECT_EQ(gui->GetEffectParameters(), parameters);
    EXPECT_EQ(gui->GetViewContainerType(), AAX_eViewContainer_Type_NULL);

    // The number is only packed into a pointer and compared later, so no real window or display is
    // needed.
    void* window = AAX_ViewContainerPtrFromX11Window(0x1234);
    ASSERT_EQ(module().setViewContainer(editor, AAX_eViewContainer_Type_X11Window, window), AAX_SUCCESS);
    EXPECT_EQ(gui->containersCreated, 1);
    EXPECT_EQ(gui->seenType, AAX_eViewContainer_Type_X11Window);
    EXPECT_EQ(gui->seenPtr, window);
    // Attaching a container brings the editor up to date: each of the three parameters is
    // announced once, in index order.
    EXPECT_EQ(gui->updated, (std::vector<std::string>{"Test_A", "Test_B", "Test_C"}));

    ASSERT_EQ(module().setViewContainer(editor, AAX_eViewContainer_Type_NULL, nullptr), AAX_SUCCESS);
    // Detaching a second time succeeds but does nothing, so the delete count stays at 1.
    ASSERT_EQ(module().setViewContainer(editor, AAX_eViewContainer_Type_NULL, nullptr), AAX_SUCCESS);
    EXPECT_EQ(gui->containersDeleted, 1);
    EXPECT_EQ(gui->GetViewContainerPtr(), nullptr);

    // Preset to a value no real view has, to show whether the call writes to it.
    AAX_Point size{-1, -1};
    EXPECT_EQ(module().getViewSize(editor, &size), AAX_SUCCESS);
    EXPECT_EQ(size.horz, -1); // the base writes nothing
    EXPECT_EQ(module().timerWakeup(editor), AAX_SUCCESS);
    module().destroyEditor(editor);
    EXPECT_EQ(TestGui::last(), nullptr);
}

TEST_F(Instance, DestroyingAnInstanceClosesItsEditorsFirst)
{
    start(1);
    AAXH_Editor* editor = nullptr;
    ASSERT_EQ(module().createEditor(instance, &editor), AAX_SUCCESS);
    TestGui* gui = TestGui::last();
    int deletedAtDestruction = -1;
    // The editor writes to this local while it is being destroyed, so the variable has to outlive
    // the destroyInstance call below. A result of -1 would mean nothing was written.
    gui->deletedAtDestruction = &deletedAtDestruction;
    // A null window pointer still counts as an attached container, because the type decides, so
    // there is something to close.
    ASSERT_EQ(module().setViewContainer(editor, AAX_eViewContainer_Type_X11Window, nullptr), AAX_SUCCESS);
    module().destroyInstance(instance);
    // Keeps TearDown from destroying the same instance twice.
    instance = nullptr;
    EXPECT_EQ(deletedAtDestruction, 1); // closed, then destroyed
}

// Does not use the fixture's start(), which would initialize the instance; this one is created,
// left uninitialized and destroyed by hand.
TEST(ModuleEntryEditor, NeedsAnInitializedInstance)
{
    AAXH_Instance* instance = nullptr;
    ASSERT_EQ(module().createInstance(0, 0, nullptr, &instance), AAX_SUCCESS);
    AAXH_Editor* editor = nullptr;
    EXPECT_EQ(module().createEditor(instance, &editor), AAX_ERROR_INVALID_STATE);
    EXPECT_EQ(editor, nullptr);
    EXPECT_EQ(module().setViewContainer(nullptr, AAX_eViewContainer_Type_NULL, nullptr),
              AAX_ERROR_NULL_OBJECT);
    module().destroyInstance(instance);
    // Both destroy calls accept null, so clean-up code need not check its handles first.
    module().destroyEditor(nullptr);
    module().destroyInstance(nullptr);
}

} // namespace
