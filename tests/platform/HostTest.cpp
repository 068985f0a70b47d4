// zelm-host driving the FakeGain bundle (out = in * gain + offset, gain 0.5
// and offset 0 by default): the description, rendering, host automation,
// the plug-in's own changes, the state chunk and the failures.

#include "PlatformTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

namespace {

// Runs the host program as a separate process for each check and judges it from outside, by exit
// code, messages, JSON and the audio it wrote. A typical test writes a signal to in.wav, calls
// render(), then compares out.wav with the gain formula through expectGain and the counters in the
// report with the expected ones. Environment variables starting with FAKEGAIN_ make the plug-in
// act on its own, for example by changing a parameter while it renders. The last test calls
// runHost directly, because render() expects success.
bool exists(const std::string& path)
{
    struct stat info
    {
    };
    // False covers any failure of stat, such as a missing parent folder, not just a missing file.
    return stat(path.c_str(), &info) == 0;
}

// GoogleTest builds a new fixture for each test, so the paths are set afresh in SetUp. Within one
// test, repeated render() calls reuse the same out.wav and report.json, so results must be read
// before the next call.
class Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = makeTempDir();
        in = dir + "/in.wav";
        out = dir + "/out.wav";
        report = dir + "/report.json";
    }

    // Renders in.wav into out.wav; expects success and returns the report.
    QJsonObject render(std::vector<std::string> arguments, const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> all{"render", FAKEGAIN_BUNDLE, "--in", in, "--out", out, "--report", report};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const ProcessResult result = runHost(all, environment);
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and this
        // function returns one. After a failed run the report is therefore still read, and further
        // failures may follow from the first.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // These two thread checks ride along with every call of render(), so the single tests
        // don't repeat them.
        EXPECT_NE(result.err.find("fakegain: rendered on \"render\""), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("off the GUI thread"), std::string::npos) << result.err;
        return readJsonFile(report);
    }

    // Every output sample equals in * gain + offset, from frame `from` on.
    void expectGain(const Audio& input, const Audio& output, float gain, float offset, size_t from = 0,
                    size_t to = SIZE_MAX)
    {
        // A failing ASSERT leaves this helper but not the test that called it, so the lines after
        // the call still run.
        ASSERT_EQ(output.frames(), input.frames());
        for (size_t c = 0; c < output.channels.size(); ++c) {
            // When there are more output channels than input channels, the last input channel
            // serves the rest: a mono file rendered in stereo has both outputs compared with
            // channel 0.
            const auto& source = input.channels[std::min(c, input.channels.size() - 1)];
            // The range includes `from` and excludes `to`; the default `to` is cut down to the
            // length of the output.
            for (size_t f = from; f < std::min(to, output.frames()); ++f) {
                // The comparison is exact, so any other arithmetic in the signal path, even a
                // rounding difference, fails here.
                ASSERT_EQ(output.channels[c][f], source[f] * gain + offset)
                    << "channel " << c << " frame " << f;
            }
        }
    }

    std::string dir, in, out, report;
};

TEST_F(Host, DescribesTheEffectAndItsParameters)
{
    const ProcessResult result = runHost({"describe", FAKEGAIN_BUNDLE});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const QJsonObject d = parseJson(result.out);
    EXPECT_EQ(d["manufacturer"].toString(), "Corvessa");
    EXPECT_EQ(d["packageNames"].toArray(), QJsonArray{"FakeGain"});
    EXPECT_EQ(d["packageVersion"].toInt(), 1);
    const QJsonObject effect = d["effects"].toArray().at(0).toObject();
    EXPECT_EQ(effect["identifier"].toString(), "com.corvessa.fakegain.aax");
    EXPECT_EQ(effect["names"].toArray(), QJsonArray{"FakeGain"});
    EXPECT_EQ(effect["categories"].toArray(), QJsonArray{"Dynamics"});
    EXPECT_TRUE(effect["editorFactory"].toBool());
    const QJsonArray configurations = effect["configurations"].toArray();
    ASSERT_EQ(configurations.size(), 2);
    const QJsonObject mono = configurations[0].toObject();
    EXPECT_EQ(mono["pluginID"].toString(), "mono");
    EXPECT_EQ(mono["manufacturerID"].toString(), "CRVS");
    EXPECT_EQ(mono["audioSuiteID"].toString(), "none");
    EXPECT_EQ(mono["inputStem"].toObject()["channels"].toInt(), 1);
    EXPECT_TRUE(mono["canBypass"].toBool());
    EXPECT_TRUE(mono["needsTransport"].toBool());
    EXPECT_EQ(configurations[1].toObject()["outputStem"].toObject()["channels"].toInt(), 2);

    // Without an option, describe makes its instance from the stereo configuration, although mono
    // comes first in the list.
    EXPECT_EQ(d["instance"].toObject()["configuration"].toString(), "ster");
    const QJsonArray parameters = d["parameters"].toArray();
    ASSERT_EQ(parameters.size(), 2);
    const QJsonObject gain = parameters[0].toObject();
    EXPECT_EQ(gain["identifier"].toString(), "Fake_Gain");
    EXPECT_EQ(gain["name"].toString(), "Gain");
    EXPECT_EQ(gain["default"].toDouble(), 0.5);
    EXPECT_EQ(gain["steps"].toInt(), 512);
    EXPECT_EQ(gain["type"].toString(), "continuous");
    EXPECT_TRUE(gain["automatable"].toBool());
    EXPECT_TRUE(gain["synchronized"].toBool());
    EXPECT_EQ(gain["display"].toString(), "0.5 ");
    EXPECT_EQ(parameters[1].toObject()["display"].toString(), "0.0 ");
}

TEST_F(Host, RendersEveryFrameWhateverTheBlocks)
{
    // 20011 is a multiple of none of the fixed block sizes except 1, so the last block is a short
    // one: 39 * 512 = 19968 leaves 43 frames, and 2 * 9000 = 18000 leaves 2011. A dropped or
    // padded tail would show in the frame count.
    const Audio input = testSignal(2, 20011);
    writeWav(in, input);
    for (const std::vector<std::string>& blocks :
         std::vector<std::vector<std::string>>{{},
                                               {"--block", "1"},
                                               {"--block", "4096"},
                                               {"--block", "9000"}, // longer than a read of the file
                                               {"--random-blocks", "7"},
                                               {"--random-blocks", "99"}}) {
        SCOPED_TRACE(blocks.empty() ? "default" : blocks[0] + " " + blocks[1]);
        const QJsonObject r = render(blocks);
        const Audio output = readWav(out);
        EXPECT_EQ(output.rate, 44100);
        ASSERT_EQ(output.channels.size(), 2u);
        expectGain(input, output, 0.5f, 0.0f);
        EXPECT_EQ(r["frames"].toInt(), 20011);
        EXPECT_EQ(r["changesDelivered"].toInt(), 0);
        if (blocks.empty()) {
            EXPECT_EQ(r["blocks"].toInt(), 40); // 39 of 512 and one of 43
        }
    }
}

TEST_F(Host, MatchesTheConfigurationToTheFileOrTheOption)
{
    struct Case
    {
        int fileChannels;
        const char* config;
        size_t outputChannels;
    };
    // A null config leaves the option out, and the file's channel count decides. The other two
    // cases set the option against the file: a stereo file rendered in mono, then a mono file in
    // stereo.
    for (const Case c : {Case{1, nullptr, 1}, {2, "mono", 1}, {1, "stereo", 2}}) {
        SCOPED_TRACE(std::to_string(c.fileChannels) + (c.config ? c.config : ""));
        const Audio input = testSignal(c.fileChannels, 3000);
        writeWav(in, input);
        render(c.config ? std::vector<std::string>{"--config", c.config} : std::vector<std::string>{});
        const Audio output = readWav(out);
        ASSERT_EQ(output.channels.size(), c.outputChannels);
        expectGain(input, output, 0.5f, 0.0f);
    }
}

TEST_F(Host, KeepsTheFileFormatAndTakesAnotherRate)
{
    writeWav(in, testSignal(2, 1000), SF_FORMAT_PCM_24);
    render({"--rate", "48000"});
    SF_INFO info{};
    // libsndfile wants the format field zero when it opens such a file for reading, hence the
    // empty braces.
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.samplerate, 48000);
    // Still 1000 frames: the option changes the rate that is used and written to the file, but the
    // audio is not resampled.
    EXPECT_EQ(info.frames, 1000);
}

TEST_F(Host, SetsParametersBeforeTheFirstBlock)
{
    const Audio input = testSignal(2, 5000);
    writeWav(in, input);
    // A parameter can be named by identifier or by index; index 1 is the offset. Both values are
    // set before rendering starts, so they reach the plug-in together, as one delivery with two
    // changes in block 0.
    const QJsonObject r = render({"--set", "Fake_Gain=0.25", "--set", "1=0.125"});
    expectGain(input, readWav(out), 0.25f, 0.125f);
    EXPECT_EQ(r["hostSets"].toInt(), 2);
    const QJsonArray deliveries = r["deliveries"].toArray();
    ASSERT_EQ(deliveries.size(), 1);
    EXPECT_EQ(deliveries[0].toObject()["block"].toInt(), 0);
    EXPECT_EQ(deliveries[0].toObject()["changes"].toInt(), 2);
}

TEST_F(Host, AppliesAutomationInTheBlockThatHoldsItsFrame)
{
    const Audio input = testSignal(2, 5000);
    writeWav(in, input);
    const std::string automation = dir + "/automation.txt";
    // The lines are out of frame order on purpose, with a comment and a blank line between them.
    // The entry at frame 99999 lies beyond the 5000 frames of the file, so two of the three are
    // applied.
    writeText(automation, "# frame id value\n3000 Fake_Offset 0.5\n1000 Fake_Gain 0.25\n\n99999 0 1\n");
    const QJsonObject r = render({"--automation", automation, "--block", "512"});
    const Audio output = readWav(out);
    // A change holds from the start of its block, not from its own frame: 1000 / 512 is 1 in whole
    // blocks, so the gain changes at 512, and 3000 / 512 is 5, so the offset changes at 2560.
    expectGain(input, output, 0.5f, 0.0f, 0, 512);     // frame 1000 lies in the block from 512
    expectGain(input, output, 0.25f, 0.0f, 512, 2560); // frame 3000 lies in the block from 2560
    expectGain(input, output, 0.25f, 0.5f, 2560);
    EXPECT_EQ(r["automationApplied"].toInt(), 2);
    const QJsonArray deliveries = r["deliveries"].toArray();
    ASSERT_EQ(deliveries.size(), 2);
    EXPECT_EQ(deliveries[0].toObject()["frame"].toInt(), 512);
    EXPECT_EQ(deliveries[1].toObject()["frame"].toInt(), 2560);
}

TEST_F(Host, ThePlugInsOwnChangeComesBackOnceInTheNextRenderCall)
{
    const Audio input = testSignal(2, 4000);
    writeWav(in, input);
    // The plug-in asks for this change itself, at its start. It must already hold at frame 0, and
    // the counters below show one request and one delivery, so the value is not echoed a second
    // time.
    const QJsonObject r = render({}, {"FAKEGAIN_SET_ON_START=Fake_Gain=0.75"});
    expectGain(input, readWav(out), 0.75f, 0.0f);
    EXPECT_EQ(r["parameterSetsFromPlugin"].toInt(), 1);
    const QJsonObject set = r["pluginSets"].toArray().at(0).toObject();
    EXPECT_EQ(set["identifier"].toString(), "Fake_Gain");
    EXPECT_EQ(set["value"].toDouble(), 0.75);
    EXPECT_EQ(r["changesDelivered"].toInt(), 1);
    EXPECT_EQ(r["deliveries"].toArray().at(0).toObject()["block"].toInt(), 0);
}

TEST_F(Host, AChangeMadeWhileRenderingReachesALaterBlockOnce)
{
    const Audio input = testSignal(2, 256 * 150);
    writeWav(in, input);
    // The plug-in asks for the change after 20 of the 150 blocks. The pace slows the run, so that
    // the request has time to come back before the file ends.
    const QJsonObject r =
        render({"--block", "256", "--pace-ms", "2"}, {"FAKEGAIN_SET_AFTER_BLOCKS=20:Fake_Gain=0.25"});
    EXPECT_EQ(r["parameterSetsFromPlugin"].toInt(), 1);
    const QJsonArray deliveries = r["deliveries"].toArray();
    ASSERT_EQ(deliveries.size(), 1);
    const int block = deliveries[0].toObject()["block"].toInt();
    // The block that gets the change depends on timing, so the test asks for block 20 or later and
    // takes the reported frame as the border between the two gains.
    EXPECT_GE(block, 20);
    const size_t frame = size_t(deliveries[0].toObject()["frame"].toInt());
    const Audio output = readWav(out);
    expectGain(input, output, 0.5f, 0.0f, 0, frame);
    expectGain(input, output, 0.25f, 0.0f, frame);
}

TEST_F(Host, PassesTempoAndPlayState)
{
    writeWav(in, testSignal(2, 600));
    // In this mode the output carries the transport instead of audio: the tempo divided by 1000 on
    // channel 0, so 96 gives 0.096, and the play state as 1 or 0 on channel 1. The second run
    // shows the defaults, 120 and stopped.
    render({"--tempo", "96", "--playing"}, {"FAKEGAIN_TRANSPORT=1"});
    Audio output = readWav(out);
    EXPECT_FLOAT_EQ(output.channels[0][599], 0.096f);
    EXPECT_EQ(output.channels[1][599], 1.0f);
    render({}, {"FAKEGAIN_TRANSPORT=1"});
    output = readWav(out);
    EXPECT_FLOAT_EQ(output.channels[0][0], 0.12f);
    EXPECT_EQ(output.channels[1][0], 0.0f);
}

TEST_F(Host, ReportsTheChunkCallsAHostMakesOutOfOrder)
{
    writeWav(in, testSignal(2, 100));
    const QJsonObject r = render({"--chunk-probe"});
    struct Expected
    {
        const char* call;
        int result;
        const char* value; // nullptr: not checked
    };
    // The rows are in call order, which matters: the same call can fail early and succeed later.
    // GetChunkIDFromIndex fails until GetNumberOfChunks has been called, and GetChunk fails at
    // first but succeeds after a GetChunkSize that worked.
    const Expected expected[] = {
        {"GetChunkIDFromIndex", -20006, "0"},
        {"GetNumberOfChunks", 0, "1"},
        {"GetChunkIDFromIndex", 0, "fkst"},
        {"GetChunk", -20008, nullptr},
        {"GetChunkSize", -20007, "0"},
        {"GetChunkSize", 0, nullptr},
        {"GetChunk", 0, nullptr},
        {"CompareActiveChunk", 0, "0"},
        {"CompareActiveChunk", 0, "1"},
        {"GetNumberOfChanges", 0, "0"},
    };
    const QJsonArray calls = r["chunkCalls"].toArray();
    // Must stop the test on a mismatch, since the loop below uses the index of a call to look into
    // the expected rows.
    ASSERT_EQ(calls.size(), int(std::size(expected)));
    for (int i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject call = calls[i].toObject();
        EXPECT_EQ(call["call"].toString().toStdString(), expected[i].call);
        EXPECT_EQ(call["result"].toInt(), expected[i].result);
        if (expected[i].value) {
            EXPECT_EQ(call["value"].toString().toStdString(), expected[i].value);
        }
    }
}

TEST_F(Host, SavesAndRestoresTheState)
{
    const Audio input = testSignal(2, 3000);
    writeWav(in, input);
    const std::string state = dir + "/state.json";
    render({"--set", "Fake_Gain=0.25", "--save-state", state});
    // Compares the whole object, so an extra or missing member fails too.
    EXPECT_EQ(parseJson(readText(state)), (QJsonObject{{"gain", 0.25}, {"offset", 0.0}}));

    // A new process: the state comes back through the plug-in's GUI thread
    // before the first block.
    const QJsonObject r = render({"--state", state});
    expectGain(input, readWav(out), 0.25f, 0.0f);
    // The restore sets both parameters, even the offset that was at its default, and these count
    // as the plug-in's own sets, not the host's.
    EXPECT_EQ(r["parameterSetsFromPlugin"].toInt(), 2);
    const QJsonArray calls = r["chunkCalls"].toArray();
    ASSERT_EQ(calls.size(), 4); // GetNumberOfChunks, GetChunkIDFromIndex, SetChunk, GetNumberOfChanges
    EXPECT_EQ(calls[2].toObject()["call"].toString(), "SetChunk");
    EXPECT_EQ(calls[2].toObject()["result"].toInt(), 0);
    EXPECT_EQ(calls[3].toObject()["value"].toString(), "2");
}

TEST_F(Host, RestoresGarbageAsAnEmptyState)
{
    const Audio input = testSignal(2, 1000);
    writeWav(in, input);
    const std::string state = dir + "/garbage.bin";
    writeText(state, std::string("\x01\xff{{not json", 12));
    const QJsonObject r = render({"--set", "Fake_Gain=0.25", "--state", state});
    // The restore (to the defaults) runs before the host's own --set.
    EXPECT_EQ(r["parameterSetsFromPlugin"].toInt(), 2);
    // 0.25 proves the order: had the restore come last, its default gain of 0.5 would have
    // replaced the option.
    expectGain(input, readWav(out), 0.25f, 0.0f);
}

TEST_F(Host, CreatesAndDestroysManyInstances)
{
    const Audio input = testSignal(2, 2000);
    writeWav(in, input);
    // Equal counts show that each instance made was also destroyed, and the output shows that the
    // extra ones don't disturb the rendering.
    const QJsonObject r = render({"--instances", "5", "--set", "Fake_Gain=0.25"});
    EXPECT_EQ(r["instancesCreated"].toInt(), 5);
    EXPECT_EQ(r["instancesDestroyed"].toInt(), 5);
    expectGain(input, readWav(out), 0.25f, 0.0f);
}

TEST_F(Host, FailsClearlyAndWritesNothing)
{
    writeWav(in, testSignal(2, 100));
    const std::string automation = dir + "/bad-automation.txt";
    // The first line is good and the second lacks its value, so the expected message ends in the
    // line number 2.
    writeText(automation, "0 Fake_Gain 0.5\n12 Fake_Gain\n");
    const std::string notABundle = makeTempDir();
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    const std::string b = FAKEGAIN_BUNDLE;
    // The exit code tells the kind of failure: 1 for the command line, 2 for a bundle that can't
    // be used, 3 for a file that can't be read or written.
    const Case cases[] = {
        {{}, 1, "usage"},
        {{"play", b}, 1, "unknown command"},
        {{"describe", dir + "/missing.so"}, 2, "missing.so"},
        {{"describe", notABundle}, 2, "not a plug-in bundle"},
        {{"render", b, "--in", in}, 1, "needs --in and --out"},
        {{"render", b, "--in", dir + "/none.wav", "--out", out}, 3, "none.wav"},
        {{"render", b, "--in", in, "--out", out, "--loud"}, 1, "unknown option --loud"},
        {{"render", b, "--in", in, "--out", out, "--block", "0"}, 1, "--block"},
        {{"render", b, "--in", in, "--out", out, "--config", "quad"}, 1, "--config"},
        {{"render", b, "--in", in, "--out", out, "--set", "Fake_Volume=1"}, 1, "no parameter Fake_Volume"},
        {{"render", b, "--in", in, "--out", out, "--set", "Fake_Gain=loud"}, 1, "--set takes ID=VALUE"},
        {{"render", b, "--in", in, "--out", out, "--set", "7=0.5"}, 1, "no parameter 7"},
        {{"render", b, "--in", in, "--out", out, "--automation", automation}, 3, "bad-automation.txt:2"},
        {{"render", b, "--in", in, "--out", out, "--state", dir + "/none.json"}, 3, "none.json"},
        {{"render", b, "--in", in, "--out", dir + "/no/such/dir/out.wav"}, 3, "out.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ProcessResult result = runHost(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // No render in this test succeeds, so out.wav must be absent after each case; a successful
        // one placed before the loop would break this check.
        EXPECT_FALSE(exists(out));
    }
}

} // namespace
