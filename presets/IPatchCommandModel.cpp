/*
 * Sets a patch's model to one of two copies taken at construction, so undo and redo can alternate
 * without depending on the model's current value.
 */
#include "IPatchCommandModel.h"

#include "IPatch.h"

IPatchCommandModel::IPatchCommandModel(IPatch* patch, const QJsonObject& oldModel,
                                       const QJsonObject& newModel, QUndoCommand* parent)
    : QUndoCommand(parent), m_patch(patch), m_oldModel(oldModel), m_newModel(newModel)
{
}

void IPatchCommandModel::undo()
{
    if (m_patch)
        m_patch->setModel(m_oldModel);
}

void IPatchCommandModel::redo()
{
    if (m_patch)
        m_patch->setModel(m_newModel);
}
