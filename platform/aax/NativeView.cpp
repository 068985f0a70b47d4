/*
 * Sends view calls through the function table of a controller supplied by a loaded view bundle.
 * fromBundle() loads the bundle, calls its entry and hands the result to the adopting constructor,
 * which checks the table's version. A NativeView copies the controller pointer without taking a
 * reference, so it must not be used once the owning NativeViewController is reset, assigned over
 * or destroyed.
 */
#include "NativeView.h"

#include "NativeBundle.h"

#include <utility>

IAaxRect NativeView::frame() const
{
    // The validity test comes first because the call goes through m_controller, which is null in a
    // default view. An invalid view answers a zeroed rectangle.
    return isValid() ? m_controller->api->frame(m_controller, m_window) : IAaxRect{};
}

bool NativeView::setFrame(const IAaxRect& frame) const
{
    return isValid() && m_controller->api->setFrame(m_controller, m_window, frame) != 0;
}

bool NativeView::addSubview(IAaxNativeView subview) const
{
    return isValid() && subview && m_controller->api->addSubview(m_controller, m_window, subview) != 0;
}

bool NativeView::removeFromSuperview() const
{
    return isValid() && m_controller->api->removeFromSuperview(m_controller, m_window) != 0;
}

NativeViewController::NativeViewController(IAaxViewController* adopted)
{
    // The version is compared before any function in the table is called. A refused pointer leaves
    // m_controller null, so reset() does not release it.
    if (adopted && adopted->api && adopted->api->abiVersion == IAAX_VIEW_ABI_VERSION)
        m_controller = adopted;
}

NativeViewController::NativeViewController(NativeViewController&& other) noexcept
    : m_controller(std::exchange(other.m_controller, nullptr))
{
}

NativeViewController& NativeViewController::operator=(NativeViewController&& other) noexcept
{
    // Without this test a self-move would release the controller and end up holding null.
    if (this != &other) {
        reset();
        m_controller = std::exchange(other.m_controller, nullptr);
    }
    return *this;
}

NativeViewController NativeViewController::fromBundle(NativeBundle& bundle, void* effectParameters,
                                                      void* controller, std::string* error)
{
    if (!bundle.load(error))
        return NativeViewController();
    // The pointer stays callable after this function returns, since a loaded bundle is never
    // unloaded.
    const auto entry =
        reinterpret_cast<IAaxViewControllerFromBundleProc>(bundle.symbol(IAAX_VIEW_ENTRY_SYMBOL));
    if (!entry) {
        if (error)
            *error = bundle.executablePath() + " has no " + IAAX_VIEW_ENTRY_SYMBOL;
        return NativeViewController();
    }
    NativeViewController result(entry(bundle.bundlePath().c_str(), effectParameters, controller));
    // A null from the entry and a controller of another interface version both end here with the
    // same message.
    if (!result.isValid() && error)
        *error = "the view bundle gave no view controller";
    return result;
}

NativeView NativeViewController::view() const
{
    return m_controller ? NativeView(m_controller, m_controller->api->view(m_controller)) : NativeView();
}

void NativeViewController::setPreferredContentSize(double width, double height) const
{
    if (m_controller)
        m_controller->api->setPreferredContentSize(m_controller, IAaxSize{width, height});
}

void NativeViewController::updateViewConstraints() const
{
    if (m_controller)
        m_controller->api->updateViewConstraints(m_controller);
}

void NativeViewController::reset()
{
    // The member is already null when release runs, so a second reset() or the destructor finds
    // nothing to give up.
    if (IAaxViewController* controller = std::exchange(m_controller, nullptr))
        controller->api->release(controller);
}
