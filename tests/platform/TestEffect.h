#pragma once

#include "AAX_CEffectGUI.h"
#include "AAX_CMonolithicParameters.h"

#include <string>
#include <utility>
#include <vector>

// A Qt-free effect for the in-process tests of the module entry. Its
// GetEffectDescriptions describes "com.corvessa.test.aax" with a mono and a
// stereo configuration (transport only for stereo) and three parameters:
//   Test_A  0..1,  default 0.25, synchronized
//   Test_B  0..10, default 5,    synchronized
//   Test_C  0..1,  default 0,    not synchronized
// It renders out = in and records what each render call received.

constexpr AAX_CTypeID kTestChunkID = AAX_FourCC("tst1");
constexpr AAX_CTypeID kThrowingChunkID = AAX_FourCC("thrw");

struct RenderRecord
{
    int32_t frames = 0;
    int32_t inputChannels = 0;
    int32_t outputChannels = 0;
    bool hasTransport = false;
    bool playing = false;
    double tempo = 0;
    std::vector<std::pair<std::string, float>> changes;
};

class TestParameters final : public AAX_CMonolithicParameters
{
public:
    static AAX_IEffectParameters* Create();
    static TestParameters* last(); // the most recently created one
    ~TestParameters() override;

    AAX_Result EffectInit() override;
    void RenderAudio(AAX_SInstrumentRenderInfo* info, const TParamValPair* changes[], int32_t count) override;

    // Reports 8 bytes, then writes GetChunkWrites of them.
    AAX_Result GetNumberOfChunks(int32_t* n) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override;
    // Throws for kThrowingChunkID, to exercise the entry's guard.
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override;

    int32_t chunkWrites = 8;
    // The record's fSize when GetChunk was last called.
    mutable int32_t chunkSizeOnEntry = -1;
    std::vector<RenderRecord> renders; // render thread
};

class TestGui final : public AAX_CEffectGUI
{
public:
    static AAX_IEffectGUI* Create();
    static TestGui* last();
    ~TestGui() override;

    int contentsCreated = 0;
    int containersCreated = 0;
    int containersDeleted = 0;
    AAX_EViewContainer_Type seenType = AAX_eViewContainer_Type_NULL;
    void* seenPtr = nullptr;
    std::vector<std::string> updated;
    int* deletedAtDestruction = nullptr; // gets containersDeleted from the destructor

protected:
    void CreateViewContents() override { ++contentsCreated; }
    void CreateViewContainer() override;
    void DeleteViewContainer() override { ++containersDeleted; }
    AAX_Result ParameterUpdated(AAX_CParamID identifier) override;
};
