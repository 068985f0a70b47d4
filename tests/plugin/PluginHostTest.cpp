// The plug-in bundle as zelm-host loads and drives it in a process of its
// own: the description, rendering, automation, the state between sessions
// and many instances.

#include "PlatformTestSupport.h"

#include "ISettingsFile.h"
#include "ZMSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

// Each test writes an input WAV into its own directory, runs the host as a separate process on the
// bundle, and judges it from outside. Results come back only through the exit code, the host's
// text output and files: the rendered audio, the saved state and the settings. A test therefore
// has to check the exit code before it reads a file the run should have left.
class PluginHost : public ::testing::Test
{
protected:
    // Only names the two WAV files. A test has to write the input itself before it calls render.
    void SetUp() override
    {
        dir = makeTempDir();
        in = dir + "/in.wav";
        out = dir + "/out.wav";
    }

    // The extra arguments go after the fixed ones, so {} is a plain render. Failure is only
    // reported in the returned result; every call writes the same output path, so read the output
    // before rendering again.
    ProcessResult render(std::vector<std::string> arguments)
    {
        std::vector<std::string> all{"render", ZELM_BUNDLE, "--in", in, "--out", out};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runHost(all);
    }

    std::string dir, in, out;
};

// toObject() turns a missing or non-object value into an empty object, so a state without the key
// shows up as failed value checks, not as an error here.
QJsonObject selectedPatch(const std::string& stateFile)
{
    return readJsonFile(stateFile).value("selectedPatch").toObject();
}

TEST_F(PluginHost, Describes)
{
    const ProcessResult result = runHost({"describe", ZELM_BUNDLE});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const QJsonObject d = parseJson(result.out);
    EXPECT_EQ(d["manufacturer"].toString(), "Corvessa");
    EXPECT_EQ(d["packageNames"].toArray(), QJsonArray{"ZELM"});
    EXPECT_EQ(d["packageVersion"].toInt(), 1);
    const QJsonObject effect = d["effects"].toArray().at(0).toObject();
    EXPECT_EQ(effect["identifier"].toString(), "com.corvessa.zelm.aax");
    EXPECT_EQ(effect["names"].toArray(), QJsonArray{"ZELM"});
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    EXPECT_EQ(effect["categories"].toArray(), (QJsonArray{"Delay", "Modulation"}));
    const QJsonArray configurations = effect["configurations"].toArray();
    // Fatal on a mismatch, because entries 0 and 1 are indexed right after.
    ASSERT_EQ(configurations.size(), 2);
    EXPECT_EQ(configurations[0].toObject()["pluginID"].toString(), "mono");
    EXPECT_EQ(configurations[1].toObject()["pluginID"].toString(), "ster");
    for (const auto& c : configurations) {
        const QJsonObject configuration = c.toObject();
        EXPECT_EQ(configuration["manufacturerID"].toString(), "CRVS");
        EXPECT_EQ(configuration["productID"].toString(), "ZELM");
        EXPECT_EQ(configuration["audioSuiteID"].toString(), "none");
        EXPECT_TRUE(configuration["canBypass"].toBool());
        EXPECT_TRUE(configuration["needsTransport"].toBool());
    }
    EXPECT_EQ(effect["properties"].toArray(), (QJsonArray{QJsonObject{{"id", 304}, {"value", 0}}}));

    const QJsonArray parameters = d["parameters"].toArray();
    ASSERT_EQ(parameters.size(), 10);
    const QJsonObject time = parameters[1].toObject();
    EXPECT_EQ(time["identifier"].toString(), "ZELM_Parameter_1");
    EXPECT_EQ(time["name"].toString(), "Time");
    EXPECT_NEAR(time["default"].toDouble(), 0.2, 1e-6);
    EXPECT_EQ(time["steps"].toInt(), 512);
    // The trailing space is part of the expected text.
    EXPECT_EQ(time["display"].toString(), "0.2 ");
}

TEST_F(PluginHost, DryWetZeroPassesTheSignalInBothConfigurations)
{
    for (const char* configuration : {"mono", "stereo"}) {
        const int channels = std::string(configuration) == "mono" ? 1 : 2;
        writeWav(in, testSignal(channels, 20000));
        // 20000 frames are 60 blocks of 333 and 20 frames over, so the length is no multiple of
        // the block size and the frame count below would show a lost or padded tail.
        const ProcessResult result =
            render({"--config", configuration, "--set", "ZELM_Parameter_7=0", "--block", "333"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Audio input = readWav(in), output = readWav(out);
        ASSERT_EQ(output.channels.size(), input.channels.size());
        ASSERT_EQ(output.frames(), input.frames());
        // The tolerance has a fixed and a relative part: a sample of 0.5 may be off by 1.5e-6,
        // while one near 0 still gets 1e-6.
        for (std::size_t c = 0; c < input.channels.size(); ++c)
            for (std::size_t f = 0; f < input.frames(); ++f)
                ASSERT_NEAR(output.channels[c][f], input.channels[c][f],
                            1e-6f + 1e-6f * std::fabs(input.channels[c][f]))
                    << configuration << " channel " << c << " frame " << f;
    }
}

TEST_F(PluginHost, RandomBlocksAndHostileAutomationGiveFiniteOutput)
{
    writeWav(in, testSignal(2, 60000));
    const std::string automation = dir + "/automation.txt";
    {
        // The inner scope closes the stream, so the whole text is on disk before the host process
        // opens it.
        std::ofstream file(automation);
        const char* values[] = {"-3", "7", "1", "0", "0.5", "1e30", "-1e-30", "0.999"};
        // The last event falls at frame 199 * 300 = 59700, inside the 60000 frames. As 10 and 8
        // are both even, even parameters get only values at even positions (-3, 1, 0.5, -1e-30)
        // and odd ones the rest (7, 0, 1e30, 0.999).
        for (int i = 0; i < 200; ++i)
            file << i * 300 << " ZELM_Parameter_" << i % 10 << " " << values[i % 8] << "\n";
    }
    const ProcessResult result = render({"--random-blocks", "11", "--automation", automation});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const auto& channel : readWav(out).channels)
        for (float s : channel)
            ASSERT_TRUE(std::isfinite(s));
}

// A render as fast as possible sounds exactly like one paced in real time
// (the GUI thread's timers then run between the blocks), with SYNC on, the
// host's tempo and automation; another tempo sounds different.
TEST_F(PluginHost, FastRenderSoundsLikePacedRender)
{
    writeWav(in, testSignal(2, 22050));
    const std::string automation = dir + "/automation.txt";
    // Each line is a frame, a parameter and a value. Frame 4096 is a boundary of the 512-frame
    // blocks, 9000 and 15000 lie within one.
    writeText(automation, "0 ZELM_Parameter_3 0.8\n4096 ZELM_Parameter_1 0.6\n9000 ZELM_Parameter_7 0.9\n"
                          "15000 ZELM_Parameter_2 0.3\n");
    auto renderAt = [&](const std::string& tempo, bool paced) {
        std::vector<std::string> arguments{"--set",        "ZELM_Parameter_8=1", "--tempo", tempo,
                                           "--automation", automation,           "--block", "512"};
        if (paced) {
            arguments.push_back("--pace-ms");
            arguments.push_back("20");
        }
        // EXPECT rather than ASSERT, here and in the other lambdas that return a value: ASSERT
        // returns without one and would not compile.
        const ProcessResult result = render(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return readWav(out).channels;
    };
    const auto fast = renderAt("60", false);
    EXPECT_EQ(renderAt("60", true), fast);
    // Without this check the equality above would also hold if the tempo had no effect at all.
    EXPECT_NE(renderAt("200", false), fast);
}

TEST_F(PluginHost, StateCarriesOverToTheNextSession)
{
    writeWav(in, testSignal(2, 4096));
    const std::string first = dir + "/first.json", second = dir + "/second.json";
    const ProcessResult saved = render({"--set", "ZELM_Parameter_3=0.7", "--save-state", first});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_NEAR(selectedPatch(first)["parameters"].toObject()["3"].toDouble(), 0.7, 1e-6);

    // No --set this time, so the 0.7 can only come from the state file.
    const ProcessResult restored = render({"--state", first, "--save-state", second});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(selectedPatch(second)["parameters"], selectedPatch(first)["parameters"]);
    EXPECT_EQ(selectedPatch(second)["id"], selectedPatch(first)["id"]);

    // A state file that holds nothing this plug-in wrote selects the Default patch.
    writeText(first, "\x01\x02 not a state");
    // An unreadable state is not an error for the host: the run must still succeed and save.
    ASSERT_EQ(render({"--state", first, "--save-state", second}).exitCode, 0);
    EXPECT_EQ(selectedPatch(second)["name"].toString(), "Default");
}

TEST_F(PluginHost, ManyInstancesInOneProcess)
{
    writeWav(in, testSignal(2, 1024));
    const ProcessResult result = render({"--instances", "100"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// With a settings file of as many keys as the settings read in place, the
// settings writes of every render reach the disk, and every key of the user's
// file stays in the file or in the copy kept beside it.
TEST_F(PluginHost, RendersSaveSettingsOverAFileAtTheKeyCap)
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/Corvessa/ZELM.conf");
    const QString favourite = ISettings::hash(QStringLiteral("favorite"));
    const QString count = ISettings::hash(QStringLiteral("accessesCount"));
    QByteArray text = "[General]\n" + favourite.toLatin1() + "=kept\n";
    // Counting from 1 leaves room for the favourite key: a cap of 4 would give that key, k1, k2
    // and k3, exactly 4.
    for (int i = 1; i < ISettingsFile::kMaxKeys; ++i)
        text += "k" + QByteArray::number(i) + "=1\n";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        // The file is closed at the end of this scope, before the host reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }
    // Parses the file anew on each call, so every check sees what the latest render left on disk.
    const auto stored = [&path]() {
        QFile file(path);
        QSettings::SettingsMap map;
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(ISettingsFile::parse(file.readAll(), map), ISettingsFile::Result::Read);
        return map;
    };
    const auto copies = [&path]() {
        const QFileInfo file(path);
        return file.absoluteDir().entryList({file.fileName() + QStringLiteral(".full-*")}, QDir::Files);
    };

    writeWav(in, testSignal(2, 1024));
    ASSERT_EQ(render({}).exitCode, 0);
    const QSettings::SettingsMap first = stored();
    // A missing key converts to 0, so this fails if the count was never written.
    EXPECT_GE(first.value(count).toInt(), 1);
    EXPECT_EQ(first.value(favourite).toString(), QStringLiteral("kept"));
    // Fatal, because first() below needs an entry.
    ASSERT_EQ(copies().size(), 1);
    QFile copy(QFileInfo(path).absoluteDir().filePath(copies().first()));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Compared as a plain truth value, so a mismatch does not print both long texts.
    EXPECT_TRUE(copy.readAll() == text);

    // The next render saves again, with no further copy.
    ASSERT_EQ(render({}).exitCode, 0);
    EXPECT_GT(stored().value(count).toInt(), first.value(count).toInt());
    EXPECT_EQ(copies().size(), 1);

    // These files lie outside the test's temporary directory, and a leftover copy would upset the
    // count of one in a later run.
    for (const QString& entry : copies())
        QFile::remove(QFileInfo(path).absoluteDir().filePath(entry));
    QFile::remove(path);
}

} // namespace

namespace {

// The editor opens in the host's window, closes and opens again showing the
// editor: most of the picture is the colour scheme's background.
TEST(PluginEditor, OpensClosesAndReopens)
{
    // Without a display the test fails instead of being skipped.
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X server: run it through CTest (plugin_host_editor)";
    const std::string screenshot = makeTempDir() + "/editor.png";
    const ProcessResult result =
        runHost({"editor", ZELM_BUNDLE, "--reopen", "2", "--screenshot", screenshot});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const QImage image(QString::fromStdString(screenshot));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(800, 450));

    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    // A QHash iterator dereferences to its value, so the largest pixel count is found and key()
    // gives its colour. The image is not null, so the table has at least one entry.
    const QRgb mostCommon = std::max_element(counts.begin(), counts.end()).key();

    // The host ran with this test's fresh home, so its settings are the defaults.
    QCoreApplication::setOrganizationName("Corvessa");
    QCoreApplication::setApplicationName("ZELM");
    ZMSettings settings(nullptr, "Corvessa", "ZELM");
    // QColor built from a QRgb ignores the alpha byte, so the colours are compared as opaque.
    EXPECT_EQ(QColor(mostCommon), settings.backgroundColor());
}

} // namespace
