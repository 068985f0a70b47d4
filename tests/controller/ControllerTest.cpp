// The product controller: construction, the host state, tempo following,
// activation and the lifetime of everything it creates.

#include "IAudioHost.h"
#include "IFile.h"
#include "IPatchBank.h"
#include "IScreenManager.h"
#include "ZMController.h"
#include "ZMKernel.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <sys/stat.h>
#include <thread>

namespace {

// The parameter keys run from "0" to parameterCount - 1. The value 0.25 is exact in binary, so it
// survives the trip between double and float and can be compared directly. The id is fixed by
// default, so a test can call this again to get the expected id.
QJsonObject storedPatch(int parameterCount,
                        const QString& id = QStringLiteral("6f1c2a0e-1111-4b1c-9c1e-0123456789ab"))
{
    QJsonObject parameters;
    for (int i = 0; i < parameterCount; ++i)
        parameters.insert(QString::number(i), 0.25);
    return QJsonObject{{"id", id}, {"name", "Stored"}, {"parameters", parameters}, {"tags", QJsonArray{"a"}}};
}

// Looks the bank up by name on each call; callers read its patch list afresh after a restore,
// because restoring appends to it.
IPatchBank* factory(IController& controller)
{
    return controller.patchManager()->bankWithName(QStringLiteral("Factory"));
}

// One block through the audio host, as the render call gives it.
void renderTempo(IController& controller, double tempo)
{
    // The call only hands the tempo to the audio host; the kernel takes it over at a later
    // updateState tick, which a test has to wait for or emit itself.
    _IAudioHostTransportInfo info;
    info.tempo = tempo;
    info.frames = 512;
    controller.audioManager()->host()->update(info);
}

// Counts how often the state is built from the current objects.
class CountingController : public ZMController
{
public:
    using ZMController::ZMController;
    // Compare this with an earlier reading, not with a fixed number: builds made inside the base
    // constructor are not counted, since virtual calls do not reach the override there, while
    // later ones are.
    int builds = 0;

protected:
    QJsonObject currentState() override
    {
        // Counts and then forwards, so the state handed out is the one the product controller
        // builds.
        ++builds;
        return ZMController::currentState();
    }
};

// The host thread's answer, as a host asking from its own thread gets it.
QJsonObject stateFromHostThread(IController& controller)
{
    // The thread writes answered and the caller reads it only after join, which orders the two
    // accesses. The calling thread is blocked meanwhile and runs no events, so getState has to
    // answer without help from the controller's own thread or this would hang.
    QJsonObject answered;
    std::thread host([&] { answered = controller.getState(); });
    host.join();
    return answered;
}

} // namespace

// Each test builds its own controller, mostly hosted, and drives it through public calls or by
// emitting its managers' signals directly. Slots ending in _data supply the rows for the test of
// the same name.
class ControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Corvessa"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("ZELM"));
        QCOMPARE(IController::version(), QStringLiteral("2.0.3"));
        QVERIFY(controller.about().startsWith(QStringLiteral("Version 2.0.3\n\n")));
        QCOMPARE(controller.fileManager(), nullptr);

        // The screen manager first, then the managers in their order, then
        // what the product controller adds.
        QList<QObject*> order;
        // Keeps just the five objects of interest in the order children() lists them. Other
        // children are passed over, so adding one does not disturb the check, while moving one of
        // these five does.
        for (QObject* child : controller.children())
            if (child == controller.screenManager() || child == controller.audioManager() ||
                child == controller.settings() || child == controller.kernel() ||
                child == controller.patchManager())
                order << child;
        QCOMPARE(order,
                 (QList<QObject*>{controller.screenManager(), controller.audioManager(),
                                  controller.settings(), controller.kernel(), controller.patchManager()}));

        IPatch* defaultPatch = controller.patchManager()->defaultPatch();
        QVERIFY(defaultPatch);
        QCOMPARE(defaultPatch->name(), QStringLiteral("Default"));
        QVERIFY(!defaultPatch->modified());
        QCOMPARE(factory(controller)->patches().first(), defaultPatch);
        QCOMPARE(controller.patchManager()->patch(), defaultPatch);
        QCOMPARE(controller.kernel()->patch(), defaultPatch);
        for (int id = 0; id < ZMKernel::NumParameters; ++id)
            QCOMPARE(controller.kernel()->getParameter(id).toFloat(),
                     controller.kernel()->parameterDefault(id));
        // No block has been rendered yet, so this is the starting tempo that tempoFollower expects
        // to stay when a host tempo is ignored.
        QCOMPARE(controller.kernel()->tempo(), 120.0);
        QCOMPARE(controller.audioManager()->host()->clockSource(), int(IAudioHost::Host));
        QVERIFY(!controller.audioManager()->start());
    }

    // The audio and MIDI managers hand out the controller that made them
    // (the MIDI manager's also as a slot the QML can call), and nothing when
    // their parent is no controller.
    void managersReachTheirController()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        // QCOMPARE needs both sides to have the same type, so the controller is converted to the
        // interface pointer once, and that conversion also makes any address adjustment.
        IControllerInterface* const self = &controller;
        QCOMPARE(controller.audioManager()->controller(), self);
        QCOMPARE(controller.midiManager()->controller(), self);
        IControllerInterface* invoked = nullptr;
        // Calls by name through the meta-object, as QML does; this returns false if the method is
        // not invokable or its return type does not match the name given here.
        QVERIFY(QMetaObject::invokeMethod(controller.midiManager(), "controller",
                                          Q_RETURN_ARG(IControllerInterface*, invoked)));
        QCOMPARE(invoked, self);
        QCOMPARE(qobject_cast<IController*>(invoked), static_cast<IController*>(&controller));

        QObject plain;
        // Declared after their parent, so they are destroyed first and detach from it. In the
        // other order the parent would try to delete objects that live on the stack.
        const IAudioManager audio(&plain, IAudioHost::Hosted);
        const IMidiManager midi(&plain, IAudioHost::Hosted);
        QCOMPARE(audio.controller(), nullptr);
        QCOMPARE(midi.controller(), nullptr);
    }

    // The MIDI manager: its clock tempo reaches the audio host, the audio
    // host's MIDI clock reaches its outputs, and it keeps device states in
    // the controller's settings.
    void midiManagerWiring()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        IMidiManager* midi = controller.midiManager();
        QVERIFY(midi);
        QCOMPARE(midi->parent(), &controller);
        QCOMPARE(midi->settings(), controller.settings());
        QCOMPARE(midi->inputDeviceSelectList(), QStringList{QStringLiteral("None")});

        IAudioHost* host = controller.audioManager()->host();
        emit midi->midiTempoChanged(133.0);
        QVERIFY(host->tempo() != 133.0); // the Host clock source ignores MIDI clock
        // The same signal with the same tempo now gets through, so the clock source alone decides
        // whether MIDI tempo reaches the host.
        host->setClockSource(IAudioHost::MidiClock);
        emit midi->midiTempoChanged(133.0);
        QCOMPARE(host->tempo(), 133.0);
        host->setClockSource(IAudioHost::Host);

        midi->registerMidiController(QStringLiteral("Plug"));
        // The clock needs an output to go to, so the device is registered and added before the
        // MIDI clock is switched on.
        midi->outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
        host->setMidiClockOut(true);
        // The clock's tick is due by the wall clock: blocks render until one
        // has sent it.
        _IMidiQueuedEvent event{};
        bool ticked = false;
        // Renders one block and then polls the queue once; event is filled in when this returns
        // true.
        const auto renderOne = [&] {
            renderTempo(controller, 120.0);
            return midi->nextQueuedMidiEvent(&event);
        };
        // The macro evaluates its expression again after it first succeeds. The ticked latch stops
        // that second pass from rendering another block and polling the queue again, so event
        // keeps the tick it caught.
        QTRY_VERIFY_WITH_TIMEOUT(ticked || (ticked = renderOne()), 30000);
        // 0xF8 is the status byte of a MIDI timing clock message.
        QCOMPARE(int(event.status), 0xF8);
        host->setMidiClockOut(false);
    }

    void setStateByParameterCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("restored");
        // A count of -1 stands for a state with no selectedPatch key at all, which is a different
        // case from a patch with too few parameters.
        QTest::newRow("empty object") << -1 << false;
        QTest::newRow("8 entries") << 8 << false;
        // The lowest count that is accepted: 8 entries are refused and 9 are restored, although a
        // full patch has 10.
        QTest::newRow("9 entries") << 9 << true;
        QTest::newRow("10 entries") << 10 << true;
    }

    void setStateByParameterCount()
    {
        QFETCH(int, count);
        QFETCH(bool, restored);
        ZMController controller(qApp, IAudioHost::Hosted);
        IPatchManager* patches = controller.patchManager();
        // Starts away from the Default patch, so that falling back to it after a refused state
        // shows as a change.
        patches->setPatch(factory(controller)->patches().at(3));
        const int factorySize = factory(controller)->patches().size();

        const QJsonObject state =
            count < 0 ? QJsonObject() : QJsonObject{{"selectedPatch", storedPatch(count)}};
        controller.setState(state);
        if (!restored) {
            // A refused state does not leave the current patch alone: the selection moves from
            // patch 3 to Default, and nothing is added to the bank.
            QCOMPARE(patches->patch(), patches->defaultPatch());
            QCOMPARE(factory(controller)->patches().size(), factorySize);
            return;
        }
        // An accepted state is appended to the Factory bank as a new patch and selected there.
        QCOMPARE(factory(controller)->patches().size(), factorySize + 1);
        IPatch* patch = patches->patch();
        QCOMPARE(factory(controller)->patches().last(), patch);
        QCOMPARE(patch->id(), storedPatch(count).value("id").toString());
        QCOMPARE(controller.kernel()->patch(), patch);
        // With 9 entries the keys are 0 to 8, so parameter 0 comes from the stored patch and
        // parameter 9 from Default, which gives 0.0. With 10 entries parameter 9 is stored as well
        // and gives 0.25.
        QCOMPARE(patch->getParameter(0).toFloat(), 0.25f);
        // Ids the stored patch lacks are completed from the Default patch.
        QCOMPARE(patch->getParameter(9).toFloat(), count > 9 ? 0.25f : 0.0f);

        // Restoring the same state again does not reuse the patch with that id; a second one is
        // appended, hence factorySize + 2.
        controller.setState(state);
        QCOMPARE(factory(controller)->patches().size(), factorySize + 2);
    }

    void stateRoundTrip()
    {
        // Declared outside the block so that it outlives the first controller. The second one
        // starts only after that controller is gone, and the JSON is all that passes between them.
        QJsonObject saved;
        {
            ZMController controller(qApp, IAudioHost::Hosted);
            controller.patchManager()->setPatch(factory(controller)->patches().at(5));
            // Changes the kernel without saving the patch, so the state has to carry unsaved edits
            // too.
            controller.kernel()->setParameter(ZMKernel::Depth, 0.42f);
            saved = controller.getState();
            QCOMPARE(saved.keys(), QStringList{"selectedPatch"});
        }
        ZMController restored(qApp, IAudioHost::Hosted);
        restored.setState(saved);
        const QJsonObject again = restored.getState();
        QCOMPARE(again.value("selectedPatch").toObject().value("parameters"),
                 saved.value("selectedPatch").toObject().value("parameters"));
        // A float widened to double and narrowed again is unchanged, so 0.42f comes back exactly.
        QCOMPARE(restored.kernel()->getParameter(ZMKernel::Depth).toFloat(), 0.42f);
    }

    void pendingRestoreIsAnswered()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        const QJsonObject pending{{"selectedPatch", storedPatch(10)}};
        controller.setPendingState(pending);
        // The queued call runs only once this thread processes events, which leaves a gap where
        // the restore is announced but not done, as when a host saves straight after loading.
        QMetaObject::invokeMethod(
            &controller, [&controller, pending] { controller.setState(pending); }, Qt::QueuedConnection);
        // A save before the queued restore runs answers the restore's state.
        QCOMPARE(controller.getState(), pending);
        QCoreApplication::processEvents();
        // Once the queued restore has run, the answers come from the restored patch and no longer
        // from the pending JSON.
        QCOMPARE(controller.patchManager()->patch()->id(), storedPatch(10).value("id").toString());
        QCOMPARE(controller.getState().value("selectedPatch").toObject().value("id"),
                 storedPatch(10).value("id"));
    }

    void stateFromAnotherThread()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        QJsonObject answered;
        // No tick or event has run since construction, so an answer for another thread must be
        // available from the start.
        std::thread host([&] { answered = controller.getState(); });
        host.join();
        QCOMPARE(answered.value("selectedPatch").toObject().value("name").toString(),
                 QStringLiteral("Default"));
    }

    // The snapshot the host thread reads is rebuilt at a tick only when the
    // state changed: a huge preset costs nothing while nothing changes, and
    // every kind of change still reaches the snapshot.
    void snapshotRebuiltOnlyWhenChanged()
    {
        CountingController controller(qApp, IAudioHost::Hosted);
        IPatch* patch = controller.patchManager()->patch();
        // 1 << 20 is 1,048,576 characters, enough to make every needless rebuild expensive.
        patch->setName(QString(1 << 20, QLatin1Char('x')));
        IAudioHost* host = controller.audioManager()->host();
        // Ticks are emitted by hand, and no event loop runs here, so the host's own timer cannot
        // add any. This first one takes in the rename and sets the baseline for the counts below.
        emit host->updateState();
        const int afterName = controller.builds;
        for (int tick = 0; tick < 50; ++tick)
            emit host->updateState();
        QCOMPARE(controller.builds, afterName);

        controller.kernel()->setParameter(ZMKernel::Depth, 0.77f);
        emit host->updateState();
        // One edit and one tick make exactly one build, however the change was signalled.
        QCOMPARE(controller.builds, afterName + 1);
        // The parameter is stored under its number as a string, "3" for Depth. The expected value
        // is double(0.77f), since the float widened to double differs from the literal 0.77.
        QCOMPARE(stateFromHostThread(controller)["selectedPatch"]
                     .toObject()["parameters"]
                     .toObject()["3"]
                     .toDouble(),
                 double(0.77f));

        patch->setTags({QStringLiteral("warm")});
        emit host->updateState();
        QCOMPARE(stateFromHostThread(controller)["selectedPatch"].toObject()["tags"].toArray(),
                 QJsonArray{QStringLiteral("warm")});

        // Selecting another patch must both refresh the snapshot and move the watching from the
        // old patch to the new one.
        IPatch* other = factory(controller)->patches().at(4);
        controller.patchManager()->setPatch(other);
        emit host->updateState();
        QCOMPARE(stateFromHostThread(controller)["selectedPatch"].toObject()["id"].toString(), other->id());
        // The previous patch is no longer watched.
        const int builds = controller.builds;
        // Renames the patch that was selected before; the count must stay the same after the tick.
        patch->setName(QStringLiteral("elsewhere"));
        emit host->updateState();
        QCOMPARE(controller.builds, builds);
    }

    void tempoFollower_data()
    {
        QTest::addColumn<double>("hostTempo");
        QTest::addColumn<double>("kernelTempo");
        QTest::newRow("90") << 90.0 << 90.0;
        // A positive tempo that is too low is raised to 20, whereas zero, negative and NaN tempos
        // are dropped and leave the starting 120 in place.
        QTest::newRow("10 is clamped") << 10.0 << 20.0;
        QTest::newRow("0 is ignored") << 0.0 << 120.0;
        QTest::newRow("nan is ignored") << double(NAN) << 120.0;
        QTest::newRow("negative is ignored") << -5.0 << 120.0;
    }

    void tempoFollower()
    {
        QFETCH(double, hostTempo);
        QFETCH(double, kernelTempo);
        ZMController controller(qApp, IAudioHost::Hosted);
        renderTempo(controller, hostTempo);
        // The host's state timer follows the tempo on its next tick, however
        // late a loaded machine runs it; the time-out only ends a hang.
        QSignalSpy tick(controller.audioManager()->host(), &IAudioHost::updateState);
        // The spy was created after the block was rendered, so any tick it records comes after the
        // host received the new tempo.
        QTRY_VERIFY_WITH_TIMEOUT(!tick.isEmpty(), 30000);
        QCOMPARE(controller.kernel()->tempo(), kernelTempo);
    }

    void activationOnce()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        QSignalSpy active(&controller, &IController::applicationActive);
        // Becoming active before loading is finished announces nothing; the signal comes once
        // setLoaded is called.
        controller.applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(active.count(), 0);
        controller.setLoaded(true);
        // Repeating the call adds no second announcement.
        controller.setLoaded(true);
        QCOMPARE(active.count(), 1);
        // Leaving the active state and coming back announces again, so the signal is given once
        // per activation and not once per controller.
        controller.applicationStateChanged(Qt::ApplicationHidden);
        controller.applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(active.count(), 2);
    }

    void console()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        QSignalSpy changed(&controller, &IController::consoleChanged);
        for (int i = 0; i < 60; ++i)
            controller.log(QString::number(i));
        QCOMPARE(changed.count(), 60);
        const QStringList lines = controller.console().split('\n');
        QCOMPARE(lines.size(), 51);
        QCOMPARE(lines.first(), QStringLiteral("9"));
        // With true as the second argument the line gets a bracketed time in front; the lines
        // above were logged without one.
        controller.log(QStringLiteral("x"), true);
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d::\\d\\d:\\d\\d\\] x$"))
                    .match(controller.console().split('\n').last())
                    .hasMatch());
    }

    void hostname()
    {
        const QString name = IController::hostname();
        // The name is in upper case and holds no dot, so no domain part is included.
        QCOMPARE(name, name.toUpper());
        QVERIFY(!name.contains('.'));
    }

    void hostedKeepsNoStateFile()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        // In hosted mode the host program keeps the state, so this call must leave the data folder
        // without a state.json.
        controller.saveState();
        QVERIFY(!QFile::exists(IFile::path(QStringLiteral("state.json"))));
    }

    // The stand-alone state file is read only as a regular file: a FIFO in
    // its place would block the start for good (the test's time-out), a link
    // to an endless device would be read without end.
    void aStateFileThatIsNoRegularFileIsNotRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
    }

    void aStateFileThatIsNoRegularFileIsNotRead()
    {
        QFETCH(QString, kind);
        const QString path = IFile::path(QStringLiteral("state.json"));
        // Clears whatever lies at this path, as mkfifo and link both fail when the name is already
        // taken.
        QFile::remove(path);
        if (kind == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        // Stand-alone mode is needed here, because a hosted controller keeps no state file.
        ZMController controller(qApp, IAudioHost::Standalone);
        const QString before = controller.patchManager()->patch()->id();
        controller.restoreState();
        // The patch selected before the call is still selected, so nothing was taken from the
        // special file.
        QCOMPARE(controller.patchManager()->patch()->id(), before);
        // Removing a link removes the link and not its target. Success also shows that
        // restoreState left the entry in place.
        QVERIFY(QFile::remove(path));
    }

    void sameWindowTwice()
    {
        // On the heap, so that the deletion happens inside the test. The controller owns the view,
        // and registering it in both roles, the second one twice, must not lead to a second
        // delete.
        auto* controller = new ZMController(qApp, IAudioHost::Hosted);
        auto* view = new QQuickView;
        controller->setQuickView(view);
        controller->setWindow(view);
        controller->setWindow(view);
        delete controller; // deletes the view once
    }

    void fitting_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("preferred");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<float>("scale");
        // A window that fits keeps its size and is centred: (1440 - 800) / 2 = 320 and (900 - 450)
        // / 2 = 225.
        QTest::newRow("1440x900") << QSize(1440, 900) << QSize(800, 450) << QRect(320, 225, 800, 450) << 1.0f;
        // One step of 0.78125 gives 625 by 351.56, stored as 625 by 351. Centring gives 7.5 and
        // 64.2, cut to 7 and 64.
        QTest::newRow("640x480") << QSize(640, 480) << QSize(800, 450) << QRect(7, 64, 625, 351) << 0.78125f;
        QTest::newRow("500 tall fits")
            << QSize(800, 500) << QSize(800, 450) << QRect(0, 25, 800, 450) << 1.0f;
        // One pixel less than the row above forces a step. The offset comes from the unrounded
        // height: (499 - 351.56) / 2 = 73.7 gives 73, whereas the stored height of 351 would give
        // 74.
        QTest::newRow("499 tall") << QSize(800, 499) << QSize(800, 450) << QRect(87, 73, 625, 351)
                                  << 0.78125f;
        // After six steps the factor is about 0.2274 and the height about 1818.99, still taller
        // than the screen. Shrinking stops there, so the centred window starts above the top edge
        // at -459.
        QTest::newRow("six steps at most") << QSize(1440, 900) << QSize(800, 8000)
                                           << QRect(629, -459, 181, 1818) << float(std::pow(0.78125, 6));
    }

    void fitting()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, preferred);
        QFETCH(QRect, geometry);
        QFETCH(float, scale);
        const IScreenManager::Fit fit = IScreenManager::fit(screen, preferred);
        QCOMPARE(fit.geometry, geometry);
        QCOMPARE(fit.scaleFactor, scale);
    }

    void screenManagerInstance()
    {
        auto* first = new IScreenManager;
        auto* second = new IScreenManager;
        // The manager created last takes over as the instance.
        QCOMPARE(IScreenManager::instance(), second);
        delete second;
        // Deleting the current instance clears the pointer; it does not fall back to first, which
        // still exists.
        QCOMPARE(IScreenManager::instance(), nullptr);
        // A manager that is not the instance still answers, and a null argument gives zero for all
        // four margins.
        const QVariantMap margins = first->getSafeAreaMargins(nullptr);
        QCOMPARE(margins, (QVariantMap{{"top", 0}, {"right", 0}, {"bottom", 0}, {"left", 0}}));
        delete first;
    }

    void manyControllersLeaveNothingBehind()
    {
        // Compares with the count at the start instead of zero, because qApp may already have
        // children of its own.
        const int childrenBefore = qApp->children().size();
        for (int i = 0; i < 50; ++i) {
            auto* controller = new ZMController(qApp, IAudioHost::Hosted);
            // Makes an edit before each deletion, with values from 0 to 0.98, so that teardown is
            // also tested with a changed state and not just a fresh one.
            controller->kernel()->setParameter(ZMKernel::Rate, float(i) / 50.0f);
            delete controller;
        }
        QCOMPARE(qApp->children().size(), childrenBefore);
        // The instance pointers must be cleared by the last deletion, or later users would reach a
        // destroyed manager.
        QCOMPARE(IScreenManager::instance(), nullptr);
        QCOMPARE(IAudioManager::instance(), nullptr);
    }
};

// Creates the application object before any slot runs; it is the qApp that the tests pass to their
// controllers.
QTEST_MAIN(ControllerTest)
#include "ControllerTest.moc"
