#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

class HostWindow;

// An RGB picture, row by row, three bytes a pixel.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    bool operator==(const Picture& other) const
    {
        return width == other.width && height == other.height && rgb == other.rgb;
    }
    // Whether every pixel has this colour (0xRRGGBB).
    bool isUniform(uint32_t colour) const;
};

// Written atomically.
bool writePng(const std::string& path, const Picture& picture, std::string* error);

// The host's connection to the X server. X errors are counted and printed,
// never fatal.
//
// Threads: the main thread.
class HostDisplay
{
public:
    // Null (error set) when no display can be opened.
    static HostDisplay* open(std::string* error);
    Display* display() const { return m_display; }
    // Handles the host's own X events: each goes to the host's windows, which
    // then act on what changed.
    void processEvents();
    // From now on the main loop handles the host's X events as they arrive
    // (a watch on the connection), for the life of the process.
    void watch();
    static int errorCount();

private:
    friend class HostWindow;
    explicit HostDisplay(Display* display) : m_display(display) {}
    void addWindow(HostWindow* window);
    void removeWindow(HostWindow* window);

    Display* m_display;
    std::vector<HostWindow*> m_windows;
    unsigned int m_watch = 0;
};

// A top-level window of the host: the editor's container.
//
// Threads: the main thread.
class HostWindow
{
public:
    static constexpr uint32_t kBackground = 0x202428;

    HostWindow(HostDisplay& display, int width, int height, const std::string& title);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    unsigned long id() const { return m_window; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Maps the window and waits (running the main loop) until the server
    // has mapped it; false after a second without.
    bool show();
    void resize(int width, int height);
    // What the X server shows in the window (its own picture, also where
    // other windows cover it).
    bool grab(Picture* picture) const;

    // Hands the keyboard between the host and the editor inside the window,
    // as a host does for a plug-in's view: while the editor's window asks
    // for the keyboard (its WM_HINTS input field) it gets the X input focus,
    // and once it stops asking the focus comes back to this window. Focus
    // held by another program's window is left where it is, except at the
    // moment the editor starts asking (the user has just worked the editor).
    //
    // Learnt from X events (handleEvent): the windows below this one
    // appearing, moving or going, the editor's WM_HINTS changing, the focus
    // moving into, out of or within the window. Nothing is asked of the X
    // server until one of them comes.
    void followEditorFocus();
    // Notes what an X event changes for the focus hand-over.
    void handleEvent(const XEvent& event);

    // Before the editor's window goes: the X input focus, when it is in the
    // editor (or anywhere else in this window), comes to this window, so
    // that it does not go with the editor's window. True when this window
    // (or its window manager's frame) holds the focus now.
    bool takeFocusBack();
    // Gives this window the X input focus (a host's window that takes the
    // place of one that had it).
    void takeFocus();

    // A click of the first pointer button at a point of the window, made
    // through the X server (XTest) as a user's click is; false when the
    // server cannot fake input.
    bool click(int x, int y);

private:
    // The window the editor's toolkit made inside this one (the first one
    // below it that carries window manager hints), 0 while there is none.
    // Every window looked through reports its children's changes from now
    // on.
    unsigned long findEditor(unsigned long parent);
    // Whether window is ancestor or lies below it.
    bool contains(unsigned long ancestor, unsigned long window) const;
    // Whether the editor's window is mapped and asks for the keyboard.
    bool editorAsks() const;

    HostDisplay& m_display;
    unsigned long m_window = 0;
    // The editor's window as last found, 0 for none, and the windows
    // between it and this one.
    unsigned long m_editor = 0;
    std::vector<unsigned long> m_between;
    // Whether the editor asks for the keyboard, as last read, and whether it
    // did when the focus was last handed over.
    bool m_editorAsks = false;
    bool m_editorAsked = false;
    // What X events have changed since followEditorFocus() last ran: the
    // windows below this one, the editor's hints, where the focus is.
    bool m_treeChanged = true;
    bool m_hintsChanged = true;
    bool m_focusChanged = true;
    int m_width;
    int m_height;
    bool m_offscreen = false;
};
