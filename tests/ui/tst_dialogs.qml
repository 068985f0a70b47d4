import QtQuick 2.15
import QtTest 1.2
import QtQuick.Controls 2.15 as Controls
import "qrc:/qml"
import "qrc:/styles"
import "qrc:/js/ComponentFactory.js" as Factory
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// The dialog kinds and the component factory, created the way the editor
// creates them: on demand, with the root item as parent.
Item {
    id: window

    readonly property alias style: desktopStyle
    function mmToPx(measure) {
        return controller.screenManager.physicalDpi * (measure / 25.4) * controller.screenManager.scaleFactor
    }

    width: 800
    height: 450

    DesktopStyle {
        id: desktopStyle
    }

    FontLoader {
        id: mainFont
        source: "qrc:/fonts/OpenSans-Regular.ttf"
    }

    // A button that had the focus before a dialog opened.
    Component {
        id: clicked
        Controls.Button {
            property int presses: 0
            onClicked: presses += 1
        }
    }

    SignalSpy {
        id: acceptedSpy
        signalName: "accepted"
    }

    SignalSpy {
        id: rejectedSpy
        signalName: "rejected"
    }

    EditorTestCase {
        id: test
        name: "Dialogs"

        // No Return has just been seen: one an earlier test pressed would
        // make the dialogs opened now count as raised by a key.
        function init() {
            EditorKeyboard.acceptKeySeenAt = null
        }

        // Whatever a failed test left open goes.
        function cleanup() {
            var names = ["confirmDialog", "messageDialog", "inputDialog"]
            for (var i = 0; i < names.length; ++i) {
                var dialog = findChild(window, names[i])
                if (dialog && dialog.opened)
                    dialog.close()
            }
            verifyNoWarnings()
        }

        function open(url) {
            var dialog = Factory.create(window, url)
            verify(dialog, url)
            acceptedSpy.clear()
            rejectedSpy.clear()
            acceptedSpy.target = dialog
            rejectedSpy.target = dialog
            return dialog
        }

        // Opens the dialog and waits until Return and Enter answer it.
        function show(dialog) {
            dialog.open()
            tryVerify(function () { return dialog.answersKeys }, 3000, "the dialog answers keys")
        }

        function waitGone(name) {
            tryVerify(function () { return findChild(window, name) === null }, 3000, name + " destroyed")
        }

        function test_factoryFailure() {
            var object = Factory.create(window, "qrc:/qml/NoSuchDialog.qml")
            compare(object, null)
            var warnings = takeWarnings()
            compare(warnings.length, 1, warnings.join("\n"))
            verify(warnings[0].indexOf("Failed to load component: qrc:/qml/NoSuchDialog.qml") === 0, warnings[0])
        }

        function test_inputDialogAcceptance_data() {
            return [
                { tag: "empty", text: "", fileName: false, ok: false },
                { tag: "local", text: "local", fileName: false, ok: false },
                { tag: "LoCaL", text: "LoCaL", fileName: false, ok: false },
                { tag: "local with blanks", text: "  Local ", fileName: false, ok: false },
                { tag: "other name", text: "Live", fileName: false, ok: true },
                { tag: "locale", text: "locale", fileName: false, ok: true },
                { tag: "blank, any text", text: "   ", fileName: false, ok: true },
                { tag: "blank file name", text: "   ", fileName: true, ok: false },
                { tag: "file name with slash", text: "my/bank", fileName: true, ok: false },
                { tag: "file name with backslash", text: "my\\bank", fileName: true, ok: false },
                { tag: "file name with dot", text: "my.bank", fileName: true, ok: true }
            ]
        }

        function test_inputDialogAcceptance(data) {
            var dialog = open("qrc:/qml/UIDialogInput.qml")
            dialog.title = "Import bank as"
            dialog.exception = "local"
            dialog.fileName = data.fileName
            dialog.input.text = data.text
            show(dialog)
            var ok = findChild(dialog.footer, "okButton")
            compare(ok.enabled, data.ok)
            if (data.ok) {
                mouseClick(ok)
                compare(acceptedSpy.count, 1)
            } else {
                mouseClick(ok)
                compare(acceptedSpy.count, 0)
                mouseClick(findChild(dialog.footer, "cancelButton"))
                compare(rejectedSpy.count, 1)
            }
            waitGone("inputDialog")
        }

        // The input dialog's field gets the keys as soon as it opens.
        function test_inputDialogTakesTheKeyboard() {
            var dialog = open("qrc:/qml/UIDialogInput.qml")
            show(dialog)
            tryVerify(function () { return dialog.input.activeFocus }, 3000, "the field has the keyboard")
            keyClick(Qt.Key_L)
            keyClick(Qt.Key_I)
            compare(dialog.input.text, "li")
            keyClick(Qt.Key_Escape)
            compare(rejectedSpy.count, 1)
            waitGone("inputDialog")
        }

        // Inside a host the editor window refuses the keyboard unless asked:
        // every dialog asks for it while it is open, so that Escape reaches
        // it, and the keyboard goes back when the last open dialog closes,
        // not when a confirmation over another dialog does.
        function test_dialogsHoldTheKeyboard_data() {
            var confirm = "qrc:/qml/UIDialogConfirm.qml", message = "qrc:/qml/UIDialogMessage.qml"
            return [
                { tag: "confirmation", url: confirm, name: "confirmDialog", over: message, overName: "messageDialog" },
                { tag: "message", url: message, name: "messageDialog", over: confirm, overName: "confirmDialog" },
                { tag: "input", url: "qrc:/qml/UIDialogInput.qml", name: "inputDialog", over: confirm,
                  overName: "confirmDialog" }
            ]
        }

        function test_dialogsHoldTheKeyboard(data) {
            probe.giveEditorWindow(controller)
            verify(!probe.editorTakesKeys(controller))
            var dialog = open(data.url)
            show(dialog)
            verify(probe.editorTakesKeys(controller), "an open dialog holds the keyboard")
            var over = open(data.over)
            show(over)
            over.reject()
            waitGone(data.overName)
            verify(probe.editorTakesKeys(controller), "still held while the first dialog is open")

            rejectedSpy.target = dialog
            rejectedSpy.clear()
            keyClick(Qt.Key_Escape)
            compare(rejectedSpy.count, 1)
            waitGone(data.name)
            verify(!probe.editorTakesKeys(controller), "given back with the last dialog")
        }

        // Return and Enter press the accept button while it is enabled, once,
        // whether a field or the dialog itself has the keyboard; with the
        // button disabled they do nothing.
        function test_returnAccepts_data() {
            var confirm = "qrc:/qml/UIDialogConfirm.qml", message = "qrc:/qml/UIDialogMessage.qml"
            var input = "qrc:/qml/UIDialogInput.qml"
            return [
                { tag: "confirmation, Return", url: confirm, name: "confirmDialog", key: Qt.Key_Return, accepts: true },
                { tag: "confirmation, Enter", url: confirm, name: "confirmDialog", key: Qt.Key_Enter, accepts: true },
                { tag: "message, Return", url: message, name: "messageDialog", key: Qt.Key_Return, accepts: true },
                { tag: "input, Return", url: input, name: "inputDialog", key: Qt.Key_Return, text: "Live",
                  accepts: true },
                { tag: "input, Enter", url: input, name: "inputDialog", key: Qt.Key_Enter, text: "Live",
                  accepts: true },
                { tag: "input, OK disabled", url: input, name: "inputDialog", key: Qt.Key_Return, text: "local",
                  accepts: false }
            ]
        }

        function test_returnAccepts(data) {
            var dialog = open(data.url)
            if (data.text !== undefined) {
                dialog.exception = "local"
                dialog.input.text = data.text
            }
            show(dialog)
            if (data.text !== undefined)
                tryVerify(function () { return dialog.input.activeFocus }, 3000, "the field has the keyboard")
            keyClick(data.key)
            if (data.accepts) {
                compare(acceptedSpy.count, 1)
                waitGone(data.name)
                compare(acceptedSpy.count, 1, "accepted once")
                compare(rejectedSpy.count, 0)
            } else {
                compare(acceptedSpy.count, 0)
                verify(dialog.opened, "still open")
                keyClick(Qt.Key_Escape)
                waitGone(data.name)
                compare(acceptedSpy.count, 0)
            }
        }

        // A confirmation over another dialog takes Return itself.
        function test_returnAcceptsTheTopDialogOnly() {
            var under = open("qrc:/qml/UIDialogMessage.qml")
            show(under)
            var underAccepted = 0
            under.accepted.connect(function () { underAccepted += 1 })
            var over = open("qrc:/qml/UIDialogConfirm.qml")
            show(over)
            keyClick(Qt.Key_Return)
            compare(acceptedSpy.count, 1)
            waitGone("confirmDialog")
            compare(underAccepted, 0)
            verify(under.opened)
            keyClick(Qt.Key_Return)
            compare(underAccepted, 1)
            waitGone("messageDialog")
        }

        // A key answers a dialog only when it goes down while the dialog is
        // open: its auto-repeats do not, nor a Return that comes before the
        // user can have read the question; and a dialog answers once.
        function test_keysThatDoNotAnswer_data() {
            var confirm = "qrc:/qml/UIDialogConfirm.qml"
            return [
                { tag: "Return repeating", url: confirm, name: "confirmDialog", key: Qt.Key_Return, repeat: true },
                { tag: "Enter repeating", url: confirm, name: "confirmDialog", key: Qt.Key_Enter, repeat: true },
                { tag: "Escape repeating", url: confirm, name: "confirmDialog", key: Qt.Key_Escape, repeat: true },
                { tag: "Return too soon", url: confirm, name: "confirmDialog", key: Qt.Key_Return, soon: true },
                { tag: "input, Return repeating", url: "qrc:/qml/UIDialogInput.qml", name: "inputDialog", text: "Live",
                  key: Qt.Key_Return, repeat: true },
                { tag: "message, Return too soon", url: "qrc:/qml/UIDialogMessage.qml", name: "messageDialog", key: Qt.Key_Return,
                  soon: true }
            ]
        }

        function test_keysThatDoNotAnswer(data) {
            var dialog = open(data.url)
            if (data.text !== undefined)
                dialog.input.text = data.text
            if (data.soon) {
                // Raised by a key, the question has not been up long enough
                // for an answer.
                dialog.raisedByKey = true
                dialog.answerDelay = 3600000
                dialog.open()
                tryVerify(function () { return dialog.opened })
                keyClick(data.key)
                keyClick(data.key)
                verify(!dialog.answersKeys)
            } else {
                show(dialog)
                for (var i = 0; i < 3; ++i)
                    verify(probe.pressKey(dialog.contentItem, data.key, true))
                keyRelease(data.key)
            }
            compare(acceptedSpy.count, 0)
            compare(rejectedSpy.count, 0)
            verify(dialog.opened, "still open")

            // A fresh press answers, once.
            var accepting = data.key !== Qt.Key_Escape
            if (accepting && data.soon)
                dialog.answerDelay = 0
            tryVerify(function () { return dialog.answersKeys || !accepting }, 3000)
            keyClick(data.key)
            keyClick(data.key)
            compare(acceptedSpy.count, accepting ? 1 : 0)
            compare(rejectedSpy.count, accepting ? 0 : 1)
            waitGone(data.name)
            compare(acceptedSpy.count + rejectedSpy.count, 1, "answered once")
        }

        // The editor's root holds the focus once the last dialog has closed
        // (not what held it before the dialog opened); a dialog that closes
        // over another leaves it with that one.
        function test_focusAfterTheLastDialog() {
            var button = clicked.createObject(window)
            button.forceActiveFocus()
            var under = open("qrc:/qml/UIDialogMessage.qml")
            show(under)
            var over = open("qrc:/qml/UIDialogConfirm.qml")
            show(over)
            keyClick(Qt.Key_Escape)
            waitGone("confirmDialog")
            verify(!window.activeFocus && !button.activeFocus, "the dialog below keeps the focus")
            keyClick(Qt.Key_Escape)
            waitGone("messageDialog")
            verify(window.activeFocus, "the root has the focus")
            keyClick(Qt.Key_Space)
            compare(button.presses, 0)
            button.destroy()
        }

        function test_confirmDialog() {
            var dialog = open("qrc:/qml/UIDialogConfirm.qml")
            dialog.title = "Delete patch"
            dialog.icon.source = "qrc:/svg/delete.svg"
            dialog.text = "<b>not bold</b>"
            show(dialog)
            compare(dialog.icon.source, "qrc:/svg/delete.svg")
            var label = findChild(dialog.contentItem, "confirmText")
            compare(label.textFormat, Text.PlainText)
            compare(label.text, "<b>not bold</b>")
            verify(label.width <= 300)
            compare(dialog.x, Math.round((dialog.parent.width - dialog.width) / 2))
            mouseClick(findChild(dialog.footer, "yesButton"))
            compare(acceptedSpy.count, 1)
            waitGone("confirmDialog")

            dialog = open("qrc:/qml/UIDialogConfirm.qml")
            show(dialog)
            mouseClick(findChild(dialog.footer, "noButton"))
            compare(rejectedSpy.count, 1)
            compare(acceptedSpy.count, 0)
            waitGone("confirmDialog")
        }

        function test_messageDialog() {
            var dialog = open("qrc:/qml/UIDialogMessage.qml")
            compare(dialog.title, "INFO")
            compare(dialog.icon.source, "qrc:/svg/info.svg")
            verify(!dialog.checkbox.visible)
            dialog.text = "check your email for instructions"
            show(dialog)
            compare(findChild(dialog.contentItem, "messageText").text, "check your email for instructions")
            dialog.checkbox.visible = true
            dialog.checkbox.label = "do not show again"
            mouseClick(dialog.checkbox)
            verify(dialog.checkbox.checked)
            mouseClick(findChild(dialog.footer, "okButton"))
            compare(acceptedSpy.count, 1)
            waitGone("messageDialog")
        }
    }
}
