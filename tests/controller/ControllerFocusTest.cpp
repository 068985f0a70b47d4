// The editor's focus handling stays off for the two host programs that
// handle keyboard focus themselves, named by the process's first argument;
// the keys of a window given to the controller step presets only while no
// text entry holds the keyboard.

#include "IAudioHost.h"
#include "IPatch.h"
#include "ZMController.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickView>
#include <QtTest>

namespace {
// The process arguments as the host program would give them; the first one
// is replaced per case (Qt reads them from this array).
char g_program[256] = "/usr/bin/zelm-test";
char* g_argv[] = {g_program, nullptr};
int g_argc = 1;

void setProgram(const QByteArray& path)
{
    qstrncpy(g_program, path.constData(), sizeof g_program);
}
} // namespace

class ControllerFocusTest : public QObject
{
    Q_OBJECT

private slots:
    void focusRule_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<bool>("handled");
        QTest::newRow("Cubase") << QByteArray("/Applications/Cubase 12.app/Contents/MacOS/Cubase 12")
                                << false;
        QTest::newRow("Reason") << QByteArray("/Applications/Reason 12.app/Contents/MacOS/Reason") << false;
        QTest::newRow("lower case") << QByteArray("/opt/cubase/bin/reason") << true;
        QTest::newRow("other host") << QByteArray("/usr/bin/zelm-host") << true;
    }

    void focusRule()
    {
        QFETCH(QByteArray, program);
        QFETCH(bool, handled);
        setProgram(program);
        ZMController controller(qApp, IAudioHost::Hosted);
        QCOMPARE(controller.handleFocus(), handled);

        // Before the editor exists nothing happens.
        controller.grabFocus();
        QVERIFY(!controller.focused());

        controller.setQuickView(new QQuickView);
        controller.releaseFocus();
        QVERIFY(!controller.focused());
        controller.grabFocus();
        QCOMPARE(controller.focused(), handled);
        if (handled)
            QCOMPARE(controller.quickView()->flags(), Qt::Tool | Qt::FramelessWindowHint);
        controller.releaseFocus();
        QVERIFY(!controller.focused());
        if (handled)
            QVERIFY(controller.quickView()->flags() & Qt::WindowDoesNotAcceptFocus);
    }

    // Out of the host's window the editor's window asks for no keyboard,
    // while what holds the keyboard inside still wants it: put back, the
    // window asks again only if something still does, including a holder
    // that came while it was out (a message a late web answer raised).
    void theWindowAsksOnlyWhileInAHostsWindow()
    {
        setProgram("/usr/bin/zelm-test");
        ZMController controller(qApp, IAudioHost::Hosted);
        auto* view = new QQuickView;
        view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        controller.setQuickView(view);
        const auto asks = [view] { return !(view->flags() & Qt::WindowDoesNotAcceptFocus); };

        controller.grabFocus();
        QVERIFY(asks());
        controller.setViewEmbedded(false);
        QVERIFY(controller.focused());
        QVERIFY(!asks());
        controller.setViewEmbedded(true);
        QVERIFY(asks());

        controller.setViewEmbedded(false);
        controller.releaseFocus();
        controller.setViewEmbedded(true);
        QVERIFY(!controller.focused());
        QVERIFY(!asks());

        controller.setViewEmbedded(false);
        controller.grabFocus();
        QVERIFY(!asks());
        controller.setViewEmbedded(true);
        QVERIFY(asks());
    }

    // Up and Down in the window handed to setWindow step the preset, but not
    // while a text field or a dialog holds the keyboard: they are its keys.
    void upAndDownLeaveTheKeysToTextEntry()
    {
        setProgram("/usr/bin/zelm-test");
        ZMController controller(qApp, IAudioHost::Hosted);
        auto* view = new QQuickView;
        controller.setQuickView(view);
        controller.setWindow(view);
        IPatchManager* manager = controller.patchManager();
        const auto press = [view](Qt::Key key) {
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(view, &event);
        };

        IPatch* first = manager->patch();
        press(Qt::Key_Down);
        IPatch* second = manager->patch();
        QVERIFY(second != first);

        controller.grabFocus();
        QVERIFY(controller.focused());
        press(Qt::Key_Down);
        press(Qt::Key_Up);
        press(Qt::Key_Up);
        QCOMPARE(manager->patch(), second);

        controller.releaseFocus();
        press(Qt::Key_Up);
        QCOMPARE(manager->patch(), first);
    }
};

int main(int, char**)
{
    QGuiApplication app(g_argc, g_argv);
    ControllerFocusTest test;
    return QTest::qExec(&test);
}

#include "ControllerFocusTest.moc"
