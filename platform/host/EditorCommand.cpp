// zelm-host editor: opens the editor of one instance in a top-level X11
// window of the size the editor reports, optionally clicks at given points
// and writes what the X server shows once the editor has drawn, closes it,
// and reopens it when asked. While the editor is open the host hands the
// keyboard to it whenever it asks for it, and takes it back after.
//
// Closing runs in the order a host keeps: the editor lets go of the window
// (SetViewContainer with none), the editor object is destroyed, then the
// window.

#include "Commands.h"
#include "HostWindow.h"
#include "MainLoop.h"
#include "Options.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kTimerPeriod{30}; // TimerWakeup and the window's size check
constexpr milliseconds kGrabPeriod{100};
constexpr int kStableGrabs = 3;              // equal grabs in a row that count as drawn
constexpr milliseconds kBlankPatience{1500}; // how long an unchanged empty window may still fill
constexpr milliseconds kDrawLimit{6000};

struct Opening
{
    HostDisplay& display;
    HostInstance& instance;
    std::optional<HostEditor> editor;
    std::optional<HostWindow> window;
    bool events = false;
    std::size_t setsReported = 0;
    // Whether the host's window held the keyboard when the editor last
    // closed: the next window takes it.
    bool keyboardWithHost = false;
};

// Prints the plug-in's parameter changes not yet reported.
void reportSets(Opening& opening)
{
    const auto& sets = opening.instance.pluginSets();
    for (; opening.setsReported < sets.size(); ++opening.setsReported) {
        const HostPluginSet& set = sets[opening.setsReported];
        AAXH_ParameterInfo info{};
        const bool known = opening.instance.parameterInfo(set.index, &info) && info.identifier;
        std::printf("set %s %.9g\n", known ? info.identifier : std::to_string(set.index).c_str(), set.value);
    }
    std::fflush(stdout);
}

// Standard input of an event run: the driver's requests, one a line, until
// it ends.
struct DriverInput
{
    Opening& opening;
    std::string pending;
    bool ended = false;
    // Requests that run the main loop themselves ("reopen", "drawn"), in
    // the order they came, answered from the driver's loop.
    std::vector<std::string> queued;
};

// Prints the data of the plug-in's first chunk, saved as a host saves its
// session, as "chunk HEX" (two hexadecimal digits a byte), or "chunk failed".
void reportChunk(Opening& opening)
{
    std::string data;
    if (opening.instance.saveChunk(&data) != AAX_SUCCESS) {
        std::printf("chunk failed\n");
    } else {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(data.size() * 2);
        for (const unsigned char byte : data) {
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 0xf];
        }
        std::printf("chunk %s\n", hex.c_str());
    }
    std::fflush(stdout);
}

// Answers each whole line ("chunk": the plug-in's state; "reopen" and
// "drawn" are queued for the driver's loop; anything else is ignored) and
// notes when standard input ends (or fails).
gboolean onInput(gint fd, GIOCondition, gpointer data)
{
    auto* input = static_cast<DriverInput*>(data);
    char buffer[256];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
        return G_SOURCE_CONTINUE;
    if (count <= 0) {
        input->ended = true;
        return G_SOURCE_REMOVE;
    }
    input->pending.append(buffer, size_t(count));
    for (std::size_t end = input->pending.find('\n'); end != std::string::npos;
         end = input->pending.find('\n')) {
        const std::string line = input->pending.substr(0, end);
        input->pending.erase(0, end + 1);
        if (line == "chunk") {
            reportSets(input->opening);
            reportChunk(input->opening);
        } else if (line == "reopen" || line == "drawn") {
            input->queued.push_back(line);
        }
    }
    return G_SOURCE_CONTINUE;
}

// Follows the editor's size and gives it its timer. The X events the host's
// calls have already read are handled here (the display's watch sees only
// those still waiting on the connection).
gboolean onTimer(gpointer data)
{
    auto* opening = static_cast<Opening*>(data);
    opening->display.processEvents();
    if (!opening->editor || !opening->window)
        return G_SOURCE_CONTINUE;
    opening->editor->timerWakeup();
    if (opening->events)
        reportSets(*opening);
    AAX_Point size{0, 0};
    if (opening->editor->viewSize(&size) == AAX_SUCCESS && size.horz >= 1 && size.vert >= 1) {
        const int width = int(size.horz), height = int(size.vert);
        if (width != opening->window->width() || height != opening->window->height())
            opening->window->resize(width, height);
    }
    return G_SOURCE_CONTINUE;
}

// Waits until the window's picture stops changing (and, for a while, until
// it is no longer empty), then returns it.
bool waitUntilDrawn(const Opening& opening, Picture* picture)
{
    const auto start = Clock::now();
    Picture previous;
    int stable = 0;
    while (Clock::now() - start < kDrawLimit) {
        MainLoop::runFor(kGrabPeriod);
        Picture current;
        if (!opening.window->grab(&current))
            return false;
        stable = current == previous ? stable + 1 : 0;
        previous = std::move(current);
        const bool empty = previous.isUniform(HostWindow::kBackground);
        if (stable + 1 >= kStableGrabs && (!empty || Clock::now() - start > kBlankPatience))
            break;
    }
    *picture = std::move(previous);
    return true;
}

int openEditor(Opening& opening)
{
    opening.editor.emplace(opening.instance);
    if (const AAX_Result result = opening.editor->create(); result != AAX_SUCCESS)
        return fail(kExitPlugin, "creating the editor failed: " + resultText(result));
    AAX_Point size{0, 0};
    if (const AAX_Result result = opening.editor->viewSize(&size); result != AAX_SUCCESS)
        return fail(kExitPlugin, "GetViewSize failed: " + resultText(result));
    opening.window.emplace(opening.display, int(size.horz), int(size.vert), "zelm-host");
    if (!opening.window->show())
        return fail(kExitDisplay, "the editor window did not appear");
    if (opening.keyboardWithHost)
        opening.window->takeFocus();
    if (const AAX_Result result = opening.editor->attach(opening.window->id()); result != AAX_SUCCESS)
        return fail(kExitPlugin, "SetViewContainer failed: " + resultText(result));
    onTimer(&opening); // take the size the editor has now
    return kExitOk;
}

int closeEditor(Opening& opening)
{
    int code = kExitOk;
    // The keyboard comes back to the host's window before the editor's
    // window goes: with no window manager, focus in a window that goes is
    // lost.
    if (opening.window)
        opening.keyboardWithHost = opening.window->takeFocusBack();
    if (opening.editor) {
        if (const AAX_Result result = opening.editor->detach(); result != AAX_SUCCESS)
            code = fail(kExitPlugin, "SetViewContainer(none) failed: " + resultText(result));
        opening.editor.reset();
    }
    MainLoop::drainPending();
    opening.window.reset();
    MainLoop::drainPending();
    return code;
}

// Waits until the editor has drawn and tells the driver its window.
int reportReady(const Opening& opening)
{
    Picture picture;
    if (!waitUntilDrawn(opening, &picture))
        return fail(kExitDisplay, "the editor window cannot be read");
    std::printf("ready %lu %d %d\n", opening.window->id(), opening.window->width(), opening.window->height());
    std::fflush(stdout);
    return kExitOk;
}

// Runs the main loop, answering the driver, until standard input ends, or
// for at most limit when it is positive. A reopening closes the editor and
// opens it again, in a new window, as a host does when the user closes and
// reopens the plug-in's window; "drawn" answers once the picture settles.
int runUntilInputEnds(Opening& opening, std::chrono::milliseconds limit)
{
    DriverInput input{opening, {}, false, {}};
    const guint source =
        g_unix_fd_add(STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, &input);
    const auto deadline = Clock::now() + limit;
    int code = kExitOk;
    while (code == kExitOk && !input.ended && (limit.count() <= 0 || Clock::now() < deadline)) {
        MainLoop::runFor(std::chrono::milliseconds(50));
        std::vector<std::string> requests;
        requests.swap(input.queued);
        for (const std::string& request : requests) {
            if (code != kExitOk)
                break;
            reportSets(opening);
            if (request == "drawn") {
                Picture picture;
                if (!waitUntilDrawn(opening, &picture))
                    code = fail(kExitDisplay, "the editor window cannot be read");
                std::printf("drawn\n");
                std::fflush(stdout);
                continue;
            }
            code = closeEditor(opening);
            if (code == kExitOk)
                code = openEditor(opening);
            if (code == kExitOk)
                code = reportReady(opening);
        }
    }
    if (!input.ended)
        g_source_remove(source);
    return code;
}

// A point of the editor to click at.
struct Click
{
    int x = 0;
    int y = 0;
};

// Works one opening: the clicks, each once the editor has drawn, then the
// picture or the driver's run.
int showOnce(HostDisplay& display, HostInstance& instance, const std::vector<Click>& clicks,
             const std::string& screenshot, double seconds, bool events)
{
    Opening opening{display, instance, std::nullopt, std::nullopt};
    opening.events = events;
    opening.setsReported = instance.pluginSets().size();
    int code = openEditor(opening);
    if (code != kExitOk)
        return code;
    const guint timer = g_timeout_add(guint(kTimerPeriod.count()), onTimer, &opening);
    Picture picture;
    for (const Click& click : clicks) {
        if (!waitUntilDrawn(opening, &picture)) {
            code = fail(kExitDisplay, "the editor window cannot be read");
            break;
        }
        if (!opening.window->click(click.x, click.y)) {
            code = fail(kExitDisplay, "the X server cannot fake a click (no XTest)");
            break;
        }
    }
    if (code == kExitOk && events) {
        code = reportReady(opening);
        if (code == kExitOk)
            code = runUntilInputEnds(opening, std::chrono::milliseconds(long(seconds * 1000)));
        reportSets(opening);
    } else if (code == kExitOk) {
        std::string error;
        if (!screenshot.empty() || !clicks.empty()) {
            if (!waitUntilDrawn(opening, &picture))
                code = fail(kExitDisplay, "the editor window cannot be read");
            else if (!screenshot.empty() && !writePng(screenshot, picture, &error))
                code = fail(kExitFile, error);
        }
        if (seconds > 0)
            MainLoop::runFor(milliseconds(long(seconds * 1000)));
    }
    g_source_remove(timer);
    const int closed = closeEditor(opening);
    return code != kExitOk ? code : closed;
}

// "X,Y" with two whole numbers of pixels.
bool parseClick(const std::string& text, Click* click)
{
    const std::size_t comma = text.find(',');
    long long x = 0, y = 0;
    if (comma == std::string::npos || !parseInteger(text.substr(0, comma), &x) ||
        !parseInteger(text.substr(comma + 1), &y) || x < 0 || y < 0 || x > 16384 || y > 16384)
        return false;
    *click = Click{int(x), int(y)};
    return true;
}

} // namespace

int runEditor(const std::string& modulePath, int argc, char** argv)
{
    Options options;
    std::string error;
    long long reopen = 0, rate = 0;
    double seconds = 0;
    if (!options.parse(argc, argv, 3,
                       {{"screenshot", true},
                        {"seconds", true},
                        {"reopen", true},
                        {"config", true},
                        {"rate", true},
                        {"click", true},
                        {"events", false}},
                       &error) ||
        !options.integer("reopen", 0, 0, 1000, &reopen, &error) ||
        !options.number("seconds", 0, 0, 3600, &seconds, &error) ||
        !options.integer("rate", 44100, 1000, 768000, &rate, &error))
        return fail(kExitUsage, error);
    const std::string config = options.value("config", "stereo");
    if (config != "mono" && config != "stereo")
        return fail(kExitUsage, "--config takes mono or stereo, not \"" + config + "\"");
    std::vector<Click> clicks;
    for (const std::string& text : options.values("click")) {
        Click click;
        if (!parseClick(text, &click))
            return fail(kExitUsage, "--click takes X,Y in pixels of the editor, not \"" + text + "\"");
        clicks.push_back(click);
    }

    // The module's Qt draws into an X11 window.
    setenv("QT_QPA_PLATFORM", "xcb", 0);
    HostDisplay* display = HostDisplay::open(&error);
    if (!display)
        return fail(kExitDisplay, error);
    display->watch();

    LoadedModule loaded;
    if (const int code = loadModule(modulePath, &loaded); code != kExitOk)
        return code;
    const int32_t configuration = findConfiguration(loaded.description->effects[0], config == "mono" ? 1 : 2);
    if (configuration < 0)
        return fail(kExitUsage, "the effect has no " + config + " configuration");
    if (!loaded.description->effects[0].hasEditorFactory)
        return fail(kExitPlugin, "the effect has no editor");

    HostInstance instance(*loaded.module, 0, configuration);
    if (const int code = startInstance(instance, double(rate)); code != kExitOk)
        return code;
    for (long long i = 0; i <= reopen; ++i) {
        // The clicks and the picture are made at the last opening, and the
        // driver of an event run works it.
        const bool last = i == reopen;
        const std::string screenshot = last ? options.value("screenshot") : std::string();
        const bool events = last && options.has("events");
        if (const int code = showOnce(*display, instance, last ? clicks : std::vector<Click>(), screenshot,
                                      seconds, events);
            code != kExitOk)
            return code;
    }
    return kExitOk;
}
