#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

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
class HostDisplay
{
public:
    // Null (error set) when no display can be opened.
    static HostDisplay* open(std::string* error);
    Display* display() const { return m_display; }
    // Handles the host's own X events; the host's windows note what they need.
    void processEvents();
    static int errorCount();

private:
    explicit HostDisplay(Display* display) : m_display(display) {}
    Display* m_display;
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
    void followEditorFocus();

    // A click of the first pointer button at a point of the window, made
    // through the X server (XTest) as a user's click is; false when the
    // server cannot fake input.
    bool click(int x, int y);

private:
    // The window the editor's toolkit made inside this one (the first one
    // below it that carries window manager hints), 0 while there is none.
    unsigned long findEditor(unsigned long parent) const;
    // Whether window is ancestor or lies below it.
    bool contains(unsigned long ancestor, unsigned long window) const;

    HostDisplay& m_display;
    unsigned long m_window = 0;
    // Whether the editor asked for the keyboard when last looked at.
    bool m_editorAsked = false;
    int m_width;
    int m_height;
    bool m_offscreen = false;
};
