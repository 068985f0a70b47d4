#pragma once

#include <QObject>

class IControllerBase;

// Turns the Up and Down keys of a window into the controller's keyUpPressed
// and keyDownPressed signals, except while a text field or a dialog holds
// the keyboard (the controller is focused). Never consumes an event.
class IControllerKeyFilter : public QObject
{
    Q_OBJECT

public:
    explicit IControllerKeyFilter(IControllerBase* controller);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    IControllerBase* m_controller;
};
