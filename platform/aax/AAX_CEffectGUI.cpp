/*
 * Supplies an editor object's open and close sequence and neutral answers for calls a subclass
 * leaves alone. The parameters pointer marks the object as initialized and m_hasContainer marks an
 * open view; the order of steps below keeps both valid while the subclass hooks run. On opening,
 * identifiers are read from the parameters object and passed one by one to ParameterUpdated.
 */
#include "AAX_CEffectGUI.h"

#include "AAX_CMonolithicParameters.h"

AAX_Result AAX_CEffectGUI::Initialize(AAX_IController* controller, AAX_IEffectParameters* effectParameters)
{
    if (!controller || !effectParameters)
        return AAX_ERROR_NULL_OBJECT;
    if (m_effectParameters)
        return AAX_ERROR_INVALID_STATE;
    // Both pointers are stored before the hook runs, so CreateViewContents can already use
    // GetController and GetEffectParameters.
    m_controller = controller;
    m_effectParameters = effectParameters;
    CreateViewContents();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::Uninitialize()
{
    // Closing comes first because DeleteViewContainer may still need the two pointers cleared
    // below.
    if (m_hasContainer)
        SetViewContainer(nullptr);
    m_controller = nullptr;
    m_effectParameters = nullptr;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::NotificationReceived(AAX_CTypeID, const void*, uint32_t)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::SetViewContainer(AAX_IViewContainer* container)
{
    if (!container) {
        if (!m_hasContainer)
            return AAX_SUCCESS;
        // The hook runs while the type and pointer still describe the container it has to leave.
        DeleteViewContainer();
        m_hasContainer = false;
        m_containerType = AAX_eViewContainer_Type_NULL;
        m_containerPtr = nullptr;
        return AAX_SUCCESS;
    }
    m_hasContainer = true;
    m_containerType = container->GetType();
    m_containerPtr = container->GetPtr();
    CreateViewContainer();
    return UpdateAllParameters();
}

AAX_Result AAX_CEffectGUI::GetViewSize(AAX_Point*) const
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::Draw(AAX_Rect*)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::TimerWakeup()
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::ParameterUpdated(AAX_CParamID)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::GetCustomLabel(int32_t, AAX_CString*) const
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectGUI::SetControlHighlightInfo(AAX_CParamID, AAX_CBoolean, int32_t)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::UpdateAllParameters()
{
    if (!m_effectParameters)
        return AAX_SUCCESS;
    int32_t count = 0;
    if (m_effectParameters->GetNumberOfParameters(&count) != AAX_SUCCESS)
        return AAX_SUCCESS;
    AAX_CString identifier;
    for (int32_t i = 0; i < count; ++i) {
        // An index without an identifier is skipped. The text passed on lives in a buffer that the
        // next round overwrites, so an override must copy it to keep it.
        if (m_effectParameters->GetParameterIDFromIndex(i, &identifier) == AAX_SUCCESS)
            ParameterUpdated(identifier.Get());
    }
    return AAX_SUCCESS;
}
