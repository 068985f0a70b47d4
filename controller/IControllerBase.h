#pragma once

#include "IControllerInterface.h"

class IScreenManager;
class QQuickView;

// Base of the application controller: the instance's screen manager, the
// editor's QML view (owned once handed over) and the switching of the
// view's keyboard focus. The editor window refuses focus; what holds the
// keyboard inside the editor (a dialog, a text field in use) asks for it
// with grabFocus() and gives it back with releaseFocus() once nothing holds
// it. focused() is that wish; the window asks for the keyboard while it is
// set and the window is in a host's window.
//
// GUI thread only.
class IControllerBase : public IControllerInterface
{
    Q_OBJECT
    /// The instance's screen manager.
    Q_PROPERTY(IScreenManager* screenManager READ screenManager CONSTANT)

public:
    explicit IControllerBase(QObject* parent = nullptr);
    ~IControllerBase() override;

    IScreenManager* screenManager() const { return m_screenManager; }
    QQuickView* quickView() const { return m_quickView; }
    // Takes ownership of the editor's view.
    void setQuickView(QQuickView* view) { m_quickView = view; }
    bool handleFocus() const { return m_handleFocus; }
    void setHandleFocus(bool handleFocus) { m_handleFocus = handleFocus; }
    bool focused() const { return m_focused; }
    // The editor's window is put into a host's window (true) or taken out of
    // it (false). Taken out, the window stops asking for the keyboard while
    // focused() stays as it is; put in again, it asks for it (and takes it)
    // when something inside the editor still holds it.
    void setViewEmbedded(bool embedded);

public slots:
    virtual void editorReady() {}
    void grabFocus();
    void releaseFocus();

signals:
    void keyUpPressed();
    void keyDownPressed();
    // Emitted by the patch manager whenever it selects a patch.
    void updateHostDisplay();

protected:
    // Deletes the editor's view now (the controller does this at its place in
    // the order of destruction).
    void deleteQuickView();

private:
    // Sets the window's flags for asking for the keyboard or refusing it;
    // asking also activates the window.
    void askForKeyboard(bool ask);

    bool m_focused = false;
    bool m_handleFocus = true;
    // Between setViewEmbedded(false) and setViewEmbedded(true).
    bool m_viewTakenOut = false;
    IScreenManager* m_screenManager = nullptr;
    QQuickView* m_quickView = nullptr;
};
