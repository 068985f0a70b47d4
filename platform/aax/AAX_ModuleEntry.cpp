// The module's exported entry: the table of AAX_HostABI.h over the
// plug-in's description, parameters objects and editor objects.
//
// Every operation checks its arguments and catches whatever the plug-in
// throws, so that no exception crosses into the host.

#include "AAX_Collection.h"
#include "AAX_Exports.h"
#include "AAX_HostABI.h"
#include "AAX_HostedInstance.h"

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The module's one description, made on first use (host's main thread).
struct Registration
{
    // Filled by ensureDescribed; describe and createInstance reach through it only after that call
    // has returned success.
    std::unique_ptr<AAX_CCollection> collection;
    AAX_Result result = AAX_SUCCESS;
    bool done = false;
};

Registration& registration()
{
    // The language makes the construction thread-safe, but not later reads and writes of the
    // fields, which rely on the calls coming from one thread.
    static Registration instance;
    return instance;
}

void reportException(const char* where)
{
    std::fprintf(stderr, "aax: the plug-in threw an exception in %s\n", where);
}

// Returns what function returns, or AAX_ERROR_UNHANDLED_EXCEPTION after a line on stderr when it
// throws anything at all, including types not derived from std::exception. It catches C++
// exceptions only: a null dereference is not one, so callers test their pointers before they come
// here.
template <typename Function> AAX_Result guarded(const char* where, Function&& function) noexcept
{
    try {
        return function();
    } catch (...) {
        reportException(where);
        return AAX_ERROR_UNHANDLED_EXCEPTION;
    }
}

// Runs the plug-in's description at most once and keeps the outcome. Success needs three things:
// the entry returned success, the collection reports no failure, and there is at least one effect.
// An entry that returns success but adds nothing gives AAX_ERROR_INVALID_STATE, on this call and
// on each later one.
AAX_Result ensureDescribed()
{
    Registration& r = registration();
    if (r.done)
        return r.result;
    // Set before the attempt, so a description that fails is not run again; its stored error is
    // returned instead.
    r.done = true;
    r.collection = std::make_unique<AAX_CCollection>();
    AAX_Result result =
        guarded("GetEffectDescriptions", [&] { return GetEffectDescriptions(r.collection.get()); });
    // The collection is asked only when the entry itself succeeded, so the entry's own error takes
    // precedence.
    if (result == AAX_SUCCESS)
        result = r.collection->FirstFailure();
    if (result == AAX_SUCCESS && r.collection->Effects().empty())
        result = AAX_ERROR_INVALID_STATE;
    r.result = result;
    return result;
}

// The out pointer is cleared before anything can fail, so after an error the caller finds null
// there. On success it comes from the collection held in the static registration, not from a copy
// made for the caller.
AAX_Result describe(const AAXH_Description** description)
{
    if (!description)
        return AAX_ERROR_NULL_OBJECT;
    *description = nullptr;
    const AAX_Result result = ensureDescribed();
    if (result != AAX_SUCCESS)
        return result;
    *description = registration().collection->HostDescription();
    return AAX_SUCCESS;
}

// effectIndex selects from the collection and configurationIndex from that effect's own
// configurations. The new instance belongs to the caller, who gives it back through
// destroyInstance.
AAX_Result createInstance(int32_t effectIndex, int32_t configurationIndex,
                          const AAXH_HostCallbacks* callbacks, AAXH_Instance** instance)
{
    if (!instance)
        return AAX_ERROR_NULL_OBJECT;
    *instance = nullptr;
    if (const AAX_Result result = ensureDescribed(); result != AAX_SUCCESS)
        return result;
    const auto& effects = registration().collection->Effects();
    // With two effects, 0 and 1 pass while -1 and 2 are refused.
    if (effectIndex < 0 || size_t(effectIndex) >= effects.size())
        return AAX_ERROR_INVALID_ARGUMENT;
    const AAX_CCollection::Effect& effect = effects[size_t(effectIndex)];
    const auto& configurations = effect.descriptor->Configurations();
    if (configurationIndex < 0 || size_t(configurationIndex) >= configurations.size())
        return AAX_ERROR_INVALID_ARGUMENT;

    // Construction and Create both run under the guard. Until release, the unique_ptr owns the
    // instance, so a failing or throwing Create deletes it and *instance stays null.
    return guarded("the parameters factory", [&] {
        auto created =
            std::make_unique<AAXH_Instance>(effect, configurations[size_t(configurationIndex)], callbacks);
        if (const AAX_Result result = created->Create(); result != AAX_SUCCESS)
            return result;
        *instance = created.release();
        // A lambda with a deduced return type needs its returns to agree, so the constant is
        // converted to the type of the result returned above.
        return AAX_Result(AAX_SUCCESS);
    });
}

AAX_Result initialize(AAXH_Instance* instance, double sampleRate)
{
    if (!instance)
        return AAX_ERROR_NULL_OBJECT;
    return guarded("EffectInit", [&] { return instance->Initialize(sampleRate); });
}

// Takes back what createInstance released. Null is ignored, and since there is no return value,
// the result of guarded is dropped.
void destroyInstance(AAXH_Instance* instance)
{
    if (!instance)
        return;
    guarded("the parameters object's destructor", [&] {
        delete instance;
        return AAX_Result(AAX_SUCCESS);
    });
}

// Null counts as having no parameters, so a loop over the indices simply does not run.
int32_t parameterCount(const AAXH_Instance* instance)
{
    return instance ? instance->ParameterCount() : 0;
}

AAX_Result parameterInfo(const AAXH_Instance* instance, int32_t index, AAXH_ParameterInfo* info)
{
    if (!instance || !info)
        return AAX_ERROR_NULL_OBJECT;
    return guarded("a parameter", [&] { return instance->ParameterInfo(index, info); });
}

// Null in either argument gives -1, which can't be mistaken for a valid index.
int32_t parameterIndex(const AAXH_Instance* instance, const char* identifier)
{
    return instance && identifier ? instance->ParameterIndex(identifier) : -1;
}

AAX_Result setParameter(AAXH_Instance* instance, int32_t index, double normalizedValue)
{
    if (!instance)
        return AAX_ERROR_NULL_OBJECT;
    return guarded("a parameter", [&] { return instance->SetParameter(index, normalizedValue); });
}

// Only the two pointers are checked here; the contents of the block are left to Render.
AAX_Result render(AAXH_Instance* instance, AAXH_Block* block)
{
    if (!instance || !block)
        return AAX_ERROR_NULL_OBJECT;
    return guarded("RenderAudio", [&] { return instance->Render(block); });
}

// The chunk calls go to the parameters object as a host makes them; the
// host interface checks the pointers, and GetChunk the room the caller gave
// (see AAXH_Instance::GetChunk).

AAX_Result numberOfChunks(AAXH_Instance* instance, int32_t* count)
{
    // The parameters object is tested as well, because the call below goes straight through it.
    if (!instance || !count || !instance->Parameters())
        return AAX_ERROR_NULL_OBJECT;
    return guarded("GetNumberOfChunks", [&] { return instance->Parameters()->GetNumberOfChunks(count); });
}

AAX_Result chunkIDFromIndex(AAXH_Instance* instance, int32_t index, AAX_CTypeID* chunkID)
{
    if (!instance || !chunkID || !instance->Parameters())
        return AAX_ERROR_NULL_OBJECT;
    return guarded("GetChunkIDFromIndex",
                   [&] { return instance->Parameters()->GetChunkIDFromIndex(index, chunkID); });
}

// Goes through the instance's own ChunkSize, as getChunk does with GetChunk, instead of straight
// to the parameters object like the other chunk calls.
AAX_Result chunkSize(AAXH_Instance* instance, AAX_CTypeID chunkID, uint32_t* size)
{
    if (!instance || !size || !instance->Parameters())
        return AAX_ERROR_NULL_OBJECT;
    return guarded("GetChunkSize", [&] { return instance->ChunkSize(chunkID, size); });
}

AAX_Result getChunk(AAXH_Instance* instance, AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk,
                    uint32_t dataCapacity)
{
    if (!instance || !chunk || !instance->Parameters())
        return AAX_ERROR_NULL_OBJECT;
    return guarded("GetChunk", [&] { return instance->GetChunk(chunkID, chunk, dataCapacity); });
}

AAX_Result setChunk(AAXH_Instance* instance, AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk)
{
    if (!instance || !chunk || !instance->Parameters())
        return AAX_ERROR_NULL_OBJECT;
    // fSize is signed, and a negative one converted to an unsigned length would become huge, so it
    // is refused before the plug-in sees the chunk. Zero passes.
    if (chunk->fSize < 0)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    return guarded("SetChunk", [&] { return instance->Parameters()->SetChunk(chunkID, chunk); });
}

// The early returns leave *isNotEqual untouched, so its value means something only after success.
AAX_Result compareActiveChunk(AAXH_Instance* instance, const AAX_SPlugInChunk* chunk,
                              AAX_CBoolean* isNotEqual)
{
    if (!instance || !chunk || !isNotEqual || !instance->Parameters())
        return AAX_ERROR_NULL_OBJECT;
    if (chunk->fSize < 0)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    return guarded("CompareActiveChunk",
                   [&] { return instance->Parameters()->CompareActiveChunk(chunk, isNotEqual); });
}

AAX_Result numberOfChanges(AAXH_Instance* instance, int32_t* count)
{
    if (!instance || !count || !instance->Parameters())
        return AAX_ERROR_NULL_OBJECT;
    return guarded("GetNumberOfChanges", [&] { return instance->Parameters()->GetNumberOfChanges(count); });
}

AAX_Result createEditor(AAXH_Instance* instance, AAXH_Editor** editor)
{
    if (!instance || !editor)
        return AAX_ERROR_NULL_OBJECT;
    *editor = nullptr;
    return guarded("the editor factory", [&] { return instance->CreateEditor(editor); });
}

// ptr is not checked here, so a null one reaches SetViewContainer.
AAX_Result setViewContainer(AAXH_Editor* editor, AAX_EViewContainer_Type type, void* ptr)
{
    if (!editor)
        return AAX_ERROR_NULL_OBJECT;
    return guarded("SetViewContainer", [&] { return editor->SetViewContainer(type, ptr); });
}

AAX_Result getViewSize(AAXH_Editor* editor, AAX_Point* size)
{
    if (!editor || !size)
        return AAX_ERROR_NULL_OBJECT;
    return guarded("GetViewSize", [&] { return editor->gui->GetViewSize(size); });
}

AAX_Result timerWakeup(AAXH_Editor* editor)
{
    if (!editor)
        return AAX_ERROR_NULL_OBJECT;
    return guarded("TimerWakeup", [&] { return editor->gui->TimerWakeup(); });
}

// The editor is handed to its owner to be destroyed, not deleted here, so the owner must still
// exist at this call.
void destroyEditor(AAXH_Editor* editor)
{
    if (!editor)
        return;
    guarded("the editor's destructor", [&] {
        editor->owner.DestroyEditor(editor);
        return AAX_Result(AAX_SUCCESS);
    });
}

// The entries are matched to the fields of AAXH_Module by position, so their order must follow
// that struct. The compiler can't catch every mix-up: numberOfChunks and numberOfChanges have the
// same signature and would swap silently.
constexpr AAXH_Module kModule = {
    AAXH_ABI_VERSION,   describe,         createInstance, initialize,       destroyInstance,
    parameterCount,     parameterInfo,    parameterIndex, setParameter,     render,
    numberOfChunks,     chunkIDFromIndex, chunkSize,      getChunk,         setChunk,
    compareActiveChunk, numberOfChanges,  createEditor,   setViewContainer, getViewSize,
    timerWakeup,        destroyEditor,
};

} // namespace

// The version must match exactly; a lower or a higher one gets null. The table is a static
// constant, so the caller has nothing to free, and fetching it does not yet run the plug-in's
// description.
extern "C" const AAXH_Module* AAXH_GetModule(uint32_t abiVersion)
{
    return abiVersion == AAXH_ABI_VERSION ? &kModule : nullptr;
}
