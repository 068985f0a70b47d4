import QtQuick 2.15
import QtTest 1.2
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// The side menu's account pages with the real account manager against the
// web API stand-in (`api`) over HTTPS on 127.0.0.1.
Item {
    id: scene
    width: 800
    height: 450

    Editor {
        id: editor
    }

    SignalSpy {
        id: loginFailedSpy
        target: controller.userManager
        signalName: "loginFailed"
    }

    EditorTestCase {
        id: test
        name: "AccountPages"

        // The editor's own moment after Return in which a dialog counts as
        // raised by it; tests that stretch it put it back.
        property int acceptKeyMoment: 0
        readonly property string credentialNote: "The credential store did not take the account token"
        readonly property var mainView: findChild(editor.item, "mainView")
        readonly property var menu: mainView ? mainView.menuItem : null
        readonly property var userManager: controller.userManager
        readonly property var profileMeta: ({ name: "Ann", genre: "House", activity: "Musician",
                                              dateOfBirth: "1990-02-03", websiteUrl: "https://ann.example",
                                              extra: "kept" })

        function entry() {
            return findChild(menu, "menuEntry_Profile")
        }

        // The account frame, opened through the side menu.
        function frame() {
            if (!mainView.isMenuOpen) {
                mainView.openMenu()
                tryVerify(function () { return mainView.isMenuOpen }, 3000, "menu open")
            }
            if (menu.currentIndex !== 0) {
                var touch = findChild(entry(), "menuEntryTouch")
                mouseClick(touch, 10, touch.height / 2)
            }
            tryVerify(function () { return entry().page !== null }, 3000, "account frame")
            // Clicks reach the page once its entry has grown to show it and
            // the menu's list has been laid out around it: until then the
            // menu's swipe area, which begins below the list, still lies over
            // the lower part of the page.
            tryVerify(function () { return entry().height === 48 + 1 + entry().page.height }, 3000, "frame shown")
            tryVerify(function () { return laidOut(entry().page) }, 3000, "menu laid out")
            return entry().page
        }

        function page(name) {
            var f = frame()
            tryVerify(function () { return f.page && f.page.objectName === name }, 5000, name)
            return f.page
        }

        // Signs in through the login page and returns the profile page. When
        // the profile does not come, the failure says how far the sign-in
        // got: the press on Login, the requests the server saw, a failure the
        // account manager reported, the user object.
        function signIn(email, password) {
            var login = page("profileLogin")
            var button = findChild(login, "loginButton")
            var failures = loginFailedSpy.count
            var signins = api.requests("POST", "/auth/signin").length
            var profiles = api.requests("GET", "/me").length
            login.email.value = email
            login.password.value = password
            tryVerify(function () { return laidOut(button) }, 3000, "the login page laid out")
            mouseClick(button)
            var started = login.busy || loginFailedSpy.count > failures
            var f = frame()
            var shown = function () { return f.page !== null && f.page.objectName === "profileDetail" }
            waitFor(function () { return shown() || loginFailedSpy.count > failures }, 5000)
            if (!shown()) {
                var failed = loginFailedSpy.count > failures
                    ? "loginFailed(\"" + loginFailedSpy.signalArguments[failures][0] + "\")" : "no loginFailed"
                verify(false, "signing in as " + email + " did not show the profile: the press on Login "
                       + (started ? "started the sign-in" : "did not start it") + "; the server saw "
                       + (api.requests("POST", "/auth/signin").length - signins) + " sign-in and "
                       + (api.requests("GET", "/me").length - profiles) + " profile requests; " + failed
                       + "; user " + (userManager.user ? "set" : "not set")
                       + "; page " + (f.page ? f.page.objectName : "none") + "; at " + waitCaller())
            }
            return page("profileDetail")
        }

        function addAnn(meta) {
            api.addAccount("ann@example.com", "secret-pw", "tok-ann", { meta: meta === undefined ? profileMeta : meta })
        }

        function lastPatch() {
            var patches = api.requests("PATCH", "/me")
            verify(patches.length > 0, "a profile was sent")
            return patches[patches.length - 1].json.meta
        }

        // Without a Secret Service here the token cannot be kept: the
        // settings say so once per sign-in and sign-out, and that is all.
        function takeOtherWarnings() {
            return takeWarnings().filter(function (w) { return w.indexOf(credentialNote) === -1 })
        }

        function initTestCase() {
            acceptKeyMoment = EditorKeyboard.acceptKeyMoment
            messages.watch()
            verify(api.running, "the web API stand-in did not start: " + api.error)
            verifyNoWarnings()
        }

        function init() {
            if (userManager.user)
                userManager.logout()
            api.clear()
            loginFailedSpy.clear()
            controller.settings.colorSchemeMode = 0
            page("profileLogin")
        }

        function cleanup() {
            EditorKeyboard.acceptKeyMoment = acceptKeyMoment
            var warnings = takeOtherWarnings()
            verify(warnings.length === 0, "Unexpected warnings:\n" + warnings.join("\n"))
        }

        function test_emailLowerCaseAndTrimmedAtEveryKeystroke() {
            var login = page("profileLogin")
            compare(login.email.label, "email")
            login.email.input.forceActiveFocus()
            var keys = [[Qt.Key_Space, " ", ""], [Qt.Key_A, "A", "a"], [Qt.Key_N, "n", "an"],
                        [Qt.Key_N, "N", "ann"], [Qt.Key_Space, " ", "ann"], [Qt.Key_At, "@", "ann@"]]
            for (var i = 0; i < keys.length; ++i) {
                var shift = keys[i][1] !== keys[i][1].toLowerCase() ? Qt.ShiftModifier : Qt.NoModifier
                keyClick(keys[i][1], shift)
                compare(login.email.value, keys[i][2], "after typing '" + keys[i][1] + "'")
            }
            // Tab moves on to the password, which hides what is typed.
            keyClick(Qt.Key_Tab)
            verify(login.password.input.activeFocus)
            keyClick("x")
            keyClick("y")
            compare(login.password.value, "xy")
            verify(login.password.input.displayText.indexOf("x") === -1, login.password.input.displayText)
            // On to Login, Signup and back to the email.
            keyClick(Qt.Key_Tab)
            verify(findChild(login, "loginButton").activeFocus)
            keyClick(Qt.Key_Tab)
            verify(findChild(login, "signupButton").activeFocus)
            keyClick(Qt.Key_Tab)
            verify(login.email.input.activeFocus)
            keyClick(Qt.Key_Escape)
            verify(!login.email.input.activeFocus)
        }

        // A login field, or the Login button Tab reaches from the password,
        // holds the editor window's keyboard only while it is in use: Tab to
        // the next field or button keeps it; Return (in the password),
        // Escape, a click elsewhere, closing the side menu or the page going
        // give it back, and no key reaches the page afterwards.
        function test_fieldsGiveTheKeyboardBack_data() {
            return [{ tag: "Return", end: "return" }, { tag: "Escape", end: "escape" },
                    { tag: "click elsewhere", end: "click" },
                    { tag: "menu closed", end: "close" }, { tag: "page destroyed", end: "destroy" },
                    { tag: "Escape on Login", end: "escape", onLogin: true },
                    { tag: "click elsewhere from Login", end: "click", onLogin: true },
                    { tag: "menu closed from Login", end: "close", onLogin: true }]
        }

        function test_fieldsGiveTheKeyboardBack(data) {
            probe.giveEditorWindow(controller)
            var login = page("profileLogin")
            login.email.value = ""
            login.password.value = ""
            mouseClick(login.email)
            verify(login.email.input.activeFocus)
            verify(probe.editorTakesKeys(controller), "the field in use holds the keyboard")
            keyClick("a")
            keyClick(Qt.Key_Tab)
            verify(login.password.input.activeFocus)
            verify(probe.editorTakesKeys(controller), "still held by the next field")
            var holder = login.password.input
            if (data.onLogin) {
                keyClick(Qt.Key_Tab)
                holder = findChild(login, "loginButton")
                verify(holder.activeFocus)
                verify(probe.editorTakesKeys(controller), "still held by the Login button")
            }
            if (data.end === "return")
                keyClick(Qt.Key_Return)
            else if (data.end === "escape")
                keyClick(Qt.Key_Escape)
            else if (data.end === "click")
                mouseClick(login.error)
            else if (data.end === "close")
                mainView.closeMenu()
            else
                menu.reset()
            if (data.end === "close" || data.end === "destroy")
                tryVerify(function () { return findChild(menu, "profileLogin") === null }, 3000, "the page is gone")
            else
                verify(!holder.activeFocus)
            verify(!probe.editorTakesKeys(controller), "the keyboard is given back")
            if (data.end !== "click")
                verify(editor.item.activeFocus, "the editor's root has the focus")
            if (data.end !== "close" && data.end !== "destroy") {
                var attempts = loginFailedSpy.count
                keyClick("z")
                keyClick(Qt.Key_Return)
                compare(login.password.value, "")
                compare(login.email.value, "a")
                compare(loginFailedSpy.count, attempts, "Return tried to sign in")
            }
        }

        // Every failure ends the busy state with the account manager's text.
        function test_signinFailure_data() {
            return [
                { tag: "wrong password", password: "nope", script: null },
                { tag: "empty password", password: "", script: null },
                { tag: "connection closed", password: "secret-pw",
                  script: { method: "POST", path: "/auth/signin", answer: { action: "close", times: -1 } } },
                { tag: "profile fetch fails", password: "secret-pw",
                  script: { method: "GET", path: "/me", answer: { status: 500, json: { error: "down" } } } },
                { tag: "pending account", password: "secret-pw",
                  script: { method: "GET", path: "/me", answer: { status: 200, json: {
                      id: "id-1", email: "ann@example.com", meta: {}, status: "pending" } } } }
            ]
        }

        function test_signinFailure(data) {
            addAnn()
            if (data.script)
                api.script(data.script.method, data.script.path, data.script.answer)
            var login = page("profileLogin")
            var button = findChild(login, "loginButton")
            login.email.value = "ann@example.com"
            login.password.value = data.password
            mouseClick(button)
            tryVerify(function () { return loginFailedSpy.count === 1 }, 5000, "login failed")
            var error = loginFailedSpy.signalArguments[0][0]
            verify(error.length > 0)
            verify(!login.busy, "no longer busy")
            compare(button.label, "Login")
            compare(login.error.text, error)
            compare(login.error.textFormat, Text.PlainText)
            compare(userManager.user, null)
            // Nothing the page did wrote the password anywhere.
            if (data.password.length > 0)
                verify(takeOtherWarnings().join("\n").indexOf(data.password) === -1)
        }

        // The next attempt clears the error; a second Login while one is on
        // its way sends nothing.
        function test_secondLoginWhileBusyDoesNothing() {
            addAnn()
            var login = page("profileLogin")
            var button = findChild(login, "loginButton")
            login.email.value = "ann@example.com"
            login.password.value = "nope"
            mouseClick(button)
            tryVerify(function () { return login.error.text !== "" }, 5000, "first failure")

            api.script("POST", "/auth/signin", { action: "hang" })
            mouseClick(button)
            compare(login.error.text, "")
            verify(login.busy)
            compare(button.label, "")
            verify(findChild(button, "loginSpinner").running)
            // What a press while busy sent would carry this password. (The
            // request that goes unanswered may reach the server twice: Qt
            // sends it again when a kept-alive connection closes before any
            // answer.)
            login.password.value = "while-busy"
            mouseClick(button)
            login.password.input.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(function () { return api.requests("POST", "/auth/signin").length === 2 }, 5000)

            // A request that ends without an answer ends the busy state too.
            api.release()
            tryVerify(function () { return !login.busy }, 5000, "busy ends")
            verify(login.error.text !== "")

            // One more attempt: once its answer is back, the server has seen
            // it last, and nothing from the presses while busy.
            var answers = loginFailedSpy.count
            login.password.value = "third"
            mouseClick(button)
            tryVerify(function () { return loginFailedSpy.count > answers }, 5000, "the answer to the next attempt")
            compare(loginFailedSpy.count, answers + 1)
            var sent = api.requests("POST", "/auth/signin").map(function (r) { return r.json.password })
            compare(sent[sent.length - 1], "third")
            compare(sent.indexOf("while-busy"), -1, "sent while busy: " + JSON.stringify(sent))
        }

        // A sign-in the server takes and never answers, or answers a byte at
        // a time without end, ends at the client's time limits: the page
        // leaves its busy state and says the service did not answer.
        function test_unansweredLoginEnds_data() {
            return [
                { tag: "nothing comes", answer: { action: "hang" } },
                { tag: "a drip without end", answer: { filler_bytes: -1, chunked: true, drip_ms: 20 } }
            ]
        }

        function test_unansweredLoginEnds(data) {
            addAnn()
            var login = page("profileLogin")
            api.setRequestTimeout(400)
            api.setRequestDeadline(400)
            api.script("POST", "/auth/signin", data.answer)
            login.email.value = "ann@example.com"
            login.password.value = "secret-pw"
            mouseClick(findChild(login, "loginButton"))
            verify(login.busy)
            tryVerify(function () { return !login.busy }, 10000, "busy ends")
            compare(login.error.text, "The service did not answer in time")
            verify(!login.error.truncated, "the whole message shows")
            compare(findChild(login, "loginButton").label, "Login")
            api.setRequestTimeout(0)
            api.setRequestDeadline(0)
            api.release()
        }

        // The frame holds one page at a time: at every opening, after a
        // sign-in and after a sign-out.
        function test_onePageAtATime() {
            addAnn()
            var stack = findChild(frame(), "profileStack")
            compare(stack.depth, 1)
            mainView.closeMenu()
            tryVerify(function () { return !mainView.isMenuOpen }, 3000, "menu closed")
            stack = findChild(frame(), "profileStack")
            compare(stack.depth, 1)
            signIn("ann@example.com", "secret-pw")
            compare(stack.depth, 1)
            userManager.logout()
            page("profileLogin")
            compare(stack.depth, 1)
        }

        // The maker's mark never covers the profile page's fields.
        function test_makersMarkLeavesTheProfileReadable() {
            addAnn()
            var detail = signIn("ann@example.com", "secret-pw")
            var mark = findChild(menu, "makerButton")
            var caption = findChild(findChild(detail, "ageInput"), "caption")
            tryVerify(function () { return entry().height === 48 + 1 + frame().height }, 3000, "page shown")
            verify(mark.visible)
            // What shows of the caption: the part inside the page's viewport.
            var a = mark.mapToItem(null, 0, 0, mark.width, mark.height)
            var c = caption.mapToItem(null, 0, 0, caption.width, caption.height)
            var v = detail.mapToItem(null, 0, 0, detail.width, detail.height)
            var top = Math.max(c.y, v.y), bottom = Math.min(c.y + c.height, v.y + v.height)
            var overlap = bottom > top && a.x < c.x + c.width && c.x < a.x + a.width && a.y < bottom && top < a.y + a.height
            verify(!overlap, "the mark lies over the age caption")
        }

        function test_profileShowsTheUserAndWritesEditsBackWhole() {
            var countries = userManager.countries
            var meta = { name: "<b>Ann</b>", genre: "Jazz", activity: "Musician", country: countries[3],
                         websiteUrl: "https://ann.example", extra: "kept" }
            addAnn(meta)
            var detail = signIn("ann@example.com", "secret-pw")
            var email = findChild(detail, "emailText")
            compare(email.value, "ann@example.com")
            compare(findChild(detail, "nameInput").value, "<b>Ann</b>")
            compare(findChild(detail, "ageInput").value, "")
            compare(findChild(detail, "ageInput").placeholder, "YYYY-MM-DD")
            compare(findChild(detail, "websiteInput").value, "https://ann.example")
            // A genre not in the list: no entry selected.
            var genre = findChild(detail, "genreInput").combobox
            compare(genre.currentIndex, -1)
            compare(findChild(detail, "activityInput").combobox.currentText, "Musician")
            compare(findChild(detail, "countryInput").combobox.currentText, countries[3])
            compare(findChild(detail, "countryInput").combobox.count, countries.length)
            compare(countries[0], "Select...")

            // "Select..." stores the empty text; the rest of the profile goes along.
            genre.currentIndex = 0
            genre.activated(0)
            tryVerify(function () { return api.requests("PATCH", "/me").length === 1 }, 5000, "genre sent")
            var sent = lastPatch()
            compare(sent.genre, "")
            compare(sent.name, "<b>Ann</b>")
            compare(sent.extra, "kept")
            compare(sent.country, countries[3])

            var activity = findChild(detail, "activityInput").combobox
            activity.currentIndex = 5
            activity.activated(5)
            tryVerify(function () { return api.requests("PATCH", "/me").length === 2 }, 5000, "activity sent")
            compare(lastPatch().activity, "Professional Producer")
            compare(lastPatch().genre, "")

            // A text field: written when the edit ends.
            var name = findChild(detail, "nameInput")
            name.input.forceActiveFocus()
            name.input.selectAll()
            keyClick("B", Qt.ShiftModifier)
            keyClick("o")
            keyClick("b")
            compare(api.requests("PATCH", "/me").length, 2, "nothing sent while typing")
            keyClick(Qt.Key_Return)
            verify(!name.input.activeFocus)
            tryVerify(function () { return api.requests("PATCH", "/me").length === 3 }, 5000, "name sent")
            compare(lastPatch().name, "Bob")
            compare(lastPatch().activity, "Professional Producer")
            compare(lastPatch().extra, "kept")
        }

        // A refreshed profile arriving during an edit neither wipes the text
        // being typed nor is lost when that edit is written back.
        function test_refreshDuringAnEdit() {
            addAnn()
            var detail = signIn("ann@example.com", "secret-pw")
            var user = userManager.user
            var site = findChild(detail, "websiteInput")
            site.input.forceActiveFocus()
            site.input.selectAll()
            keyClick("w")
            keyClick("w")
            // What a refresh does with the server's newer profile.
            var newer = JSON.parse(JSON.stringify(user.meta))
            newer.name = "Ann B"
            newer.websiteUrl = "https://old.example"
            user.setMeta(newer, false)
            compare(site.value, "ww", "the text being typed stays")
            compare(findChild(detail, "nameInput").value, "Ann B", "other fields follow the refresh")
            keyClick(Qt.Key_Tab)
            tryVerify(function () { return api.requests("PATCH", "/me").length === 1 }, 5000, "edit sent")
            var sent = lastPatch()
            compare(sent.websiteUrl, "ww")
            compare(sent.name, "Ann B")
            compare(sent.genre, "House")
            compare(user.meta.websiteUrl, "ww")
        }

        function test_logoutBackToEmptyFields() {
            addAnn()
            var first = page("profileLogin")
            var detail = signIn("ann@example.com", "secret-pw")
            detail.contentY = detail.contentHeight - detail.height
            mouseClick(findChild(detail, "logoutButton"))
            compare(userManager.user, null)
            var login = page("profileLogin")
            verify(login !== first)
            compare(login.email.value, "")
            compare(login.password.value, "")
            compare(login.error.text, "")
            verify(!login.busy)
        }

        function openSignup() {
            var login = page("profileLogin")
            mouseClick(findChild(login, "signupButton"))
            var form = findChild(login, "signupForm")
            verify(form)
            tryVerify(function () { return form.opened }, 3000, "form open")
            return form
        }

        function test_signupFieldErrors_data() {
            return [
                { tag: "no email", email: "", password: "pw", confirm: "pw",
                  marked: ["email"], text: "PLEASE ENTER YOUR EMAIL" },
                { tag: "invalid email", email: "ann@home", password: "pw", confirm: "pw",
                  marked: ["email"], text: "PLEASE ENTER A VALID EMAIL" },
                { tag: "no password", email: "new@example.com", password: "", confirm: "",
                  marked: ["password"], text: "PLEASE ENTER YOUR PASSWORD" },
                { tag: "no confirmation", email: "new@example.com", password: "pw", confirm: "",
                  marked: ["confirm"], text: "PLEASE CONFIRM YOUR PASSWORD" },
                { tag: "passwords differ", email: "new@example.com", password: "pw", confirm: "pv",
                  marked: ["password", "confirm"], text: "PASSWORDS DON'T MATCH" }
            ]
        }

        function test_signupFieldErrors(data) {
            var form = openSignup()
            form.emailField.text = data.email
            form.passwordField.text = data.password
            form.confirmField.text = data.confirm
            verify(form.passwordField.displayText.indexOf("p") === -1)
            var failed = Date.now()
            mouseClick(form.signupButton)
            var captions = { email: form.emailCaption, password: form.passwordCaption, confirm: form.confirmCaption }
            for (var key in captions) {
                var marked = data.marked.indexOf(key) !== -1
                if (marked) {
                    compare(captions[key].text, data.text, key)
                    verify(Qt.colorEqual(captions[key].color, form.errorColor), key)
                } else {
                    verify(Qt.colorEqual(captions[key].color, "#6F6F6F"), key)
                }
            }
            verify(!form.busy)
            verify(!form.signupButton.enabled)
            compare(api.requests("POST", "/auth/signup").length, 0)
            if (data.tag === "no email") {
                // Three seconds without SIGNUP, then the captions come back.
                mouseClick(form.signupButton)
                compare(api.requests("POST", "/auth/signup").length, 0, "a disabled SIGNUP sends nothing")
                tryVerify(function () { return form.signupButton.enabled }, 10000, "SIGNUP again")
                verify(Date.now() - failed >= 2900, "disabled for three seconds")
                compare(form.emailCaption.text, "EMAIL")
                verify(Qt.colorEqual(form.emailCaption.color, "#6F6F6F"))
                compare(form.passwordCaption.text, "PASSWORD")
                compare(form.confirmCaption.text, "CONFIRM PASSWORD")
            }
            form.reject()
            tryVerify(function () { return findChild(page("profileLogin"), "signupForm") === null })
        }

        function test_signupServerErrorAndSuccess() {
            addAnn()
            var form = openSignup()
            // Tab runs through the fields to SIGNUP.
            tryVerify(function () { return form.nameField.activeFocus }, 3000, "name field first")
            keyClick("Z")
            keyClick(Qt.Key_Tab)
            verify(form.emailField.activeFocus)
            keyClick("A", Qt.ShiftModifier)
            compare(form.emailField.text, "a")
            keyClick(Qt.Key_Tab)
            verify(form.passwordField.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(form.confirmField.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(form.signupButton.activeFocus)

            // The server refuses an address it knows: a server error.
            form.nameField.text = "Zed"
            form.emailField.text = "ann@example.com"
            form.passwordField.text = "pw-1"
            form.confirmField.text = "pw-1"
            mouseClick(form.signupButton)
            var message = null
            tryVerify(function () { message = form.messageDialog; return message !== null }, 5000)
            compare(message.title, "SERVER ERROR")
            verify(message.text.indexOf("It was not possible to create an account.") === 0)
            verify(!form.busy)
            verify(!form.signupButton.enabled)
            message.accept()
            tryVerify(function () { return form.signupButton.enabled }, 4000, "SIGNUP again")

            form.emailField.text = "zed@example.com"
            mouseClick(form.signupButton)
            tryVerify(function () {
                message = form.messageDialog
                return message !== null && message !== undefined && message.title === "CONFIRM YOUR EMAIL"
            }, 5000)
            compare(message.text, "A confirmation email has been sent to zed@example.com")
            var sent = api.requests("POST", "/auth/signup")
            compare(sent.length, 2)
            compare(sent[1].json.meta.name, "Zed")
            message.accept()
            tryVerify(function () { return findChild(page("profileLogin"), "signupForm") === null }, 3000,
                      "the form closes")
        }

        function test_recoverPassword() {
            var login = page("profileLogin")
            mouseClick(findChild(login, "recoverButton"))
            var dialog = findChild(login, "inputDialog")
            verify(dialog)
            compare(dialog.title, "Recover Account")
            compare(dialog.input.placeholderText, "enter account email address")
            dialog.input.text = "nobody"
            dialog.accept()
            var message = null
            tryVerify(function () { message = findChild(login, "messageDialog"); return message !== null }, 3000)
            compare(message.title, "Recover Failed")
            compare(message.text, "Please enter a valid email.")
            // Accepting the failure asks again.
            message.accept()
            tryVerify(function () {
                dialog = findChild(login, "inputDialog")
                return dialog !== null && dialog.opened && findChild(login, "messageDialog") === null
            }, 3000, "asked again")
            dialog.input.text = "ann@example.com"
            dialog.accept()
            tryVerify(function () { message = findChild(login, "messageDialog"); return message !== null }, 5000)
            compare(message.title, "Recover Succeeded")
            compare(message.text, "check your email for instructions")
            compare(api.requests("POST", "/auth/recover")[0].json.email, "ann@example.com")
            message.accept()
            tryVerify(function () { return findChild(login, "messageDialog") === null })
        }

        // A failure the server answers with a moment after Return (late, on
        // purpose) waits for a fresh press: the second of two quick Returns
        // leaves it open and changes nothing, and a later press answers it.
        // (The moment that counts as "just after" is stretched here, so that
        // a slow answer on a loaded machine still comes within it.)
        function test_aLateFailureWaitsForAFreshReturn_data() {
            return [
                { tag: "Recover Failed", path: "/auth/recover", title: "Recover Failed" },
                { tag: "SERVER ERROR", path: "/auth/signup", title: "SERVER ERROR" }
            ]
        }

        function test_aLateFailureWaitsForAFreshReturn(data) {
            EditorKeyboard.acceptKeyMoment = 3600000
            var login = page("profileLogin")
            var asking, field
            if (data.path === "/auth/recover") {
                api.script("POST", data.path, { status: 500, json: { error: "down" }, delay_ms: 150 })
                mouseClick(findChild(login, "recoverButton"))
                asking = findChild(login, "inputDialog")
                field = asking.input
                field.text = "ann@example.com"
            } else {
                // An address the server knows: it refuses the account.
                addAnn()
                api.script("POST", data.path, { delay_ms: 150 })
                asking = openSignup()
                asking.nameField.text = "Zed"
                asking.emailField.text = "ann@example.com"
                asking.passwordField.text = "pw-1"
                asking.confirmField.text = "pw-1"
                field = asking.confirmField
            }
            tryVerify(function () { return asking.answersKeys }, 3000, "the dialog answers keys")
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            var message = null
            tryVerify(function () {
                message = asking.messageDialog !== undefined ? asking.messageDialog : findChild(login, "messageDialog")
                return message !== null && message.opened
            }, 5000, "the failure shows")
            compare(message.title, data.title)
            var accepted = 0
            message.accepted.connect(function () { accepted += 1 })
            keyClick(Qt.Key_Return)
            verify(message.opened && accepted === 0, "the second Return leaves it open")
            compare(api.requests("POST", data.path).length, 1)

            tryVerify(function () { return message.answersKeys }, 3000, "it answers a fresh press")
            keyClick(Qt.Key_Return)
            compare(accepted, 1)
            if (data.path === "/auth/recover") {
                // Its OK asks again.
                tryVerify(function () {
                    var again = findChild(login, "inputDialog")
                    return again !== null && again.opened && findChild(login, "messageDialog") === null
                }, 3000, "asked again")
                findChild(login, "inputDialog").reject()
            } else {
                verify(asking.opened, "the form stays")
                asking.reject()
            }
            tryVerify(function () {
                return findChild(login, "inputDialog") === null && findChild(login, "signupForm") === null
            }, 3000, "every dialog closes")
        }

        // Text from the server is never read as markup.
        function test_serverTextIsPlain() {
            api.addAccount("ann@example.com", "secret-pw", "tok-ann", {})
            api.script("GET", "/me", { status: 200, json: { id: "id-1", email: "<i>ann</i>@example.com",
                                                            meta: { name: "x" }, status: "active" } }, -1)
            var detail = signIn("ann@example.com", "secret-pw")
            var value = findChild(findChild(detail, "emailText"), "value")
            compare(value.text, "<i>ann</i>@example.com")
            compare(value.textFormat, Text.PlainText)
            metrics.text = value.text
            metrics.font = value.font
            fuzzyCompare(value.contentWidth, metrics.advanceWidth, 1)
        }

        // Waits until the page of that name is shown at rest: the menu open,
        // the account frame grown to the page, the top bar's fields in the
        // scheme's colours and no spinner fading.
        function settledPage(name) {
            var shown = page(name)
            tryVerify(function () { return entry().height === 48 + 1 + entry().page.height }, 3000, "frame at rest")
            var fields = ["inputField", "tempoField", "patchField"]
            tryVerify(function () {
                for (var i = 0; i < fields.length; ++i) {
                    var field = findChild(editor.item, fields[i])
                    if (!Qt.colorEqual(field.background.color, controller.settings.backgroundColor))
                        return false
                }
                return true
            }, 3000, "top bar in the scheme's colours")
            var spinner = findChild(shown, "loginSpinner")
            if (spinner)
                tryVerify(function () { return spinner.opacity === 0 }, 3000, "no spinner")
            return shown
        }

        // A picture of the whole editor with the page at rest, kept in
        // build/screenshots/ as NAME.png: the editor's size, and the strip
        // beside the menu in the scheme's background colour.
        function picture(name) {
            var image = grabImage(editor.item)
            compare(image.width, editor.item.width, name + ": width")
            compare(image.height, editor.item.height, name + ": height")
            var strip = findChild(editor.item, "navigationSwipe")
            verify(strip.height > 2, "the navigation strip shows its background")
            var at = strip.mapToItem(editor.item, strip.width / 2, strip.height / 2)
            verify(Qt.colorEqual(image.pixel(Math.floor(at.x), Math.floor(at.y)), controller.settings.backgroundColor),
                   name + ": the scheme's background beside the menu")
            image.save(screenshotDir + "/" + name + ".png")
            return image
        }

        // The page's own colour just inside its top left corner.
        function pageShade(image) {
            var at = entry().page.mapToItem(editor.item, 4, 4)
            return image.red(Math.floor(at.x), Math.floor(at.y))
        }

        // The login and profile pages in Night and Day, each a picture of
        // its own: the scheme reaches the pixels (the menu is lighter by Day)
        // and so does the page.
        function test_pagesInBothSchemes() {
            addAnn()
            var shots = {}
            var shades = {}
            var modes = [{ mode: 0, name: "night" }, { mode: 1, name: "day" }]
            for (var i = 0; i < modes.length; ++i) {
                var scheme = modes[i].name
                controller.settings.colorSchemeMode = modes[i].mode
                settledPage("profileLogin")
                shots["login-" + scheme] = picture("account-login-" + scheme)
                shades[scheme] = pageShade(shots["login-" + scheme])
                signIn("ann@example.com", "secret-pw")
                settledPage("profileDetail")
                shots["profile-" + scheme] = picture("account-profile-" + scheme)
                userManager.logout()
            }
            verify(shades.day > shades.night, "the menu is lighter by Day: " + shades.day + " against " + shades.night)
            for (var j = 0; j < modes.length; ++j) {
                var name = modes[j].name
                verify(!shots["login-" + name].equals(shots["profile-" + name]), name + ": login and profile differ")
            }
            verify(!shots["login-night"].equals(shots["login-day"]), "Night and Day differ")
        }
    }

    TextMetrics {
        id: metrics
    }
}
