// The plug-in's render cost against an open chorus/flanger in the same host
// loop: ZELM through its module's render entry (one stereo instance at
// 44.1 kHz, the default patch) and TAP Chorus/Flanger (Debian's tap-plugins,
// a LADSPA plug-in) through its run(), interleaved in one process, for blocks
// of 32, 512 and 4096 frames.
//
// Per iteration both plug-ins render the same 8192 frames of fresh noise,
// block by block, each pass timed on its own (in the thread's CPU time); the
// side that goes first alternates from iteration to iteration. Counters: zelm_ns and tap_ns per stereo frame
// and their ratio; after the run a summary gives the ratios and each side's
// cost at 32 frames over its cost at 512.
//
// The "automated" rows give ZELM one host parameter change per block (two
// values of DryWet taken in turn), which is what the parameter path costs on
// top. The instance is made on a GUI thread of its own and rendered on the
// benchmark's thread, as in a host.
//
// Run it from a Release or RelWithDebInfo build: build/bench/bench_render.
// The module is the one built beside it, or the bundle named by
// ZELM_BENCH_BUNDLE. The plug-in runs with HOME and the XDG folders in a
// temporary folder (removed afterwards), so it never touches the user's
// settings. Without tap-plugins (or ladspa-sdk's header at build time) the
// TAP rows are skipped with a message.

#include "AAX_HostABI.h"
#include "NativeBundle.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <time.h>

#if defined(ZELM_HAVE_LADSPA)
#include <ladspa.h>
#endif

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
constexpr int kFramesPerIteration = 8192;

// The render thread's CPU time: on a machine shared with other work, time
// the thread spent waiting for a core does not count.
struct Clock
{
    using duration = std::chrono::nanoseconds;
    static std::chrono::nanoseconds now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
};

double nanoseconds(Clock::duration d)
{
    return double(d.count());
}

// White noise in [-0.5, 0.5): what a host loop writes into its input buffers.
class Noise
{
public:
    void fill(float* out, int n)
    {
        for (int i = 0; i < n; ++i) {
            m_seed = m_seed * 1664525u + 1013904223u;
            out[i] = float(m_seed >> 8) * (1.0f / float(1u << 24)) - 0.5f;
        }
    }

private:
    unsigned m_seed = 1;
};

// ---------------------------------------------------------------- ZELM

std::string bundlePath()
{
    if (const char* path = std::getenv("ZELM_BENCH_BUNDLE"))
        return path;
    return ZELM_BENCH_DEFAULT_BUNDLE;
}

// The module, loaded once for the whole process (it owns the process's Qt
// application and is never unloaded).
const AAXH_Module* zelmModule(std::string* error)
{
    static std::string loadError;
    static const AAXH_Module* module = []() -> const AAXH_Module* {
        const NativeBundle bundle = NativeBundle::withPath(bundlePath());
        if (!bundle.isValid()) {
            loadError = bundlePath() + " is not a plug-in bundle";
            return nullptr;
        }
        void* handle = dlopen(bundle.executablePath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            loadError = dlerror();
            return nullptr;
        }
        const auto entry = reinterpret_cast<AAXH_GetModuleProc>(dlsym(handle, AAXH_ENTRY_SYMBOL));
        const AAXH_Module* api = entry ? entry(AAXH_ABI_VERSION) : nullptr;
        const AAXH_Description* description = nullptr;
        if (!api || api->describe(&description) != AAX_SUCCESS) {
            loadError = bundle.executablePath() + " does not describe an effect";
            return nullptr;
        }
        return api;
    }();
    *error = loadError;
    return module;
}

// The module's GUI thread: the thread that makes the first instance makes
// the process's Qt application, and every instance is created and destroyed
// there. Rendering happens on the benchmark's own thread, as a host's render
// thread does. Nothing runs the Qt event loop: the benchmark sends no
// changes that need the GUI thread.
class GuiThread
{
public:
    GuiThread() : m_thread([this] { loop(); }) {}
    ~GuiThread()
    {
        run([this] { m_stop = true; });
        m_thread.join();
    }

    // Runs task on the GUI thread and waits for it.
    void run(std::function<void()> task)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_task = std::move(task);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_task; });
    }

    static GuiThread& instance()
    {
        static GuiThread thread;
        return thread;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            m_changed.wait(lock, [this] { return bool(m_task); });
            m_task();
            m_task = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_task;
    bool m_stop = false;
    std::thread m_thread;
};

// One stereo instance of the default patch, rendered on the calling thread.
class ZelmInstance
{
public:
    bool open(std::string* error)
    {
        bool opened = false;
        GuiThread::instance().run([&] { opened = create(error); });
        return opened;
    }
    ~ZelmInstance()
    {
        if (m_instance)
            GuiThread::instance().run([this] { m_api->destroyInstance(m_instance); });
    }

    // With `automated`, the host first sets DryWet (a plain setter in the
    // engine, so that only the parameter path is measured) to one of two
    // values in turn.
    void render(float* inL, float* inR, float* outL, float* outR, int frames, bool automated)
    {
        if (automated && m_dryWet >= 0) {
            m_toggle = !m_toggle;
            m_api->setParameter(m_instance, m_dryWet, m_toggle ? 0.50 : 0.51);
        }
        float* inputs[2] = {inL, inR};
        float* outputs[2] = {outL, outR};
        AAXH_Block block{inputs, outputs, frames, 0, 120.0, 0};
        m_api->render(m_instance, &block);
    }

private:
    bool create(std::string* error)
    {
        m_api = zelmModule(error);
        if (!m_api)
            return false;
        const AAXH_Description* description = nullptr;
        m_api->describe(&description);
        const AAXH_Effect& effect = description->effects[0];
        int32_t stereo = -1;
        for (int32_t c = 0; c < effect.configurationCount; ++c) {
            if (AAX_StemChannelCount(effect.configurations[c].inputStemFormat) == 2 &&
                AAX_StemChannelCount(effect.configurations[c].outputStemFormat) == 2)
                stereo = c;
        }
        if (stereo < 0) {
            *error = "the effect has no stereo configuration";
            return false;
        }
        if (m_api->createInstance(0, stereo, nullptr, &m_instance) != AAX_SUCCESS ||
            m_api->initialize(m_instance, kSampleRate) != AAX_SUCCESS) {
            *error = "the instance could not be created";
            return false;
        }
        m_dryWet = m_api->parameterIndex(m_instance, "ZELM_Parameter_7");
        return true;
    }

    const AAXH_Module* m_api = nullptr;
    AAXH_Instance* m_instance = nullptr;
    int32_t m_dryWet = -1;
    bool m_toggle = false;
};

// ---------------------------------------------------------------- TAP

#if defined(ZELM_HAVE_LADSPA)

constexpr unsigned long kTapChorusId = 2159;

std::string findTapModule()
{
    std::vector<std::string> folders;
    if (const char* path = std::getenv("LADSPA_PATH")) {
        std::string list = path;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            if (end > start)
                folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const char* folder :
         {"/usr/lib/ladspa", "/usr/local/lib/ladspa", "/usr/lib/x86_64-linux-gnu/ladspa"})
        folders.emplace_back(folder);
    for (const std::string& folder : folders) {
        const std::string file = folder + "/tap_chorusflanger.so";
        std::error_code ignored;
        if (std::filesystem::exists(file, ignored))
            return file;
    }
    return {};
}

// TAP Chorus/Flanger with its default controls, activated once.
class TapInstance
{
public:
    bool open(std::string* error)
    {
        const std::string file = findTapModule();
        if (file.empty()) {
            *error = "TAP Chorus/Flanger is not installed (tap_chorusflanger.so not found in LADSPA_PATH or "
                     "/usr/lib/ladspa): apt-get install tap-plugins";
            return false;
        }
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        const auto entry =
            handle ? reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(handle, "ladspa_descriptor"))
                   : nullptr;
        for (unsigned long i = 0; entry && (m_descriptor = entry(i)); ++i) {
            if (m_descriptor->UniqueID == kTapChorusId)
                break;
        }
        if (!m_descriptor) {
            *error = file + " holds no TAP Chorus/Flanger";
            return false;
        }
        m_handle = m_descriptor->instantiate(m_descriptor, kSampleRate);
        if (!m_handle) {
            *error = "TAP Chorus/Flanger could not be instantiated";
            return false;
        }
        m_controls.assign(m_descriptor->PortCount, 0.0f);
        int audioIn = 0, audioOut = 0;
        for (unsigned long p = 0; p < m_descriptor->PortCount; ++p) {
            const LADSPA_PortDescriptor port = m_descriptor->PortDescriptors[p];
            if (LADSPA_IS_PORT_CONTROL(port)) {
                m_controls[p] = defaultValue(m_descriptor->PortRangeHints[p]);
                m_descriptor->connect_port(m_handle, p, &m_controls[p]);
            } else if (LADSPA_IS_PORT_INPUT(port) && audioIn < 2) {
                m_audioPorts[audioIn++] = p;
            } else if (LADSPA_IS_PORT_OUTPUT(port) && audioOut < 2) {
                m_audioPorts[2 + audioOut++] = p;
            }
        }
        if (audioIn != 2 || audioOut != 2) {
            *error = "TAP Chorus/Flanger is not a stereo plug-in here";
            return false;
        }
        if (m_descriptor->activate)
            m_descriptor->activate(m_handle);
        return true;
    }
    ~TapInstance()
    {
        if (m_handle) {
            if (m_descriptor->deactivate)
                m_descriptor->deactivate(m_handle);
            m_descriptor->cleanup(m_handle);
        }
    }

    void render(float* inL, float* inR, float* outL, float* outR, int frames)
    {
        float* const buffers[4] = {inL, inR, outL, outR};
        for (int k = 0; k < 4; ++k)
            m_descriptor->connect_port(m_handle, m_audioPorts[k], buffers[k]);
        m_descriptor->run(m_handle, static_cast<unsigned long>(frames));
    }

private:
    // The default a LADSPA host takes from the port's range hint.
    static float defaultValue(const LADSPA_PortRangeHint& hint)
    {
        const LADSPA_PortRangeHintDescriptor d = hint.HintDescriptor;
        const float low = hint.LowerBound, high = hint.UpperBound;
        const bool logarithmic = LADSPA_IS_HINT_LOGARITHMIC(d) && low > 0.0f && high > 0.0f;
        const auto between = [&](float weight) {
            return logarithmic ? std::exp(std::log(low) * (1.0f - weight) + std::log(high) * weight)
                               : low * (1.0f - weight) + high * weight;
        };
        if (LADSPA_IS_HINT_DEFAULT_MINIMUM(d))
            return low;
        if (LADSPA_IS_HINT_DEFAULT_LOW(d))
            return between(0.25f);
        if (LADSPA_IS_HINT_DEFAULT_MIDDLE(d))
            return between(0.5f);
        if (LADSPA_IS_HINT_DEFAULT_HIGH(d))
            return between(0.75f);
        if (LADSPA_IS_HINT_DEFAULT_MAXIMUM(d))
            return high;
        if (LADSPA_IS_HINT_DEFAULT_0(d))
            return 0.0f;
        if (LADSPA_IS_HINT_DEFAULT_1(d))
            return 1.0f;
        if (LADSPA_IS_HINT_DEFAULT_100(d))
            return 100.0f;
        if (LADSPA_IS_HINT_DEFAULT_440(d))
            return 440.0f;
        return LADSPA_IS_HINT_BOUNDED_BELOW(d) ? low : 0.0f;
    }

    const LADSPA_Descriptor* m_descriptor = nullptr;
    LADSPA_Handle m_handle = nullptr;
    std::vector<float> m_controls;
    std::array<unsigned long, 4> m_audioPorts{};
};

#else

class TapInstance
{
public:
    bool open(std::string* error)
    {
        *error = "built without ladspa.h (ladspa-sdk), so TAP Chorus/Flanger cannot be driven";
        return false;
    }
    void render(float*, float*, float*, float*, int) {}
};

#endif

// ---------------------------------------------------------------- the loop

struct Summary
{
    double zelm = 0.0; // ns per stereo frame
    double tap = 0.0;
};
std::map<std::pair<int, bool>, Summary>& summaries()
{
    static std::map<std::pair<int, bool>, Summary> table;
    return table;
}

struct Buffers
{
    std::vector<float> inL = std::vector<float>(kFramesPerIteration);
    std::vector<float> inR = std::vector<float>(kFramesPerIteration);
    std::vector<float> outL = std::vector<float>(kFramesPerIteration);
    std::vector<float> outR = std::vector<float>(kFramesPerIteration);
};

// Renders the iteration's frames block by block; returns the time taken
// (one clock reading on each side of the pass, so that reading the clock
// adds nothing per block).
template <typename Render> Clock::duration renderBlocks(Buffers& b, int block, Render&& render)
{
    const auto before = Clock::now();
    for (int start = 0; start < kFramesPerIteration; start += block)
        render(&b.inL[start], &b.inR[start], &b.outL[start], &b.outR[start], block);
    benchmark::DoNotOptimize(b.outL.data());
    benchmark::DoNotOptimize(b.outR.data());
    benchmark::ClobberMemory();
    return Clock::now() - before;
}

void BM_RenderAgainstTap(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    const bool automated = state.range(1) != 0;

    std::string error;
    TapInstance tap;
    if (!tap.open(&error)) {
        state.SkipWithError(("skipped: " + error).c_str());
        return;
    }
    ZelmInstance zelm;
    if (!zelm.open(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }

    Buffers buffers;
    Noise noise;
    const auto renderZelm = [&](float* inL, float* inR, float* outL, float* outR, int n) {
        zelm.render(inL, inR, outL, outR, n, automated);
    };
    const auto renderTap = [&](float* inL, float* inR, float* outL, float* outR, int n) {
        tap.render(inL, inR, outL, outR, n);
    };
    // A second of audio first: the parameter ramps end and the delay lines fill.
    for (int n = 0; n < 6; ++n) {
        noise.fill(buffers.inL.data(), kFramesPerIteration);
        noise.fill(buffers.inR.data(), kFramesPerIteration);
        renderBlocks(buffers, block, renderZelm);
        renderBlocks(buffers, block, renderTap);
    }

    Clock::duration zelmTime{}, tapTime{};
    bool zelmFirst = true;
    for (auto _ : state) {
        state.PauseTiming();
        noise.fill(buffers.inL.data(), kFramesPerIteration);
        noise.fill(buffers.inR.data(), kFramesPerIteration);
        state.ResumeTiming();
        if (zelmFirst) {
            zelmTime += renderBlocks(buffers, block, renderZelm);
            tapTime += renderBlocks(buffers, block, renderTap);
        } else {
            tapTime += renderBlocks(buffers, block, renderTap);
            zelmTime += renderBlocks(buffers, block, renderZelm);
        }
        zelmFirst = !zelmFirst;
    }

    const double frames = double(state.iterations()) * kFramesPerIteration;
    Summary& summary = summaries()[{block, automated}];
    summary.zelm = nanoseconds(zelmTime) / frames;
    summary.tap = nanoseconds(tapTime) / frames;
    state.counters["zelm_ns"] = summary.zelm;
    state.counters["tap_ns"] = summary.tap;
    state.counters["ratio"] = summary.tap > 0.0 ? summary.zelm / summary.tap : 0.0;
}

void printSummary()
{
    const auto& table = summaries();
    if (table.empty())
        return;
    std::printf("\nZELM / TAP per stereo frame (in one process, interleaved):\n");
    for (const bool automated : {false, true}) {
        for (const int block : {32, 512, 4096}) {
            const auto it = table.find({block, automated});
            if (it == table.end() || it->second.tap <= 0.0)
                continue;
            std::printf("  %4d frames%s: ZELM %.2f ns, TAP %.2f ns, ratio %.3f\n", block,
                        automated ? ", one change per block" : "", it->second.zelm, it->second.tap,
                        it->second.zelm / it->second.tap);
        }
        const auto small = table.find({32, automated});
        const auto medium = table.find({512, automated});
        if (small != table.end() && medium != table.end() && medium->second.zelm > 0.0 &&
            medium->second.tap > 0.0)
            std::printf("  32 over 512 frames%s: ZELM %.3f, TAP %.3f\n",
                        automated ? ", one change per block" : "", small->second.zelm / medium->second.zelm,
                        small->second.tap / medium->second.tap);
    }
}

// HOME and the XDG folders in a temporary folder for the plug-in's settings
// and data; removed at the end unless the caller set ZELM_BENCH_KEEP_HOME.
class PrivateHome
{
public:
    PrivateHome()
    {
        if (std::getenv("ZELM_BENCH_KEEP_HOME"))
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "zelm-bench.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        m_root = pattern;
        const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                               {"XDG_CONFIG_HOME", "config"},
                                                               {"XDG_DATA_HOME", "data"},
                                                               {"XDG_CACHE_HOME", "cache"}};
        for (const auto& [variable, folder] : folders) {
            const std::filesystem::path path = m_root / folder;
            std::filesystem::create_directories(path);
            setenv(variable, path.c_str(), 1);
        }
        std::filesystem::create_directories(m_root / "home" / "Documents");
    }
    ~PrivateHome()
    {
        std::error_code ignored;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ignored);
    }

private:
    std::filesystem::path m_root;
};

} // namespace

BENCHMARK(BM_RenderAgainstTap)
    ->ArgNames({"block", "automated"})
    ->ArgsProduct({{32, 512, 4096}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The module makes the process's Qt application; there is no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    {
        PrivateHome home;
        benchmark::RunSpecifiedBenchmarks();
        printSummary();
        // The module's instances are gone; its Qt application stays until exit.
    }
    benchmark::Shutdown();
    return 0;
}
