// The editor in the stand-in host, worked through the X server the way a user
// works it: pointer and key events made with the XTest extension, which the
// X server delivers like a real mouse's and keyboard's, so that they reach
// the plug-in's Qt only through the host's own loop. The effects are read
// where they land: the parameter changes the host reports, the plug-in's
// state as the host saves it, the preset in the bank file, and whether the
// editor's window takes the keyboard (its WM_HINTS input field: the window
// refuses it unless a text field is in use or a dialog is open).
//
// Every case has a host and a home of its own, so each runs alone as well as
// in any order. The editor's layout is the product's at its 800 x 450 size;
// the points below are the centres of its controls there.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

const QPoint kTimeKnob(158, 148);
const QPoint kSyncOn(568, 148);
const QPoint kSyncOff(598, 148);
const QPoint kPatchField(300, 33);
const QPoint kSaveIcon(578, 24);
const QPoint kRevertIcon(628, 24);
const QPoint kSaveAsButton(442, 356);
// With the preset browser open.
const QPoint kSearchField(470, 73);
const QPoint kFirstPreset(400, 105);
const QPoint kBelowTheBanks(150, 300);
// With the side menu open on the account page.
const QPoint kEmailField(130, 105);
const QPoint kShade(600, 300);

constexpr int kTimeout = 20000;

// Pointer and keys through XTest, at points of one window; and what the
// editor's window inside it asks of the X server.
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

    void setWindow(Window window)
    {
        m_window = window;
        m_editor = 0;
    }

    // Whether the editor's window asks for the keyboard (its WM_HINTS input
    // field). Empty while no such window shows.
    std::optional<bool> editorAsksForKeys()
    {
        if (!m_editor)
            m_editor = findEditor(m_window);
        XWMHints* hints = m_editor ? XGetWMHints(m_display, m_editor) : nullptr;
        if (!hints)
            return std::nullopt;
        const bool asks = !(hints->flags & InputHint) || hints->input != False;
        XFree(hints);
        return asks;
    }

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

private:
    // The window the plug-in's Qt made: the one below the host's window
    // that carries window manager hints.
    Window findEditor(Window parent)
    {
        Window root = 0, up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, parent, &root, &up, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            if (XWMHints* hints = XGetWMHints(m_display, children[i])) {
                XFree(hints);
                found = children[i];
            } else {
                found = findEditor(children[i]);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    Window m_editor = 0;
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

    // Starts the host with home as its home, data and settings folder; the
    // editor opens on screen ("browser", "profile") when one is named.
    bool start(const QString& home, const QString& screen)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        if (screen.isEmpty())
            environment.remove(QStringLiteral("ZELM_EDITOR_SCREEN"));
        else
            environment.insert(QStringLiteral("ZELM_EDITOR_SCREEN"), screen);
        m_host.setProcessEnvironment(environment);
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

    // The preset the plug-in's state names, as the host saves it now; empty
    // when the host gives no state.
    QJsonObject preset()
    {
        const auto chunks = [this] {
            QStringList found;
            for (const QString& line : lines()) {
                if (line.startsWith(QLatin1String("chunk ")))
                    found << line.mid(6);
            }
            return found;
        };
        const int before = int(chunks().size());
        m_host.write("chunk\n");
        QDeadlineTimer deadline(kTimeout);
        while (chunks().size() == before && running() && !deadline.hasExpired())
            m_host.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        const QStringList all = chunks();
        if (all.size() == before)
            return {};
        const QByteArray data = QByteArray::fromHex(all.last().toLatin1());
        return QJsonDocument::fromJson(data).object().value(QStringLiteral("selectedPatch")).toObject();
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

double parameter(const QJsonObject& preset, int id)
{
    return preset.value(QStringLiteral("parameters")).toObject().value(QString::number(id)).toDouble(-1);
}

} // namespace

class EditorInputTest : public QObject
{
    Q_OBJECT

    XInput m_input;
    std::unique_ptr<HostedEditor> m_editor;
    std::unique_ptr<QTemporaryDir> m_home;

    // The editor of a host of its own, shown and drawn (on screen, if named).
    void open(const QString& screen = QString())
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        m_editor = std::make_unique<HostedEditor>();
        QVERIFY(m_editor->start(m_home->path(), screen));
        QTRY_VERIFY_WITH_TIMEOUT(m_editor->window() != 0 || !m_editor->running(), 60000);
        QVERIFY2(m_editor->window() != 0, qPrintable(m_editor->errors()));
        m_input.setWindow(m_editor->window());
        QTRY_VERIFY_WITH_TIMEOUT(m_input.editorAsksForKeys().has_value(), kTimeout);
        QVERIFY2(!*m_input.editorAsksForKeys(), "the editor refuses the keyboard as it opens");
    }

    bool takesKeys() { return m_input.editorAsksForKeys().value_or(false); }
    bool refusesKeys() { return !m_input.editorAsksForKeys().value_or(true); }

    // Clicks at point until effect holds (a control that has only just
    // appeared may not be in its place for the first click); false when it
    // never does.
    bool clickUntil(QPoint point, const std::function<bool()>& effect)
    {
        QDeadlineTimer deadline(kTimeout);
        while (!deadline.hasExpired()) {
            m_input.click(point);
            QDeadlineTimer attempt(qMin<qint64>(5000, deadline.remainingTime()));
            while (!attempt.hasExpired()) {
                if (effect())
                    return true;
                QTest::qWait(20);
            }
        }
        return effect();
    }

    // The Local bank's presets, as stored in its file.
    QJsonArray localBank() const
    {
        QFile file(m_home->path() + QStringLiteral("/Documents/Corvessa/ZELM/local.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).array();
    }

    // The current preset differs from its stored state (TIME turned up).
    void modifyThePreset()
    {
        m_input.drag(kTimeKnob, kTimeKnob - QPoint(0, 70));
        QTRY_VERIFY_WITH_TIMEOUT(m_editor->value("ZELM_Parameter_1").value_or(0) > 0.3, kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(parameter(m_editor->preset(), 1) > 0.3, kTimeout);
    }

private slots:
    void initTestCase()
    {
        QString reason;
        QVERIFY2(m_input.open(&reason), qPrintable(reason));
    }

    void cleanup()
    {
        const bool running = m_editor && m_editor->running();
        const int code = running ? m_editor->finish() : 0;
        m_editor.reset();
        m_home.reset();
        if (running)
            QCOMPARE(code, 0);
    }

    // A drag on a knob turns it; the host hears of the new value.
    void aKnobFollowsTheMouse()
    {
        open();
        m_input.drag(kTimeKnob, kTimeKnob - QPoint(0, 70));
        QTRY_VERIFY_WITH_TIMEOUT(m_editor->value("ZELM_Parameter_1").value_or(0) > 0.3, kTimeout);
    }

    // Escape answers a confirmation with NO: the preset keeps what the user
    // changed, the keyboard goes back and the editor takes clicks again.
    void escapeClosesAConfirmation()
    {
        open();
        modifyThePreset();
        const double time = parameter(m_editor->preset(), 1);
        m_input.click(kRevertIcon);
        QTRY_VERIFY2_WITH_TIMEOUT(takesKeys(), "the confirmation opens and holds the keyboard", kTimeout);
        m_input.key(XK_Escape);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "Escape closes the confirmation", kTimeout);
        QCOMPARE(parameter(m_editor->preset(), 1), time);

        m_input.click(kSyncOn);
        QTRY_COMPARE_WITH_TIMEOUT(m_editor->value("ZELM_Parameter_8").value_or(0), 1.0, kTimeout);
    }

    // Return answers a confirmation with YES: the preset goes back to its
    // stored state.
    void returnAcceptsAConfirmation()
    {
        open();
        const double stored = parameter(m_editor->preset(), 1);
        QVERIFY(stored >= 0 && stored < 0.3);
        modifyThePreset();
        m_input.click(kRevertIcon);
        QTRY_VERIFY2_WITH_TIMEOUT(takesKeys(), "the confirmation opens and holds the keyboard", kTimeout);
        m_input.key(XK_Return);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "Return closes the confirmation", kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(parameter(m_editor->preset(), 1), stored, kTimeout);
    }

    // Typing reaches the save dialog's name field, and SAVE AS stores what
    // the user hears under that name in the Local bank.
    void theSaveDialogTakesTheKeyboard()
    {
        open();
        m_input.click(kSyncOn);
        QTRY_COMPARE_WITH_TIMEOUT(m_editor->value("ZELM_Parameter_8").value_or(0), 1.0, kTimeout);
        m_input.click(kSaveIcon);
        QTRY_VERIFY2_WITH_TIMEOUT(takesKeys(), "the save dialog opens and holds the keyboard", kTimeout);
        m_input.key(XK_a, XK_Control_L);
        m_input.type(QStringLiteral("typed"));
        QVERIFY2(clickUntil(kSaveAsButton, [this] { return localBank().size() == 1; }), "saved");
        const QJsonObject preset = localBank().at(0).toObject();
        QCOMPARE(preset.value("name").toString(), QStringLiteral("typed"));
        QCOMPARE(parameter(preset, 8), 1.0);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "the keyboard goes back with the dialog", kTimeout);
        QCOMPARE(m_editor->preset().value("name").toString(), QStringLiteral("typed"));
    }

    // Return in the save dialog saves as the name typed.
    void returnSavesFromTheSaveDialog()
    {
        open();
        m_input.click(kSaveIcon);
        QTRY_VERIFY2_WITH_TIMEOUT(takesKeys(), "the save dialog opens and holds the keyboard", kTimeout);
        m_input.key(XK_a, XK_Control_L);
        m_input.type(QStringLiteral("entered"));
        m_input.key(XK_Return);
        QTRY_COMPARE_WITH_TIMEOUT(localBank().size(), 1, kTimeout);
        QCOMPARE(localBank().at(0).toObject().value("name").toString(), QStringLiteral("entered"));
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "the keyboard goes back with the dialog", kTimeout);
        QCOMPARE(m_editor->preset().value("name").toString(), QStringLiteral("entered"));
    }

    // Escape cancels the save dialog: nothing is saved, the keyboard goes
    // back, and the panel takes clicks again.
    void escapeCancelsTheSaveDialog()
    {
        open();
        const QString name = m_editor->preset().value("name").toString();
        QVERIFY(!name.isEmpty());
        m_input.click(kSaveIcon);
        QTRY_VERIFY2_WITH_TIMEOUT(takesKeys(), "the save dialog opens and holds the keyboard", kTimeout);
        m_input.type(QStringLiteral("never"));
        m_input.key(XK_Escape);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "Escape closes the save dialog", kTimeout);

        m_input.click(kSyncOn);
        QTRY_COMPARE_WITH_TIMEOUT(m_editor->value("ZELM_Parameter_8").value_or(0), 1.0, kTimeout);
        QCOMPARE(localBank().size(), 0);
        QCOMPARE(m_editor->preset().value("name").toString(), name);
    }

    // The search holds the keyboard while it edits. Closing the browser
    // gives it back, and keys typed then never reach the hidden field: the
    // browser opens again on the presets of the search typed before.
    void closingTheBrowserGivesTheKeyboardBack()
    {
        open(QStringLiteral("browser"));
        m_input.click(kSearchField);
        QTRY_VERIFY2_WITH_TIMEOUT(takesKeys(), "the search holds the keyboard", kTimeout);
        m_input.type(QStringLiteral("soft"));
        m_input.click(kPatchField);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "closing the browser gives the keyboard back", kTimeout);

        m_input.type(QStringLiteral("zz"));
        m_input.key(XK_space);
        m_input.click(kPatchField);
        QVERIFY2(clickUntil(kFirstPreset,
                            [this] {
                                return m_editor->preset().value("name").toString() ==
                                       QLatin1String("Soft Flapper");
                            }),
                 "the search still lists the preset");
        QVERIFY(refusesKeys());
    }

    // A click beside the search field ends its edit.
    void aClickElsewhereGivesTheKeyboardBack()
    {
        open(QStringLiteral("browser"));
        m_input.click(kSearchField);
        QTRY_VERIFY2_WITH_TIMEOUT(takesKeys(), "the search holds the keyboard", kTimeout);
        m_input.click(kBelowTheBanks);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "the click gives the keyboard back", kTimeout);
    }

    // The login page's field holds the keyboard while it edits; closing the
    // side menu (a click on the shade over the panel), which takes the page
    // away, gives it back.
    void closingTheSideMenuGivesTheKeyboardBack()
    {
        open(QStringLiteral("profile"));
        m_input.click(kEmailField);
        QTRY_VERIFY2_WITH_TIMEOUT(takesKeys(), "the email field holds the keyboard", kTimeout);
        m_input.type(QStringLiteral("ann"));
        m_input.click(kShade);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "closing the menu gives the keyboard back", kTimeout);
    }
};

// A test that cannot run here (no X display, no XTest) says so with CTest's
// skip code.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    {
        XInput probe;
        QString reason;
        if (!probe.open(&reason)) {
            std::fprintf(stderr, "SKIP: %s\n", qPrintable(reason));
            return 77;
        }
    }
    EditorInputTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "EditorInputTest.moc"
