// The controller's companion-app side: the connection manager it creates
// (idle in the plug-in) and the master connection property.

#include "IAudioHost.h"
#include "IBridgeManager.h"
#include "ZMController.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Checks on hosted controllers that the connection manager stays idle, that an active connection's
// name shows up in the MIDI device lists, and that the master connection property follows the
// lifetime of its object. Each test builds its own controller on qApp, so nothing carries over
// between them except the process-wide bridge manager instance, whose end the last test checks.
class ControllerConnectionsTest : public QObject
{
    Q_OBJECT

private slots:
    void createsAnIdleConnectionManager()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        IConnectionManager* connections = controller.connectionManager();
        QVERIFY(connections);
        QCOMPARE(connections->parent(), &controller);
        QCOMPARE(controller.property("connectionManager").value<IConnectionManager*>(), connections);
        // In its place among the managers: after the audio manager, before the mapping manager.
        const QObjectList children = controller.children();
        // children() keeps the order in which objects were attached, so comparing indexes checks
        // the order of creation.
        QVERIFY(children.indexOf(controller.audioManager()) < children.indexOf(connections));
        QVERIFY(children.indexOf(connections) < children.indexOf(controller.mappingManager()));
        // Nothing listens, browses or publishes in the plug-in.
        QCOMPARE(connections->remoteServerPort(), quint16(0));
        // Without a name findChild matches any descendant, so null means the bridge manager has no
        // child objects at all.
        QVERIFY(!connections->bridgeManager()->findChild<QObject*>());
        QCOMPARE(connections->hostname(), IController::hostname());
    }

    void activeConnectionBringsItsMidiDevices()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        IConnectionManager* connections = controller.connectionManager();
        // A discovered peer without a reachable port: activating it opens nothing that answers.
        emit connections->bridgeManager()->bridgeAdded(QStringLiteral("Tablet"), QStringLiteral("127.0.0.1"),
                                                       9);
        // The lookup follows the signal with no event loop in between, so the connection must be
        // registered while the signal is being emitted.
        connections->setActiveConnection(connections->findConnectionWithName(QStringLiteral("Tablet")));
        QVERIFY(controller.midiManager()->inputDeviceSelectList().contains(QStringLiteral("Tablet")));
        QVERIFY(controller.midiManager()->outputDeviceSelectList().contains(QStringLiteral("Tablet")));
        connections->setActiveConnection(nullptr);
        QVERIFY(!controller.midiManager()->inputDeviceSelectList().contains(QStringLiteral("Tablet")));
    }

    void masterConnectionIsStoredAndFollowsItsObject()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        QSignalSpy spy(&controller, &IController::masterConnectionChanged);
        auto connection = std::make_unique<IConnection>(QStringLiteral("Remote Connection"));

        controller.setMasterConnection(connection.get());
        controller.setMasterConnection(connection.get()); // announced again, not compared
        QCOMPARE(spy.count(), 2);
        QCOMPARE(controller.property("masterConnection").value<IConnection*>(), connection.get());

        // Destroying the master counts as a change: the third signal comes from the object's end,
        // not from a setter call, and the property reads null instead of dangling.
        connection.reset();
        QCOMPARE(spy.count(), 3);
        QCOMPARE(controller.masterConnection(), nullptr);

        // A replaced master no longer reports its end.
        auto first = std::make_unique<IConnection>();
        IConnection second;
        controller.setMasterConnection(first.get());
        controller.setMasterConnection(&second);
        spy.clear();
        first.reset();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(controller.masterConnection(), &second);
        // Locals are destroyed in reverse order, so second ends before the controller; clearing
        // the property first means it is no longer the master by then.
        controller.setMasterConnection(nullptr);
    }

    void bridgeManagerGoesWithItsController()
    {
        auto controller = std::make_unique<ZMController>(qApp, IAudioHost::Hosted);
        // The instance is process-wide, so this holds only while the controller created here is
        // the latest owner of a bridge manager.
        QCOMPARE(IBridgeManager::instance(), controller->connectionManager()->bridgeManager());
        controller.reset();
        QCOMPARE(IBridgeManager::instance(), nullptr);
    }
};

QTEST_MAIN(ControllerConnectionsTest)
#include "ControllerConnectionsTest.moc"
