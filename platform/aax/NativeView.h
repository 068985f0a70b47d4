#pragma once

#include "IAaxViewABI.h"

#include <string>

class NativeBundle;

// A window answering the view messages through a view controller of the
// view bundle. Valid while that view controller is.
class NativeView
{
public:
    NativeView() = default;
    NativeView(IAaxViewController* controller, IAaxNativeView window)
        : m_controller(controller), m_window(window)
    {
    }

    bool isValid() const { return m_controller && m_window; }
    IAaxNativeView window() const { return m_window; }

    IAaxRect frame() const;
    bool setFrame(const IAaxRect& frame) const;
    bool addSubview(IAaxNativeView subview) const;
    bool addSubview(const NativeView& subview) const { return addSubview(subview.window()); }
    bool removeFromSuperview() const;

private:
    IAaxViewController* m_controller = nullptr;
    IAaxNativeView m_window = 0;
};

// Owns one reference to a view controller of the view bundle and gives it
// up once (reset() or the destructor).
//
// Threads: the host's main thread.
class NativeViewController
{
public:
    NativeViewController() = default;
    // Adopts the caller's reference; a controller of another interface
    // version is refused (and left alone: its release cannot be trusted).
    explicit NativeViewController(IAaxViewController* adopted);
    ~NativeViewController() { reset(); }
    NativeViewController(NativeViewController&& other) noexcept;
    NativeViewController& operator=(NativeViewController&& other) noexcept;
    NativeViewController(const NativeViewController&) = delete;
    NativeViewController& operator=(const NativeViewController&) = delete;

    // Loads the view bundle and asks its entry for a view controller.
    // Invalid (error says why) when the bundle cannot be loaded, has no
    // entry or gives nothing.
    static NativeViewController fromBundle(NativeBundle& bundle, void* effectParameters, void* controller,
                                           std::string* error = nullptr);

    bool isValid() const { return m_controller != nullptr; }
    // The view controller's view; invalid when it has none.
    NativeView view() const;
    // Any other window of the display (the host's container, a toolkit
    // window), to send it the view messages.
    NativeView viewForWindow(IAaxNativeView window) const { return NativeView(m_controller, window); }
    void setPreferredContentSize(double width, double height) const;
    void updateViewConstraints() const;
    void reset();

private:
    IAaxViewController* m_controller = nullptr;
};
