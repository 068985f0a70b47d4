/*
 * Turns a remembered focus wish and the embedded state into window flags. grabFocus() and
 * releaseFocus() change the wish, setViewEmbedded() the state. The flags change only when both
 * call for it, and askForKeyboard() needs a view, so its callers check for one first.
 */
#include "IControllerBase.h"

#include "IScreenManager.h"

#include <QQuickView>

namespace {
constexpr Qt::WindowFlags kEditorFlags = Qt::Tool | Qt::FramelessWindowHint;
}

IControllerBase::IControllerBase(QObject* parent) : IControllerInterface(parent)
{
    m_screenManager = new IScreenManager(this);
}

IControllerBase::~IControllerBase()
{
    deleteQuickView();
}

void IControllerBase::deleteQuickView()
{
    delete m_quickView;
    m_quickView = nullptr;
}

void IControllerBase::grabFocus()
{
    // Grabs are not counted: after two grabs a single release clears the wish. Without a view the
    // wish is not recorded at all.
    if (!m_quickView || m_focused || !m_handleFocus)
        return;
    m_focused = true;
    // Out of the host's window the request waits for the next opening.
    if (!m_viewTakenOut)
        askForKeyboard(true);
}

void IControllerBase::releaseFocus()
{
    if (!m_quickView || !m_focused || !m_handleFocus)
        return;
    m_focused = false;
    if (!m_viewTakenOut)
        askForKeyboard(false);
}

void IControllerBase::setViewEmbedded(bool embedded)
{
    if (m_viewTakenOut == !embedded)
        return;
    m_viewTakenOut = !embedded;
    if (m_quickView && m_focused && m_handleFocus)
        askForKeyboard(embedded);
}

void IControllerBase::askForKeyboard(bool ask)
{
    m_quickView->setFlags(ask ? kEditorFlags : kEditorFlags | Qt::WindowDoesNotAcceptFocus);
    if (ask)
        m_quickView->requestActivate();
}
