#pragma once

#include "AAX.h"
#include "AAX_CString.h"

class AAX_IController;
class AAX_IEffectParameters;

// The host's editor window as the editor receives it.
class AAX_IViewContainer
{
public:
    virtual ~AAX_IViewContainer() = default;
    virtual AAX_EViewContainer_Type GetType() const = 0;
    // For AAX_eViewContainer_Type_X11Window: the window id, see
    // AAX_X11WindowFromViewContainerPtr.
    virtual void* GetPtr() const = 0;
};

// A rectangle in the editor's coordinates.
struct AAX_Rect
{
    float top = 0;
    float left = 0;
    float width = 0;
    float height = 0;
};

// Everything the host calls on an editor object. Threads: the host's main
// thread only.
class AAX_IEffectGUI
{
public:
    virtual ~AAX_IEffectGUI() = default;
    virtual AAX_Result Initialize(AAX_IController* controller, AAX_IEffectParameters* effectParameters) = 0;
    virtual AAX_Result Uninitialize() = 0;
    virtual AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) = 0;
    // A container opens the editor; null closes it.
    virtual AAX_Result SetViewContainer(AAX_IViewContainer* container) = 0;
    virtual AAX_Result GetViewSize(AAX_Point* size) const = 0;
    virtual AAX_Result Draw(AAX_Rect* area) = 0;
    // Called by the host every few tens of milliseconds while the editor exists.
    virtual AAX_Result TimerWakeup() = 0;
    virtual AAX_Result ParameterUpdated(AAX_CParamID identifier) = 0;
    virtual AAX_Result GetCustomLabel(int32_t selector, AAX_CString* label) const = 0;
    virtual AAX_Result SetControlHighlightInfo(AAX_CParamID identifier, AAX_CBoolean isHighlighted,
                                               int32_t color) = 0;
};

// Base of an editor object, created by the effect's kind-1 factory.
//
// The platform drives it so: Initialize (with the controller and the
// instance's parameters object) calls CreateViewContents; SetViewContainer
// with a container keeps the container, calls CreateViewContainer and then
// UpdateAllParameters (ParameterUpdated once per host parameter);
// SetViewContainer(nullptr) calls DeleteViewContainer and forgets the
// container. Uninitialize closes an editor the host left open.
class AAX_CEffectGUI : public AAX_IEffectGUI
{
public:
    AAX_CEffectGUI() = default;
    ~AAX_CEffectGUI() override = default;
    AAX_CEffectGUI(const AAX_CEffectGUI&) = delete;
    AAX_CEffectGUI& operator=(const AAX_CEffectGUI&) = delete;

    AAX_Result Initialize(AAX_IController* controller, AAX_IEffectParameters* effectParameters) override;
    AAX_Result Uninitialize() override;
    AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) override;
    AAX_Result SetViewContainer(AAX_IViewContainer* container) override;
    // Default: writes nothing.
    AAX_Result GetViewSize(AAX_Point* size) const override;
    AAX_Result Draw(AAX_Rect* area) override;
    AAX_Result TimerWakeup() override;
    AAX_Result ParameterUpdated(AAX_CParamID identifier) override;
    AAX_Result GetCustomLabel(int32_t selector, AAX_CString* label) const override;
    AAX_Result SetControlHighlightInfo(AAX_CParamID identifier, AAX_CBoolean isHighlighted,
                                       int32_t color) override;

    // The current container: AAX_eViewContainer_Type_NULL and null when none.
    AAX_EViewContainer_Type GetViewContainerType() const { return m_containerType; }
    void* GetViewContainerPtr() const { return m_containerPtr; }
    AAX_IEffectParameters* GetEffectParameters() const { return m_effectParameters; }
    AAX_IController* GetController() const { return m_controller; }

protected:
    virtual void CreateViewContents() = 0;
    virtual void CreateViewContainer() = 0;
    virtual void DeleteViewContainer() = 0;
    virtual AAX_Result UpdateAllParameters();

private:
    AAX_IController* m_controller = nullptr;
    AAX_IEffectParameters* m_effectParameters = nullptr;
    bool m_hasContainer = false;
    AAX_EViewContainer_Type m_containerType = AAX_eViewContainer_Type_NULL;
    void* m_containerPtr = nullptr;
};
