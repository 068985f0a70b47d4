/*
 * Implements an effect whose parameter and GUI objects note what they are called with, for a test
 * to read back. GetEffectDescriptions hands the two Create functions to the descriptor, and each
 * object they make is remembered in a file-wide pointer that last() returns. EffectInit adds the
 * parameters and makes room for the records; after that each RenderAudio call copies input to
 * output and appends one record. The chunk methods and the GUI callbacks take their behaviour
 * from, or leave their traces in, public fields.
 */
#include "TestEffect.h"

#include "AAX_CheckedResult.h"
#include "AAX_Exports.h"

#include <cstring>
#include <stdexcept>

namespace {

// These pointers do not own their objects. They are null before the first Create and after the
// object they point to is destroyed.
TestParameters* g_lastParameters = nullptr;
TestGui* g_lastGui = nullptr;

// Appends to added only when the manager accepts the parameter, so the vector's size counts the
// successes.
AAX_Result addParameter(AAX_CParameterManager& manager, const char* id, float maximum, float defaultValue,
                        std::vector<AAX_IParameter*>* added)
{
    auto* parameter = new AAX_CParameter<float>(id, AAX_CString(id), defaultValue,
                                                AAX_CLinearTaperDelegate<float, 0>(0.0f, maximum),
                                                AAX_CNumberDisplayDelegate<float, 1u, 1u>(), true);
    const AAX_Result result = manager.AddParameter(parameter);
    if (result == AAX_SUCCESS)
        added->push_back(parameter);
    return result;
}

} // namespace

AAX_IEffectParameters* TestParameters::Create()
{
    g_lastParameters = new TestParameters;
    return g_lastParameters;
}

TestParameters* TestParameters::last()
{
    return g_lastParameters;
}

TestParameters::~TestParameters()
{
    // With two instances alive, the pointer names the newer one, and destroying the older must not
    // clear it.
    if (g_lastParameters == this)
        g_lastParameters = nullptr;
}

AAX_Result TestParameters::EffectInit()
{
    std::vector<AAX_IParameter*> added;
    AAX_CheckedResult err;
    err = addParameter(ParameterManager(), "Test_A", 1.0f, 0.25f, &added);
    err = addParameter(ParameterManager(), "Test_B", 10.0f, 5.0f, &added);
    err = addParameter(ParameterManager(), "Test_C", 1.0f, 0.0f, &added);
    // Positions 0 and 1 are sure to be Test_A and Test_B only when all three were accepted; after
    // a refusal the later ones move up.
    if (added.size() == 3) {
        err = AddSynchronizedParameter(*added[0]);
        err = AddSynchronizedParameter(*added[1]);
    }
    // Room for 65536 records, so the vector need not move them during rendering until there are
    // more.
    renders.reserve(1 << 16);
    return err;
}

void TestParameters::RenderAudio(AAX_SInstrumentRenderInfo* info, const TParamValPair* changes[],
                                 int32_t count)
{
    RenderRecord record;
    record.frames = *info->mNumSamples;
    AAX_EStemFormat in = AAX_eStemFormat_None, out = AAX_eStemFormat_None;
    Controller()->GetInputStemFormat(&in);
    Controller()->GetOutputStemFormat(&out);
    record.inputChannels = AAX_StemChannelCount(in);
    record.outputChannels = AAX_StemChannelCount(out);
    // Without a transport node the record keeps its defaults: hasTransport false, playing false,
    // tempo 0.
    if (info->mTransportNode) {
        record.hasTransport = true;
        info->mTransportNode->GetTransport()->IsTransportPlaying(&record.playing);
        info->mTransportNode->GetTransport()->GetCurrentTempo(&record.tempo);
    }
    for (int32_t i = 0; i < count; ++i) {
        // -1 lies outside the range of every parameter here, so a value that was not filled in
        // stands out in the record.
        float value = -1.0f;
        changes[i]->second->GetValueAsFloat(&value);
        record.changes.emplace_back(changes[i]->first, value);
    }
    // An output without an input of its own gets input 0: with mono in and stereo out, both
    // outputs carry the same samples.
    for (int32_t c = 0; c < record.outputChannels; ++c)
        std::memcpy(info->mAudioOutputs[c], info->mAudioInputs[c < record.inputChannels ? c : 0],
                    sizeof(float) * size_t(record.frames));
    renders.push_back(std::move(record));
}

AAX_Result TestParameters::GetNumberOfChunks(int32_t* n) const
{
    *n = 1;
    return AAX_SUCCESS;
}

AAX_Result TestParameters::GetChunkSize(AAX_CTypeID id, uint32_t* size) const
{
    if (id != kTestChunkID)
        return AAX_ERROR_INVALID_CHUNK_ID;
    *size = 8;
    return AAX_SUCCESS;
}

AAX_Result TestParameters::GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const
{
    if (id != kTestChunkID)
        return AAX_ERROR_INVALID_CHUNK_ID;
    // Kept before fSize is overwritten, so a test can see what the caller had put there.
    chunkSizeOnEntry = chunk->fSize;
    // A test may set chunkWrites apart from the 8 bytes GetChunkSize reports: with 4, four bytes
    // are filled and fSize becomes 4. Zero or a negative number writes no data but still goes into
    // fSize.
    chunk->fSize = chunkWrites;
    if (chunkWrites > 0)
        std::memset(chunk->fData, 'x', size_t(chunkWrites));
    return AAX_SUCCESS;
}

AAX_Result TestParameters::SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk*)
{
    // The exception leaves this method uncaught, so the caller has to deal with it. The other IDs
    // only choose the result; the chunk's data is not read.
    if (id == kThrowingChunkID)
        throw std::runtime_error("a plug-in that throws");
    return id == kTestChunkID ? AAX_SUCCESS : AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_IEffectGUI* TestGui::Create()
{
    g_lastGui = new TestGui;
    return g_lastGui;
}

TestGui* TestGui::last()
{
    return g_lastGui;
}

TestGui::~TestGui()
{
    // Hands the count out before the object is gone, so the int pointed to must outlive the GUI.
    if (deletedAtDestruction)
        *deletedAtDestruction = containersDeleted;
    if (g_lastGui == this)
        g_lastGui = nullptr;
}

void TestGui::CreateViewContainer()
{
    ++containersCreated;
    // Type and pointer are noted as they stand during this call, so a test can compare them with
    // the container it passed in.
    seenType = GetViewContainerType();
    seenPtr = GetViewContainerPtr();
}

AAX_Result TestGui::ParameterUpdated(AAX_CParamID identifier)
{
    updated.emplace_back(identifier);
    return AAX_SUCCESS;
}

AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
    AAX_IEffectDescriptor* descriptor = collection->NewDescriptor();
    if (!descriptor)
        return AAX_ERROR_NULL_OBJECT;
    AAX_CheckedResult err;
    err = descriptor->AddName("Test");
    err = descriptor->AddCategory(AAX_ePlugInCategory_Delay);
    err = descriptor->AddCategory(AAX_ePlugInCategory_Modulation);
    AAX_IPropertyMap* properties = descriptor->NewPropertyMap();
    err = properties->AddProperty(AAX_eProperty_Constraint_MultiMonoSupport, 0);
    err = descriptor->SetProperties(properties);
    AAX_SInstrumentSetupInfo setup;
    setup.mManufacturerID = AAX_FourCC("CRVS");
    setup.mProductID = AAX_FourCC("TEST");
    setup.mPluginID = AAX_FourCC("mono");
    err = AAX_CMonolithicParameters::StaticDescribe(descriptor, setup);
    // The setup is reused: manufacturer and product ID carry over from the mono configuration,
    // while the stem formats, the plug-in ID and the transport need change.
    setup.mInputStemFormat = setup.mOutputStemFormat = AAX_eStemFormat_Stereo;
    setup.mPluginID = AAX_FourCC("ster");
    setup.mNeedsTransport = true;
    err = AAX_CMonolithicParameters::StaticDescribe(descriptor, setup);
    // Both configurations share this one pair of Create functions; an instance learns its channel
    // counts from the controller when it renders.
    err = descriptor->AddProcPtr(reinterpret_cast<void*>(&TestParameters::Create),
                                 kAAX_ProcPtrID_Create_EffectParameters);
    err = descriptor->AddProcPtr(reinterpret_cast<void*>(&TestGui::Create), kAAX_ProcPtrID_Create_EffectGUI);
    err = collection->AddEffect("com.corvessa.test.aax", descriptor);
    err = collection->SetManufacturerName("Corvessa");
    err = collection->AddPackageName("Test");
    err = collection->SetPackageVersion(3);
    return err;
}
