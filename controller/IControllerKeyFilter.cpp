#include "IControllerKeyFilter.h"

#include "IControllerBase.h"

#include <QKeyEvent>

IControllerKeyFilter::IControllerKeyFilter(IControllerBase* controller)
    : QObject(controller), m_controller(controller)
{
}

bool IControllerKeyFilter::eventFilter(QObject* object, QEvent* event)
{
    // While a text field or a dialog holds the keyboard the keys are its own.
    if (event->type() == QEvent::KeyPress && !m_controller->focused()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up)
            emit m_controller->keyUpPressed();
        else if (key == Qt::Key_Down)
            emit m_controller->keyDownPressed();
    }
    return QObject::eventFilter(object, event);
}
