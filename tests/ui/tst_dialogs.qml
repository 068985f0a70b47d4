import QtQuick 2.15
import QtTest 1.2
import "qrc:/qml"
import "qrc:/styles"
import "qrc:/js/ComponentFactory.js" as Factory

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

        function show(dialog) {
            dialog.open()
            tryVerify(function () { return dialog.opened })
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
