/*
 * Runs one plug-in instance for the host. Create makes the parameters object through the effect's
 * factory, and Initialize gives it the sample rate and builds the change queue; parameter, render
 * and editor calls are refused or answer empty until Initialize has succeeded. A host change goes
 * through SetParameter into the parameter and then into a queue slot, which the next Render
 * empties and hands to RenderAudio. A change made by the plug-in itself enters at
 * PostSetValueRequest and goes out to the host's callback, or straight to SetParameter when there
 * is none. Editors are owned by the instance and destroyed before the parameters object they use.
 */
#include "AAX_HostedInstance.h"

#include "AAX_Exports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Bit 32 lies just above the float's 32 bits, so an empty slot (word 0) differs from a posted
// 0.0f, whose word is 0x100000000.
constexpr uint64_t kPendingBit = uint64_t(1) << 32;

// Copies the bits instead of converting the number: 1.0f has the bits 0x3F800000 and packs to
// 0x13F800000.
uint64_t pack(float value) noexcept
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return kPendingBit | bits;
}

float unpack(uint64_t word) noexcept
{
    // The narrowing cast drops the pending bit and leaves just the float's bits.
    const auto bits = static_cast<uint32_t>(word);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

// ---------------------------------------------------------------- controller

AAX_Result AAX_CHostController::GetSampleRate(AAX_CSampleRate* sampleRate) const
{
    // The rate reads 44100 until Initialize has set the host's.
    if (!sampleRate)
        return AAX_ERROR_NULL_OBJECT;
    *sampleRate = m_sampleRate;
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostController::GetInputStemFormat(AAX_EStemFormat* format) const
{
    if (!format)
        return AAX_ERROR_NULL_OBJECT;
    *format = m_input;
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostController::GetOutputStemFormat(AAX_EStemFormat* format) const
{
    if (!format)
        return AAX_ERROR_NULL_OBJECT;
    *format = m_output;
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostController::GetEffectID(AAX_CString* effectID) const
{
    if (!effectID)
        return AAX_ERROR_NULL_OBJECT;
    effectID->Set(m_effectID.c_str());
    return AAX_SUCCESS;
}

// ---------------------------------------------------------------- transport

AAX_Result AAX_CHostTransport::IsTransportPlaying(bool* isPlaying) const
{
    // Render sets these values before each RenderAudio call; until the first one they read stopped
    // and 120.
    if (!isPlaying)
        return AAX_ERROR_NULL_OBJECT;
    *isPlaying = m_playing;
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostTransport::GetCurrentTempo(double* tempo) const
{
    if (!tempo)
        return AAX_ERROR_NULL_OBJECT;
    *tempo = m_tempo;
    return AAX_SUCCESS;
}

// ---------------------------------------------------------------- synchronized queue

bool AAX_CSynchronizedQueue::Value::GetValueAsFloat(float* v) const
{
    if (!v)
        return false;
    *v = value;
    return true;
}

// Widens the stored float, so the result has float precision: 0.1f reads as about 0.1000000015.
bool AAX_CSynchronizedQueue::Value::GetValueAsDouble(double* v) const
{
    if (!v)
        return false;
    *v = value;
    return true;
}

// Maps both ways between parameters and slots. With 6 parameters and synchronized = {2, 5},
// m_slotOfParameter becomes {-1, -1, 0, -1, -1, 1}. Each listed index must be that of an existing
// parameter, as it is used here without a check.
void AAX_CSynchronizedQueue::Build(const AAX_CParameterManager& parameters,
                                   const std::vector<int32_t>& synchronized)
{
    m_count = static_cast<int32_t>(synchronized.size());
    // A fixed array, because a slot must not move: it holds an atomic, and its pair points at the
    // value inside the same slot.
    m_slots = std::make_unique<Slot[]>(size_t(m_count));
    m_slotOfParameter.assign(size_t(parameters.NumParameters()), -1);
    for (int32_t slot = 0; slot < m_count; ++slot) {
        const int32_t index = synchronized[size_t(slot)];
        m_slotOfParameter[size_t(index)] = slot;
        Slot& s = m_slots[size_t(slot)];
        s.value.identifier = parameters.GetParameter(index)->Identifier();
        s.pair = TParamValPair(s.value.identifier, &s.value);
    }
}

bool AAX_CSynchronizedQueue::IsSynchronized(int32_t parameterIndex) const
{
    // The range test comes before the lookup, so a negative or too large index answers false, as
    // does every index before Build.
    return parameterIndex >= 0 && size_t(parameterIndex) < m_slotOfParameter.size() &&
           m_slotOfParameter[size_t(parameterIndex)] >= 0;
}

// Overwrites a value that has not been taken yet: posting 0.2 and then 0.7 between two blocks
// delivers just 0.7. Parameters without a slot are ignored.
void AAX_CSynchronizedQueue::Post(int32_t parameterIndex, float realValue) noexcept
{
    if (!IsSynchronized(parameterIndex))
        return;
    m_slots[size_t(m_slotOfParameter[size_t(parameterIndex)])].pending.store(pack(realValue),
                                                                             std::memory_order_release);
}

// Fills changes in slot order, not in the order of posting, with at most one entry per parameter,
// so the array needs room for Capacity() entries.
int32_t AAX_CSynchronizedQueue::Take(const TParamValPair** changes) noexcept
{
    int32_t taken = 0;
    for (int32_t i = 0; i < m_count; ++i) {
        Slot& slot = m_slots[size_t(i)];
        // A plain load first: most calls find no change, and the exchange (a
        // locked instruction) is only needed to take one. A value posted
        // after the load waits for the next call, as it would after the exchange.
        if (!(slot.pending.load(std::memory_order_relaxed) & kPendingBit))
            continue;
        // Reads and clears in one step. With a separate store of 0, a value posted just before it
        // would be erased without being delivered.
        const uint64_t word = slot.pending.exchange(0, std::memory_order_acq_rel);
        if (!(word & kPendingBit))
            continue;
        // Post touches only the pending word, so this copy holds still while the render call reads
        // it, even if a new value arrives meanwhile.
        slot.value.value = unpack(word);
        changes[taken++] = &slot.pair;
    }
    return taken;
}

// ---------------------------------------------------------------- instance

AAXH_Instance::AAXH_Instance(const AAX_CCollection::Effect& effect,
                             const AAX_CEffectDescriptor::Configuration& configuration,
                             const AAXH_HostCallbacks* callbacks)
    : m_effect(effect), m_configuration(configuration),
      m_controller(effect.identifier, configuration.setup.mInputStemFormat,
                   configuration.setup.mOutputStemFormat),
      m_inputChannels(AAX_StemChannelCount(configuration.setup.mInputStemFormat)),
      m_outputChannels(AAX_StemChannelCount(configuration.setup.mOutputStemFormat))
{
    // Copies the table, so the caller's need not outlive this call. Without one, m_callbacks stays
    // zeroed, which PostSetValueRequest takes as no callback.
    if (callbacks)
        m_callbacks = *callbacks;
}

AAXH_Instance::~AAXH_Instance()
{
    // An editor the host left behind stops using the parameters object first.
    m_editors.clear();
    // Done in the body, while the controller and this delegate still exist for the parameters
    // object's destructor.
    m_parameters.reset();
}

AAX_Result AAXH_Instance::Create()
{
    // The descriptor keeps factories as void*, so this cast holds only if the plug-in registered a
    // function of exactly this type.
    const auto create = reinterpret_cast<AAX_CreateEffectParametersProc>(
        m_effect.descriptor->ProcPtr(kAAX_ProcPtrID_Create_EffectParameters));
    if (!create)
        return AAX_ERROR_NULL_OBJECT;
    m_parameters.reset(create());
    if (!m_parameters)
        return AAX_ERROR_NULL_OBJECT;
    // A second, non-owning pointer to the same object. While it is null, Initialize refuses to
    // run.
    m_monolithic = dynamic_cast<AAX_CMonolithicParameters*>(m_parameters.get());
    if (!m_monolithic) {
        m_parameters.reset();
        return AAX_ERROR_INVALID_ARGUMENT;
    }
    return AAX_SUCCESS;
}

AAX_Result AAXH_Instance::Initialize(double sampleRate)
{
    if (!m_monolithic)
        return AAX_ERROR_NULL_OBJECT;
    if (m_initialized.load())
        return AAX_ERROR_INVALID_STATE;
    // The isfinite test is needed for NaN, which compares false with both limits and would pass
    // the range test alone.
    if (!std::isfinite(sampleRate) || sampleRate < 1000.0 || sampleRate > 1536000.0)
        return AAX_ERROR_INVALID_ARGUMENT;
    // Must come before the plug-in's Initialize, which may ask the controller for the rate.
    m_controller.SetSampleRate(static_cast<AAX_CSampleRate>(sampleRate));
    const AAX_Result result = m_monolithic->Initialize(&m_controller, this);
    if (result != AAX_SUCCESS)
        return result;
    m_queue.Build(m_monolithic->Parameters(), m_monolithic->SynchronizedParameterIndices());
    // Sized here so that Render needs no allocation. The extra entry keeps the array non-empty
    // when no parameter is synchronized.
    m_changes.assign(size_t(m_queue.Capacity()) + 1, nullptr);
    // Set last: a render thread that sees true also sees the finished queue and change array.
    m_initialized.store(true);
    return AAX_SUCCESS;
}

AAX_Result AAXH_Instance::ChunkSize(AAX_CTypeID chunkID, uint32_t* size)
{
    // Forgets the previous answer first, so a failed query leaves no old size for GetChunk to use.
    m_sizedChunkID = 0;
    m_sizedChunkBytes = 0;
    const AAX_Result result = m_parameters->GetChunkSize(chunkID, size);
    if (result == AAX_SUCCESS) {
        m_sizedChunkID = chunkID;
        m_sizedChunkBytes = *size;
    }
    return result;
}

// Two limits apply to the result: the size reported earlier and the caller's room. With 100 bytes
// reported and 80 written, a capacity of 64 is refused and a capacity of 80 gets the header plus
// 80 bytes.
AAX_Result AAXH_Instance::GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk, uint32_t dataCapacity)
{
    // Without a size reported for this chunk the record has no data bytes
    // (the plug-in is expected to refuse); a size fSize cannot hold is refused.
    const uint32_t reported = chunkID == m_sizedChunkID ? m_sizedChunkBytes : 0;
    if (reported > uint32_t(std::numeric_limits<int32_t>::max()))
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + std::max<uint32_t>(reported, 1), 0);
    auto* own = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    // The host's fields as the caller filled them; fSize is the plug-in's.
    std::memcpy(own, chunk, AAX_PLUGIN_CHUNK_HEADER_SIZE);
    own->fSize = 0;
    const AAX_Result result = m_parameters->GetChunk(chunkID, own);
    if (result != AAX_SUCCESS)
        return result;
    if (own->fSize < 0 || uint32_t(own->fSize) > reported) {
        std::fprintf(stderr, "aax: GetChunk gave %d bytes for a chunk of %u\n", own->fSize, reported);
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    }
    if (uint32_t(own->fSize) > dataCapacity)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    std::memcpy(chunk, own, AAX_PLUGIN_CHUNK_HEADER_SIZE + std::size_t(own->fSize));
    return AAX_SUCCESS;
}

int32_t AAXH_Instance::ParameterCount() const
{
    return m_initialized.load() ? m_monolithic->Parameters().NumParameters() : 0;
}

AAX_Result AAXH_Instance::ParameterInfo(int32_t index, AAXH_ParameterInfo* info) const
{
    if (!info)
        return AAX_ERROR_NULL_OBJECT;
    if (!m_initialized.load())
        return AAX_ERROR_INVALID_STATE;
    const AAX_IParameter* parameter = m_monolithic->Parameters().GetParameter(index);
    if (!parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *info = AAXH_ParameterInfo{};
    info->identifier = parameter->Identifier();
    info->name = parameter->Name().Get();
    info->defaultValue = parameter->GetNormalizedDefaultValue();
    info->value = parameter->GetNormalizedValue();
    info->numberOfSteps = parameter->GetNumberOfSteps();
    info->type = parameter->GetType();
    info->automatable = parameter->Automatable();
    info->synchronized = m_queue.IsSynchronized(index);
    AAX_CString text;
    // Text longer than 63 characters is cut to fit its terminator. If the parameter gives no text,
    // the field stays empty from the reset above.
    if (parameter->GetNormalizedValueString(info->defaultValue, &text))
        std::snprintf(info->defaultText, sizeof info->defaultText, "%s", text.Get());
    return AAX_SUCCESS;
}

int32_t AAXH_Instance::ParameterIndex(const char* identifier) const
{
    if (!m_initialized.load())
        return -1;
    return m_monolithic->Parameters().GetParameterIndex(identifier);
}

AAX_Result AAXH_Instance::SetParameter(int32_t index, double normalized)
{
    if (!m_initialized.load())
        return AAX_ERROR_INVALID_STATE;
    AAX_IParameter* parameter = m_monolithic->Parameters().GetParameter(index);
    if (!parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    if (const AAX_Result result = parameter->UpdateNormalizedValue(normalized); result != AAX_SUCCESS)
        return result;
    m_monolithic->CountChange();
    float real = 0.0f;
    // Reads the value back because the render call gets the parameter's real value, not the
    // normalized one. A parameter that has no float form is still changed and counted, but not
    // queued.
    if (parameter->GetValueAsFloat(&real))
        m_queue.Post(index, real);
    return AAX_SUCCESS;
}

AAX_Result AAXH_Instance::Render(AAXH_Block* block)
{
    if (!block)
        return AAX_ERROR_NULL_OBJECT;
    // Set before the checks, so a refused block also reports no delivered changes.
    block->deliveredChanges = 0;
    if (!m_initialized.load(std::memory_order_acquire))
        return AAX_ERROR_INVALID_STATE;
    if (block->frames < 0)
        return AAX_ERROR_INVALID_ARGUMENT;
    if (!block->inputs || !block->outputs)
        return AAX_ERROR_NULL_OBJECT;
    // Only as many pointers as the stem has channels are read, and a null one refuses the block
    // before anything is rendered.
    for (int32_t c = 0; c < m_inputChannels; ++c) {
        if (!(m_inputs[size_t(c)] = block->inputs[c]))
            return AAX_ERROR_NULL_OBJECT;
    }
    for (int32_t c = 0; c < m_outputChannels; ++c) {
        if (!(m_outputs[size_t(c)] = block->outputs[c]))
            return AAX_ERROR_NULL_OBJECT;
    }
    if (block->frames == 0)
        return AAX_SUCCESS; // nothing to render; pending changes wait for a real block

    m_transport.Set(block->transportPlaying != 0, block->tempo);
    // Kept in a member because the render info takes the address of the count, not its value.
    m_frames = block->frames;
    // Taken only after every check has passed, since taking empties the slots and a refused block
    // would lose the changes.
    const int32_t changes = m_queue.Take(m_changes.data());

    AAX_SInstrumentRenderInfo info;
    info.mAudioInputs = m_inputs.data();
    info.mAudioOutputs = m_outputs.data();
    info.mNumSamples = &m_frames;
    info.mTransportNode = m_configuration.setup.mNeedsTransport ? &m_transport : nullptr;
    m_monolithic->RenderAudio(&info, m_changes.data(), changes);
    block->deliveredChanges = changes;
    return AAX_SUCCESS;
}

AAX_Result AAXH_Instance::PostSetValueRequest(AAX_CParamID identifier, double normalizedValue)
{
    // Gives -1 until Initialize has finished, so requests the plug-in makes during its own
    // initialization are refused.
    const int32_t index = ParameterIndex(identifier);
    if (index < 0)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    // With a callback the parameter is not changed here. Success then means that the request was
    // passed on, and the value arrives if the host calls setParameter.
    if (m_callbacks.setParameterRequested) {
        m_callbacks.setParameterRequested(m_callbacks.context, this, index, normalizedValue);
        return AAX_SUCCESS;
    }
    return SetParameter(index, normalizedValue);
}

AAX_Result AAXH_Instance::CreateEditor(AAXH_Editor** editor)
{
    if (!editor)
        return AAX_ERROR_NULL_OBJECT;
    *editor = nullptr;
    if (!m_initialized.load())
        return AAX_ERROR_INVALID_STATE;
    const auto create = reinterpret_cast<AAX_CreateEffectGUIProc>(
        m_effect.descriptor->ProcPtr(kAAX_ProcPtrID_Create_EffectGUI));
    if (!create)
        return AAX_ERROR_NULL_OBJECT;
    std::unique_ptr<AAX_IEffectGUI> gui(create());
    if (!gui)
        return AAX_ERROR_NULL_OBJECT;
    if (const AAX_Result result = gui->Initialize(&m_controller, m_parameters.get()); result != AAX_SUCCESS) {
        // No AAXH_Editor exists yet whose destructor would do this, so the failed editor is
        // uninitialized here before gui deletes it.
        gui->Uninitialize();
        return result;
    }
    // The instance keeps ownership and the caller gets a plain pointer, which stays the same when
    // the vector grows.
    m_editors.push_back(std::make_unique<AAXH_Editor>(*this, std::move(gui)));
    *editor = m_editors.back().get();
    return AAX_SUCCESS;
}

void AAXH_Instance::DestroyEditor(AAXH_Editor* editor)
{
    // Compares addresses only, so null or another instance's editor matches nothing and is
    // ignored.
    const auto it = std::find_if(m_editors.begin(), m_editors.end(),
                                 [editor](const auto& owned) { return owned.get() == editor; });
    if (it != m_editors.end())
        m_editors.erase(it);
}

// ---------------------------------------------------------------- editor

AAXH_Editor::~AAXH_Editor()
{
    // Runs before the member gui is destroyed, so the editor object is still whole when it shuts
    // down.
    if (gui)
        gui->Uninitialize();
}

AAX_Result AAXH_Editor::SetViewContainer(AAX_EViewContainer_Type type, void* ptr)
{
    if (type == AAX_eViewContainer_Type_NULL)
        return gui->SetViewContainer(nullptr);
    // Filled in a member, not a local, so the address given to the editor stays valid after this
    // call, for as long as this object lives.
    container.type = type;
    container.ptr = ptr;
    return gui->SetViewContainer(&container);
}
