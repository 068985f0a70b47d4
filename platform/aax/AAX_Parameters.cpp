/*
 * Keeps an effect's parameters in the order they were added and finds them by position or by a
 * linear search for the identifier. The automation delegate reaches each parameter whichever
 * arrives first: adding passes on the current one, and setting a new one updates those already
 * held.
 */
#include "AAX_Parameters.h"

#include <cstring>

AAX_Result AAX_CParameterManager::AddParameter(AAX_IParameter* parameter)
{
    // Owned from the start, so each refusal below deletes the parameter on return.
    std::unique_ptr<AAX_IParameter> owned(parameter);
    if (!owned)
        return AAX_ERROR_NULL_OBJECT;
    if (m_sealed)
        return AAX_ERROR_INVALID_STATE;
    const char* identifier = owned->Identifier();
    if (!identifier || !*identifier || GetParameterIndex(identifier) >= 0)
        return AAX_ERROR_INVALID_ARGUMENT;
    owned->SetAutomationDelegate(m_delegate);
    m_parameters.push_back(std::move(owned));
    return AAX_SUCCESS;
}

AAX_IParameter* AAX_CParameterManager::GetParameter(int32_t index) const
{
    if (index < 0 || index >= NumParameters())
        return nullptr;
    return m_parameters[size_t(index)].get();
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID(AAX_CParamID identifier) const
{
    // An unknown identifier gives -1, which GetParameter turns into null.
    return GetParameter(GetParameterIndex(identifier));
}

int32_t AAX_CParameterManager::GetParameterIndex(AAX_CParamID identifier) const
{
    if (!identifier)
        return -1;
    for (size_t i = 0; i < m_parameters.size(); ++i) {
        if (std::strcmp(m_parameters[i]->Identifier(), identifier) == 0)
            return int32_t(i);
    }
    return -1;
}

void AAX_CParameterManager::SetAutomationDelegate(AAX_IAutomationDelegate* delegate)
{
    m_delegate = delegate;
    for (const auto& parameter : m_parameters)
        parameter->SetAutomationDelegate(delegate);
}
