/*
 * Holds the parameter side of an effect instance: host calls arrive by identifier or index and are
 * answered from the parameter manager. Initialize runs the subclass's EffectInit, which fills the
 * manager and picks the synchronized parameters, and then seals the list. After that the set of
 * parameters is fixed and only values and the change count move. The chunk calls answer as an
 * effect without saved state until a subclass overrides them.
 */
#include "AAX_CMonolithicParameters.h"

#include <algorithm>

AAX_CMonolithicParameters::AAX_CMonolithicParameters() = default;
AAX_CMonolithicParameters::~AAX_CMonolithicParameters() = default;

AAX_Result AAX_CMonolithicParameters::StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                                     const AAX_SInstrumentSetupInfo& setup)
{
    if (!descriptor)
        return AAX_ERROR_NULL_OBJECT;
    return descriptor->AddInstrumentConfiguration(setup);
}

AAX_Result AAX_CMonolithicParameters::Initialize(AAX_IController* controller,
                                                 AAX_IAutomationDelegate* automation)
{
    if (!controller)
        return AAX_ERROR_NULL_OBJECT;
    // The controller pointer doubles as the initialized mark. It stays set when EffectInit fails,
    // so a second call is refused in that case too.
    if (m_controller)
        return AAX_ERROR_INVALID_STATE;
    m_controller = controller;
    // The delegate is in place before EffectInit, where the parameters get added.
    m_parameterManager.SetAutomationDelegate(automation);
    // The result is held back rather than returned at once, so the list is sealed even when
    // EffectInit fails.
    const AAX_Result result = EffectInit();
    // From here on the render thread may read the parameter list.
    m_parameterManager.Seal();
    return result;
}

AAX_Result AAX_CMonolithicParameters::EffectInit()
{
    return AAX_SUCCESS;
}

void AAX_CMonolithicParameters::RenderAudio(AAX_SInstrumentRenderInfo*, const TParamValPair*[], int32_t) {}

AAX_Result AAX_CMonolithicParameters::AddSynchronizedParameter(const AAX_IParameter& parameter)
{
    // Once sealed, another thread may be walking the indices, and a push_back could reallocate the
    // vector under it.
    if (m_parameterManager.IsSealed())
        return AAX_ERROR_INVALID_STATE;
    const int32_t index = m_parameterManager.GetParameterIndex(parameter.Identifier());
    // Finding the identifier is not enough: the address must match too, so a separate object that
    // merely shares an identifier with a managed parameter is refused.
    if (index < 0 || m_parameterManager.GetParameter(index) != &parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    // Each index is kept once. Adding the parameter at index 3 twice leaves a single 3 and still
    // returns success.
    if (std::find(m_synchronized.begin(), m_synchronized.end(), index) == m_synchronized.end())
        m_synchronized.push_back(index);
    return AAX_SUCCESS;
}

AAX_Result AAX_CMonolithicParameters::GetNumberOfParameters(int32_t* count) const
{
    if (!count)
        return AAX_ERROR_NULL_OBJECT;
    *count = m_parameterManager.NumParameters();
    return AAX_SUCCESS;
}

AAX_Result AAX_CMonolithicParameters::GetParameterIDFromIndex(int32_t index, AAX_CString* identifier) const
{
    if (!identifier)
        return AAX_ERROR_NULL_OBJECT;
    // The manager's null answer serves as the range check for the index.
    const AAX_IParameter* parameter = m_parameterManager.GetParameter(index);
    if (!parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    identifier->Set(parameter->Identifier());
    return AAX_SUCCESS;
}

AAX_Result AAX_CMonolithicParameters::GetParameterNormalizedValue(AAX_CParamID identifier,
                                                                  double* value) const
{
    if (!identifier || !value)
        return AAX_ERROR_NULL_OBJECT;
    const AAX_IParameter* parameter = m_parameterManager.GetParameterByID(identifier);
    if (!parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *value = parameter->GetNormalizedValue();
    return AAX_SUCCESS;
}

AAX_Result AAX_CMonolithicParameters::SetParameterNormalizedValue(AAX_CParamID identifier, double value)
{
    if (!identifier)
        return AAX_ERROR_NULL_OBJECT;
    AAX_IParameter* parameter = m_parameterManager.GetParameterByID(identifier);
    if (!parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    // The value is passed on as given, and the parameter's own result goes back to the caller.
    return parameter->SetNormalizedValue(value);
}

AAX_Result AAX_CMonolithicParameters::GetNumberOfChunks(int32_t* numChunks) const
{
    if (!numChunks)
        return AAX_ERROR_NULL_OBJECT;
    *numChunks = 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CMonolithicParameters::GetChunkIDFromIndex(int32_t, AAX_CTypeID* chunkID) const
{
    if (chunkID)
        *chunkID = 0;
    return AAX_ERROR_INVALID_CHUNK_INDEX;
}

AAX_Result AAX_CMonolithicParameters::GetChunkSize(AAX_CTypeID, uint32_t* size) const
{
    // The size is written even though the call fails, so a caller that ignores the code reads 0
    // and not an uninitialized number.
    if (size)
        *size = 0;
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CMonolithicParameters::GetChunk(AAX_CTypeID, AAX_SPlugInChunk*) const
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CMonolithicParameters::SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*)
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CMonolithicParameters::CompareActiveChunk(const AAX_SPlugInChunk*,
                                                         AAX_CBoolean* isNotEqual) const
{
    // With no chunks there is nothing that could differ, so the answer is "equal" whatever chunk
    // is passed. An override that adds chunks needs its own comparison.
    if (!isNotEqual)
        return AAX_ERROR_NULL_OBJECT;
    *isNotEqual = 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CMonolithicParameters::GetNumberOfChanges(int32_t* numChanges) const
{
    // Relaxed order is enough because the count is a plain tally: it publishes no other data, and
    // a reader must not infer from it that a parameter's new value is visible.
    if (!numChanges)
        return AAX_ERROR_NULL_OBJECT;
    *numChanges = m_changeCount.load(std::memory_order_relaxed);
    return AAX_SUCCESS;
}
