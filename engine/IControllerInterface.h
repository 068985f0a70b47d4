#pragma once

#include <QObject>

// The application controller as the libraries below it know it: the object
// that makes an instance's audio and MIDI managers as its QObject children,
// which hand it out through controller(). It adds nothing to QObject: code
// that knows the whole controller casts it (qobject_cast<IController*>),
// while the managers depend on no library above their own.
//
// Threads: GUI thread, as the controller.
class IControllerInterface : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IControllerInterface() override;
};
