#pragma once

#include <QPointer>
#include <QUndoCommand>

class IAudioKernel;

// One piece of an undo step: a change of one kernel parameter. Both directions go
// through the kernel's setParameter as a user-interface change, the same road
// as a knob turn: stored in the current patch (which becomes modified),
// applied to the effect and announced; the kernel drops a call that repeats
// its previous one.
//
// GUI thread only.
class IPatchCommandParameter : public QUndoCommand
{
public:
    IPatchCommandParameter(IAudioKernel* kernel, int id, float oldValue, float newValue,
                           QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;

private:
    QPointer<IAudioKernel> m_kernel;
    int m_id = 0;
    float m_oldValue = 0.0f;
    float m_newValue = 0.0f;
};
