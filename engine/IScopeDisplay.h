#pragma once

#include <QObject>

class IAudioBuffer;

// An oscilloscope the kernel feeds: one input and one output sample per frame
// into two record buffers. The oscilloscope item of the editor implements it;
// the kernel takes it as a QObject that also emits destroying() first thing in
// its destructor, while the buffers still exist.
class IScopeDisplay
{
public:
    virtual ~IScopeDisplay() = default;
    virtual IAudioBuffer* inBuffer() = 0;
    virtual IAudioBuffer* outBuffer() = 0;
};

#define IScopeDisplay_iid "com.corvessa.zelm.IScopeDisplay/1.0"
Q_DECLARE_INTERFACE(IScopeDisplay, IScopeDisplay_iid)
