// zelm-host opening the FakeGain editor on the X server: the picture the
// server shows, reopening, and a bundle whose view bundle is missing or
// broken (the editor stays empty and nothing crashes).

#include "PlatformTestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

constexpr QRgb kEditorColour = 0xff2e8b57;
constexpr QRgb kHostBackground = 0xff202428;

// The colour of every pixel, or 0 when they differ.
QRgb uniformColour(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return 0;
    return first;
}

class HostEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X server";
        dir = makeTempDir();
        screenshot = dir + "/editor.png";
    }

    ProcessResult openEditor(const std::string& bundle, std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments{"editor", bundle, "--screenshot", screenshot};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runHost(arguments, {relaxedStringChecks()});
    }

    // Qt's X11 keyboard set-up (libxkbcommon-x11) hands strndup a buffer
    // without a terminating zero, which AddressSanitizer's strict string
    // checks take for an overflow; the editor runs without them.
    static std::string relaxedStringChecks()
    {
        const char* options = std::getenv("ASAN_OPTIONS");
        return std::string("ASAN_OPTIONS=") + (options ? options : "") + ":strict_string_checks=0";
    }

    // A copy of the FakeGain bundle whose view bundle is changed by `change`.
    std::string brokenBundle(void (*change)(const std::string& viewBundle))
    {
        const std::string copy = dir + "/FakeGain.aaxplugin";
        EXPECT_TRUE(copyTree(FAKEGAIN_BUNDLE, copy));
        change(copy + "/Contents/Resources/IAaxView.bundle");
        return copy;
    }

    std::string dir, screenshot;
};

TEST_F(HostEditor, ShowsTheEditorInAWindowOfItsSize)
{
    const ProcessResult result = openEditor(FAKEGAIN_BUNDLE);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("fakegain: preflight 1"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("X error"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("off the GUI thread"), std::string::npos) << result.err;
    const QImage image(QString::fromStdString(screenshot));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(320, 200));
    EXPECT_EQ(uniformColour(image), kEditorColour);
}

TEST_F(HostEditor, ShowsItAgainAfterEveryReopening)
{
    const ProcessResult result = openEditor(FAKEGAIN_BUNDLE, {"--reopen", "3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("X error"), std::string::npos) << result.err;
    const QImage image(QString::fromStdString(screenshot));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(uniformColour(image), kEditorColour);
}

TEST_F(HostEditor, StaysEmptyWithoutAUsableViewBundle)
{
    struct Case
    {
        const char* name;
        void (*change)(const std::string&);
    };
    const Case cases[] = {
        {"missing", [](const std::string& views) { std::filesystem::remove_all(views); }},
        {"not a module",
         [](const std::string& views) {
             for (const auto& entry : std::filesystem::recursive_directory_iterator(views))
                 if (entry.path().extension() == ".so")
                     writeText(entry.path().string(), "not a module");
         }},
        {"no Info", [](const std::string& views) { std::filesystem::remove(views + "/Contents/Info.txt"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir + "/FakeGain.aaxplugin");
        const ProcessResult result = openEditor(brokenBundle(c.change), {"--reopen", "1"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.err.find("fakegain: preflight 0"), std::string::npos) << result.err;
        const QImage image(QString::fromStdString(screenshot));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(uniformColour(image), kHostBackground);
    }
}

TEST_F(HostEditor, NeedsADisplay)
{
    const ProcessResult result = runHost({"editor", FAKEGAIN_BUNDLE}, {"DISPLAY=:9999"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_NE(result.err.find("X display"), std::string::npos) << result.err;
}

} // namespace
