#pragma once

#include "AAX.h"
#include "AAX_CString.h"
#include "AAX_Description.h"
#include "AAX_Parameters.h"

#include <atomic>
#include <vector>

// The parameters object of an effect instance and what the host gives it:
// the controller (sample rate, stems), the transport and the render record.

// The host's view of one instance.
class AAX_IController
{
public:
    virtual ~AAX_IController() = default;
    // Any thread; the values are fixed before EffectInit.
    virtual AAX_Result GetSampleRate(AAX_CSampleRate* sampleRate) const = 0;
    virtual AAX_Result GetInputStemFormat(AAX_EStemFormat* format) const = 0;
    virtual AAX_Result GetOutputStemFormat(AAX_EStemFormat* format) const = 0;
    // The identifier the effect was registered under.
    virtual AAX_Result GetEffectID(AAX_CString* effectID) const = 0;
};

// The host's transport, valid during one render call (render thread).
class AAX_ITransport
{
public:
    virtual ~AAX_ITransport() = default;
    virtual AAX_Result IsTransportPlaying(bool* isPlaying) const = 0;
    virtual AAX_Result GetCurrentTempo(double* tempo) const = 0;
};

// The node through which the render call reaches the transport.
class AAX_IMIDINode
{
public:
    virtual ~AAX_IMIDINode() = default;
    virtual AAX_ITransport* GetTransport() = 0;
};

// One render call's record. The arrays hold as many channel pointers as the
// stems have channels; the plug-in writes the output channels.
struct AAX_SInstrumentRenderInfo
{
    float** mAudioInputs = nullptr;
    float** mAudioOutputs = nullptr;
    int32_t* mNumSamples = nullptr;
    // Null unless the configuration asked for the transport.
    AAX_IMIDINode* mTransportNode = nullptr;
};

// Everything the host calls on a parameters object.
class AAX_IEffectParameters
{
public:
    virtual ~AAX_IEffectParameters() = default;

    // Host's main thread. Keeps the controller and the automation delegate,
    // then runs the effect's own initialization.
    virtual AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) = 0;

    // Parameters (any thread).
    virtual AAX_Result GetNumberOfParameters(int32_t* count) const = 0;
    virtual AAX_Result GetParameterIDFromIndex(int32_t index, AAX_CString* identifier) const = 0;
    virtual AAX_Result GetParameterNormalizedValue(AAX_CParamID identifier, double* value) const = 0;
    virtual AAX_Result SetParameterNormalizedValue(AAX_CParamID identifier, double value) = 0;

    // State chunks (host's main thread).
    virtual AAX_Result GetNumberOfChunks(int32_t* numChunks) const = 0;
    virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const = 0;
    virtual AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) const = 0;
    virtual AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) const = 0;
    virtual AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) = 0;
    virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isNotEqual) const = 0;
    virtual AAX_Result GetNumberOfChanges(int32_t* numChanges) const = 0;
};

// Base of a parameters object that also renders (one object per instance).
// A subclass overrides EffectInit (create parameters), RenderAudio and the
// chunk calls, and is created by its kind-0 factory.
class AAX_CMonolithicParameters : public AAX_IEffectParameters
{
public:
    AAX_CMonolithicParameters();
    ~AAX_CMonolithicParameters() override;
    AAX_CMonolithicParameters(const AAX_CMonolithicParameters&) = delete;
    AAX_CMonolithicParameters& operator=(const AAX_CMonolithicParameters&) = delete;

    // Describes one configuration (registration, main thread).
    static AAX_Result StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                     const AAX_SInstrumentSetupInfo& setup);

    AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) final;

    // Main thread, once, from Initialize. Returns AAX_SUCCESS by default.
    virtual AAX_Result EffectInit();

    // Render thread. inSynchronizedParamValues holds the synchronized
    // parameters that changed since the last call (latest value each).
    virtual void RenderAudio(AAX_SInstrumentRenderInfo* ioRenderInfo,
                             const TParamValPair* inSynchronizedParamValues[],
                             int32_t inNumSynchronizedParamValues);

    AAX_Result GetNumberOfParameters(int32_t* count) const override;
    AAX_Result GetParameterIDFromIndex(int32_t index, AAX_CString* identifier) const override;
    AAX_Result GetParameterNormalizedValue(AAX_CParamID identifier, double* value) const override;
    // GUI thread: the plug-in's own change, sent to the host, which records
    // it and delivers it to the next render call.
    AAX_Result SetParameterNormalizedValue(AAX_CParamID identifier, double value) override;

    // Defaults: no chunks; the change count kept below.
    AAX_Result GetNumberOfChunks(int32_t* numChunks) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const override;
    AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) override;
    AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isNotEqual) const override;
    AAX_Result GetNumberOfChanges(int32_t* numChanges) const override;

    // The host's controller; null before Initialize.
    AAX_IController* Controller() const { return m_controller; }

    // Platform side (the hosted instance that drives this object).
    const AAX_CParameterManager& Parameters() const { return m_parameterManager; }
    const std::vector<int32_t>& SynchronizedParameterIndices() const { return m_synchronized; }
    // Any host thread: one more parameter change seen by the host.
    void CountChange() { m_changeCount.fetch_add(1, std::memory_order_relaxed); }

protected:
    AAX_CParameterManager& ParameterManager() { return m_parameterManager; }
    // Main thread, during EffectInit: the parameter's changes reach
    // RenderAudio. It must be in the parameter manager already.
    AAX_Result AddSynchronizedParameter(const AAX_IParameter& parameter);

private:
    AAX_IController* m_controller = nullptr;
    AAX_CParameterManager m_parameterManager;
    std::vector<int32_t> m_synchronized;
    std::atomic<int32_t> m_changeCount{0};
};
