// The view bundle on a real X server: its view controller's view goes into
// a host window, takes a toolkit's window, and lets it outlive the view.

#include "NativeBundle.h"
#include "NativeView.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Each test gets its own X connection, separate from the bundle's, and checks the bundle's work by
// asking the server rather than the bundle.
class ViewBundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // xcb_connect does not return null on failure, so the error state has to be asked for. The
        // null display name means DISPLAY is used. When an assertion here fails, the test body is
        // skipped but TearDown still runs and frees the connection.
        connection = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(connection)) << "no X display";
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        bundle = NativeBundle::withPath(VIEW_BUNDLE_DIR);
        ASSERT_TRUE(bundle.isValid());
    }
    void TearDown() override { xcb_disconnect(connection); }

    // The fatal ASSERT macros cannot be used in a function that returns a value, so a failure is
    // recorded here and the caller still gets the invalid controller.
    NativeViewController newController()
    {
        std::string error;
        NativeViewController controller = NativeViewController::fromBundle(bundle, nullptr, nullptr, &error);
        EXPECT_TRUE(controller.isValid()) << error;
        return controller;
    }

    // With map false the window exists but stays hidden until the test maps it.
    xcb_window_t newWindow(xcb_window_t parent, uint16_t width, uint16_t height, bool map)
    {
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, parent, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (map)
            xcb_map_window(connection, window);
        sync();
        return window;
    }

    // Waits until the server has handled this connection's requests, so the
    // bundle's own connection sees their effect.
    void sync()
    {
        // The server handles the requests of one connection in order, so once this reply is here,
        // all earlier requests have been dealt with.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_window_t parentOf(xcb_window_t window)
    {
        // The null last argument drops the error, so a window that no longer exists shows up as a
        // null reply and gives 0.
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        const xcb_window_t parent = tree ? tree->parent : 0;
        std::free(tree);
        return parent;
    }

    uint8_t mapState(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        // 0xff is none of the map states X defines, which lets exists() tell a missing window from
        // an unmapped one.
        const uint8_t state = attributes ? attributes->map_state : 0xff;
        std::free(attributes);
        return state;
    }

    bool exists(xcb_window_t window) { return mapState(window) != 0xff; }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    NativeBundle bundle;
};

TEST_F(ViewBundle, EmbedsItsViewAndAToolkitWindow)
{
    const xcb_window_t host = newWindow(root, 400, 300, true);
    // Not mapped yet, and 50 wide, so that its frame can be told apart from the view's 320 further
    // down.
    const xcb_window_t toolkit = newWindow(root, 50, 40, false);
    NativeViewController controller = newController();
    const NativeView view = controller.view();
    ASSERT_TRUE(view.isValid());
    EXPECT_EQ(view.frame().width, 0.0); // a new plain view has an empty frame

    ASSERT_TRUE(controller.viewForWindow(host).addSubview(view));
    EXPECT_EQ(parentOf(xcb_window_t(view.window())), host);
    ASSERT_TRUE(view.setFrame(IAaxRect{0, 0, 320, 200}));
    const IAaxRect frame = view.frame();
    EXPECT_EQ(frame.width, 320.0);
    EXPECT_EQ(frame.height, 200.0);
    controller.setPreferredContentSize(320, 200);
    controller.updateViewConstraints();

    ASSERT_TRUE(view.addSubview(toolkit));
    EXPECT_EQ(parentOf(toolkit), view.window());
    EXPECT_EQ(controller.viewForWindow(toolkit).frame().width, 50.0); // a window the bundle did not make
    xcb_map_window(connection, toolkit);
    sync();
    // A window is viewable only when it and all its ancestors are mapped, so this also shows that
    // the view itself was mapped inside the host window.
    EXPECT_EQ(mapState(toolkit), XCB_MAP_STATE_VIEWABLE);

    ASSERT_TRUE(view.removeFromSuperview());
    EXPECT_NE(parentOf(xcb_window_t(view.window())), host);
    // Unviewable, not unmapped: the toolkit's window kept its own mapping, and only an ancestor is
    // no longer shown.
    EXPECT_EQ(mapState(toolkit), XCB_MAP_STATE_UNVIEWABLE);

    // Released: the view goes, the toolkit's window stays, still mapped.
    const xcb_window_t oldView = xcb_window_t(view.window());
    controller.reset();
    EXPECT_FALSE(exists(oldView));
    // Destroying an X window destroys its children too, so the toolkit's window survives only if
    // it was taken out of the view before the view went.
    ASSERT_TRUE(exists(toolkit));
    EXPECT_EQ(mapState(toolkit), XCB_MAP_STATE_UNVIEWABLE);

    // The next opening shows it again at once.
    NativeViewController next = newController();
    ASSERT_TRUE(next.viewForWindow(host).addSubview(next.view()));
    ASSERT_TRUE(next.view().addSubview(toolkit));
    // The test did not map the toolkit's window again, so being viewable here rests on the mapping
    // it kept from the first opening.
    EXPECT_EQ(mapState(toolkit), XCB_MAP_STATE_VIEWABLE);
}

TEST_F(ViewBundle, AnswersFailuresWithoutHarm)
{
    NativeViewController controller = newController();
    const NativeView view = controller.view();
    // An ID the test never created, standing for a window that is gone. The calls below must
    // answer with false or an empty frame.
    const IAaxNativeView gone = 0x7fffff0;
    EXPECT_FALSE(view.addSubview(gone));
    EXPECT_FALSE(controller.viewForWindow(gone).addSubview(view));
    EXPECT_FALSE(controller.viewForWindow(gone).setFrame(IAaxRect{0, 0, 10, 10}));
    EXPECT_FALSE(controller.viewForWindow(gone).removeFromSuperview());
    EXPECT_EQ(controller.viewForWindow(gone).frame().width, 0.0);
    EXPECT_FALSE(view.addSubview(view)); // not into itself
    EXPECT_FALSE(controller.viewForWindow(0).isValid());

    // A host that destroys its window with the view inside: the view goes
    // with it, and the release that follows copes.
    const xcb_window_t host = newWindow(root, 100, 100, true);
    ASSERT_TRUE(controller.viewForWindow(host).addSubview(view));
    // The view is a child of host by now, so the server destroys it as well while the controller
    // still holds it. The sync makes sure this has happened before the bundle's connection tries
    // to use the view.
    xcb_destroy_window(connection, host);
    sync();
    EXPECT_FALSE(view.setFrame(IAaxRect{0, 0, 10, 10}));
    controller.reset();
    EXPECT_FALSE(controller.isValid());
}

// Takes one controller through move construction and move assignment. The window must outlive both
// moves, go at the first reset, and the second reset must find nothing left to release.
TEST_F(ViewBundle, OwnsOneReferenceAndMovesIt)
{
    NativeViewController first = newController();
    const IAaxNativeView window = first.view().window();
    NativeViewController second(std::move(first));
    EXPECT_FALSE(first.isValid());
    EXPECT_EQ(second.view().window(), window);
    NativeViewController third;
    third = std::move(second);
    EXPECT_TRUE(exists(xcb_window_t(window)));
    third.reset();
    third.reset();
    EXPECT_FALSE(exists(xcb_window_t(window)));
}

} // namespace
