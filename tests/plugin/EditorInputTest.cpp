// The editor in the stand-in host, worked through the X server the way a user
// works it: pointer and key events made with the XTest extension, which the
// X server delivers like a real mouse's and keyboard's, so that they reach
// the plug-in's Qt only through the host's own loop. The effects are read
// where they land: the parameter changes the host reports, the preset in the
// bank file, and the window's picture.
//
// The editor's layout is the product's at its 800 x 450 size; the points
// below are the centres of its controls there.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <optional>

namespace {

const QPoint kTimeKnob(158, 148);
const QPoint kSyncOn(568, 148);
const QPoint kSyncOff(598, 148);
const QPoint kSaveIcon(578, 24);
const QPoint kRevertIcon(628, 24);
const QPoint kSaveAsButton(442, 356);

// Pointer and keys through XTest, at points of one window.
class XInput
{
public:
    ~XInput()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    // False (with the reason) when there is no display or no XTest.
    bool open(QString* reason)
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            *reason = QStringLiteral("no X display");
            return false;
        }
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(m_display, &event, &error, &major, &minor)) {
            *reason = QStringLiteral("the X server has no XTest extension");
            return false;
        }
        return true;
    }

    void setWindow(Window window) { m_window = window; }

    void moveTo(QPoint point)
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), point.x(), point.y(), &x, &y,
                              &child);
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XFlush(m_display);
    }

    void button(bool down)
    {
        XTestFakeButtonEvent(m_display, 1, down ? True : False, CurrentTime);
        XFlush(m_display);
    }

    void click(QPoint point)
    {
        moveTo(point);
        button(true);
        button(false);
    }

    // Presses at from, moves to to in steps, releases there.
    void drag(QPoint from, QPoint to)
    {
        moveTo(from);
        button(true);
        constexpr int kSteps = 20;
        for (int i = 1; i <= kSteps; ++i)
            moveTo(from + (to - from) * i / kSteps);
        button(false);
    }

    void key(KeySym symbol, KeySym modifier = NoSymbol)
    {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        const KeyCode held = modifier == NoSymbol ? 0 : XKeysymToKeycode(m_display, modifier);
        if (held)
            XTestFakeKeyEvent(m_display, held, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (held)
            XTestFakeKeyEvent(m_display, held, False, CurrentTime);
        XFlush(m_display);
    }

    // Lower-case letters only.
    void type(const QString& text)
    {
        for (const QChar c : text)
            key(XStringToKeysym(QString(c).toLatin1().constData()));
    }

    // What the window shows now, or empty bytes.
    QByteArray picture() const
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, m_window, &attributes))
            return {};
        XImage* image = XGetImage(m_display, m_window, 0, 0, unsigned(attributes.width),
                                  unsigned(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            return {};
        QByteArray bytes(image->data, image->bytes_per_line * image->height);
        XDestroyImage(image);
        return bytes;
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

// zelm-host showing the plug-in's editor, reporting what the plug-in asks of
// it (see the host's --events).
class HostedEditor
{
public:
    ~HostedEditor()
    {
        if (m_host.state() != QProcess::NotRunning) {
            m_host.kill();
            m_host.waitForFinished(10000);
        }
    }

    bool start()
    {
        m_host.start(QStringLiteral(ZELM_HOST_PATH),
                     {"editor", QStringLiteral(ZELM_BUNDLE), "--events", "--seconds", "600"});
        return m_host.waitForStarted(30000);
    }

    // The lines written so far.
    QStringList lines()
    {
        m_pending += m_host.readAllStandardOutput();
        const int end = m_pending.lastIndexOf('\n');
        if (end >= 0) {
            for (const QByteArray& line : m_pending.left(end).split('\n'))
                m_lines.append(QString::fromUtf8(line));
            m_pending.remove(0, end + 1);
        }
        return m_lines;
    }

    // The host's window once the editor has drawn, 0 until then.
    Window window()
    {
        for (const QString& line : lines()) {
            if (line.startsWith(QLatin1String("ready ")))
                return Window(line.split(' ').value(1).toULong());
        }
        return 0;
    }

    // The last value the plug-in set for the parameter, if any.
    std::optional<double> value(const QString& identifier)
    {
        std::optional<double> last;
        for (const QString& line : lines()) {
            const QStringList fields = line.split(' ');
            if (fields.size() == 3 && fields[0] == QLatin1String("set") && fields[1] == identifier)
                last = fields[2].toDouble();
        }
        return last;
    }

    bool running() const { return m_host.state() == QProcess::Running; }
    QString errors() { return QString::fromUtf8(m_host.readAllStandardError()); }

    // Ends the host the way its driver does: standard input closes.
    int finish()
    {
        m_host.closeWriteChannel();
        if (!m_host.waitForFinished(60000))
            return -1;
        return m_host.exitStatus() == QProcess::NormalExit ? m_host.exitCode() : -1;
    }

private:
    QProcess m_host;
    QByteArray m_pending;
    QStringList m_lines;
};

QJsonArray localBank()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                         QStringLiteral("/Corvessa/ZELM/local.json");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

} // namespace

class EditorInputTest : public QObject
{
    Q_OBJECT

    XInput m_input;
    HostedEditor m_editor;

    // Waits until the window shows something other than before and has
    // stopped changing (three equal pictures in a row); false after 20 s.
    bool waitForNewPicture(const QByteArray& before)
    {
        QByteArray last;
        int equal = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            QTest::qWait(60);
            const QByteArray now = m_input.picture();
            equal = now == last ? equal + 1 : 0;
            last = now;
            if (now != before && equal >= 2)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QString reason;
        if (!m_input.open(&reason))
            QSKIP(qPrintable(reason));
        QVERIFY(m_editor.start());
        QTRY_VERIFY_WITH_TIMEOUT(m_editor.window() != 0 || !m_editor.running(), 60000);
        QVERIFY2(m_editor.window() != 0, qPrintable(m_editor.errors()));
        m_input.setWindow(m_editor.window());
    }

    // A drag on a knob turns it; the host hears of the new value.
    void aKnobFollowsTheMouse()
    {
        const QByteArray panel = m_input.picture();
        m_input.drag(kTimeKnob, kTimeKnob - QPoint(0, 70));
        QVERIFY2(waitForNewPicture(panel), "the knob turns");
        QTRY_VERIFY_WITH_TIMEOUT(m_editor.value("ZELM_Parameter_1").value_or(0) > 0.3, 20000);
    }

    // Escape answers a confirmation with NO: the preset is not reverted (TIME
    // would go back to 0.2), and the editor under it takes clicks again.
    void escapeClosesAConfirmation()
    {
        const QByteArray panel = m_input.picture();
        m_input.click(kRevertIcon);
        QVERIFY2(waitForNewPicture(panel), "the confirmation opens");
        const QByteArray confirmation = m_input.picture();
        m_input.key(XK_Escape);
        QVERIFY2(waitForNewPicture(confirmation), "Escape closes the confirmation");

        m_input.click(kSyncOn);
        QTRY_COMPARE_WITH_TIMEOUT(m_editor.value("ZELM_Parameter_8").value_or(0), 1.0, 20000);
        QVERIFY(m_editor.value("ZELM_Parameter_1").value_or(0) > 0.3);
    }

    // Typing reaches the save dialog's name field, and SAVE AS stores what
    // the user hears under that name in the Local bank.
    void theSaveDialogTakesTheKeyboard()
    {
        const QByteArray panel = m_input.picture();
        m_input.click(kSaveIcon);
        QVERIFY2(waitForNewPicture(panel), "the save dialog opens");
        const QByteArray dialog = m_input.picture();
        m_input.key(XK_a, XK_Control_L);
        m_input.type(QStringLiteral("typed"));
        QVERIFY2(waitForNewPicture(dialog), "the name shows what was typed");
        m_input.click(kSaveAsButton);

        QTRY_COMPARE_WITH_TIMEOUT(localBank().size(), 1, 20000);
        const QJsonObject preset = localBank().at(0).toObject();
        QCOMPARE(preset.value("name").toString(), QStringLiteral("typed"));
        const QJsonObject parameters = preset.value("parameters").toObject();
        QCOMPARE(float(parameters.value("1").toDouble()), float(*m_editor.value("ZELM_Parameter_1")));
        QCOMPARE(parameters.value("8").toDouble(), 1.0);
    }

    // Escape cancels the save dialog: nothing is saved, and the panel takes
    // clicks again.
    void escapeCancelsTheSaveDialog()
    {
        QTRY_VERIFY(m_editor.value("ZELM_Parameter_8").has_value());
        const QByteArray panel = m_input.picture();
        m_input.click(kSaveIcon);
        QVERIFY2(waitForNewPicture(panel), "the save dialog opens");
        m_input.type(QStringLiteral("never"));
        const QByteArray typed = m_input.picture();
        m_input.key(XK_Escape);
        QVERIFY2(waitForNewPicture(typed), "Escape closes the save dialog");

        m_input.click(kSyncOff);
        QTRY_COMPARE_WITH_TIMEOUT(m_editor.value("ZELM_Parameter_8").value_or(1), 0.0, 20000);
        QCOMPARE(localBank().size(), 1);
    }

    void cleanupTestCase()
    {
        if (m_editor.running())
            QCOMPARE(m_editor.finish(), 0);
    }
};

QTEST_GUILESS_MAIN(EditorInputTest)
#include "EditorInputTest.moc"
