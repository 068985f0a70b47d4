#pragma once

#include "AAX_CEffectGUI.h"
#include "AAX_CMonolithicParameters.h"
#include "AAX_Collection.h"
#include "AAX_HostABI.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The module side of one plug-in instance as the host drives it: the
// controller the parameters object asks for its rate and stems, the
// transport of the render call, the host's automation path and the
// synchronized-parameter queue between host and render call.

// The controller of one instance. Its values are fixed before EffectInit,
// so every thread may read them.
class AAX_CHostController final : public AAX_IController
{
public:
    AAX_CHostController(std::string effectID, AAX_EStemFormat input, AAX_EStemFormat output)
        : m_effectID(std::move(effectID)), m_input(input), m_output(output)
    {
    }

    AAX_Result GetSampleRate(AAX_CSampleRate* sampleRate) const override;
    AAX_Result GetInputStemFormat(AAX_EStemFormat* format) const override;
    AAX_Result GetOutputStemFormat(AAX_EStemFormat* format) const override;
    AAX_Result GetEffectID(AAX_CString* effectID) const override;

    // Main thread, before EffectInit.
    void SetSampleRate(AAX_CSampleRate sampleRate) { m_sampleRate = sampleRate; }

private:
    std::string m_effectID;
    AAX_EStemFormat m_input;
    AAX_EStemFormat m_output;
    AAX_CSampleRate m_sampleRate = 44100.0f;
};

// The transport of the current render call (render thread only).
class AAX_CHostTransport final : public AAX_ITransport, public AAX_IMIDINode
{
public:
    AAX_Result IsTransportPlaying(bool* isPlaying) const override;
    AAX_Result GetCurrentTempo(double* tempo) const override;
    AAX_ITransport* GetTransport() override { return this; }

    void Set(bool playing, double tempo)
    {
        m_playing = playing;
        m_tempo = tempo;
    }

private:
    bool m_playing = false;
    double m_tempo = 120.0;
};

// Latest-value slots, one per synchronized parameter. Host threads store a
// value; the render call takes every stored value at its start. A slot is
// one atomic word (a "set" bit above the float's bits), so a value and its
// flag never tear and nothing waits or allocates.
class AAX_CSynchronizedQueue
{
public:
    // Main thread, after EffectInit: one slot per synchronized parameter.
    void Build(const AAX_CParameterManager& parameters, const std::vector<int32_t>& synchronized);
    bool IsSynchronized(int32_t parameterIndex) const;
    // Any host thread.
    void Post(int32_t parameterIndex, float realValue) noexcept;
    // Render thread: the pending changes, valid until the next call.
    int32_t Take(const TParamValPair** changes) noexcept;
    int32_t Capacity() const { return m_count; }

private:
    class Value final : public AAX_IParameterValue
    {
    public:
        AAX_CParamID Identifier() const override { return identifier; }
        bool GetValueAsFloat(float* v) const override;
        bool GetValueAsDouble(double* v) const override;

        AAX_CParamID identifier = "";
        float value = 0.0f;
    };
    struct Slot
    {
        std::atomic<uint64_t> pending{0};
        Value value;
        TParamValPair pair;
    };

    std::unique_ptr<Slot[]> m_slots;
    int32_t m_count = 0;
    std::vector<int32_t> m_slotOfParameter;
};

struct AAXH_Editor;

// One instance (the host interface's opaque AAXH_Instance).
struct AAXH_Instance final : private AAX_IAutomationDelegate
{
public:
    AAXH_Instance(const AAX_CCollection::Effect& effect,
                  const AAX_CEffectDescriptor::Configuration& configuration,
                  const AAXH_HostCallbacks* callbacks);
    ~AAXH_Instance() override;
    AAXH_Instance(const AAXH_Instance&) = delete;
    AAXH_Instance& operator=(const AAXH_Instance&) = delete;

    // Main thread: runs the kind-0 factory. AAX_ERROR_NULL_OBJECT when it
    // gives nothing, AAX_ERROR_INVALID_ARGUMENT when the object is not a
    // monolithic parameters object.
    AAX_Result Create();
    AAX_Result Initialize(double sampleRate);

    int32_t ParameterCount() const;
    AAX_Result ParameterInfo(int32_t index, AAXH_ParameterInfo* info) const;
    int32_t ParameterIndex(const char* identifier) const;
    // Any host thread.
    AAX_Result SetParameter(int32_t index, double normalized);
    // Render thread.
    AAX_Result Render(AAXH_Block* block);

    AAX_IEffectParameters* Parameters() const { return m_parameters.get(); }

    // The chunk calls as a host makes them (one host thread at a time).
    // ChunkSize asks the plug-in and remembers the size it reports.
    // GetChunk gives the plug-in a record of its own, made from that size as
    // a host makes it (fSize 0 on entry: nothing is promised there), and
    // copies the chunk into the caller's record, whose data has room for
    // dataCapacity bytes, only when it fits; otherwise the caller's record
    // stays as it was and the result is AAX_ERROR_INCORRECT_CHUNK_SIZE.
    AAX_Result ChunkSize(AAX_CTypeID chunkID, uint32_t* size);
    AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk, uint32_t dataCapacity);

    // Main thread: editors of this instance.
    AAX_Result CreateEditor(AAXH_Editor** editor);
    void DestroyEditor(AAXH_Editor* editor);

private:
    AAX_Result PostSetValueRequest(AAX_CParamID identifier, double normalizedValue) override;

    const AAX_CCollection::Effect& m_effect;
    const AAX_CEffectDescriptor::Configuration& m_configuration;
    AAXH_HostCallbacks m_callbacks{};
    AAX_CHostController m_controller;
    AAX_CHostTransport m_transport;
    std::unique_ptr<AAX_IEffectParameters> m_parameters;
    AAX_CMonolithicParameters* m_monolithic = nullptr;
    std::atomic<bool> m_initialized{false};
    AAX_CSynchronizedQueue m_queue;
    std::vector<const TParamValPair*> m_changes;
    std::array<float*, AAXH_MAX_CHANNELS> m_inputs{};
    std::array<float*, AAXH_MAX_CHANNELS> m_outputs{};
    int32_t m_inputChannels;
    int32_t m_outputChannels;
    int32_t m_frames = 0;
    std::vector<std::unique_ptr<AAXH_Editor>> m_editors;
    // The size the plug-in last reported through ChunkSize, and for which chunk.
    AAX_CTypeID m_sizedChunkID = 0;
    uint32_t m_sizedChunkBytes = 0;
};

// One editor object (the host interface's opaque AAXH_Editor).
struct AAXH_Editor final
{
    AAXH_Editor(AAXH_Instance& instance, std::unique_ptr<AAX_IEffectGUI> editor)
        : owner(instance), gui(std::move(editor))
    {
    }
    ~AAXH_Editor();

    // Main thread.
    AAX_Result SetViewContainer(AAX_EViewContainer_Type type, void* ptr);

    class Container final : public AAX_IViewContainer
    {
    public:
        AAX_EViewContainer_Type GetType() const override { return type; }
        void* GetPtr() const override { return ptr; }
        AAX_EViewContainer_Type type = AAX_eViewContainer_Type_NULL;
        void* ptr = nullptr;
    };

    AAXH_Instance& owner;
    std::unique_ptr<AAX_IEffectGUI> gui;
    Container container;
};
