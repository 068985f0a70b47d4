/*
 * Gives plug-in editors an X11 window to live in, with one shared display connection for the
 * process. Events are read by the display, either from the GLib loop or by a direct call, and
 * offered to each registered window. A window merely notes what changed; once the queue is empty
 * it looks for the editor's window below itself and moves the input focus to match what the editor
 * asks for. Windows can also be grabbed into an RGB picture, which is written as a PNG, and
 * clicked through the XTest extension. X errors are counted and printed rather than ending the
 * process.
 */
#include "HostWindow.h"

#include "AtomicFile.h"
#include "MainLoop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <glib-unix.h>
#include <glib.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

int g_errors = 0;

// Xlib's default handler exits the process; returning from this one lets the program go on. Errors
// arrive asynchronously, so a request's error is certain to be counted only after a round trip
// such as XSync.
int onXError(Display* display, XErrorEvent* event)
{
    ++g_errors;
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "zelm-host: X error %s (request %d.%d, resource 0x%lx)\n", text, event->request_code,
                 event->minor_code, event->resourceid);
    return 0;
}

// X refuses a window with a zero width or height. Here 0 becomes 1 and 20000 becomes 16384.
int clampExtent(int value)
{
    return std::clamp(value, 1, 16384);
}

// The position of a colour mask's lowest bit and its width.
void maskShape(unsigned long mask, int* shift, int* bits)
{
    *shift = 0;
    *bits = 0;
    // Without this the loop below would never end, since a zero mask has no set bit to find.
    if (!mask)
        return;
    // For the mask 0xFF00 this loop stops with a shift of 8 and the next one counts 8 bits.
    while (!(mask & 1)) {
        mask >>= 1;
        ++*shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++*bits;
    }
}

uint8_t component(unsigned long pixel, int shift, int bits)
{
    // A channel without bits would lead to a division by zero below.
    if (bits == 0)
        return 0;
    const unsigned long value = (pixel >> shift) & ((1ul << bits) - 1);
    // Wide channels keep their top eight bits: 1023 of 10 bits gives 255. Narrow ones are scaled
    // so that their maximum is 255: 16 of 5 bits gives 16 * 255 / 31 = 131.
    return uint8_t(bits >= 8 ? value >> (bits - 8) : value * 255 / ((1ul << bits) - 1));
}

} // namespace

bool Picture::isUniform(uint32_t colour) const
{
    const uint8_t r = uint8_t(colour >> 16), g = uint8_t(colour >> 8), b = uint8_t(colour);
    // The colour is read as 0xRRGGBB. A picture without pixels counts as uniform, because nothing
    // in it differs.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] != r || rgb[i + 1] != g || rgb[i + 2] != b)
            return false;
    }
    return true;
}

// libpng reports failures by jumping back here; nothing local changes
// after the jump point.
static bool encodePng(FILE* file, const Picture& picture)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Returns 0 when first reached and non-zero when a later libpng call fails, so it has to stand
    // before the first call that reports errors this way.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: at a width of 100, row 2 starts at byte 600.
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, picture.rgb.data() + size_t(y) * size_t(picture.width) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool writePng(const std::string& path, const Picture& picture, std::string* error)
{
    AtomicFile target(path);
    if (!target.open(error))
        return false;
    // fclose closes the descriptor it was given, so the stream gets a duplicate and the target's
    // own stays open for commit.
    const int fd = dup(target.descriptor());
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        // fdopen leaves the descriptor open when it fails, so it is closed here.
        if (fd >= 0)
            ::close(fd);
        *error = "cannot write " + path;
        return false;
    }
    const bool encoded = encodePng(file, picture);
    // Buffered bytes may reach the file only now, so a failed close counts as a failed write. The
    // close also has to come before the commit, or the end of the picture could be missing.
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !closed) {
        *error = "cannot write " + path;
        return false;
    }
    return target.commit(error);
}

HostDisplay* HostDisplay::open(std::string* error)
{
    static std::unique_ptr<HostDisplay> instance; // kept for the life of the process
    // Later calls share the first connection. A failed attempt stores nothing, so the next call
    // tries again.
    if (instance)
        return instance.get();
    // Has to run before the other Xlib calls to make Xlib usable from several threads.
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        *error = "cannot open the X display (is DISPLAY set?)";
        return nullptr;
    }
    XSetErrorHandler(onXError);
    instance.reset(new HostDisplay(display));
    return instance.get();
}

void HostDisplay::processEvents()
{
    // A window that acts on its events may ask the server things, and the
    // answers may bring more events: those are handled too.
    for (int round = 0; round < 8 && XPending(m_display); ++round) {
        // The queue is emptied before a window acts, so a burst of events leads to one focus pass.
        // After eight rounds the rest waits for the next call, which keeps windows that go on
        // causing events from holding the caller here.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            for (HostWindow* window : m_windows)
                window->handleEvent(event);
        }
        for (HostWindow* window : m_windows)
            window->followEditorFocus();
    }
}

void HostDisplay::watch()
{
    if (m_watch)
        return;
    // The descriptor wakes the loop only for bytes still unread. Events that XSync or a query has
    // already moved into Xlib's queue do not, which is why code that syncs calls processEvents
    // itself.
    m_watch = g_unix_fd_add(
        ConnectionNumber(m_display), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            static_cast<HostDisplay*>(self)->processEvents();
            return G_SOURCE_CONTINUE;
        },
        this);
}

// The list does not own the windows; each one adds itself when constructed and leaves in its
// destructor.
void HostDisplay::addWindow(HostWindow* window)
{
    m_windows.push_back(window);
}

void HostDisplay::removeWindow(HostWindow* window)
{
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
}

int HostDisplay::errorCount()
{
    return g_errors;
}

HostWindow::HostWindow(HostDisplay& display, int width, int height, const std::string& title)
    : m_display(display), m_width(clampExtent(width)), m_height(clampExtent(height))
{
    Display* d = display.display();
    const int screen = DefaultScreen(d);
    m_window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, unsigned(m_width), unsigned(m_height), 0,
                                   0, kBackground);
    XStoreName(d, m_window, title.c_str());
    // Its own state, its children coming and going (the editor's window is
    // found below them), and the focus entering, leaving or moving below it.
    XSelectInput(d, m_window, StructureNotifyMask | SubstructureNotifyMask | FocusChangeMask);
    // Drawn off screen (with its children) and shown from there: a grab then
    // reads the window's own picture, even where other windows cover it.
    int event = 0, error = 0;
    m_offscreen = XCompositeQueryExtension(d, &event, &error);
    if (m_offscreen)
        XCompositeRedirectWindow(d, m_window, CompositeRedirectAutomatic);
    // Waits until the server has handled the requests above, so that their errors are reported
    // here.
    XSync(d, False);
    m_display.addWindow(this);
}

HostWindow::~HostWindow()
{
    // Has to come first: processEvents below would otherwise call into a window that is being
    // destroyed.
    m_display.removeWindow(this);
    Display* d = m_display.display();
    // Destroys the windows inside it too, so an editor that should survive must be detached
    // beforehand.
    XDestroyWindow(d, m_window);
    XSync(d, False);
    m_display.processEvents();
}

bool HostWindow::show()
{
    Display* d = m_display.display();
    XMapRaised(d, m_window);
    XSync(d, False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Mapping may wait for a window manager, so the state is polled about every 10 ms for up to a
    // second, while the main loop and the X events keep running.
    while (std::chrono::steady_clock::now() < deadline) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, m_window, &attributes) && attributes.map_state == IsViewable)
            return true;
        MainLoop::runFor(std::chrono::milliseconds(10));
        m_display.processEvents();
    }
    return false;
}

void HostWindow::resize(int width, int height)
{
    // The clamped sizes are stored because grab uses them as the size of its picture.
    m_width = clampExtent(width);
    m_height = clampExtent(height);
    XResizeWindow(m_display.display(), m_window, unsigned(m_width), unsigned(m_height));
    XSync(m_display.display(), False);
}

bool HostWindow::grab(Picture* picture) const
{
    Display* d = m_display.display();
    XSync(d, False);
    // Named anew for each grab, because a resize gives the window new storage and an old name
    // would keep the old picture. The window has to be viewable for this.
    const Pixmap pixmap = m_offscreen ? XCompositeNameWindowPixmap(d, m_window) : 0;
    XImage* image = XGetImage(d, pixmap ? pixmap : m_window, 0, 0, unsigned(m_width), unsigned(m_height),
                              AllPlanes, ZPixmap);
    // The image is already a copy on this side, so the name can be released.
    if (pixmap)
        XFreePixmap(d, pixmap);
    if (!image)
        return false;
    // A pixmap's image carries no colour masks: they come from the window's visual.
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, m_window, &attributes);
    int rShift, rBits, gShift, gBits, bShift, bBits;
    maskShape(attributes.visual->red_mask, &rShift, &rBits);
    maskShape(attributes.visual->green_mask, &gShift, &gBits);
    maskShape(attributes.visual->blue_mask, &bShift, &bBits);
    picture->width = m_width;
    picture->height = m_height;
    picture->rgb.resize(size_t(m_width) * size_t(m_height) * 3);
    uint8_t* out = picture->rgb.data();
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            // XGetPixel takes care of the image's byte order and row padding.
            const unsigned long pixel = XGetPixel(image, x, y);
            *out++ = component(pixel, rShift, rBits);
            *out++ = component(pixel, gShift, gBits);
            *out++ = component(pixel, bShift, bBits);
        }
    }
    XDestroyImage(image);
    return true;
}

unsigned long HostWindow::findEditor(unsigned long parent)
{
    Display* d = m_display.display();
    // Asked to report its children's changes before they are listed, so that
    // none goes unseen between the two.
    if (parent != m_window) {
        // Selecting replaces this client's earlier event mask on a window; the host's own window
        // is left out so that it keeps the mask from the constructor.
        XSelectInput(d, parent, SubstructureNotifyMask);
        m_between.push_back(parent);
    }
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // The window may have vanished since it was listed; it then has no editor to offer.
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        // The first descendant that carries WM_HINTS is taken for the editor's window. A child
        // without them is treated as a container and searched in turn, depth first.
        if (XWMHints* hints = XGetWMHints(d, children[i])) {
            XFree(hints);
            found = children[i];
        } else {
            found = findEditor(children[i]);
        }
    }
    if (children)
        XFree(children);
    return found;
}

bool HostWindow::contains(unsigned long ancestor, unsigned long window) const
{
    Display* d = m_display.display();
    const Window root = DefaultRootWindow(d);
    // PointerRoot (1) and None (0) are no windows.
    while (window > 1 && window != root) {
        if (window == ancestor)
            return true;
        Window top = 0, up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, window, &top, &up, &children, &count))
            return false;
        if (children)
            XFree(children);
        window = up;
    }
    return false;
}

bool HostWindow::editorAsks() const
{
    Display* d = m_display.display();
    XWindowAttributes attributes{};
    if (!m_editor || !XGetWindowAttributes(d, m_editor, &attributes) || attributes.map_state != IsViewable)
        return false;
    bool asks = false;
    if (XWMHints* hints = XGetWMHints(d, m_editor)) {
        // The input field means something only if InputHint is set in the flags.
        asks = (hints->flags & InputHint) && hints->input != False;
        XFree(hints);
    }
    return asks;
}

void HostWindow::handleEvent(const XEvent& event)
{
    // For a child's creation or mapping reported through its parent, this is the parent, which is
    // why the containers in m_between are checked as well.
    const Window window = event.xany.window;
    const bool ours = window == m_window || (m_editor && window == m_editor) ||
                      std::find(m_between.begin(), m_between.end(), window) != m_between.end();
    if (!ours)
        return;
    switch (event.type) {
    case CreateNotify:
    case DestroyNotify:
    case ReparentNotify:
    case MapNotify:
    case UnmapNotify:
        m_treeChanged = true;
        break;
    case PropertyNotify:
        if (event.xproperty.atom == XA_WM_HINTS)
            m_hintsChanged = true;
        break;
    case FocusIn:
    case FocusOut:
        m_focusChanged = true;
        break;
    default:
        break;
    }
}

void HostWindow::followEditorFocus()
{
    if (!m_treeChanged && !m_hintsChanged && !m_focusChanged)
        return;
    Display* d = m_display.display();
    if (m_treeChanged) {
        m_between.clear();
        const Window editor = findEditor(m_window);
        if (editor && editor != m_editor)
            XSelectInput(d, editor, StructureNotifyMask | PropertyChangeMask | FocusChangeMask);
        m_editor = editor;
    }
    // The answer is cached, so a pass caused by focus events alone asks the server nothing about
    // hints.
    if (m_treeChanged || m_hintsChanged)
        m_editorAsks = editorAsks();
    const bool asks = m_editorAsks;
    // Cleared before the focus is moved: the events which that move causes set m_focusChanged
    // again and lead to another check.
    m_treeChanged = m_hintsChanged = m_focusChanged = false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    const bool inEditor = m_editor && contains(m_editor, focus);
    // This window or its window manager's frame around it, or nobody's
    // (None, PointerRoot: no window manager hands the focus out).
    const bool withHost = focus <= 1 || contains(focus, m_window);
    // An editor that has just begun to ask gets the focus wherever it is. One that was asking
    // already gets it only from the host or from nobody, so focus the user gave to another
    // application stays there. When the asking ends, the host's window takes the focus back.
    if (asks && !inEditor && (!m_editorAsked || withHost))
        XSetInputFocus(d, m_editor, RevertToParent, CurrentTime);
    else if (!asks && inEditor)
        XSetInputFocus(d, m_window, RevertToParent, CurrentTime);
    m_editorAsked = asks;
    // XSetInputFocus waits in the output buffer, and nothing after it here would send it.
    XFlush(d);
}

bool HostWindow::takeFocusBack()
{
    Display* d = m_display.display();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // Focus on the host's own window or outside it is left alone; only a window below gives it up.
    if (focus != m_window && contains(m_window, focus)) {
        XSetInputFocus(d, m_window, RevertToParent, CurrentTime);
        focus = m_window;
    }
    XSync(d, False);
    // True when the focus is on this window or on a frame around it, false for None, PointerRoot
    // or another application.
    return focus > 1 && contains(focus, m_window);
}

void HostWindow::takeFocus()
{
    Display* d = m_display.display();
    // X refuses the focus to a window that is not viewable, so show has to succeed first.
    XSetInputFocus(d, m_window, RevertToParent, CurrentTime);
    XSync(d, False);
}

bool HostWindow::click(int x, int y)
{
    Display* d = m_display.display();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor))
        return false;
    int rootX = 0, rootY = 0;
    Window child = 0;
    // Fake motion takes root coordinates: with the window at (100, 50), a click at (10, 20) goes
    // to (110, 70).
    XTranslateCoordinates(d, m_window, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
    // The server delivers the click to whatever lies at that point, so the window must not be
    // covered there. The screen number -1 means the one the pointer is on.
    XTestFakeMotionEvent(d, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    // Returns once the server has processed the input; the editor may not have handled it yet.
    XSync(d, False);
    return true;
}
