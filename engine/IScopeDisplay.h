#pragma once

#include <QObject>

class IAudioBuffer;

// Announces the end of an oscilloscope. Lives on the oscilloscope's thread.
class IScopeDisplayNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // Emitted first thing in the oscilloscope's destructor, while its buffers
    // still exist, so that the kernel stops writing into them.
    void destroying();
};

// An oscilloscope the kernel feeds: one input and one output sample per frame
// into two record buffers. The oscilloscope item of the editor implements it;
// the kernel takes it as a QObject that declares the interface
// (Q_INTERFACES).
class IScopeDisplay
{
public:
    virtual ~IScopeDisplay() = default;
    virtual IAudioBuffer* inBuffer() = 0;
    virtual IAudioBuffer* outBuffer() = 0;
    // Its destroying() is emitted first thing in the implementation's
    // destructor.
    virtual IScopeDisplayNotifier* notifier() = 0;
};

#define IScopeDisplay_iid "com.corvessa.zelm.IScopeDisplay/1.0"
Q_DECLARE_INTERFACE(IScopeDisplay, IScopeDisplay_iid)
