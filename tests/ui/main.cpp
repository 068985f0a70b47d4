// The editor's QtQuickTest runner: the real controller (hosted), the
// editor's resource tree and QML types, and a recorder that turns any Qt or
// QML warning into a failure.

#include "EditorTestSupport.h"
#include "IAudioHost.h"
#include "IChorus.h"
#include "IConstants.h"
#include "IFile.h"
#include "QmlTypes.h"
#include "ZMController.h"
#include "ZMDisplay.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMutexLocker>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QtQuickTest>

#include <cmath>
#include <cstdio>

#ifdef ZELM_UI_API_SERVICE
#include "ApiServiceProbe.h"
#endif

#ifdef ZELM_SANITIZER_BUILD
#include <dlfcn.h>
#endif

namespace {
QtMessageHandler s_next = nullptr;

// The test runner's own note when another test's window holds the X focus
// (tests run in parallel on one server); it says nothing about the editor.
bool isRunnerNote(const QString& message)
{
    return message.endsWith(QLatin1String("window not active after requestActivate()."));
}
} // namespace

MessageRecorder* MessageRecorder::instance()
{
    static MessageRecorder recorder;
    return &recorder;
}

void MessageRecorder::install()
{
    const QtMessageHandler current = qInstallMessageHandler(&MessageRecorder::handle);
    if (current != &MessageRecorder::handle)
        s_next = current;
}

QStringList MessageRecorder::take()
{
    QMutexLocker lock(&m_mutex);
    QStringList warnings;
    warnings.swap(m_warnings);
    return warnings;
}

void MessageRecorder::watch()
{
    install();
}

void MessageRecorder::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The test logger, once stopped, hands messages back to the handler it
    // replaced, which may be this one: print those directly.
    thread_local bool inside = false;
    if (inside) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    const bool warning = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    if (warning && !isRunnerNote(message)) {
        MessageRecorder* recorder = instance();
        QMutexLocker lock(&recorder->m_mutex);
        recorder->m_warnings << message;
    }
    inside = true;
    if (s_next)
        s_next(type, context, message);
    inside = false;
}

EditorProbe::EditorProbe(QObject* parent) : QObject(parent) {}

QString EditorProbe::syncDivision(double rate) const
{
    constexpr float kTempo = 120.0f;
    IChorus chorus;
    chorus.setSampleRate(44100);
    chorus.setTempo(kTempo);
    chorus.setSync(true);
    chorus.setRate(static_cast<float>(rate));
    const double played = chorus.lfoLeft().frequency();
    // The division whose rate at this tempo is the one played.
    int best = -1;
    double bestError = 0.0;
    for (int i = 0; i < IConstants::kTimeDivisionCount; ++i) {
        const double cycleBeats = 4.0 * IConstants::timeDivision(i);
        const double hz = kTempo / 60.0 / cycleBeats;
        const double error = std::fabs(hz - played) / hz;
        if (best < 0 || error < bestError) {
            best = i;
            bestError = error;
        }
    }
    return QString::fromLatin1(IConstants::timeDivisionLabel(best)).toLower();
}

int EditorProbe::waveform(double value) const
{
    IChorus chorus;
    chorus.setWaveform(static_cast<float>(value));
    return chorus.lfoLeft().waveform();
}

QStringList EditorProbe::takeOpenedUrls()
{
    QStringList urls;
    urls.swap(m_openedUrls);
    return urls;
}

bool EditorProbe::blockDataFile(const QString& name) const
{
    const QString path = IFile::path(name);
    QFile::remove(path);
    return QDir().mkpath(path);
}

bool EditorProbe::unblockDataFile(const QString& name) const
{
    return QDir(IFile::path(name)).removeRecursively();
}

void EditorProbe::giveEditorWindow(QObject* controller) const
{
    auto* base = qobject_cast<IControllerBase*>(controller);
    if (base && !base->quickView())
        base->setQuickView(new QQuickView);
}

bool EditorProbe::editorTakesKeys(QObject* controller) const
{
    auto* base = qobject_cast<IControllerBase*>(controller);
    return base && base->focused();
}

bool EditorProbe::pressKey(QObject* item, int key, bool autoRepeat) const
{
    auto* quickItem = qobject_cast<QQuickItem*>(item);
    QQuickWindow* window = quickItem ? quickItem->window() : nullptr;
    if (!window)
        return false;
    const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r") : QString();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, autoRepeat);
    QCoreApplication::sendEvent(window, &press);
    return true;
}

void EditorProbe::feedScope(ZMDisplay* display, int frames, double amplitude)
{
    if (!display)
        return;
    for (int i = 0; i < frames; ++i) {
        m_scopePhase += 0.05;
        const float x = float(amplitude * std::sin(m_scopePhase));
        display->inBuffer()->write(x);
        display->outBuffer()->write(-x);
    }
}

bool EditorProbe::scopeWatching(ZMDisplay* display) const
{
    return display && display->isWatching();
}

double EditorProbe::scopeLooks(ZMDisplay* display) const
{
    return display ? double(display->looks()) : -1.0;
}

double EditorProbe::scopeRepaints(ZMDisplay* display) const
{
    return display ? double(display->repaints()) : -1.0;
}

void EditorProbe::openUrl(const QUrl& url)
{
    m_openedUrls << url.toString();
}

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        registerQmlTypes();
#ifdef ZELM_UI_API_SERVICE
        // Before the controller: its online services read where the web API
        // is once, on first use.
        m_api = new ApiServiceProbe(qApp);
        if (!m_api->start())
            std::fprintf(stderr, "The web API stand-in did not start: %s\n", qPrintable(m_api->error()));
#endif
        m_controller = new ZMController(qApp, IAudioHost::Hosted);
        m_probe = new EditorProbe(qApp);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), m_probe, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), m_probe, "openUrl");
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        MessageRecorder::instance()->install();
        engine->rootContext()->setContextProperty(QStringLiteral("controller"), m_controller);
        engine->rootContext()->setContextProperty(QStringLiteral("messages"), MessageRecorder::instance());
        engine->rootContext()->setContextProperty(QStringLiteral("probe"), m_probe);
#ifdef ZELM_UI_API_SERVICE
        engine->rootContext()->setContextProperty(QStringLiteral("api"), m_api);
        QDir().mkpath(QStringLiteral(ZELM_SCREENSHOT_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"),
                                                  QStringLiteral(ZELM_SCREENSHOT_DIR));
#endif
    }

    void cleanupTestCase()
    {
        // Objects whose deletion the views' teardown left to the event loop
        // (layers of effects, for one) go before the application does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

private:
    ZMController* m_controller = nullptr;
    EditorProbe* m_probe = nullptr;
#ifdef ZELM_UI_API_SERVICE
    ApiServiceProbe* m_api = nullptr;
#endif
};

// QUICK_TEST_MAIN_WITH_SETUP, plus a last check: warnings that no test
// collected (written after the last test of a file) fail the run too.
int main(int argc, char** argv)
{
#ifdef ZELM_SANITIZER_BUILD
    // Mesa's software GL driver keeps a few small blocks for good and is
    // unloaded when the display closes, after which the leak checker can no
    // longer name it (tests/lsan.supp then cannot match it): keep it loaded.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
#endif
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    int result = quick_test_main_with_setup(argc, argv, "zelm_editor", QUICK_TEST_SOURCE_DIR, &setup);
    const QStringList left = MessageRecorder::instance()->take();
    for (const QString& warning : left)
        std::fprintf(stderr, "Unexpected warning after the tests: %s\n", qPrintable(warning));
    if (!left.isEmpty() && result == 0)
        result = 1;
    return result;
}

#include "main.moc"
