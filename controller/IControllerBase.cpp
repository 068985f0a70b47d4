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
    if (!m_quickView || m_focused || !m_handleFocus)
        return;
    m_focused = true;
    m_quickView->setFlags(kEditorFlags);
    m_quickView->requestActivate();
}

void IControllerBase::releaseFocus()
{
    if (!m_quickView || !m_focused || !m_handleFocus)
        return;
    m_focused = false;
    m_quickView->setFlags(kEditorFlags | Qt::WindowDoesNotAcceptFocus);
}
