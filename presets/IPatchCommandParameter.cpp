/*
 * Sends the stored old or new value to the kernel, wrapped as a float; the pointer may be null
 * from the start, and clears when the kernel goes.
 */
#include "IPatchCommandParameter.h"

#include "IAudioKernel.h"

IPatchCommandParameter::IPatchCommandParameter(IAudioKernel* kernel, int id, float oldValue, float newValue,
                                               QUndoCommand* parent)
    : QUndoCommand(parent), m_kernel(kernel), m_id(id), m_oldValue(oldValue), m_newValue(newValue)
{
}

void IPatchCommandParameter::undo()
{
    if (m_kernel)
        m_kernel->setParameter(m_id, QVariant(m_oldValue), true);
}

void IPatchCommandParameter::redo()
{
    if (m_kernel)
        m_kernel->setParameter(m_id, QVariant(m_newValue), true);
}
