// Bundles: reading the Info file, preflight without loading, loading, and
// finding a loaded bundle by its identifier; the layout the bundle function
// of the build gives a plug-in.

#include "NativeBundle.h"
#include "IAaxViewABI.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <filesystem>

namespace {

// A bundle folder with this Info text and, when given, this executable.
std::string makeBundle(const std::string& info, const std::string& executable = {},
                       const std::string& executableName = "x86_64-linux/Thing.so")
{
    // Each call starts from its own temporary folder, so bundles made by different cases don't
    // overwrite each other.
    const std::string root = makeTempDir() + "/Thing.bundle";
    std::filesystem::create_directories(root + "/Contents/x86_64-linux");
    writeText(root + "/Contents/Info.txt", info);
    // The empty default leaves the file out, which gives a bundle whose Info names an executable
    // that isn't there.
    if (!executable.empty())
        writeText(root + "/Contents/" + executableName, executable);
    return root;
}

// An ELF header of the given type and machine.
std::string elfHeader(uint16_t type, uint16_t machine)
{
    // 64 bytes is the size of a 64-bit ELF header; fields not set below stay zero.
    std::string header(64, '\0');
    header.replace(0, 4, ELFMAG);
    header[EI_CLASS] = ELFCLASS64;
    header[EI_DATA] = ELFDATA2LSB;
    header[EI_VERSION] = EV_CURRENT;
    // Type and machine are 16-bit fields that follow the identification bytes. They are stored low
    // byte first, as ELFDATA2LSB announces: ET_DYN, which is 3, becomes 03 00.
    header[EI_NIDENT] = char(type & 0xff);
    header[EI_NIDENT + 1] = char(type >> 8);
    header[EI_NIDENT + 2] = char(machine & 0xff);
    header[EI_NIDENT + 3] = char(machine >> 8);
    return header;
}

#if defined(__x86_64__)
// Picked to differ from the machine the test is built for, so that the "another machine" case
// holds on both sides of this switch.
constexpr uint16_t kOtherMachine = EM_AARCH64;
#else
constexpr uint16_t kOtherMachine = EM_X86_64;
#endif

// The spaces around the first equals sign are part of the test: the identifier is expected without
// them.
constexpr const char* kInfo =
    "# a comment\nIdentifier = com.example.thing\nName=Thing\nExecutable=x86_64-linux/Thing.so\n";

TEST(NativeBundle, ReadsItsInfoFile)
{
    const NativeBundle bundle = NativeBundle::withPath(makeBundle(kInfo));
    ASSERT_TRUE(bundle.isValid());
    EXPECT_EQ(bundle.identifier(), "com.example.thing");
    EXPECT_EQ(bundle.name(), "Thing");
    EXPECT_EQ(bundle.executablePath(), bundle.bundlePath() + "/Contents/x86_64-linux/Thing.so");
    // makeBundle creates no Resources folder, so this also shows that the path is put together
    // without checking that it exists.
    EXPECT_EQ(bundle.pathForResource("IAaxView.bundle"),
              bundle.bundlePath() + "/Contents/Resources/IAaxView.bundle");
}

TEST(NativeBundle, RefusesFoldersThatAreNoBundles)
{
    struct Case
    {
        const char* name;
        const char* info;
    };
    // Each case breaks one rule. The last two have both keys, but the executable would lie outside
    // the bundle folder.
    for (const Case c : {Case{"empty Info", ""},
                         {"no identifier", "Executable=x86_64-linux/Thing.so\n"},
                         {"no executable", "Identifier=a\n"},
                         {"executable outside", "Identifier=a\nExecutable=../../evil.so\n"},
                         {"absolute executable", "Identifier=a\nExecutable=/usr/lib/evil.so\n"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(NativeBundle::withPath(makeBundle(c.info)).isValid());
    }
    EXPECT_FALSE(NativeBundle::withPath("/nonexistent/Thing.bundle").isValid());
    // A default-made bundle stands for "none": its calls fail through their return values, without
    // a crash.
    NativeBundle none;
    EXPECT_FALSE(none.preflight());
    EXPECT_FALSE(none.load());
    EXPECT_EQ(none.symbol("x"), nullptr);
    EXPECT_EQ(none.resourcePath(), "");
}

TEST(NativeBundle, PreflightChecksTheExecutableWithoutLoadingIt)
{
    struct Case
    {
        const char* name;
        std::string executable;
        const char* reason;
    };
    // The "program" case has the wrong machine too, so its reason shows that the type is checked
    // first. The magic in "short" is split in two because E is a hex digit and would otherwise
    // become part of the escape.
    const Case cases[] = {
        {"missing", "", "cannot read"},
        {"text", std::string(80, 'x'), "not an ELF file"},
        {"short",
         "\x7f"
         "ELF",
         "not an ELF file"},
        {"program", elfHeader(ET_EXEC, kOtherMachine), "not a shared object"},
        {"other machine", elfHeader(ET_DYN, kOtherMachine), "another machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeBundle bundle = NativeBundle::withPath(makeBundle(kInfo, c.executable));
        // A bad executable doesn't make the bundle invalid; validity rests on the Info file, and
        // the executable is judged by preflight and load.
        ASSERT_TRUE(bundle.isValid());
        std::string error;
        EXPECT_FALSE(bundle.preflight(&error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(bundle.load(&error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(bundle.isLoaded());
    }
}

TEST(NativeBundle, LoadsAndIsFoundByIdentifierOnceLoaded)
{
    // Has to come before the load below, since the lookup finds loaded bundles only. It also needs
    // that nothing earlier in this process has loaded the view bundle.
    EXPECT_FALSE(NativeBundle::withIdentifier("com.corvessa.iaaxview").isValid());
    NativeBundle bundle = NativeBundle::withPath(VIEW_BUNDLE_DIR);
    ASSERT_TRUE(bundle.isValid());
    EXPECT_EQ(bundle.identifier(), "com.corvessa.iaaxview");
    std::string error;
    EXPECT_TRUE(bundle.preflight(&error)) << error;
    // A passed preflight loads nothing, so there is still no symbol to find.
    EXPECT_EQ(bundle.symbol(IAAX_VIEW_ENTRY_SYMBOL), nullptr);
    ASSERT_TRUE(bundle.load(&error)) << error;
    EXPECT_NE(bundle.symbol(IAAX_VIEW_ENTRY_SYMBOL), nullptr);

    // A separate object for the same bundle: it must report the same path and see the load made
    // through the first one.
    const NativeBundle found = NativeBundle::withIdentifier("com.corvessa.iaaxview");
    ASSERT_TRUE(found.isValid());
    EXPECT_EQ(found.bundlePath(), bundle.bundlePath());
    EXPECT_TRUE(found.isLoaded());
    EXPECT_FALSE(NativeBundle::withIdentifier("com.corvessa.nothing").isValid());
}

TEST(PlugInBundle, CarriesTheViewBundleInItsResources)
{
    const NativeBundle plugin = NativeBundle::withPath(FAKEGAIN_BUNDLE);
    ASSERT_TRUE(plugin.isValid());
    EXPECT_EQ(plugin.identifier(), "com.corvessa.fakegain.aax");
    EXPECT_TRUE(plugin.preflight());
    // The view bundle is a complete bundle of its own inside the plug-in's resources. Both are
    // checked by preflight without loading, so the lookup test above isn't disturbed, whichever
    // runs first.
    const NativeBundle views = NativeBundle::withPath(plugin.pathForResource("IAaxView.bundle"));
    ASSERT_TRUE(views.isValid());
    EXPECT_TRUE(views.preflight());
}

} // namespace
