// The view bundle: a plain view controller whose view is a plain X11
// window, over a display connection of the bundle's own (XCB, so that an
// X error is a result here and never a process-wide handler).
//
// Threads: the host's main thread only.

#include "IAaxViewABI.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#define IAAX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The bundle's connection, the root and the hidden window where views wait
// while they belong to no visible window. Opened once and kept.
struct Display
{
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_window_t parking = 0;
};

bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie)
{
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    if (!error)
        return true;
    std::free(error);
    return false;
}

// Events are never selected here; anything the server sends anyway
// (mapping notifications) is dropped so it does not pile up.
void dropEvents(xcb_connection_t* c)
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(c))
        std::free(event);
}

Display* display()
{
    static Display d;
    static bool tried = false;
    if (tried) {
        if (d.connection)
            dropEvents(d.connection);
        return d.connection ? &d : nullptr;
    }
    tried = true;

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    const xcb_window_t root = screens.data->root;
    const xcb_window_t parking = xcb_generate_id(c);
    const uint32_t overrideRedirect = 1;
    if (!succeeded(c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, parking, root, -10, -10, 1, 1, 0,
                                                XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                                XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect))) {
        xcb_disconnect(c);
        return nullptr;
    }
    d = Display{c, root, parking};
    return &d;
}

int16_t toPosition(double value)
{
    return int16_t(std::clamp(value, -32768.0, 32767.0));
}

uint16_t toExtent(double value)
{
    // X has no empty windows: the smallest is one pixel.
    return uint16_t(std::clamp(value, 1.0, 32767.0));
}

struct ViewController : IAaxViewController
{
    xcb_window_t view = 0;
    // The frame as last set: a new view's is empty, though its window has
    // one pixel.
    IAaxRect frame{};
    IAaxSize preferredContentSize{};
};

ViewController* self(IAaxViewController* controller)
{
    return static_cast<ViewController*>(controller);
}

IAaxNativeView viewOf(IAaxViewController* controller)
{
    return controller ? self(controller)->view : 0;
}

void setPreferredContentSize(IAaxViewController* controller, IAaxSize size)
{
    if (controller)
        self(controller)->preferredContentSize = size;
}

void updateViewConstraints(IAaxViewController*)
{
    // A plain view has no constraints to update.
}

IAaxRect frameOf(IAaxViewController* controller, IAaxNativeView window)
{
    Display* d = display();
    if (!controller || !d || !window)
        return IAaxRect{};
    if (window == self(controller)->view)
        return self(controller)->frame;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(d->connection, xcb_get_geometry(d->connection, xcb_window_t(window)), nullptr);
    if (!geometry)
        return IAaxRect{};
    const IAaxRect rect{double(geometry->x), double(geometry->y), double(geometry->width),
                        double(geometry->height)};
    std::free(geometry);
    return rect;
}

int setFrame(IAaxViewController* controller, IAaxNativeView window, IAaxRect frame)
{
    Display* d = display();
    if (!controller || !d || !window)
        return 0;
    const uint32_t values[] = {uint32_t(int32_t(toPosition(frame.x))), uint32_t(int32_t(toPosition(frame.y))),
                               toExtent(frame.width), toExtent(frame.height)};
    const uint16_t mask =
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    if (!succeeded(d->connection,
                   xcb_configure_window_checked(d->connection, xcb_window_t(window), mask, values)))
        return 0;
    if (window == self(controller)->view)
        self(controller)->frame = frame;
    return 1;
}

int moveInto(Display* d, xcb_window_t window, xcb_window_t parent, int16_t x, int16_t y)
{
    if (!succeeded(d->connection, xcb_reparent_window_checked(d->connection, window, parent, x, y)))
        return 0;
    return 1;
}

int addSubview(IAaxViewController* controller, IAaxNativeView window, IAaxNativeView subview)
{
    Display* d = display();
    if (!controller || !d || !window || !subview || window == subview)
        return 0;
    const IAaxRect frame = frameOf(controller, subview);
    return moveInto(d, xcb_window_t(subview), xcb_window_t(window), toPosition(frame.x), toPosition(frame.y));
}

int removeFromSuperview(IAaxViewController* controller, IAaxNativeView window)
{
    Display* d = display();
    if (!controller || !d || !window)
        return 0;
    const IAaxRect frame = frameOf(controller, window);
    return moveInto(d, xcb_window_t(window), d->parking, toPosition(frame.x), toPosition(frame.y));
}

void release(IAaxViewController* controller)
{
    if (!controller)
        return;
    ViewController* vc = self(controller);
    if (Display* d = display()) {
        // Whatever still sits in the view (a toolkit's window) outlives it.
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(d->connection, xcb_query_tree(d->connection, vc->view), nullptr);
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                moveInto(d, children[i], d->parking, 0, 0);
            std::free(tree);
        }
        succeeded(d->connection, xcb_destroy_window_checked(d->connection, vc->view));
    }
    delete vc;
}

const IAaxViewControllerApi kApi = {
    IAAX_VIEW_ABI_VERSION,
    viewOf,
    setPreferredContentSize,
    updateViewConstraints,
    release,
    frameOf,
    setFrame,
    addSubview,
    removeFromSuperview,
};

} // namespace

IAAX_EXPORT IAaxViewController* IAaxView_viewControllerFromBundle(const char* /*bundlePath*/,
                                                                  void* /*effectParameters*/,
                                                                  void* /*controller*/)
{
    Display* d = display();
    if (!d)
        return nullptr;
    auto* vc = new (std::nothrow) ViewController();
    if (!vc)
        return nullptr;
    vc->api = &kApi;
    vc->view = xcb_generate_id(d->connection);
    // A plain view: no background of its own, so it shows what lies below
    // until something draws into it. Mapped from the start; it becomes
    // visible once it is added to a visible window.
    if (!succeeded(d->connection, xcb_create_window_checked(
                                      d->connection, XCB_COPY_FROM_PARENT, vc->view, d->parking, 0, 0, 1, 1,
                                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr)) ||
        !succeeded(d->connection, xcb_map_window_checked(d->connection, vc->view))) {
        delete vc;
        return nullptr;
    }
    return vc;
}
