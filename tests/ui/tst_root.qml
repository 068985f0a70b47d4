import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.2

// The root view, the container with its navigation strip and the side menu.
Item {
    id: scene
    width: 800
    height: 450

    Editor {
        id: editor
    }

    // The frames the test's window draws.
    property var shownIn: Window.window
    SignalSpy {
        id: frameSpy
        target: scene.shownIn
        signalName: "frameSwapped"
    }

    SignalSpy {
        id: menuOpenSpy
        target: test.mainView
        signalName: "menuOpen"
    }

    SignalSpy {
        id: menuCloseSpy
        target: test.mainView
        signalName: "menuClose"
    }

    SignalSpy {
        id: slideSpy
        target: test.mainView
        signalName: "slideChanged"
    }

    EditorTestCase {
        id: test
        name: "RootAndMenu"

        readonly property var window: editor.item
        readonly property var mainView: findChild(editor.item, "mainView")
        readonly property var menu: mainView ? mainView.menuItem : null
        readonly property var navigation: mainView ? mainView.navigationItem : null

        function entry(name) {
            return findChild(menu, "menuEntry_" + name)
        }

        function clickEntry(name) {
            var touch = findChild(entry(name), "menuEntryTouch")
            mouseClick(touch, 10, touch.height / 2)
        }

        function waitClosed() {
            tryVerify(function () { return !mainView.isMenuOpen && mainView.slide === 0 }, 3000, "menu closed")
        }

        // Asks the window for a frame and waits until it is drawn: events
        // handled before the call have had their effect on the screen.
        function nextFrame() {
            frameSpy.clear()
            scene.shownIn.update()
            frameSpy.wait(5000)
        }

        function waitOpen() {
            tryVerify(function () { return mainView.isMenuOpen && mainView.slide === mainView.menuWidth }, 3000,
                      "menu open")
        }

        function init() {
            controller.settings.fullscreen = false
            if (mainView.slide !== 0 || mainView.isMenuOpen)
                mainView.closeMenu()
            waitClosed()
            probe.takeOpenedUrls()
        }

        function test_root() {
            verify(editor.status === Loader.Ready)
            verify(controller.loaded, "the root view activates the application")
            compare(window.color, controller.settings.backgroundColor)
            compare(window.style.margin, 12)
            compare(window.style.defaultTextFontSize, 12)
            compare(window.style.defaultWidth, 48)
            verify(window.style.isDesktop && !window.style.isPhone && !window.style.isTablet)
            var dpi = controller.screenManager.physicalDpi
            fuzzyCompare(window.mmToPx(25.4), dpi * controller.screenManager.scaleFactor, 0.001)
            var families = Qt.fontFamilies()
            verify(families.indexOf("Oswald") !== -1, "Oswald loaded")
            verify(families.indexOf("Open Sans") !== -1, "Open Sans loaded")
            verify(families.indexOf("Roboto") !== -1, "Roboto loaded")
        }

        // A companion-app connection is known to QML as "Connection".
        function test_connectionType() {
            var connection = Qt.createQmlObject("import Corvessa 1.0; Connection {}", scene, "connection")
            verify(connection)
            compare(connection.type, 1) // Wired, the default
            verify(!connection.active)
            connection.destroy()
        }

        function test_menuButtonOpensAndShadeCloses() {
            var button = findChild(navigation, "menuButton")
            mouseClick(button)
            waitOpen()
            fuzzyCompare(mainView.menuWidth, 800 / 3, 0.01)
            verify(menu.visible)
            var shade = findChild(mainView, "shade")
            verify(shade.visible)
            fuzzyCompare(shade.opacity, 0.25 * mainView.menuWidth / 200, 0.001)
            var content = findChild(mainView, "contentArea")
            fuzzyCompare(content.x, 48 + 5 * mainView.menuWidth / 200, 0.01)

            // The open menu lies over the shade: a click on a page's text or
            // on a row beside the entry's name leaves it open.
            menu.currentIndex = 1
            var about = findChild(entry("About"), "aboutText")
            tryVerify(function () { return entry("About").height === 48 + 1 + about.parent.height && laidOut(about) },
                      3000, "the About page shown")
            var row = entry("About")
            var blanks = [[about, about.width / 2, 10], [row, row.width - 10, 24]]
            menuCloseSpy.clear()
            for (var i = 0; i < blanks.length; ++i) {
                var spot = blanks[i]
                verify(shade.contains(spot[0].mapToItem(shade, spot[1], spot[2])), "the spot lies over the shade")
                mouseClick(spot[0], spot[1], spot[2])
            }
            compare(menuCloseSpy.count, 0, "a click on the menu closed it")

            // A click on the shade closes the menu; the next opening shows no page.
            mouseClick(shade, shade.width - 10, shade.height / 2)
            waitClosed()
            compare(menu.currentIndex, -1)
            verify(!menu.visible)
            verify(!shade.visible)
            compare(content.x, 48)

            mouseClick(button)
            waitOpen()
            mouseClick(button)
            waitClosed()
        }

        function test_swipe_data() {
            return [
                { tag: "shorter than 16 pixels", dx: 12, dy: 14, opens: false },
                { tag: "diagonal counts as horizontal", dx: 20, dy: 30, opens: true, steps: 1 },
                { tag: "right", dx: 60, dy: 0, opens: true },
                { tag: "vertical", dx: 5, dy: 60, opens: false },
                { tag: "left", dx: -30, dy: 0, opens: false }
            ]
        }

        function test_swipe(data) {
            var area = findChild(navigation, "navigationSwipe")
            var x = area.width / 2
            var y = area.height / 2
            menuOpenSpy.clear()
            slideSpy.clear()
            mousePress(area, x, y)
            var steps = data.steps === undefined ? 4 : data.steps
            for (var i = 1; i <= steps; ++i)
                mouseMove(area, x + data.dx * i / steps, y + data.dy * i / steps)
            mouseRelease(area, x + data.dx, y + data.dy)
            if (data.opens) {
                waitOpen()
            } else {
                // The release asked for no opening, and by the next frame
                // the menu has not moved.
                compare(menuOpenSpy.count, 0, "no opening asked for")
                nextFrame()
                compare(slideSpy.count, 0, "the menu did not move")
                verify(!mainView.isMenuOpen)
                compare(mainView.slide, 0)
            }
        }

        function test_aboutPage() {
            mainView.openMenu()
            waitOpen()
            clickEntry("About")
            compare(menu.currentIndex, 1)
            var text = findChild(entry("About"), "aboutText")
            verify(text, "the About page is open")
            compare(text.text, controller.about)
            compare(text.textFormat, Text.PlainText)
            compare(text.color, controller.settings.foregroundColor)
            // The open entry moves to the top.
            var list = findChild(menu, "menuEntries")
            tryCompare(list, "y", -48)

            // Selecting it again closes the page and scrolls back.
            clickEntry("About")
            compare(menu.currentIndex, -1)
            tryCompare(list, "y", 0)
            tryVerify(function () { return findChild(entry("About"), "aboutText") === null })
        }

        function test_helpOpensTheBrowser() {
            mainView.openMenu()
            waitOpen()
            menu.currentIndex = 1
            clickEntry("Help")
            compare(probe.takeOpenedUrls(), [controller.settings.helpUrl])
            verify(controller.settings.helpUrl.indexOf("/products/zelm/help") !== -1)
            compare(menu.currentIndex, 1, "the current entry stays")
        }

        function test_makerMarkOpensTheWebSite() {
            mainView.openMenu()
            waitOpen()
            mouseClick(findChild(menu, "makerButton"))
            compare(probe.takeOpenedUrls(), [controller.settings.websiteUrl])
        }

        // Nobody is signed in: the Profile entry opens the login page below
        // its row, and closes it again.
        // The open menu leaves nothing of the top bar's fields cut off at the
        // strip's edge: right of the strip, up to the PATCH field's buttons,
        // the bar shows no text (the preset's name was "Default", whose
        // tail showed).
        function test_openMenuLeavesNoFragmentOfTheFields() {
            mainView.openMenu()
            waitOpen()
            nextFrame()
            var image = grabImage(window)
            var field = findChild(window, "patchField")
            var from = Math.ceil(navigation.mapToItem(window, navigation.width, 0).x) + 1
            var to = Math.floor(findChild(field, "saveButton").mapToItem(window, 0, 0).x)
            // The rows of the field's texts, clear of the blurred line under
            // the bar.
            var top = Math.ceil(field.mapToItem(window, 0, 0).y) + 4
            var bottom = top + Math.floor(field.height) - 12
            verify(to - from > 100, "the bar shows right of the strip")
            var colour = image.pixel(from, top)
            var marks = 0
            for (var x = from; x < to; ++x) {
                for (var y = top; y < bottom; ++y)
                    marks += Qt.colorEqual(image.pixel(x, y), colour) ? 0 : 1
            }
            compare(marks, 0, "pixels that differ from the bar right of the strip")
            mainView.closeMenu()
            waitClosed()
        }

        function test_profileEntryOpensTheLoginPage() {
            mainView.openMenu()
            waitOpen()
            clickEntry("Profile")
            var frame = entry("Profile").page
            verify(frame)
            compare(frame.height, 450 - 48)
            tryVerify(function () { return frame.page && frame.page.objectName === "profileLogin" })
            tryCompare(entry("Profile"), "height", 48 + 1 + frame.height)
            clickEntry("Profile")
            compare(entry("Profile").page, null)
        }

        // No web API address is configured here: sign-up says what login
        // says, not that the server refused the account.
        function test_signupWithTheServiceOff() {
            mainView.openMenu()
            waitOpen()
            clickEntry("Profile")
            var frame = entry("Profile").page
            tryVerify(function () { return frame.page && frame.page.objectName === "profileLogin" })
            tryCompare(entry("Profile"), "height", 48 + 1 + frame.height)
            var login = frame.page
            login.email.value = "ann@example.com"
            login.password.value = "secret-pw"
            var button = findChild(login, "loginButton")
            tryVerify(function () { return laidOut(button) }, 3000, "the login page laid out")
            mouseClick(button)
            tryVerify(function () { return !login.busy }, 5000, "login answered")
            var said = login.error.text
            compare(said, "The online service is not configured")

            mouseClick(findChild(login, "signupButton"))
            var form = findChild(login, "signupForm")
            verify(form)
            tryVerify(function () { return form.opened }, 3000, "form open")
            form.nameField.text = "Ann"
            form.emailField.text = "ann@example.com"
            form.passwordField.text = "secret-pw"
            form.confirmField.text = "secret-pw"
            mouseClick(form.signupButton)
            var message = null
            tryVerify(function () { message = form.messageDialog; return message !== null }, 5000, "a message")
            compare(message.text, said)
            compare(message.title, "Signup Failed")
            message.accept()
            form.reject()
            tryVerify(function () { return findChild(login, "signupForm") === null }, 3000, "form closed")
            clickEntry("Profile")
        }

        function test_fullscreen() {
            controller.settings.fullscreen = true
            var content = findChild(mainView, "contentArea")
            compare(content.x, 0)
            compare(content.width, 800)
            verify(!navigation.visible)
            mainView.openMenu()
            waitOpen()
            verify(!menu.visible, "no menu in fullscreen")
            controller.settings.fullscreen = false
            compare(content.width, 800 - 48)
        }
    }
}
