// zelm-host: a small stand-in host that loads a plug-in module and drives it
// as a host does. See usage() for the commands.

#include "Commands.h"
#include "MainLoop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The text goes to standard error through fputs, so a percent sign in it would need no escaping.
// It has to be kept in step with the options the commands accept.
void usage()
{
    std::fputs(
        "usage:\n"
        "  zelm-host describe MODULE [--rate HZ]\n"
        "  zelm-host render MODULE --in IN.wav --out OUT.wav [--config mono|stereo] [--rate HZ]\n"
        "            [--block N | --random-blocks SEED] [--set ID=VALUE]... [--automation FILE]\n"
        "            [--state FILE] [--save-state FILE] [--tempo BPM] [--playing] [--instances N]\n"
        "            [--report FILE] [--chunk-probe] [--pace-ms MS]\n"
        "  zelm-host editor MODULE [--screenshot FILE.png] [--seconds N] [--reopen K] [--config "
        "mono|stereo]\n"
        "            [--rate HZ] [--click X,Y]... [--events]\n"
        "MODULE is a plug-in bundle (NAME.aaxplugin) or its module file.\n"
        "render: --rate runs the effect at HZ and writes HZ into the output file; the samples are not\n"
        "  resampled. An automation FILE holds one change a line, FRAME ID VALUE, applied from the start\n"
        "  of the block that holds FRAME. ID is a parameter identifier or index, VALUE normalized 0..1.\n"
        "  --state and --save-state hold the data of the plug-in's first chunk.\n"
        "editor: --events prints \"ready WINDOW WIDTH HEIGHT\" once the editor has drawn and\n"
        "  \"set ID VALUE\" for every parameter change the plug-in asks for, and runs until standard\n"
        "  input ends (or --seconds pass). A line \"chunk\" on standard input saves the plug-in's state\n"
        "  and prints \"chunk HEX\", its data in hexadecimal; \"drawn\" prints \"drawn\" once the editor's\n"
        "  picture has settled; \"reopen\" closes the editor and opens it again (\"ready\" again).\n"
        "  --click clicks at a point of the editor (XTest) once it has drawn, before the picture is\n"
        "  taken or the driver is told it is ready; clicks run in the order given.\n"
        "  While the editor's window asks for the keyboard (WM_HINTS input) the host gives it the X\n"
        "  input focus, and takes the focus back to its own window when it stops asking.\n",
        stderr);
}

} // namespace

// Hands the code back unchanged, so a caller can report and leave in one statement: return
// fail(code, message).
int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "zelm-host: %s\n", message.c_str());
    return code;
}

// Loads the module, then asks it for its description, and returns an exit code that the caller can
// pass on. On success the description holds at least one effect. After a failure in a later step
// loaded->module is still set, so only the returned code tells whether *loaded is usable.
int loadModule(const std::string& path, LoadedModule* loaded)
{
    std::string error;
    loaded->module = HostModule::load(path, &error);
    if (!loaded->module)
        return fail(kExitPlugin, error);
    const AAX_Result result = loaded->module->describe(&loaded->description);
    if (result != AAX_SUCCESS)
        return fail(kExitPlugin, "the module's description failed: " + resultText(result));
    if (loaded->description->effectCount < 1)
        return fail(kExitPlugin, "the module describes no effect");
    return kExitOk;
}

// Finds the first configuration with this many channels on both sides, or -1. Given mono to mono,
// mono to stereo and stereo to stereo, 2 channels yield index 2: the second entry matches on its
// output only.
int32_t findConfiguration(const AAXH_Effect& effect, int32_t channels)
{
    for (int32_t i = 0; i < effect.configurationCount; ++i) {
        const AAXH_Configuration& c = effect.configurations[i];
        if (AAX_StemChannelCount(c.inputStemFormat) == channels &&
            AAX_StemChannelCount(c.outputStemFormat) == channels)
            return i;
    }
    return -1;
}

// Creation has to succeed before initialization is tried, and the main loop is drained only after
// both. A failed step is reported here, but the instance is left to the caller, who owns it.
int startInstance(HostInstance& instance, double sampleRate)
{
    if (const AAX_Result result = instance.create(); result != AAX_SUCCESS)
        return fail(kExitPlugin, "creating an instance failed: " + resultText(result));
    if (const AAX_Result result = instance.initialize(sampleRate); result != AAX_SUCCESS)
        return fail(kExitPlugin, "EffectInit failed: " + resultText(result));
    MainLoop::drainPending();
    return kExitOk;
}

namespace {

int run(int argc, char** argv)
{
    // A command and a module are both required, so argc is at least 3. A first argument such as
    // --help also ends here, with the usage exit code.
    if (argc < 3 || std::strncmp(argv[1], "--", 2) == 0) {
        usage();
        return kExitUsage;
    }
    const std::string command = argv[1];
    const std::string module = argv[2];
    // Without an X display the module's Qt could not start at all; rendering
    // and describing need no window.
    if (command != "editor" && !std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The commands run only after the platform is set, because Qt reads QT_QPA_PLATFORM when its
    // application starts. The 0 passed to setenv leaves a value already in the environment in
    // force.
    if (command == "describe")
        return runDescribe(module, argc, argv);
    if (command == "render")
        return runRender(module, argc, argv);
    if (command == "editor")
        return runEditor(module, argc, argv);
    // The usage text is long, so the actual error is printed after it, where it stays in sight.
    usage();
    return fail(kExitUsage, "unknown command " + command);
}

} // namespace

int main(int argc, char** argv)
{
    // run() has returned and destroyed its locals before the leak check, so what they owned is not
    // counted. If the check finds leaks it normally ends the process itself with the sanitizer's
    // exit code, and this code is not returned.
    const int code = run(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    // Leaks are looked for now, while the module's process-wide objects (its
    // Qt application, never deleted) are still whole: at exit, Qt's own
    // teardown would leave them looking lost.
    __lsan_do_leak_check();
#endif
    return code;
}
