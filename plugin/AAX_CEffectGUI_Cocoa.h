#pragma once

#include "AAX_CEffectGUI.h"
#include "NativeView.h"

// The editor base on the platform's native views: it keeps the host's
// container view and a view controller, adds the view controller's view to
// the container, removes it again and reports its size. (The name is the
// one the macOS build uses; here the native views are X11 windows.)
//
// Host's main thread only.
class AAX_CEffectGUI_Cocoa : public AAX_CEffectGUI
{
public:
    ~AAX_CEffectGUI_Cocoa() override;

    // The view controller's view size; writes nothing without one.
    AAX_Result GetViewSize(AAX_Point* size) const override;

    // Adds the view controller's view to the kept container when both exist.
    void AddViewContents();

protected:
    // Keeps the host's container (a native window) and adds the view to it.
    void CreateViewContainer() override;
    // Removes the view from the container and releases the view controller.
    void DeleteViewContainer() override;

    const NativeView& containerView() const { return m_containerView; }
    NativeViewController& viewController() { return m_viewController; }
    const NativeViewController& viewController() const { return m_viewController; }

private:
    NativeView m_containerView;
    NativeViewController m_viewController;
};
