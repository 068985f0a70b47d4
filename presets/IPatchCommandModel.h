#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QUndoCommand>

class IPatch;

// One piece of an undo step: a change of a patch's free-form model object. Both
// directions store the whole object in the patch (which marks it modified),
// also when it equals the current one. A patch destroyed while the step is
// still on the stack is no longer reached.
//
// GUI thread only.
class IPatchCommandModel : public QUndoCommand
{
public:
    IPatchCommandModel(IPatch* patch, const QJsonObject& oldModel, const QJsonObject& newModel,
                       QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;

private:
    QPointer<IPatch> m_patch;
    QJsonObject m_oldModel;
    QJsonObject m_newModel;
};
