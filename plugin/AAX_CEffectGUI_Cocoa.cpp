/*
 * Ties a view controller's view to the host's X11 window, skipping a step when a handle it needs
 * is invalid. CreateViewContainer needs the controller set beforehand: it turns the window into
 * the container view, then AddViewContents attaches the contents. DeleteViewContainer resets the
 * controller, so another opening needs a new one first.
 */
#include "AAX_CEffectGUI_Cocoa.h"

AAX_CEffectGUI_Cocoa::~AAX_CEffectGUI_Cocoa()
{
    // After DeleteViewContainer the controller is already reset; this covers an editor destroyed
    // while still open.
    if (m_containerView.isValid() && m_viewController.isValid() && m_viewController.view().isValid())
        m_viewController.view().removeFromSuperview();
    m_viewController.reset();
}

AAX_Result AAX_CEffectGUI_Cocoa::GetViewSize(AAX_Point* size) const
{
    // Success does not mean size was written, so a caller must initialise it.
    if (!size || !m_viewController.isValid())
        return AAX_SUCCESS;
    const NativeView view = m_viewController.view();
    if (!view.isValid())
        return AAX_SUCCESS;
    const IAaxRect frame = view.frame();
    size->horz = float(frame.width);
    size->vert = float(frame.height);
    return AAX_SUCCESS;
}

void AAX_CEffectGUI_Cocoa::CreateViewContainer()
{
    if (GetViewContainerType() != AAX_eViewContainer_Type_X11Window)
        return;
    const IAaxNativeView container = AAX_X11WindowFromViewContainerPtr(GetViewContainerPtr());
    if (!container || !m_viewController.isValid())
        return;
    m_containerView = m_viewController.viewForWindow(container);
    AddViewContents();
}

void AAX_CEffectGUI_Cocoa::AddViewContents()
{
    if (m_containerView.isValid() && m_viewController.isValid() && m_viewController.view().isValid())
        m_containerView.addSubview(m_viewController.view());
}

void AAX_CEffectGUI_Cocoa::DeleteViewContainer()
{
    if (!m_containerView.isValid() || !m_viewController.isValid() || !m_viewController.view().isValid())
        return;
    m_viewController.view().removeFromSuperview();
    m_viewController.reset();
}
