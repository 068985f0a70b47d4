// What a host state costs a plug-in instance's restore, through the module's
// entry as a host calls it: the chunk handed over (SetChunk), the queued
// restore run on the GUI thread, and the chunk asked for again (GetChunk).
// States: a plain one as the product writes it, the largest one the caps of
// a bank's preset let in (the most parameters and tags, and a name that fills
// a bank file), and one of 3,000,000 tags, which no bank's preset may hold.
//
// Each benchmark reports the peak memory a restore adds (peak_MB: the peak
// resident size during the restore and the chunk given back, less the
// resident size before), the chunk's bytes (chunk_bytes) and the bytes of the
// largest chunk given back, while the restore waits and after it
// (given_back_bytes).

#include "AAX_HostABI.h"
#include "BenchSupport.h"
#include "IBankFile.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr AAX_CTypeID kChunkID = AAX_FourCC("elck");

const AAXH_Module& module()
{
    return *AAXH_GetModule(AAXH_ABI_VERSION);
}

// The chunk the instance gives back, as a host asks for it.
std::size_t givenBack(AAXH_Instance* instance)
{
    uint32_t size = 0;
    if (module().chunkSize(instance, kChunkID, &size) != AAX_SUCCESS)
        return 0;
    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + size + 1);
    auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    if (module().getChunk(instance, kChunkID, record, size) != AAX_SUCCESS)
        return 0;
    return std::size_t(record->fSize);
}

// A compact state around one preset: the given tags, the parameter ids 0 to
// parameters - 1, and a name of nameLength characters.
QByteArray compactState(int tags, int parameters, int nameLength)
{
    QByteArray text = R"({"selectedPatch":{"name":")" + QByteArray(nameLength, 'n') + R"(","parameters":{)";
    for (int id = 0; id < parameters; ++id)
        text += (id ? ",\"" : "\"") + QByteArray::number(id) + "\":0.5";
    text += R"(},"tags":[)";
    text.reserve(text.size() + 4 * tags);
    for (int i = 0; i < tags; ++i)
        text += i ? ",\"t\"" : "\"t\"";
    return text + "]}}";
}

void restore(benchmark::State& state, const QByteArray& chunk)
{
    long long peakKb = 0;
    std::size_t back = 0;
    std::vector<char> storage(AAX_PLUGIN_CHUNK_HEADER_SIZE + std::size_t(chunk.size()) + 1);
    auto* record = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
    record->fSize = int32_t(chunk.size());
    record->fChunkID = kChunkID;
    std::memcpy(record->fData, chunk.constData(), std::size_t(chunk.size()));
    for (auto _ : state) {
        state.PauseTiming();
        AAXH_Instance* instance = nullptr;
        if (module().createInstance(0, 1, nullptr, &instance) != AAX_SUCCESS ||
            module().initialize(instance, 44100.0) != AAX_SUCCESS) {
            state.SkipWithError("cannot create an instance");
            return;
        }
        bench::resetPeak();
        const long long before = bench::statusKb("VmRSS");
        state.ResumeTiming();
        module().setChunk(instance, kChunkID, record);
        const std::size_t pending = givenBack(instance);
        QCoreApplication::processEvents();
        const std::size_t after = givenBack(instance);
        state.PauseTiming();
        peakKb = std::max(peakKb, bench::statusKb("VmHWM") - before);
        back = std::max({back, pending, after});
        module().destroyInstance(instance);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
    state.counters["chunk_bytes"] = double(chunk.size());
    state.counters["given_back_bytes"] = double(back);
}

void BM_RestoreAPlainState(benchmark::State& state)
{
    restore(state, compactState(5, 10, 12));
}
BENCHMARK(BM_RestoreAPlainState)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RestoreTheLargestState(benchmark::State& state)
{
    const QByteArray shell =
        compactState(IBankFile::kMaxTagsPerPreset, IBankFile::kMaxParametersPerPreset, 0);
    // The name takes the bytes a bank file that holds the preset alone has
    // left, as a save writes it (indented, each parameter on a line).
    const int written = int(shell.size() + IBankFile::kMaxParametersPerPreset * 15 + 1024);
    restore(state, compactState(IBankFile::kMaxTagsPerPreset, IBankFile::kMaxParametersPerPreset,
                                int(IBankFile::kMaxBankBytes) - written));
}
BENCHMARK(BM_RestoreTheLargestState)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RestoreAStateOf3000000Tags(benchmark::State& state)
{
    restore(state, compactState(3000000, 10, 12));
}
BENCHMARK(BM_RestoreAStateOf3000000Tags)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The module makes the process's Qt application.
    QTemporaryDir home;
    bench::usePrivateHome(home);
    AAXH_Instance* first = nullptr;
    if (module().createInstance(0, 1, nullptr, &first) == AAX_SUCCESS)
        module().destroyInstance(first); // the process-wide tables, once
    if (!bench::resetPeak())
        qWarning("Cannot reset the peak resident size: peak_MB is the process's peak so far");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
