#pragma once

#include "AAX_CEffectGUI_Cocoa.h"

#include <QPointer>
#include <QRect>

class IControllerBase;
class QQuickItem;
class QQuickView;
class QWindow;

// The product's editor object: gets a view controller from the view bundle
// in the plug-in's resources, creates the instance's QML view once per
// controller (the controller keeps it), and moves it into the view
// controller's view at every opening.
//
// Host's main thread (Qt's GUI thread) only. The controller and its view
// are watched, so the editor stays safe when the host destroys the
// parameters object first.
class ZELMGUI : public AAX_CEffectGUI_Cocoa
{
public:
    static AAX_IEffectGUI* Create();
    ~ZELMGUI() override;

    AAX_Result TimerWakeup() override { return AAX_SUCCESS; }
    AAX_Result ParameterUpdated(AAX_CParamID) override { return AAX_SUCCESS; }

    // Embeds the QML view into the view controller's view.
    void push();
    // Takes the QML view out of the host's window, keeping it for the next opening.
    void pop();
    void cleanup();

protected:
    void CreateViewContents() override;
    void CreateViewContainer() override;
    void DeleteViewContainer() override;

private:
    QQuickView* createQuickView(IControllerBase* controller);
    // Takes the focus from every text field at or below item (the root
    // item: dialogs, in the window's overlay, keep theirs).
    static void endEdits(QQuickItem* item);

    QPointer<IControllerBase> m_controller;
    QPointer<QQuickView> m_view;
    // The view controller's view as a Qt window, the QML view's parent while open.
    QWindow* m_contentsWindow = nullptr;
};
