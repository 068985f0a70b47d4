// Creating and destroying one plug-in instance's controller (the LFO tables
// are built once per process, before the measured runs).

#include "BenchSupport.h"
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
    QTemporaryDir home;
    bench::usePrivateHome(home);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
