// Creating and destroying one plug-in instance's controller (the LFO tables
// are built once per process, before the measured runs).

#include "IAudioHost.h"
#include "ZMController.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_ControllerCreateDestroy(benchmark::State& state)
{
    delete new ZMController(qApp, IAudioHost::Hosted); // builds the process-wide tables
    for (auto _ : state) {
        auto* controller = new ZMController(qApp, IAudioHost::Hosted);
        benchmark::DoNotOptimize(controller);
        delete controller;
    }
}
BENCHMARK(BM_ControllerCreateDestroy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // A private home, so the settings and the data folder are fresh ones.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
