// zelm-host render: an audio file through one instance, block after block
// from the first frame, every output frame written.
//
// The effect runs at the file's sample rate, or at --rate, which is then
// also the rate written into the output file (the samples are not
// resampled). Input channels go to the instance's input stem in order; a
// stem with more channels than the file repeats the file's last channel.
// The file is streamed: read and written a chunk at a time while rendering.
//
// With --hold, every instance, once it has rendered, stays alive with the
// main loop running until a line arrives on standard input (or it ends):
// the host prints "held N" first, so a driver can wait for what the
// instance does on its own (network, timers) before it is destroyed.

#include "AtomicFile.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "MainLoop.h"
#include "Options.h"
#include "RenderSession.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const std::vector<Options::Option> kOptions = {
    {"in", true},        {"out", true},           {"config", true},       {"rate", true},
    {"block", true},     {"random-blocks", true}, {"set", true},          {"automation", true},
    {"state", true},     {"save-state", true},    {"tempo", true},        {"playing", false},
    {"instances", true}, {"report", true},        {"chunk-probe", false}, {"pace-ms", true},
    {"hold", false},
};

struct Job
{
    std::string input;
    std::string output;
    int32_t channels = 2;
    double rate = 44100;                                              // whole hertz
    std::vector<std::pair<std::string, double>> sets;                 // --set, by name
    std::vector<std::tuple<int64_t, std::string, double>> automation; // by name, sorted by frame
    std::string state;
    std::string saveState;
    std::string report;
    bool probe = false;
    bool hold = false;
    long long instances = 1;
    RenderSettings settings;
};

// "FRAME ID VALUE" per line; blank lines and lines starting with # are skipped.
bool readAutomation(const std::string& path, Job* job, std::string* error)
{
    std::string text;
    if (!readWholeFile(path, &text, error))
        return false;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream fields(line);
        std::string frameText, id, valueText, extra;
        if (!(fields >> frameText) || frameText.front() == '#')
            continue;
        long long frame = 0;
        double value = 0;
        if (!(fields >> id >> valueText) || (fields >> extra) || !parseInteger(frameText, &frame) ||
            frame < 0 || !parseNumber(valueText, &value)) {
            *error = path + ":" + std::to_string(number) + ": expected FRAME ID VALUE, got \"" + line + "\"";
            return false;
        }
        job->automation.emplace_back(frame, id, value);
    }
    std::stable_sort(job->automation.begin(), job->automation.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    return true;
}

int parseJob(int argc, char** argv, Job* job, AudioFormat* input)
{
    Options options;
    std::string error;
    if (!options.parse(argc, argv, 3, kOptions, &error))
        return fail(kExitUsage, error);
    job->input = options.value("in");
    job->output = options.value("out");
    if (job->input.empty() || job->output.empty())
        return fail(kExitUsage, "render needs --in and --out");
    if (options.has("block") && options.has("random-blocks"))
        return fail(kExitUsage, "--block and --random-blocks exclude each other");

    long long block = 0, seed = 0, pace = 0;
    double tempo = 0;
    if (!options.integer("block", 512, 1, 1 << 20, &block, &error) ||
        !options.integer("random-blocks", 0, 0, 0xFFFFFFFFll, &seed, &error) ||
        !options.integer("instances", 1, 1, 10000, &job->instances, &error) ||
        !options.integer("pace-ms", 0, 0, 10000, &pace, &error) ||
        !options.number("tempo", 120.0, 1.0, 999.0, &tempo, &error))
        return fail(kExitUsage, error);

    for (const std::string& set : options.values("set")) {
        const auto equals = set.find('=');
        double value = 0;
        if (equals == std::string::npos || equals == 0 || !parseNumber(set.substr(equals + 1), &value))
            return fail(kExitUsage, "--set takes ID=VALUE, not \"" + set + "\"");
        job->sets.emplace_back(set.substr(0, equals), value);
    }
    if (options.has("automation") && !readAutomation(options.value("automation"), job, &error))
        return fail(kExitFile, error);
    job->state = options.value("state");
    job->saveState = options.value("save-state");
    job->report = options.value("report");
    job->probe = options.has("chunk-probe");
    job->hold = options.has("hold");

    {
        AudioReader reader;
        if (!reader.open(job->input, &error))
            return fail(kExitFile, error);
        *input = reader.format();
    }
    const std::string config = options.value("config", input->channels == 1 ? "mono" : "stereo");
    if (config != "mono" && config != "stereo")
        return fail(kExitUsage, "--config takes mono or stereo, not \"" + config + "\"");
    job->channels = config == "mono" ? 1 : 2;
    long long rate = 0;
    if (!options.integer("rate", input->sampleRate, 1000, 768000, &rate, &error))
        return fail(kExitUsage, error);
    job->rate = double(rate);

    job->settings.blocks = options.has("random-blocks") ? BlockSizes::random(input->frames, uint32_t(seed))
                                                        : BlockSizes::fixed(input->frames, int32_t(block));
    job->settings.playing = options.has("playing");
    job->settings.tempo = tempo;
    job->settings.pace = std::chrono::milliseconds(pace);
    return kExitOk;
}

// Standard input as --hold reads it: lines that arrived but have not yet
// released an instance, and whether it has ended. Main thread only.
struct HoldInput
{
    long long lines = 0;
    bool ended = false;
};

gboolean onHoldInput(gint fd, GIOCondition, gpointer data)
{
    auto* input = static_cast<HoldInput*>(data);
    char buffer[256];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
        input->lines += std::count(buffer, buffer + count, '\n');
        return G_SOURCE_CONTINUE;
    }
    input->ended = true;
    return G_SOURCE_REMOVE;
}

// Runs the main loop until a line arrives on standard input (one that came
// earlier counts) or standard input ends.
void holdInstance(long long index)
{
    static HoldInput input;
    std::printf("held %lld\n", index);
    std::fflush(stdout);
    if (input.lines == 0 && !input.ended) {
        const guint source =
            g_unix_fd_add(STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onHoldInput, &input);
        while (input.lines == 0 && !input.ended)
            MainLoop::runFor(std::chrono::milliseconds(50));
        if (!input.ended)
            g_source_remove(source);
    }
    if (input.lines > 0)
        --input.lines;
}

struct Totals
{
    long long created = 0;
    long long destroyed = 0;
};

void writeReport(JsonWriter& json, const Totals& totals, const HostInstance& instance,
                 const RenderResult& result, int32_t hostSets)
{
    json.beginObject();
    json.key("instancesCreated");
    json.value(int64_t(totals.created));
    json.key("instancesDestroyed");
    json.value(int64_t(totals.destroyed));
    json.key("blocks");
    json.value(result.blocks);
    json.key("frames");
    json.value(result.frames);
    json.key("hostSets");
    json.value(hostSets);
    json.key("automationApplied");
    json.value(result.automationApplied);

    json.key("parameterSetsFromPlugin");
    json.value(int64_t(instance.pluginSets().size()));
    json.key("pluginSets");
    json.beginArray();
    for (const HostPluginSet& set : instance.pluginSets()) {
        AAXH_ParameterInfo info{};
        json.beginObject();
        json.key("index");
        json.value(set.index);
        json.key("identifier");
        json.value(instance.parameterInfo(set.index, &info) ? info.identifier : "");
        json.key("value");
        json.value(set.value);
        json.endObject();
    }
    json.endArray();

    int64_t delivered = 0;
    json.key("deliveries");
    json.beginArray();
    for (const RenderDelivery& delivery : result.deliveries) {
        json.beginObject();
        json.key("block");
        json.value(delivery.block);
        json.key("frame");
        json.value(delivery.frame);
        json.key("changes");
        json.value(delivery.changes);
        json.endObject();
        delivered += delivery.changes;
    }
    json.endArray();
    json.key("changesDelivered");
    json.value(delivered);

    json.key("chunkCalls");
    json.beginArray();
    for (const HostCall& call : instance.calls()) {
        json.beginObject();
        json.key("call");
        json.value(call.name);
        json.key("argument");
        json.value(call.argument);
        json.key("result");
        json.value(call.result);
        json.key("value");
        json.value(call.value);
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

// One instance from creation to destruction; the last one keeps its state
// and report and writes its output (not yet committed) into output.
int runInstance(const LoadedModule& loaded, int32_t configuration, Job& job, const AudioFormat& input,
                AudioWriter* output, bool last, Totals& totals)
{
    HostInstance instance(*loaded.module, 0, configuration);
    ++totals.created;
    if (const int code = startInstance(instance, job.rate); code != kExitOk)
        return code;
    if (job.probe)
        instance.probeChunks();

    std::string error;
    if (!job.state.empty()) {
        std::string data;
        if (!readWholeFile(job.state, &data, &error))
            return fail(kExitFile, error);
        if (const AAX_Result result = instance.restoreChunk(data); result != AAX_SUCCESS)
            return fail(kExitPlugin, "restoring " + job.state + " failed: " + resultText(result));
        MainLoop::drainPending(); // the plug-in may restore on its GUI thread
    }

    int32_t hostSets = 0;
    for (const auto& [name, value] : job.sets) {
        const int32_t index = instance.resolveParameter(name);
        if (index < 0)
            return fail(kExitUsage, "--set: no parameter " + name);
        if (const AAX_Result result = instance.setParameter(index, value); result != AAX_SUCCESS)
            return fail(kExitPlugin, "--set " + name + " failed: " + resultText(result));
        ++hostSets;
    }
    job.settings.automation.clear();
    for (const auto& [frame, name, value] : job.automation) {
        const int32_t index = instance.resolveParameter(name);
        if (index < 0)
            return fail(kExitUsage, "automation: no parameter " + name);
        if (frame < input.frames)
            job.settings.automation.push_back({frame, index, value});
        else
            std::fprintf(stderr, "zelm-host: automation at frame %lld lies past the end and is skipped\n",
                         static_cast<long long>(frame));
    }

    // Each instance reads the file afresh.
    AudioReader reader;
    if (!reader.open(job.input, &error))
        return fail(kExitFile, error);
    const AAXH_Configuration& config = instance.configuration();
    const int32_t outputChannels = AAX_StemChannelCount(config.outputStemFormat);
    if (output && !output->open(outputChannels, int32_t(job.rate), input.subtype, &error))
        return fail(kExitFile, error);
    const RenderResult result = renderAudio(instance, reader, AAX_StemChannelCount(config.inputStemFormat),
                                            output, outputChannels, job.settings);
    if (!result.fileError.empty())
        return fail(kExitFile, result.fileError);
    if (result.result != AAX_SUCCESS)
        return fail(kExitPlugin, "rendering block " + std::to_string(result.failedBlock) +
                                     " failed: " + resultText(result.result));
    MainLoop::drainPending();

    if (last && !job.saveState.empty()) {
        std::string data;
        if (const AAX_Result saved = instance.saveChunk(&data); saved != AAX_SUCCESS)
            return fail(kExitPlugin, "saving the state failed: " + resultText(saved));
        if (!AtomicFile::write(job.saveState, data, &error))
            return fail(kExitFile, error);
    }
    int32_t changes = 0;
    instance.numberOfChanges(&changes);

    if (last && !job.report.empty()) {
        JsonWriter json;
        Totals reported = totals;
        ++reported.destroyed; // this instance, a moment from now
        writeReport(json, reported, instance, result, hostSets);
        if (!AtomicFile::write(job.report, json.text(), &error))
            return fail(kExitFile, error);
    }
    if (job.hold)
        holdInstance(totals.created - 1);
    ++totals.destroyed;
    return kExitOk;
}

} // namespace

int runRender(const std::string& modulePath, int argc, char** argv)
{
    Job job;
    AudioFormat file;
    if (const int code = parseJob(argc, argv, &job, &file); code != kExitOk)
        return code;

    LoadedModule loaded;
    if (const int code = loadModule(modulePath, &loaded); code != kExitOk)
        return code;
    const AAXH_Effect& effect = loaded.description->effects[0];
    const int32_t configuration = findConfiguration(effect, job.channels);
    if (configuration < 0)
        return fail(kExitUsage, std::string("the effect has no ") + (job.channels == 1 ? "mono" : "stereo") +
                                    " configuration");

    // Written by the last instance and replaced only once everything else succeeded.
    AudioWriter output(job.output);
    Totals totals;
    for (long long i = 0; i < job.instances; ++i) {
        const bool last = i + 1 == job.instances;
        if (const int code =
                runInstance(loaded, configuration, job, file, last ? &output : nullptr, last, totals);
            code != kExitOk)
            return code;
        MainLoop::drainPending();
    }

    std::string error;
    if (!output.commit(&error))
        return fail(kExitFile, error);
    return kExitOk;
}
