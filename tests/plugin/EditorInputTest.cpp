// The editor in the stand-in host, worked through the X server the way a user
// works it: pointer and key events made with the XTest extension, which the
// X server delivers like a real mouse's and keyboard's, so that they reach
// the plug-in's Qt only through the host's own loop. The effects are read
// where they land: the parameter changes the host reports, the plug-in's
// state as the host saves it, the preset in the bank file, the requests the
// web API stand-in receives, whether the editor's window asks for the
// keyboard (its WM_HINTS input field: the window refuses it unless a text
// field or a button Tab has reached is in use, or a dialog is open) and
// whether it holds the X input focus (the host hands it over while the
// editor asks).
//
// Where the editor should hold the keyboard, a case checks that it does once
// the editor has handled the input sent before, and keeps checking while it
// waits for what the keys were meant to do: an editor that stops asking for
// the keyboard fails the case within seconds, saying so, rather than when a
// wait for the effect runs out.
//
// Every case has a host and a home of its own, so each runs alone as well as
// in any order. The editor's layout is the product's at its 800 x 450 size;
// the points below are the centres of its controls there. A click on
// something that has just appeared waits until the editor's picture has
// settled, and then clicks once: a click the editor loses fails the case.
//
// The same cases run with and without a window manager (the test run with a
// window manager sets one up on its X server, see tests/isolate.sh).

#include "ApiTestService.h"
#include "LeakTracerCrash.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <optional>

namespace {

const QPoint kTimeKnob(158, 148);
const QPoint kSyncOn(568, 148);
const QPoint kSyncOff(598, 148);
const QPoint kPatchField(300, 33);
const QPoint kSaveIcon(578, 24);
const QPoint kRevertIcon(628, 24);
const QPoint kNextPreset(774, 24);
const QPoint kMenuButton(24, 24);
const QPoint kSaveAsButton(442, 372);
// With the preset browser open.
const QPoint kSearchField(470, 73);
const QPoint kFirstPreset(400, 105);
const QPoint kSecondPreset(400, 148);
const QPoint kPhaserTag(633, 105);
const QPoint kBelowTheBanks(150, 300);
// With the side menu open.
const QPoint kProfileEntry(94, 23);
// With the side menu open on the account page.
const QPoint kEmailField(130, 105);
const QPoint kBetweenTheFields(130, 143);
const QPoint kShade(600, 300);

// The first preset of the Factory bank in the browser's list, unfiltered,
// and with the tag "phaser" picked.
const QString kFirstOfAll = QStringLiteral("Default");
const QString kFirstPhaser = QStringLiteral("Faster Phaser");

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

    // Whether the editor's window (or one inside it) holds the X input focus.
    bool editorHasFocus()
    {
        if (!m_editor)
            m_editor = findEditor(m_window);
        return m_editor && contains(m_editor, inputFocus());
    }

    // Whether the host's window (or the window manager's frame around it)
    // holds the X input focus: keys go to the host.
    bool hostHasFocus() { return contains(inputFocus(), m_window); }

    void moveTo(QPoint point)
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), point.x(), point.y(), &x, &y,
                              &child);
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XSync(m_display, False);
    }

    // Moves the pointer to the screen's top left corner: a window manager
    // that places a new window at the pointer then puts all of it on screen.
    void moveHome()
    {
        XTestFakeMotionEvent(m_display, -1, 0, 0, CurrentTime);
        XSync(m_display, False);
    }

    // Moves the pointer off the host's window, onto the desktop beside it.
    void moveAway()
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_display, m_window, &attributes);
        moveTo(QPoint(attributes.width + 200, attributes.height + 200));
    }

    void button(bool down)
    {
        XTestFakeButtonEvent(m_display, 1, down ? True : False, CurrentTime);
        XSync(m_display, False);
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
        XSync(m_display, False);
    }

    // Holds a key down until the X server's auto-repeat has sent it again
    // repeats times, by the server's own clock and its repeat delay and
    // interval, then lets it go. False when the server never gets there.
    bool hold(KeySym symbol, int repeats)
    {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XSync(m_display, False);
        const Time down = serverTime();
        unsigned int delay = 0, interval = 0;
        XkbGetAutoRepeatRate(m_display, XkbUseCoreKbd, &delay, &interval);
        const uint32_t due = delay + interval * unsigned(repeats);
        QDeadlineTimer deadline(kTimeout);
        bool repeated = false;
        while (!(repeated = uint32_t(serverTime() - down) > due) && !deadline.hasExpired())
            QTest::qWait(20);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XSync(m_display, False);
        return repeated;
    }

    // Printable ASCII, with Shift for the characters the keyboard's map puts
    // on a shifted key.
    void type(const QString& text)
    {
        for (const QChar c : text) {
            const KeySym symbol = c.unicode(); // a Latin-1 keysym is its code point
            const KeyCode code = XKeysymToKeycode(m_display, symbol);
            const bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != symbol;
            key(symbol, shifted ? XK_Shift_L : NoSymbol);
        }
    }

private:
    Window inputFocus()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus;
    }

    // Whether window is ancestor or lies below it (neither the root, None
    // nor PointerRoot count as windows here).
    bool contains(Window ancestor, Window window)
    {
        const Window root = DefaultRootWindow(m_display);
        if (ancestor <= PointerRoot || ancestor == root)
            return false;
        while (window > PointerRoot && window != root) {
            if (window == ancestor)
                return true;
            Window top = 0, up = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, window, &top, &up, &children, &count))
                return false;
            if (children)
                XFree(children);
            window = up;
        }
        return false;
    }

    // The X server's time now: the stamp of a property change on a window
    // of the test's own.
    Time serverTime()
    {
        if (!m_clock) {
            m_clock = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
            XSelectInput(m_display, m_clock, PropertyChangeMask);
        }
        const Atom name = XInternAtom(m_display, "ZELM_TEST_CLOCK", False);
        const unsigned char data = 0;
        XChangeProperty(m_display, m_clock, name, XA_INTEGER, 8, PropModeReplace, &data, 1);
        XEvent event;
        XWindowEvent(m_display, m_clock, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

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
    Window m_clock = 0;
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

    // Starts the host with home as its home, data and settings folder, and
    // with api as its web API when one is given.
    bool start(const QString& home, const ApiTestService* api)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (api) {
            environment.insert(QStringLiteral("ZELM_API_URL"), api->testUrl());
            environment.insert(QStringLiteral("ZELM_EXTRA_CA_FILE"), api->caFile());
            environment.insert(QStringLiteral("ZELM_API_SIGNING_KEY"),
                               QLatin1String(ApiTestService::kSigningKey));
        }
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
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

    // The host's window once the editor has drawn (at its last opening), 0
    // until then.
    Window window()
    {
        Window last = 0;
        for (const QString& line : lines()) {
            if (line.startsWith(QLatin1String("ready ")))
                last = Window(line.split(' ').value(1).toULong());
        }
        return last;
    }

    // How many lines the host has written that start with prefix.
    int count(const QString& prefix)
    {
        int found = 0;
        for (const QString& line : lines())
            found += line.startsWith(prefix) ? 1 : 0;
        return found;
    }

    // Asks the host for request and waits until it has written one more line
    // starting with answer; false when it does not.
    bool ask(const QByteArray& request, const QString& answer)
    {
        const int before = count(answer);
        m_host.write(request + '\n');
        QDeadlineTimer deadline(kTimeout);
        while (count(answer) == before && running() && !deadline.hasExpired())
            m_host.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        return count(answer) > before;
    }

    // Waits until the editor's picture has settled: what was shown by an
    // earlier click is in its place, and the input sent before has been
    // handled.
    bool settle() { return ask("drawn", QStringLiteral("drawn")); }

    // Closes the editor as a host does and opens it again in a new window;
    // true once it has drawn there.
    bool reopen() { return ask("reopen", QStringLiteral("ready ")); }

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

// Verifies a check of the editor's keyboard (holdsTheKeyboard() and the
// like), failing the case with what the check found wrong.
#define VERIFY_KEYBOARD(check) QVERIFY2(check, qPrintable(m_keyboardFault))

class EditorInputTest : public QObject
{
    Q_OBJECT

    XInput m_input;
    std::unique_ptr<HostedEditor> m_editor;
    std::unique_ptr<QTemporaryDir> m_home;
    // The web API stand-in, started for the first case that talks to it.
    std::unique_ptr<ApiTestService> m_api;
    // What the last failed keyboard check found.
    QString m_keyboardFault;

    // The editor of a host of its own, shown and drawn; when online, the
    // host's web API is the stand-in, in a space of the case's own.
    void open(bool online = false)
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        if (online) {
            if (!m_api) {
                auto api = std::make_unique<ApiTestService>();
                QVERIFY2(api->start(), qPrintable(api->error()));
                m_api = std::move(api);
            }
            m_api->beginTest();
        }
        m_input.moveHome();
        m_editor = std::make_unique<HostedEditor>();
        QVERIFY(m_editor->start(m_home->path(), online ? m_api.get() : nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(m_editor->window() != 0 || !m_editor->running(), 60000);
        QVERIFY2(m_editor->window() != 0, qPrintable(m_editor->errors()));
        m_input.setWindow(m_editor->window());
        verifyTheKeyboardStaysWithTheHost("as the editor opens");
    }

    // The editor's window neither asks for the keyboard nor holds it.
    void verifyTheKeyboardStaysWithTheHost(const char* when)
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_input.editorAsksForKeys().has_value(), kTimeout);
        QVERIFY2(!*m_input.editorAsksForKeys(),
                 qPrintable(QStringLiteral("the editor asks for the keyboard ") + when));
        QVERIFY2(!m_input.editorHasFocus(),
                 qPrintable(QStringLiteral("the editor holds the keyboard ") + when));
    }

    // The editor neither asks for the keyboard nor holds the focus.
    bool refusesKeys() { return !m_input.editorAsksForKeys().value_or(true) && !m_input.editorHasFocus(); }

    // Whether the editor holds the keyboard for holder (a dialog, a field, a
    // button Tab has reached) once it has handled the input sent before: by
    // the time its picture has settled it asks for the keyboard, and then the
    // host hands it over. An editor that does not ask then fails the check at
    // once (after one more settling, in case it was still busy with the
    // input); m_keyboardFault says what went wrong.
    bool holdsTheKeyboard(const QString& holder)
    {
        for (int settled = 0; settled < 2; ++settled) {
            if (!m_editor->settle()) {
                m_keyboardFault = holder + QStringLiteral(": the editor does not draw");
                return false;
            }
            if (m_input.editorAsksForKeys().value_or(false))
                return keepsTheKeyboardUntil([this] { return m_input.editorHasFocus(); }, holder,
                                             QStringLiteral("the host to hand it the keyboard"));
        }
        m_keyboardFault =
            holder +
            QStringLiteral(" should hold the keyboard, but the editor does not ask for it once it has drawn");
        return false;
    }

    // Waits until done() holds, while the editor keeps asking for the
    // keyboard for holder: false at once when it stops asking, and false
    // when done() does not come in time; m_keyboardFault says which.
    template <typename Done> bool keepsTheKeyboardUntil(Done done, const QString& holder, const QString& what)
    {
        QDeadlineTimer deadline(kTimeout);
        for (;;) {
            // Asked first: what done() waits for may make the editor let go.
            const bool asks = m_input.editorAsksForKeys().value_or(false);
            if (done())
                return true;
            if (!asks) {
                m_keyboardFault = holder +
                                  QStringLiteral(" should hold the keyboard, but the editor stopped "
                                                 "asking for it while waiting for ") +
                                  what;
                return false;
            }
            if (deadline.hasExpired()) {
                m_keyboardFault = QStringLiteral("waited in vain for ") + what;
                return false;
            }
            QTest::qWait(20);
        }
    }

    // Before Return or Escape answers a dialog: it still holds the keyboard,
    // and its picture has settled. A dialog takes Return only once it has
    // been open for a moment (a Return that comes at once is the second of
    // two quick ones); the user has read it by then.
    bool readyToAnswer(const QString& dialog) { return holdsTheKeyboard(dialog); }

    // Before the editor is closed: keys just typed have reached what holds
    // the keyboard. The driver's request to close travels apart from the X
    // server's events, so without the wait the editor may close before it
    // has read them. The pointer then goes home, where a window manager
    // places the next window whole on screen.
    bool typedBeforeClosing(const QString& holder)
    {
        if (!holdsTheKeyboard(holder))
            return false;
        m_input.moveHome();
        return true;
    }

    // One click on something that may have only just appeared: once the
    // editor's picture has settled.
    void clickWhenDrawn(QPoint point)
    {
        QVERIFY2(m_editor->settle(), "the editor draws");
        m_input.click(point);
    }

    void openTheBrowser() { clickWhenDrawn(kPatchField); }
    void closeTheBrowser() { clickWhenDrawn(kPatchField); }

    void openTheAccountPage()
    {
        clickWhenDrawn(kMenuButton);
        clickWhenDrawn(kProfileEntry);
    }

    // On the account page: the email field, then Tab to the password and
    // on to the Login button, each holding the keyboard; typed into the
    // fields, email and password.
    bool tabToLogin(const QString& email, const QString& password)
    {
        clickWhenDrawn(kEmailField);
        if (!holdsTheKeyboard(QStringLiteral("the email field")))
            return false;
        m_input.type(email);
        m_input.key(XK_Tab);
        if (!holdsTheKeyboard(QStringLiteral("the password field, reached with Tab,")))
            return false;
        m_input.type(password);
        m_input.key(XK_Tab);
        return holdsTheKeyboard(QStringLiteral("the Login button, reached with Tab,"));
    }

    // The bodies of the requests the web API stand-in has had to path (POST).
    QList<QJsonObject> posted(const QString& path)
    {
        QList<QJsonObject> bodies;
        for (const QJsonValue& record : m_api->requests(QStringLiteral("POST"), path))
            bodies << QJsonDocument::fromJson(ApiTestService::body(record.toObject())).object();
        return bodies;
    }

    QString presetName() { return m_editor->preset().value("name").toString(); }

    // Makes the preset in the browser's list at point current; the browser is open.
    void pickPreset(QPoint point, const QString& name)
    {
        clickWhenDrawn(point);
        QTRY_COMPARE_WITH_TIMEOUT(presetName(), name, kTimeout);
    }

    // Saves the current preset as name in the Local bank with Return, and
    // waits until the bank holds count presets.
    void saveAs(const QString& name, int count)
    {
        clickWhenDrawn(kSaveIcon);
        VERIFY_KEYBOARD(holdsTheKeyboard("the save dialog"));
        m_input.key(XK_a, XK_Control_L);
        m_input.type(name);
        VERIFY_KEYBOARD(readyToAnswer("the save dialog"));
        m_input.key(XK_Return);
        QTRY_COMPARE_WITH_TIMEOUT(localBank().size(), count, kTimeout);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "the keyboard goes back with the dialog", kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(presetName(), name, kTimeout);
    }

    // The preset stored under name in the Local bank, empty if there is none.
    QJsonObject storedPreset(const QString& name) const
    {
        for (const QJsonValue& preset : localBank()) {
            if (preset.toObject().value("name").toString() == name)
                return preset.toObject();
        }
        return {};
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
    // The drag starts once the picture has settled: a dialog that has just
    // closed may still be fading out over the knob.
    void modifyThePreset()
    {
        QVERIFY2(m_editor->settle(), "the editor draws");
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
        const QString errors = m_editor ? m_editor->errors() : QString();
        m_editor.reset();
        m_home.reset();
        if (running && !setAsideLeakTracerCrash(code, errors.toStdString()))
            QVERIFY2(code == 0,
                     qPrintable(QStringLiteral("the host ended with %1:\n%2").arg(code).arg(errors)));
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
        VERIFY_KEYBOARD(holdsTheKeyboard("the confirmation"));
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
        VERIFY_KEYBOARD(readyToAnswer("the confirmation"));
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
        VERIFY_KEYBOARD(holdsTheKeyboard("the save dialog"));
        m_input.key(XK_a, XK_Control_L);
        m_input.type(QStringLiteral("typed"));
        clickWhenDrawn(kSaveAsButton);
        QTRY_COMPARE_WITH_TIMEOUT(localBank().size(), 1, kTimeout);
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
        VERIFY_KEYBOARD(holdsTheKeyboard("the save dialog"));
        m_input.key(XK_a, XK_Control_L);
        m_input.type(QStringLiteral("entered"));
        VERIFY_KEYBOARD(readyToAnswer("the save dialog"));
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
        VERIFY_KEYBOARD(holdsTheKeyboard("the save dialog"));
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
        open();
        openTheBrowser();
        clickWhenDrawn(kSearchField);
        VERIFY_KEYBOARD(holdsTheKeyboard("the search"));
        m_input.type(QStringLiteral("soft"));
        m_input.click(kPatchField);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "closing the browser gives the keyboard back", kTimeout);

        m_input.type(QStringLiteral("zz"));
        m_input.key(XK_space);
        openTheBrowser();
        pickPreset(kFirstPreset, QStringLiteral("Soft Flapper"));
        QVERIFY(refusesKeys());
    }

    // A click beside the search field ends its edit.
    void aClickElsewhereGivesTheKeyboardBack_data()
    {
        QTest::addColumn<bool>("search");
        QTest::newRow("search") << true;
        QTest::newRow("Login reached with Tab") << false;
    }
    void aClickElsewhereGivesTheKeyboardBack()
    {
        QFETCH(bool, search);
        open();
        if (search) {
            openTheBrowser();
            clickWhenDrawn(kSearchField);
            VERIFY_KEYBOARD(holdsTheKeyboard("the search"));
            m_input.click(kBelowTheBanks);
        } else {
            openTheAccountPage();
            VERIFY_KEYBOARD(tabToLogin("ann", "pw"));
            m_input.click(kBetweenTheFields);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "the click gives the keyboard back", kTimeout);
    }

    // The login page's chain with the keys alone: the email, Tab, the
    // password, Tab to Login, Tab to Signup and round to the email, where
    // typing goes on (the address's last letter); Tab twice more to Login,
    // whose Space signs in with what was typed. The editor holds the
    // keyboard all the way, and still while the sign-in is on its way.
    void tabRunsRoundTheLoginPage()
    {
        open(true);
        openTheAccountPage();
        VERIFY_KEYBOARD(tabToLogin("ann@example.co", "secret"));
        m_input.key(XK_Tab);
        VERIFY_KEYBOARD(holdsTheKeyboard("the Signup button, reached with Tab,"));
        m_input.key(XK_Tab);
        VERIFY_KEYBOARD(holdsTheKeyboard("the email field, reached with Tab from Signup,"));
        m_input.type(QStringLiteral("m"));
        m_input.key(XK_Tab);
        m_input.key(XK_Tab);
        VERIFY_KEYBOARD(holdsTheKeyboard("the Login button, reached with Tab again,"));
        m_input.key(XK_space);
        VERIFY_KEYBOARD(keepsTheKeyboardUntil(
            [this] { return !posted(QStringLiteral("/auth/signin")).isEmpty(); },
            QStringLiteral("the Login button"), QStringLiteral("a sign-in request after Space")));
        const QList<QJsonObject> signins = posted(QStringLiteral("/auth/signin"));
        QCOMPARE(signins.size(), 1);
        QCOMPARE(signins[0].value("email").toString(), QStringLiteral("ann@example.com"));
        QCOMPARE(signins[0].value("password").toString(), QStringLiteral("secret"));
    }

    // Email, Tab, password, Tab, Return: Login signs in, and keeps the
    // keyboard. Tab goes on to Signup, whose Return opens the sign-up form;
    // the form holds the keyboard with a chain of its own, from its name
    // through to SIGNUP, which Return presses.
    void returnPressesTheButtonTabReaches()
    {
        open(true);
        openTheAccountPage();
        VERIFY_KEYBOARD(tabToLogin("ann@example.com", "secret"));
        m_input.key(XK_Return);
        VERIFY_KEYBOARD(keepsTheKeyboardUntil(
            [this] { return !posted(QStringLiteral("/auth/signin")).isEmpty(); },
            QStringLiteral("the Login button"), QStringLiteral("a sign-in request after Return")));
        const QList<QJsonObject> signins = posted(QStringLiteral("/auth/signin"));
        QCOMPARE(signins.size(), 1);
        QCOMPARE(signins[0].value("email").toString(), QStringLiteral("ann@example.com"));
        QCOMPARE(signins[0].value("password").toString(), QStringLiteral("secret"));

        VERIFY_KEYBOARD(holdsTheKeyboard("the Login button, once pressed,"));
        m_input.key(XK_Tab);
        VERIFY_KEYBOARD(holdsTheKeyboard("the Signup button, reached with Tab,"));
        m_input.key(XK_Return);
        VERIFY_KEYBOARD(holdsTheKeyboard("the sign-up form"));
        m_input.type(QStringLiteral("zed"));
        m_input.key(XK_Tab);
        m_input.type(QStringLiteral("zed@example.com"));
        m_input.key(XK_Tab);
        m_input.type(QStringLiteral("pw-1"));
        m_input.key(XK_Tab);
        m_input.type(QStringLiteral("pw-1"));
        VERIFY_KEYBOARD(readyToAnswer("the sign-up form"));
        m_input.key(XK_Return);
        VERIFY_KEYBOARD(keepsTheKeyboardUntil(
            [this] { return !posted(QStringLiteral("/auth/signup")).isEmpty(); },
            QStringLiteral("the sign-up form"), QStringLiteral("a sign-up request after Return")));
        const QList<QJsonObject> signups = posted(QStringLiteral("/auth/signup"));
        QCOMPARE(signups.size(), 1);
        QCOMPARE(signups[0].value("email").toString(), QStringLiteral("zed@example.com"));
        QCOMPARE(signups[0].value("password").toString(), QStringLiteral("pw-1"));
        QCOMPARE(signups[0].value("meta").toObject().value("name").toString(), QStringLiteral("zed"));
    }

    // The login page's field holds the keyboard while it edits; closing the
    // side menu (a click on the shade over the panel), which takes the page
    // away, gives it back.
    void closingTheSideMenuGivesTheKeyboardBack()
    {
        open();
        openTheAccountPage();
        clickWhenDrawn(kEmailField);
        VERIFY_KEYBOARD(holdsTheKeyboard("the email field"));
        m_input.type(QStringLiteral("ann"));
        m_input.click(kShade);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "closing the menu gives the keyboard back", kTimeout);
    }

    // While the search is in use the host hands it the keyboard: typing
    // reaches it with the pointer anywhere, and the keyboard comes back to
    // the host's window when the edit ends.
    void typingReachesTheSearchWhereverThePointerIs()
    {
        open();
        openTheBrowser();
        clickWhenDrawn(kSearchField);
        VERIFY_KEYBOARD(holdsTheKeyboard("the search"));
        m_input.moveAway();
        m_input.type(QStringLiteral("soft"));
        VERIFY_KEYBOARD(holdsTheKeyboard("the search, typed into,"));
        pickPreset(kFirstPreset, QStringLiteral("Soft Flapper"));
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "the click on a preset ends the edit", kTimeout);
    }

    // A held Return (its auto-repeat) or two quick Returns over the name of
    // another preset of the bank: the first press asks whether to overwrite
    // it, and neither a repeat nor the second press answers. The preset in
    // the bank file stays as it was.
    void returnsOverAnotherPresetsNameNeverOverwriteIt_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("held") << true;
        QTest::newRow("twice") << false;
    }
    void returnsOverAnotherPresetsNameNeverOverwriteIt()
    {
        QFETCH(bool, held);
        open();
        saveAs(QStringLiteral("keepme"), 1);
        const QJsonObject kept = storedPreset(QStringLiteral("keepme"));
        QVERIFY(!kept.isEmpty());
        saveAs(QStringLiteral("other"), 2);
        modifyThePreset();

        clickWhenDrawn(kSaveIcon);
        VERIFY_KEYBOARD(holdsTheKeyboard("the save dialog"));
        m_input.key(XK_a, XK_Control_L);
        m_input.type(QStringLiteral("keepme"));
        if (held) {
            QVERIFY2(m_input.hold(XK_Return, 10), "the X server repeats the key");
        } else {
            m_input.key(XK_Return);
            m_input.key(XK_Return);
        }
        // Escape answers the question with NO, then closes the save dialog.
        QVERIFY2(m_editor->settle(), "the editor draws");
        m_input.key(XK_Escape);
        QVERIFY2(m_editor->settle(), "the editor draws");
        m_input.key(XK_Escape);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "both dialogs close", kTimeout);
        QCOMPARE(storedPreset(QStringLiteral("keepme")), kept);
        QCOMPARE(localBank().size(), 2);
        QCOMPARE(presetName(), QStringLiteral("other"));
    }

    // Keys that reach the editor while no field is in use change nothing:
    // not the preset (a clicked row keeps no focus), not the hidden filter
    // (nor a clicked tag, nor what Tab moved to from the search).
    void keysChangeNothingOnceTheBrowserCloses_data()
    {
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QString>("firstListed");
        QTest::newRow("preset row") << QStringLiteral("row") << kFirstOfAll;
        QTest::newRow("filter tag") << QStringLiteral("tag") << kFirstPhaser;
        QTest::newRow("search left with Tab") << QStringLiteral("search") << kFirstOfAll;
    }
    void keysChangeNothingOnceTheBrowserCloses()
    {
        QFETCH(QString, clicked);
        QFETCH(QString, firstListed);
        open();
        openTheBrowser();
        if (clicked == QLatin1String("tag")) {
            clickWhenDrawn(kPhaserTag);
        } else {
            pickPreset(kSecondPreset, QStringLiteral("8-bit Flicker"));
        }
        if (clicked == QLatin1String("search")) {
            clickWhenDrawn(kSearchField);
            VERIFY_KEYBOARD(holdsTheKeyboard("the search"));
            m_input.key(XK_Tab);
        }
        closeTheBrowser();
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "the keyboard goes back with the browser", kTimeout);
        QString shown = presetName();
        if (clicked == QLatin1String("row")) {
            // Two steps with NEXT, so that the clicked row taking the keys
            // would show.
            for (int step = 0; step < 2; ++step) {
                const QString before = shown;
                clickWhenDrawn(kNextPreset);
                QTRY_VERIFY_WITH_TIMEOUT((shown = presetName()) != before && !shown.isEmpty(), kTimeout);
            }
        }

        m_input.moveTo(kBelowTheBanks);
        for (const KeySym key :
             {XK_space, XK_Return, XK_KP_Enter, XK_Up, XK_Down, XK_Left, XK_Right, XK_space})
            m_input.key(key);
        QVERIFY2(m_editor->settle(), "the editor draws");
        QVERIFY(refusesKeys());
        QCOMPARE(presetName(), shown);

        // The list shows what it showed before the browser closed.
        openTheBrowser();
        pickPreset(kFirstPreset, firstListed);
    }

    // Closing the editor while the search is in use ends the edit: the
    // editor opens again without the keyboard, which the host's window holds
    // (it took it back before the editor's window went), and keys typed over
    // the editor do not reach the search.
    void reopeningLeavesTheKeyboardWithTheHost()
    {
        open();
        openTheBrowser();
        clickWhenDrawn(kSearchField);
        VERIFY_KEYBOARD(holdsTheKeyboard("the search"));
        m_input.type(QStringLiteral("soft"));
        VERIFY_KEYBOARD(typedBeforeClosing("the search"));
        QVERIFY2(m_editor->reopen(), qPrintable(m_editor->errors()));
        m_input.setWindow(m_editor->window());
        verifyTheKeyboardStaysWithTheHost("as the editor opens again");
        QTRY_VERIFY2_WITH_TIMEOUT(m_input.hostHasFocus(), "the host's window holds the keyboard", kTimeout);

        m_input.moveTo(kSearchField);
        m_input.type(QStringLiteral("zz"));
        QVERIFY2(m_editor->settle(), "the editor draws");
        verifyTheKeyboardStaysWithTheHost("when keys come over it");
        // The browser is still open on the search typed before.
        pickPreset(kFirstPreset, QStringLiteral("Soft Flapper"));
    }

    // A dialog left open while the editor closes holds the keyboard again
    // when it opens: the host hands it the keyboard, text typed with the
    // pointer anywhere reaches its field after what was typed before, and
    // Return or Escape answers it.
    void aDialogKeepsTheKeyboardAcrossAReopen_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("Return saves") << true;
        QTest::newRow("Escape cancels") << false;
    }
    void aDialogKeepsTheKeyboardAcrossAReopen()
    {
        QFETCH(bool, accept);
        open();
        clickWhenDrawn(kSaveIcon);
        VERIFY_KEYBOARD(holdsTheKeyboard("the save dialog"));
        m_input.key(XK_a, XK_Control_L);
        m_input.type(QStringLiteral("kept"));
        VERIFY_KEYBOARD(typedBeforeClosing("the save dialog"));
        QVERIFY2(m_editor->reopen(), qPrintable(m_editor->errors()));
        m_input.setWindow(m_editor->window());
        VERIFY_KEYBOARD(holdsTheKeyboard("the save dialog, open again,"));

        m_input.moveAway();
        m_input.type(QStringLiteral("open"));
        VERIFY_KEYBOARD(readyToAnswer("the save dialog"));
        m_input.key(accept ? XK_Return : XK_Escape);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "the keyboard goes back with the dialog", kTimeout);
        if (accept) {
            QTRY_COMPARE_WITH_TIMEOUT(localBank().size(), 1, kTimeout);
            QCOMPARE(localBank().at(0).toObject().value("name").toString(), QStringLiteral("keptopen"));
        } else {
            QCOMPARE(localBank().size(), 0);
            m_input.click(kSyncOn);
            QTRY_COMPARE_WITH_TIMEOUT(m_editor->value("ZELM_Parameter_8").value_or(0), 1.0, kTimeout);
        }
    }

    // Escape ends the edit of a text field, or the use of a button Tab has
    // reached, and gives the keyboard back; the search also clears its text.
    void escapeEndsAnEdit_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("search") << QStringLiteral("search");
        QTest::newRow("account page's email") << QStringLiteral("email");
        QTest::newRow("Login reached with Tab") << QStringLiteral("login");
    }
    void escapeEndsAnEdit()
    {
        QFETCH(QString, holder);
        const bool search = holder == QLatin1String("search");
        open();
        if (search) {
            openTheBrowser();
            pickPreset(kSecondPreset, QStringLiteral("8-bit Flicker"));
            clickWhenDrawn(kSearchField);
        } else {
            openTheAccountPage();
            clickWhenDrawn(kEmailField);
        }
        VERIFY_KEYBOARD(holdsTheKeyboard("the field"));
        m_input.type(QStringLiteral("soft"));
        if (holder == QLatin1String("login")) {
            m_input.key(XK_Tab);
            m_input.key(XK_Tab);
            VERIFY_KEYBOARD(holdsTheKeyboard("the Login button, reached with Tab,"));
        }
        m_input.key(XK_Escape);
        QTRY_VERIFY2_WITH_TIMEOUT(refusesKeys(), "Escape gives the keyboard back", kTimeout);
        if (search) {
            m_input.moveTo(kSearchField);
            m_input.type(QStringLiteral("zz"));
            QVERIFY2(m_editor->settle(), "the editor draws");
            QVERIFY(refusesKeys());
            pickPreset(kFirstPreset, kFirstOfAll);
        }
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
