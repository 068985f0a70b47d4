/*
 * Runs the parameter and model undo commands directly against a kernel and a patch that are built
 * anew for each test. Parameter commands go through the kernel, which writes to the patch set on
 * it and emits parameterChanged, while model commands write to the patch itself. Signal spies and
 * a list of events show what each redo and undo did, and in which order.
 */
#include "IPatch.h"
#include "IPatchCommandModel.h"
#include "IPatchCommandParameter.h"
#include "ZMKernel.h"

#include <QSignalSpy>
#include <QUndoStack>
#include <QtTest>

#include <memory>

class PatchCommandTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZMKernel> m_kernel;
    std::unique_ptr<IPatch> m_patch;

private slots:
    void init()
    {
        m_kernel = std::make_unique<ZMKernel>();
        m_patch = std::make_unique<IPatch>();
        m_kernel->setPatch(m_patch.get());
    }

    void cleanup()
    {
        // The kernel goes first because it holds a plain pointer to the patch that m_patch owns.
        m_kernel.reset();
        m_patch.reset();
    }

    void aParameterStepGoesThroughTheKernel()
    {
        QSignalSpy changed(m_kernel.get(), &IAudioKernel::parameterChanged);
        IPatchCommandParameter command(m_kernel.get(), 2, 0.25f, 0.75f);

        command.redo();
        QCOMPARE(m_patch->getParameter(2), QVariant(0.75f));
        QVERIFY(m_patch->modified());
        command.undo();
        QCOMPARE(m_patch->getParameter(2), QVariant(0.25f));

        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0), (QVariantList{2, QVariant(0.75f), true}));
        QCOMPARE(changed.at(1), (QVariantList{2, QVariant(0.25f), true}));

        // The kernel drops a call that repeats its previous one.
        command.undo();
        QCOMPARE(changed.count(), 2);
    }

    void aModelStepMarksThePatchModifiedEvenWithoutChange()
    {
        const QJsonObject same{{"view", 1}};
        m_patch->setModel(same);
        // Clears the flag so that the checks below see only what the command does.
        m_patch->setModified(false);
        QSignalSpy model(m_patch.get(), &IPatch::modelChanged);

        IPatchCommandModel command(m_patch.get(), same, same);
        command.undo();
        QVERIFY(m_patch->modified());
        m_patch->setModified(false);
        command.redo();
        QVERIFY(m_patch->modified());
        QCOMPARE(model.count(), 2);
    }

    void stepsWithoutTargetDoNothing()
    {
        IPatchCommandParameter noKernel(nullptr, 1, 0.0f, 1.0f);
        noKernel.redo();
        noKernel.undo();

        auto* gone = new IPatch();
        IPatchCommandModel model(gone, {{"a", 1}}, {{"a", 2}});
        IPatchCommandParameter parameter(m_kernel.get(), 1, 0.1f, 0.9f);
        // The model command was built on a live patch, so its steps meet a target deleted in
        // between, not a null one.
        delete gone;
        model.redo();
        model.undo();

        // A kernel destroyed under a step is not reached either.
        m_kernel.reset();
        parameter.redo();
        parameter.undo();
    }

    void aStepUndoesItsPartsInReverseOrder()
    {
        QStringList events;
        connect(m_kernel.get(), &IAudioKernel::parameterChanged, this,
                [&events](int id, const QVariant& value) {
                    events.append(QStringLiteral("%1=%2").arg(id).arg(value.toFloat()));
                });
        connect(m_patch.get(), &IPatch::modelChanged, this, [&events, this] {
            events.append(QStringLiteral("model %1").arg(m_patch->model().value("v").toInt()));
        });

        QUndoStack stack;
        auto* step = new QUndoCommand();
        new IPatchCommandModel(m_patch.get(), {{"v", 1}}, {{"v", 2}}, step);
        new IPatchCommandParameter(m_kernel.get(), 1, 0.1f, 0.2f, step);
        new IPatchCommandParameter(m_kernel.get(), 3, 0.3f, 0.4f, step);
        // push() takes ownership of the step and runs redo() at once, which gives the first three
        // events; undo() then adds the last three, backwards.
        stack.push(step);
        stack.undo();

        QCOMPARE(events, (QStringList{"model 2", "1=0.2", "3=0.4", "3=0.3", "1=0.1", "model 1"}));
        // The lambdas hold a reference to the local events list and their context object outlives
        // this function, so they are cut off before the list goes.
        m_kernel->disconnect(this);
        m_patch->disconnect(this);
    }
};

QTEST_GUILESS_MAIN(PatchCommandTest)
#include "PatchCommandTest.moc"
