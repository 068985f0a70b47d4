import QtQuick 2.15
import QtTest 1.2
import Corvessa 1.0
import "qrc:/qml"

// The top bar: the INPUT, TEMPO and PATCH fields, the PATCH buttons and the
// image button they are made of.
Item {
    id: scene
    width: 800
    height: 450

    Editor {
        id: editor
    }

    UIImageButton {
        id: imageButton
        x: 0
        y: 0
        width: 24
        height: 24
        visible: false
    }

    SignalSpy {
        id: clickedSpy
        target: imageButton
        signalName: "clicked"
    }

    SignalSpy {
        id: doubleClickedSpy
        target: imageButton
        signalName: "doubleClicked"
    }

    EditorTestCase {
        id: test
        name: "TopBar"

        readonly property var kernel: controller.kernel
        readonly property var manager: controller.patchManager
        readonly property var host: controller.audioManager.host
        readonly property var window: editor.item
        readonly property var patchField: findChild(editor.item, "patchField")
        readonly property var inputField: findChild(editor.item, "inputField")
        readonly property var tempoField: findChild(editor.item, "tempoField")
        readonly property var browser: findChild(editor.item, "browserLoader")

        function clickField(field) {
            mouseClick(field, 10, field.height / 2)
        }

        function dialog(name) {
            return findChild(window, name)
        }

        // Waits until a press on button can no longer be the second press of
        // a double click.
        function waitPastDoubleClick(button) {
            tryVerify(function () { return Date.now() - button.lastPress >= button.doubleClickInterval }, 3000,
                      "past the double-click window")
        }

        function waitDialogGone(name) {
            tryVerify(function () { return dialog(name) === null }, 3000, name + " destroyed")
        }

        function init() {
            manager.bank = manager.bankWithName("Factory")
            manager.patch = manager.defaultPatch
            manager.defaultPatch.revert()
            for (var i = 0; i < 2 && patchField.checked; ++i)
                mouseClick(patchField, 10, patchField.height / 2)
            verify(!patchField.checked)
        }

        function test_inputToggles() {
            var mono = kernel.mono
            compare(inputField.value, mono ? "Mono" : "Stereo")
            clickField(inputField)
            compare(kernel.mono, !mono)
            compare(inputField.value, !mono ? "Mono" : "Stereo")
            clickField(inputField)
            compare(kernel.mono, mono)
        }

        // In the plug-in the host owns the tempo: the field only shows it.
        function test_tempoFollowsTheHost() {
            compare(host.clockSource, 3)
            verify(!tempoField.enabled)
            compare(tempoField.value, Number(kernel.tempo).toFixed(0))
            // The kernel follows the host's tempo; the field then shows two decimals.
            var info = 121.5
            host.type = 0
            host.clockSource = 0
            host.tempo = info
            tryCompare(tempoField, "value", "121.50")
            host.tempo = 120
            tryCompare(tempoField, "value", "120.00")
            host.type = 1
            host.clockSource = 3
            verify(!tempoField.enabled)
        }

        function test_tempoPopup_data() {
            return [
                { tag: "199 +", start: 199, steps: [1], expected: [200] },
                { tag: "199 + +", start: 199, steps: [1, 1], expected: [200, 200] },
                { tag: "61 - -", start: 61, steps: [-1, -1], expected: [60, 60] }
            ]
        }

        // Where the editor sets the tempo (stand-alone), the popup steps it
        // within 60..200.
        function test_tempoPopup(data) {
            host.type = 0
            host.clockSource = 0
            host.tempo = data.start
            tryCompare(kernel, "tempo", data.start)
            verify(tempoField.enabled)
            clickField(tempoField)
            verify(tempoField.checked)
            tryVerify(function () { return tempoField.popup.opened })
            for (var i = 0; i < data.steps.length; ++i) {
                var button = findChild(tempoField.popup.contentItem, data.steps[i] > 0 ? "tempoUp" : "tempoDown")
                mouseClick(button)
                tryCompare(kernel, "tempo", data.expected[i])
            }
            clickField(tempoField)
            tryVerify(function () { return !tempoField.popup.visible && !tempoField.checked })
            host.type = 1
            host.clockSource = 3
            host.tempo = 120
        }

        function test_revert() {
            var revert = findChild(patchField, "revertButton")
            verify(!revert.enabled, "nothing to revert")
            var before = Number(kernel.getParameter(ZMKernel.Depth))
            kernel.setParameter(ZMKernel.Depth, 0.9, true)
            verify(manager.patch.modified)
            verify(revert.enabled)
            mouseClick(revert)
            var confirm = dialog("confirmDialog")
            verify(confirm)
            compare(confirm.title, "PLEASE CONFIRM")
            compare(confirm.text, "Are you sure you want revert patch to it's original state?")
            tryVerify(function () { return confirm.opened })
            mouseClick(findChild(confirm.footer, "yesButton"))
            waitDialogGone("confirmDialog")
            verify(!manager.patch.modified)
            fuzzyCompare(Number(kernel.getParameter(ZMKernel.Depth)), before, 1e-6)
            verify(!revert.enabled)
        }

        function test_revertAnsweredNo() {
            kernel.setParameter(ZMKernel.Depth, 0.85, true)
            var revert = findChild(patchField, "revertButton")
            waitPastDoubleClick(revert)
            mouseClick(revert)
            var confirm = dialog("confirmDialog")
            tryVerify(function () { return confirm.opened })
            mouseClick(findChild(confirm.footer, "noButton"))
            waitDialogGone("confirmDialog")
            verify(manager.patch.modified)
            fuzzyCompare(Number(kernel.getParameter(ZMKernel.Depth)), 0.85, 1e-6)
        }

        function test_previousNextAndRandomize() {
            var start = manager.patch
            mouseClick(findChild(patchField, "nextButton"))
            verify(manager.patch !== start)
            compare(patchField.value, manager.patch.nameLabel)
            mouseClick(findChild(patchField, "previousButton"))
            compare(manager.patch, start)

            var before = []
            for (var id = 0; id < ZMKernel.NumParameters; ++id)
                before.push(Number(kernel.getParameter(id)))
            mouseClick(findChild(patchField, "randomizeButton"))
            var changed = false
            for (id = 0; id < ZMKernel.NumParameters; ++id)
                changed = changed || Number(kernel.getParameter(id)) !== before[id]
            verify(changed, "randomize changes values")
        }

        // The fields form one group: PATCH, INPUT, PATCH keeps the browser
        // open; one more click on PATCH closes it.
        function test_patchFieldOpensAndClosesTheBrowser() {
            var mono = kernel.mono
            clickField(patchField)
            verify(browser.visible)
            clickField(patchField)
            verify(!browser.visible)

            clickField(patchField)
            clickField(inputField)
            clickField(patchField)
            verify(browser.visible, "still open")
            clickField(patchField)
            verify(!browser.visible)
            compare(kernel.mono, !mono)
            kernel.mono = mono
        }

        // A click on a field leaves the keyboard where it was: Space typed
        // afterwards presses nothing.
        function test_aClickedFieldTakesNoKeys_data() {
            return [{ tag: "INPUT", field: "inputField" }, { tag: "PATCH", field: "patchField" }]
        }

        function test_aClickedFieldTakesNoKeys(data) {
            var field = findChild(editor.item, data.field)
            var mono = kernel.mono
            clickField(field)
            var open = browser.visible
            compare(kernel.mono, data.field === "inputField" ? !mono : mono)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
            compare(kernel.mono, data.field === "inputField" ? !mono : mono)
            compare(browser.visible, open)
            if (data.field === "inputField")
                clickField(field)
            compare(kernel.mono, mono)
        }

        // A second press within the double-click window is a double click;
        // one after it is a click. The first case's window is wide enough
        // for any machine to press twice within it.
        function test_imageButtonDoubleClick_data() {
            return [
                { tag: "within the window", interval: 600000, clicked: 1, doubleClicked: 1 },
                { tag: "after the window", interval: 250, clicked: 2, doubleClicked: 0 }
            ]
        }

        function test_imageButtonDoubleClick(data) {
            compare(imageButton.doubleClickInterval, 250)
            imageButton.visible = true
            imageButton.doubleClickInterval = data.interval
            imageButton.lastPress = 0
            clickedSpy.clear()
            doubleClickedSpy.clear()
            try {
                mouseClick(imageButton)
                if (data.doubleClicked === 0)
                    waitPastDoubleClick(imageButton)
                mouseClick(imageButton)
                compare(clickedSpy.count, data.clicked)
                compare(doubleClickedSpy.count, data.doubleClicked)
            } finally {
                imageButton.doubleClickInterval = 250
                imageButton.visible = false
            }
        }
    }
}
