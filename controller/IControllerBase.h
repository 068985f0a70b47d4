#pragma once

#include "IControllerInterface.h"

class IScreenManager;
class QQuickView;

// Base of the application controller: the instance's screen manager, the
// editor's QML view (owned once handed over) and the switching of the
// view's keyboard focus. The editor window refuses focus; a text entry asks
// for it with grabFocus() while it edits and gives it back afterwards.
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
    bool m_focused = false;
    bool m_handleFocus = true;
    IScreenManager* m_screenManager = nullptr;
    QQuickView* m_quickView = nullptr;
};
