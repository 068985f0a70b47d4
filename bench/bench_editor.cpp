// The editor's start-up and idle cost, the way a host shows it: the QML view
// of one plug-in instance (root qrc:/qml/plugin.qml, 800 x 450) on an X
// server with the scene graph's default render loop, beside a simulated
// render thread that feeds the kernel 512-frame blocks at 44.1 kHz.
//
// Runs on the X server in DISPLAY, or on an Xvfb of its own when none is
// set (Mesa's software renderer either way under Xvfb), with a private home.
//
//   BM_EditorStart/cold   a new process's first opening (view, QML, first
//                         frame) with an empty shader cache: the very first
//                         start on a machine
//   BM_EditorStart/warm   the same with the shader cache the cold start
//                         left (Mesa keeps it on disk): every later start
//   BM_EditorOpen/first   this process's first opening
//   BM_EditorOpen/again   a further instance's view in the same process
//   BM_EditorReopen       an existing view shown again (the host reopening it)
//   BM_EditorIdle/...     CPU while nobody touches the editor, as a share of
//                         one core: gui_pct (the GUI thread), process_pct (the
//                         whole process less the simulated render thread),
//                         audio_pct (that thread) and fps (frames drawn)
//
// audio: 0 signal (a sine and its chorus), 1 silence (the host renders
// zeros), 2 stopped (the host renders nothing); view: 0 shown, 1 hidden (the
// host closed the editor), 2 never opened.

#include "EditorResources.h"
#include "IAudioHost.h"
#include "IAudioManager.h"
#include "QmlTypes.h"
#include "ZMController.h"
#include "ZMKernel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlContext>
#include <QQuickView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
constexpr int kBlock = 512;
constexpr int kIdleSeconds = 3;
const QUrl kRootUrl(QStringLiteral("qrc:/qml/plugin.qml"));

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds or the limit passes.
template <typename Done> bool runUntil(Done done, int limitMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The host's render thread: one block every 512 / 44100 s, as a host calls
// the render function (the audio host's update, then the kernel).
class RenderThread
{
public:
    enum Audio
    {
        Signal = 0,
        Silence = 1,
        Stopped = 2
    };

    RenderThread(ZMController* controller, Audio audio)
        : m_kernel(static_cast<ZMKernel*>(controller->kernel())), m_host(controller->audioManager()->host()),
          m_audio(audio)
    {
        m_thread = std::thread([this] { run(); });
        while (!m_started.load())
            std::this_thread::yield();
    }

    ~RenderThread()
    {
        m_stop.store(true);
        m_thread.join();
    }

    double cpuSeconds() const { return ::cpuSeconds(m_clock); }

private:
    void run()
    {
        pthread_getcpuclockid(pthread_self(), &m_clock);
        m_started.store(true);
        std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
        double phase = 0.0;
        const double step = 2.0 * M_PI * 220.0 / kSampleRate;
        const auto period = std::chrono::microseconds(1000000LL * kBlock / kSampleRate);
        auto next = std::chrono::steady_clock::now();
        while (!m_stop.load()) {
            if (m_audio != Stopped) {
                for (int i = 0; i < kBlock; ++i) {
                    const float x = m_audio == Signal ? float(0.5 * std::sin(phase)) : 0.0f;
                    inL[i] = x;
                    inR[i] = x;
                    phase += step;
                }
                _IAudioHostTransportInfo transport;
                transport.frames = kBlock;
                transport.tempo = 120.0;
                m_host->update(transport);
                m_kernel->processSplit(outL.data(), outR.data(), inL.data(), inR.data(), kBlock);
            }
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    ZMKernel* m_kernel;
    IAudioHost* m_host;
    Audio m_audio;
    clockid_t m_clock{};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One plug-in instance's controller and, once opened, its editor view, made
// as the editor object makes them.
class Editor
{
public:
    Editor() { m_controller = new ZMController(qApp, IAudioHost::Hosted); }

    ~Editor()
    {
        delete m_view;
        delete m_controller;
    }

    ZMController* controller() const { return m_controller; }
    QQuickView* view() const { return m_view; }

    // Creates the view and shows it; returns the milliseconds until the
    // view's first frame, and the share spent loading the QML in loadMs.
    double open(double* loadMs)
    {
        QElapsedTimer clock;
        clock.start();
        m_view = new QQuickView;
        m_view->rootContext()->setContextProperty(QStringLiteral("controller"), m_controller);
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->setSource(kRootUrl);
        *loadMs = double(clock.nsecsElapsed()) * 1e-6;
        if (m_view->status() != QQuickView::Ready) {
            std::fprintf(stderr, "the editor did not load\n");
            std::abort();
        }
        m_view->setGeometry(0, 0, 800, 450);
        m_view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        m_view->setColor(Qt::black);
        return show(clock);
    }

    // Shows the view again; the milliseconds until its next frame.
    double reopen()
    {
        QElapsedTimer clock;
        clock.start();
        return show(clock);
    }

    void hide()
    {
        m_view->hide();
        runEventLoop(100);
    }

private:
    double show(const QElapsedTimer& clock)
    {
        std::atomic<bool> drawn{false};
        std::atomic<qint64> at{0};
        const auto connection = QObject::connect(
            m_view, &QQuickWindow::frameSwapped, m_view,
            [&] {
                if (!drawn.exchange(true))
                    at.store(clock.nsecsElapsed());
            },
            Qt::DirectConnection);
        m_view->show();
        m_controller->editorReady();
        if (!runUntil([&] { return drawn.load(); })) {
            std::fprintf(stderr, "the editor drew no frame\n");
            std::abort();
        }
        QObject::disconnect(connection);
        return double(at.load()) * 1e-6;
    }

    ZMController* m_controller = nullptr;
    QQuickView* m_view = nullptr;
};

void BM_EditorOpen(benchmark::State& state)
{
    double load = 0.0, total = 0.0;
    for (auto _ : state) {
        auto editor = std::make_unique<Editor>();
        double loadMs = 0.0;
        const double ms = editor->open(&loadMs);
        state.SetIterationTime(ms * 1e-3);
        load += loadMs;
        total += ms;
        state.PauseTiming();
        editor.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["first_frame_ms"] = total / n;
    state.counters["load_ms"] = load / n;
}
// The first opening in the process pays for what later ones share (fonts,
// the compiled QML, decoded images): it is measured on its own.
BENCHMARK(BM_EditorOpen)
    ->Name("BM_EditorOpen/first")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorOpen)
    ->Name("BM_EditorOpen/again")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Runs this program with --open-once in a new process; returns the first
// frame's milliseconds (and the QML load's in loadMs), or -1.
double openInNewProcess(const QString& shaderCache, double* loadMs)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MESA_SHADER_CACHE_DIR"), shaderCache);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open-once")});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return -1.0;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 2)
        return -1.0;
    *loadMs = fields[1].toDouble();
    return fields[0].toDouble();
}

void BM_EditorStart(benchmark::State& state)
{
    const bool warm = state.range(0) != 0;
    QTemporaryDir cache;
    double load = 0.0, total = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        double loadMs = 0.0;
        if (!warm)
            QDir(cache.path()).removeRecursively();
        else if (QDir(cache.path()).isEmpty())
            openInNewProcess(cache.path(), &loadMs); // fills the cache
        state.ResumeTiming();
        const double ms = openInNewProcess(cache.path(), &loadMs);
        if (ms < 0) {
            state.SkipWithError("the editor did not open in a new process");
            return;
        }
        state.SetIterationTime(ms * 1e-3);
        load += loadMs;
        total += ms;
    }
    const double n = double(state.iterations());
    state.counters["first_frame_ms"] = total / n;
    state.counters["load_ms"] = load / n;
}
BENCHMARK(BM_EditorStart)
    ->Name("BM_EditorStart/cold")
    ->Arg(0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorStart)
    ->Name("BM_EditorStart/warm")
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_EditorReopen(benchmark::State& state)
{
    Editor editor;
    double loadMs = 0.0;
    editor.open(&loadMs);
    for (auto _ : state) {
        state.PauseTiming();
        editor.hide();
        state.ResumeTiming();
        state.SetIterationTime(editor.reopen() * 1e-3);
    }
}
BENCHMARK(BM_EditorReopen)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EditorIdle(benchmark::State& state)
{
    const auto audio = static_cast<RenderThread::Audio>(state.range(0));
    const int view = int(state.range(1));
    Editor editor;
    if (view != 2) {
        double loadMs = 0.0;
        editor.open(&loadMs);
        if (view == 1)
            editor.hide();
    }
    int frames = 0;
    if (editor.view())
        QObject::connect(
            editor.view(), &QQuickWindow::frameSwapped, editor.view(), [&frames] { ++frames; },
            Qt::DirectConnection);
    RenderThread render(editor.controller(), audio);
    // Let start-up work (first frames, the level's decay) settle.
    runEventLoop(1000);

    double gui = 0.0, process = 0.0, audioCpu = 0.0, wall = 0.0;
    int counted = 0;
    for (auto _ : state) {
        const double gui0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double audio0 = render.cpuSeconds();
        const int frames0 = frames;
        QElapsedTimer clock;
        clock.start();
        runEventLoop(kIdleSeconds * 1000);
        const double seconds = double(clock.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(seconds);
        wall += seconds;
        gui += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui0;
        const double audioSpent = render.cpuSeconds() - audio0;
        audioCpu += audioSpent;
        process += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - audioSpent;
        counted += frames - frames0;
    }
    state.counters["gui_pct"] = 100.0 * gui / wall;
    state.counters["process_pct"] = 100.0 * process / wall;
    state.counters["audio_pct"] = 100.0 * audioCpu / wall;
    state.counters["fps"] = double(counted) / wall;
}
BENCHMARK(BM_EditorIdle)
    ->ArgNames({"audio", "view"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// An X server of our own when the environment has none.
pid_t startXvfb()
{
    if (std::getenv("DISPLAY"))
        return 0;
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (pid < 0 || n <= 0)
        return -1;
    const std::string display = ":" + std::string(buffer, buffer + n - (buffer[n - 1] == '\n' ? 1 : 0));
    setenv("DISPLAY", display.c_str(), 1);
    return pid;
}

} // namespace

int main(int argc, char** argv)
{
    const pid_t xvfb = startXvfb();
    if (xvfb < 0) {
        std::fprintf(stderr, "bench_editor: no DISPLAY and Xvfb could not be started\n");
        return 1;
    }
    // A private home, so the settings and the data folder are fresh ones.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int code = 0;
    const bool openOnce = argc == 2 && std::string(argv[1]) == "--open-once";
    {
        QGuiApplication app(argc, argv);
        initEditorResources();
        registerQmlTypes();
        if (openOnce) {
            // One opening, as a new process does it: "first-frame-ms load-ms".
            Editor editor;
            double loadMs = 0.0;
            const double ms = editor.open(&loadMs);
            std::printf("%.3f %.3f\n", ms, loadMs);
            return 0;
        }
        benchmark::AddCustomContext("render_loop", qEnvironmentVariableIsSet("QSG_RENDER_LOOP")
                                                       ? qEnvironmentVariable("QSG_RENDER_LOOP").toStdString()
                                                       : std::string("default"));
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            code = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    if (xvfb > 0)
        kill(xvfb, SIGTERM);
    return code;
}
