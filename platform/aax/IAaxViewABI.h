/*
 * The plain C interface of the view bundle "IAaxView.bundle", shared by
 * the editor (which loads the bundle) and the bundle itself.
 *
 * The bundle exports one entry, IAaxView_viewControllerFromBundle, which
 * returns a view controller holding one reference for the caller. A view
 * controller answers view, setPreferredContentSize, updateViewConstraints
 * and release; views are X11 windows, and the view messages (frame,
 * setFrame, addSubview, removeFromSuperview) are answered through the view
 * controller for any window of the display: its own view, the host's
 * container, a toolkit's window.
 *
 * A view removed from its superview, or left inside a view controller's
 * view when that is released, stays alive and keeps its mapped state: it is
 * parked in a hidden window of the bundle until it is added somewhere else,
 * so a toolkit window outlives the editor that showed it.
 *
 * Threads: the host's main thread only. The bundle has its own display
 * connection; it is opened at the first view controller and kept.
 */
#ifndef ZELM_IAAX_VIEW_ABI_H
#define ZELM_IAAX_VIEW_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IAAX_VIEW_ABI_VERSION 1u
#define IAAX_VIEW_ENTRY_SYMBOL "IAaxView_viewControllerFromBundle"

typedef unsigned long IAaxNativeView; /* an X11 window id; 0 is none */

typedef struct IAaxRect
{
    double x;
    double y;
    double width;
    double height;
} IAaxRect;

typedef struct IAaxSize
{
    double width;
    double height;
} IAaxSize;

typedef struct IAaxViewController IAaxViewController;

typedef struct IAaxViewControllerApi
{
    uint32_t abiVersion;

    /* The view controller. */
    IAaxNativeView (*view)(IAaxViewController* self);
    void (*setPreferredContentSize)(IAaxViewController* self, IAaxSize size);
    void (*updateViewConstraints)(IAaxViewController* self);
    /* Gives up the caller's reference: the view controller and its view go
     * away (their subviews are parked, see above). */
    void (*release)(IAaxViewController* self);

    /* The view messages; the int results are 1 on success, 0 on failure. */
    IAaxRect (*frame)(IAaxViewController* self, IAaxNativeView view);
    int (*setFrame)(IAaxViewController* self, IAaxNativeView view, IAaxRect frame);
    /* Moves subview into view at the origin of its frame. */
    int (*addSubview)(IAaxViewController* self, IAaxNativeView view, IAaxNativeView subview);
    int (*removeFromSuperview)(IAaxViewController* self, IAaxNativeView view);
} IAaxViewControllerApi;

struct IAaxViewController
{
    const IAaxViewControllerApi* api;
};

/* bundlePath: the view bundle's folder. effectParameters and controller:
 * the editor's parameters object and the host's controller, passed through.
 * Null when no display can be reached. */
typedef IAaxViewController* (*IAaxViewControllerFromBundleProc)(const char* bundlePath,
                                                                void* effectParameters, void* controller);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELM_IAAX_VIEW_ABI_H */
