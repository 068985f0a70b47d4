import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.2
import Corvessa 1.0
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// The save dialog against the real patch manager and its bank files.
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

    EditorTestCase {
        id: test
        name: "SaveDialog"

        readonly property var kernel: controller.kernel
        readonly property var manager: controller.patchManager
        readonly property var window: editor.item
        readonly property var patchField: findChild(editor.item, "patchField")
        // The editor's own moment after Return in which a dialog counts as
        // raised by it; tests that stretch it put it back.
        property int acceptKeyMoment: 0
        Component.onCompleted: acceptKeyMoment = EditorKeyboard.acceptKeyMoment

        function local() {
            return manager.bankWithName("Local")
        }

        function factoryPreset(index) {
            manager.bank = manager.bankWithName("Factory")
            manager.patch = manager.defaultPatch
            for (var i = 0; i < index; ++i)
                manager.next()
            return manager.patch
        }

        // A preset of the Local bank, saved, and made current.
        function localPreset(name, tags) {
            var source = factoryPreset(2)
            var existing = local().patchWithName(name)
            if (existing)
                manager.remove(existing)
            manager.create(source, name, "Local", tags)
            var created = local().patchWithName(name)
            verify(created)
            compare(manager.patch, created)
            return created
        }

        function openDialog() {
            mouseClick(findChild(patchField, "saveButton"))
            var dialog = findChild(window, "saveDialog")
            verify(dialog, "the save dialog is open")
            tryVerify(function () { return dialog.opened })
            compare(dialog.title, "SAVE")
            return dialog
        }

        function field(dialog, name) {
            return findChild(dialog.contentItem, name)
        }

        function button(dialog, name) {
            return findChild(dialog.footer, name)
        }

        function confirmDialog() {
            var dialog = findChild(window, "confirmDialog")
            verify(dialog, "a confirmation is open")
            tryVerify(function () { return dialog.opened })
            return dialog
        }

        function waitGone(name) {
            tryVerify(function () { return findChild(window, name) === null }, 3000, name + " destroyed")
        }

        // Whatever a failed test left open goes, and the bank file can be
        // written again.
        function cleanup() {
            EditorKeyboard.acceptKeyMoment = acceptKeyMoment
            probe.unblockDataFile("local.json")
            var names = ["messageDialog", "confirmDialog", "saveDialog"]
            for (var i = 0; i < names.length; ++i) {
                var dialog = findChild(window, names[i])
                if (dialog && dialog.opened)
                    dialog.close()
            }
            verifyNoWarnings()
        }

        function init() {
            manager.bank = manager.bankWithName("Factory")
            manager.patch = manager.defaultPatch
            manager.defaultPatch.revert()
        }

        function test_factoryPresetProposesACopyInLocal() {
            var preset = factoryPreset(3)
            var dialog = openDialog()
            compare(field(dialog, "nameField").text, "My " + preset.name)
            compare(field(dialog, "bankBox").currentText, "Local")
            verify(!button(dialog, "saveButton").enabled, "a read-only preset is not saved in place")
            verify(button(dialog, "saveAsButton").enabled)
            mouseClick(button(dialog, "cancelButton"))
            waitGone("saveDialog")
        }

        function test_saveAsNewName() {
            var source = factoryPreset(4)
            kernel.setParameter(ZMKernel.Depth, 0.77, true)
            var dialog = openDialog()
            field(dialog, "nameField").text = "Brand New"
            mouseClick(button(dialog, "saveAsButton"))
            waitGone("saveDialog")

            var created = local().patchWithName("Brand New")
            verify(created, "the preset is in Local")
            compare(manager.patch, created)
            compare(manager.bank, local())
            verify(!created.modified)
            fuzzyCompare(Number(created.getParameter(ZMKernel.Depth)), 0.77, 1e-6)
            fuzzyCompare(Number(kernel.getParameter(ZMKernel.Depth)), 0.77, 1e-6)
            verify(!source.modified, "the factory preset is back to its saved state")
            compare(patchField.value, "Brand New")
        }

        // SAVE AS over a preset of the same name asks first; NO leaves the
        // save dialog as it was, YES stores what the user hears.
        function test_saveAsExistingName() {
            var target = localPreset("Taken", ["chorus"])
            var targetDepth = Number(target.getParameter(ZMKernel.Depth))
            var source = factoryPreset(5)
            kernel.setParameter(ZMKernel.Depth, 0.66, true)
            kernel.setParameter(ZMKernel.Time, 0.12, true)
            verify(Math.abs(targetDepth - 0.66) > 0.01)

            var dialog = openDialog()
            field(dialog, "nameField").text = "Taken"
            mouseClick(button(dialog, "saveAsButton"))
            var confirm = confirmDialog()
            compare(confirm.title, "CONFIRM")
            compare(confirm.text, "There is already a file named 'Taken' in bank 'Local'. "
                    + "Are you sure you want to overwrite it?")
            mouseClick(button(confirm, "noButton"))
            waitGone("confirmDialog")
            verify(dialog.opened, "the save dialog stays open")
            compare(field(dialog, "nameField").text, "Taken")
            compare(manager.patch, source)
            fuzzyCompare(Number(target.getParameter(ZMKernel.Depth)), targetDepth, 1e-6)

            mouseClick(button(dialog, "saveAsButton"))
            mouseClick(button(confirmDialog(), "yesButton"))
            waitGone("confirmDialog")
            waitGone("saveDialog")

            compare(manager.patch, target)
            verify(!target.modified)
            fuzzyCompare(Number(target.getParameter(ZMKernel.Depth)), 0.66, 1e-6)
            fuzzyCompare(Number(target.getParameter(ZMKernel.Time)), 0.12, 1e-6)
            fuzzyCompare(Number(kernel.getParameter(ZMKernel.Depth)), 0.66, 1e-6)
            fuzzyCompare(Number(kernel.getParameter(ZMKernel.Time)), 0.12, 1e-6)
            verify(!source.modified)
            compare(local().patchWithName("Taken"), target, "overwritten, not duplicated")
        }

        function test_saveInPlace() {
            var preset = localPreset("In Place", [])
            kernel.setParameter(ZMKernel.Feedback, 0.33, true)
            verify(preset.modified)
            var dialog = openDialog()
            compare(field(dialog, "nameField").text, "In Place")
            compare(field(dialog, "bankBox").currentText, "Local")
            var save = button(dialog, "saveButton")
            verify(save.enabled)
            mouseClick(save)
            var confirm = confirmDialog()
            compare(confirm.text, "Are you sure you want to overwrite selected patch?")
            mouseClick(button(confirm, "yesButton"))
            waitGone("saveDialog")
            compare(manager.patch, preset)
            verify(!preset.modified)
            fuzzyCompare(Number(preset.getParameter(ZMKernel.Feedback)), 0.33, 1e-6)
        }

        // Where item lies in the editor.
        function placeOf(item) {
            return item.mapToItem(window, 0, 0, item.width, item.height)
        }

        // SAVE renames the current preset: never to the name of another
        // preset of its bank, which SAVE AS would offer to overwrite. The
        // message that says so is shown whole, at the body text's size,
        // inside the dialog, and the name being typed stays in its place.
        function test_saveRefusesANameTheBankHolds() {
            var other = localPreset("Other", [])
            var preset = localPreset("Plain Name", [])
            kernel.setParameter(ZMKernel.Feedback, 0.35, true)
            var dialog = openDialog()
            var save = button(dialog, "saveButton")
            verify(save.enabled)
            tryVerify(function () { return laidOut(field(dialog, "nameField")) }, 3000, "the dialog laid out")
            var nameAt = placeOf(field(dialog, "nameField"))

            field(dialog, "nameField").text = "Other"
            verify(!save.enabled, "the name is taken")
            var message = field(dialog, "nameMessage")
            verify(message.visible)
            compare(message.text, "There is already a file named 'Other' in bank 'Local'.")
            verify(button(dialog, "saveAsButton").enabled, "SAVE AS offers to overwrite it")
            compare(message.font.pixelSize, window.style.defaultTextFontSize)
            tryVerify(function () { return laidOut(message) }, 3000, "the dialog laid out")
            verify(!message.truncated)
            var shown = placeOf(message), frame = placeOf(dialog.contentItem)
            verify(shown.x >= frame.x && shown.x + shown.width <= frame.x + frame.width
                   && shown.y + message.contentHeight <= frame.y + frame.height,
                   "the message " + shown + " lies in the dialog " + frame)
            compare(placeOf(field(dialog, "nameField")), nameAt, "the name stays in its place")

            field(dialog, "nameField").text = "Plain Name"
            verify(save.enabled)
            verify(!message.visible)
            mouseClick(button(dialog, "cancelButton"))
            waitGone("saveDialog")
            compare(preset.name, "Plain Name")
            compare(other.name, "Other")
        }

        function test_saveNeedsAChange() {
            localPreset("Unchanged", [])
            var dialog = openDialog()
            verify(!button(dialog, "saveButton").enabled, "same name, not modified")
            field(dialog, "nameField").text = "Unchanged Too"
            verify(!button(dialog, "saveButton").enabled, "no listed preset of that name")
            mouseClick(button(dialog, "cancelButton"))
            waitGone("saveDialog")
        }

        function test_openingAndCancellingChangesNothing() {
            var preset = localPreset("Tagged", ["my own tag", "chorus", "stereo"])
            compare(preset.tags, ["my own tag", "chorus", "stereo"])
            verify(!preset.modified)
            var dialog = openDialog()
            compare(field(dialog, "tagsInput").tags, ["chorus", "stereo"])
            mouseClick(button(dialog, "cancelButton"))
            waitGone("saveDialog")
            compare(preset.tags, ["my own tag", "chorus", "stereo"])
            verify(!preset.modified)
        }

        function test_pickedTagsReachThePresetEvenWhenCancelled() {
            var preset = localPreset("Picked", ["my own tag", "chorus"])
            var dialog = openDialog()
            var tags = field(dialog, "tagsInput")
            mouseClick(findChild(tags, "tag_flanger"))
            compare(tags.tags, ["chorus", "flanger"])
            compare(preset.tags, ["my own tag", "chorus", "flanger"])
            verify(preset.modified)
            mouseClick(findChild(tags, "tag_chorus"))
            compare(preset.tags, ["my own tag", "flanger"])
            mouseClick(button(dialog, "cancelButton"))
            waitGone("saveDialog")
            compare(preset.tags, ["my own tag", "flanger"])
        }

        // The dialog takes the keyboard when it opens: typing reaches its
        // name field at once, and keys never reach the controls under it.
        function test_dialogTakesTheKeyboard() {
            // The PATCH field holds the focus, as after the user clicked it.
            mouseClick(patchField, 10, patchField.height / 2)
            mouseClick(patchField, 10, patchField.height / 2)
            verify(!patchField.checked)
            var dialog = openDialog()
            var name = field(dialog, "nameField")
            tryVerify(function () { return name.activeFocus }, 3000, "the name field has the keyboard")
            name.selectAll()
            keyClick(Qt.Key_Z)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Q)
            compare(name.text, "z q")
            verify(!patchField.checked, "Space did not reach the PATCH field")
            verify(!findChild(window, "browserLoader").visible)
            mouseClick(button(dialog, "cancelButton"))
            waitGone("saveDialog")
        }

        // Return in the name field saves as the entered name (as SAVE AS
        // does), through the confirmation when the name is taken; with SAVE AS
        // disabled it does nothing.
        // A dialog that appears a moment after the editor saw Return or
        // Enter, whatever raises it (here a call, as a timer or a web answer
        // does), waits for a fresh press like one a key raised: a Return at
        // once does not answer it. A click in the editor since makes it a
        // click's, which Return answers at once. (The moment is stretched,
        // so that a loaded machine cannot outlast it.)
        function test_aDialogJustAfterReturnWaitsForAFreshPress_data() {
            return [
                { tag: "Return", key: Qt.Key_Return, click: false },
                { tag: "Enter", key: Qt.Key_Enter, click: false },
                { tag: "Return, then a click", key: Qt.Key_Return, click: true }
            ]
        }

        function test_aDialogJustAfterReturnWaitsForAFreshPress(data) {
            EditorKeyboard.acceptKeyMoment = 3600000
            EditorKeyboard.acceptKeySeenAt = null
            window.forceActiveFocus()
            keyClick(data.key)
            if (data.click)
                mouseClick(findChild(window, "productName"))
            var dialog = patchField.confirmRevert()
            verify(dialog)
            var accepted = 0
            dialog.accepted.connect(function () { accepted += 1 })
            tryVerify(function () { return dialog.opened })
            keyClick(Qt.Key_Return)
            compare(accepted, data.click ? 1 : 0)
            if (!data.click)
                keyClick(Qt.Key_Escape)
            waitGone("confirmDialog")
        }

        function test_returnSavesAs() {
            var target = localPreset("Taken Too", [])
            factoryPreset(4)
            kernel.setParameter(ZMKernel.Depth, 0.71, true)
            var dialog = openDialog()
            var name = field(dialog, "nameField")
            tryVerify(function () { return name.activeFocus }, 3000, "the name field has the keyboard")
            tryVerify(function () { return dialog.answersKeys }, 3000, "the save dialog answers keys")

            name.text = " "
            verify(!button(dialog, "saveAsButton").enabled)
            keyClick(Qt.Key_Return)
            verify(dialog.opened, "nothing to save as")
            verify(findChild(window, "confirmDialog") === null)

            name.text = "Taken Too"
            keyClick(Qt.Key_Return)
            var confirm = confirmDialog()
            tryVerify(function () { return confirm.answersKeys }, 3000, "the confirmation answers keys")
            keyClick(Qt.Key_Return)
            waitGone("confirmDialog")
            waitGone("saveDialog")
            compare(manager.patch, target)
            fuzzyCompare(Number(target.getParameter(ZMKernel.Depth)), 0.71, 1e-6)

            dialog = openDialog()
            name = field(dialog, "nameField")
            tryVerify(function () { return name.activeFocus }, 3000, "the name field has the keyboard")
            tryVerify(function () { return dialog.answersKeys }, 3000, "the save dialog answers keys")
            name.text = "By Return"
            keyClick(Qt.Key_Enter)
            waitGone("saveDialog")
            verify(local().patchWithName("By Return"), "saved as the entered name")
            compare(manager.patch, local().patchWithName("By Return"))
        }

        // Return held over the name of another preset, or pressed twice in
        // quick succession: the first press asks before it overwrites, and
        // neither the key's repeats nor the second press answer the
        // question. The other preset keeps its values; Escape then answers NO
        // and leaves the save dialog as it was.
        function test_returnNeverAnswersItsOwnQuestion_data() {
            return [{ tag: "held", held: true }, { tag: "twice", held: false }]
        }

        function test_returnNeverAnswersItsOwnQuestion(data) {
            var target = localPreset("Keep Me", [])
            var targetDepth = Number(target.getParameter(ZMKernel.Depth))
            var source = factoryPreset(4)
            kernel.setParameter(ZMKernel.Depth, 0.33, true)
            verify(Math.abs(targetDepth - 0.33) > 0.01)
            var dialog = openDialog()
            var name = field(dialog, "nameField")
            tryVerify(function () { return name.activeFocus }, 3000, "the name field has the keyboard")
            tryVerify(function () { return dialog.answersKeys }, 3000, "the save dialog answers keys")
            name.text = "Keep Me"

            if (data.held) {
                keyPress(Qt.Key_Return)
                var confirm = confirmDialog()
                verify(probe.pressKey(confirm.contentItem, Qt.Key_Return, true))
                // Repeats go on past the moment a fresh press would answer.
                tryVerify(function () { return confirm.answersKeys }, 3000, "the confirmation answers keys")
                for (var i = 0; i < 3; ++i)
                    verify(probe.pressKey(confirm.contentItem, Qt.Key_Return, true))
                keyRelease(Qt.Key_Return)
            } else {
                keyClick(Qt.Key_Return)
                keyClick(Qt.Key_Return)
                confirm = confirmDialog()
            }
            verify(confirm.raisedByKey, "a key raised the question")
            verify(confirm.opened && !confirm.answered, "the question is still open")
            fuzzyCompare(Number(target.getParameter(ZMKernel.Depth)), targetDepth, 1e-6)
            verify(!target.modified)
            compare(manager.patch, source)

            tryVerify(function () { return confirm.answersKeys }, 3000, "the confirmation answers keys")
            keyClick(Qt.Key_Escape)
            waitGone("confirmDialog")
            verify(dialog.opened && !dialog.answered, "the save dialog stays open")
            compare(name.text, "Keep Me")
            fuzzyCompare(Number(target.getParameter(ZMKernel.Depth)), targetDepth, 1e-6)
            mouseClick(button(dialog, "cancelButton"))
            waitGone("saveDialog")
            fuzzyCompare(Number(target.getParameter(ZMKernel.Depth)), targetDepth, 1e-6)
            compare(manager.patch, source)
        }

        // A second click on Save right after the first (a double click)
        // leaves the dialog that the first one opened open.
        function test_quickSecondClickKeepsTheDialog() {
            var save = findChild(patchField, "saveButton")
            mouseClick(save)
            mouseClick(save)
            var dialog = findChild(window, "saveDialog")
            verify(dialog)
            tryVerify(function () { return dialog.opened })
            // Whatever the clicks set off has run once the window has drawn
            // a frame asked for after them.
            frameSpy.clear()
            scene.shownIn.update()
            frameSpy.wait(5000)
            verify(dialog.opened && dialog.visible, "still open")
            mouseClick(button(dialog, "cancelButton"))
            waitGone("saveDialog")
        }

        // A SAVE AS that cannot write the bank file: the editor stays as it
        // was (current preset, its edits, the bank) and says what failed; OK
        // closes the message.
        function test_failedSaveAsChangesNothing() {
            var preset = localPreset("Before Failure", ["chorus"])
            kernel.setParameter(ZMKernel.Depth, 0.31, true)
            verify(preset.modified)
            var countBefore = local().patches ? local().patches.length : -1
            verify(probe.blockDataFile("local.json"))
            var dialog = openDialog()
            field(dialog, "nameField").text = "Never Written"
            mouseClick(button(dialog, "saveAsButton"))
            waitGone("saveDialog")
            var message = findChild(window, "messageDialog")
            verify(message, "the failure is shown")
            tryVerify(function () { return message.opened })
            compare(message.title, "SAVE FAILED")
            var warnings = takeWarnings().join("\n")
            verify(warnings.indexOf("was not written") !== -1, warnings)

            compare(manager.patch, preset, "the current preset stays current")
            compare(patchField.value, preset.nameLabel)
            compare(manager.bank, local())
            compare(local().patchWithName("Never Written"), null, "no preset that is not on disk")
            verify(preset.modified, "the edits are kept")
            fuzzyCompare(Number(kernel.getParameter(ZMKernel.Depth)), 0.31, 1e-6)

            mouseClick(findChild(message.footer, "okButton"))
            waitGone("messageDialog")
        }

        // SAVE, or SAVE AS over a preset of the same name, that cannot write
        // the bank file: the current preset stays, edits and "*" and all,
        // and the preset that would have been overwritten keeps its values.
        function test_failedOverwriteChangesNothing_data() {
            return [
                { tag: "SAVE", saveAs: false },
                { tag: "SAVE AS over an existing name", saveAs: true }
            ]
        }

        function test_failedOverwriteChangesNothing(data) {
            var target = localPreset("Target", ["chorus"])
            var targetDepth = Number(target.getParameter(ZMKernel.Depth))
            var preset = data.saveAs ? localPreset("Edited", []) : target
            kernel.setParameter(ZMKernel.Depth, 0.66, true)
            verify(Math.abs(targetDepth - 0.66) > 0.01)
            verify(probe.blockDataFile("local.json"))

            var dialog = openDialog()
            field(dialog, "nameField").text = "Target"
            mouseClick(button(dialog, data.saveAs ? "saveAsButton" : "saveButton"))
            mouseClick(button(confirmDialog(), "yesButton"))
            waitGone("saveDialog")
            var message = findChild(window, "messageDialog")
            verify(message, "the failure is shown")
            tryVerify(function () { return message.opened })
            compare(message.title, "SAVE FAILED")
            var warnings = takeWarnings().join("\n")
            verify(warnings.indexOf("was not written") !== -1, warnings)

            compare(manager.patch, preset, "the current preset stays current")
            verify(preset.modified, "its edits are still unsaved")
            compare(patchField.value, preset.nameLabel)
            verify(preset.nameLabel.indexOf("*") !== -1)
            fuzzyCompare(Number(preset.getParameter(ZMKernel.Depth)), 0.66, 1e-6)
            fuzzyCompare(Number(kernel.getParameter(ZMKernel.Depth)), 0.66, 1e-6)
            compare(target.name, "Target")
            if (data.saveAs) {
                verify(!target.modified, "the preset that was to be overwritten is as saved")
                fuzzyCompare(Number(target.getParameter(ZMKernel.Depth)), targetDepth, 1e-6)
            }
            mouseClick(findChild(message.footer, "okButton"))
            waitGone("messageDialog")
        }

        // A name with a path separator says why it is refused.
        function test_namesThatAreRefused_data() {
            var separator = "A preset name cannot contain / or \\."
            return [
                { tag: "empty", name: "", accepted: false, message: "" },
                { tag: "blank", name: "   ", accepted: false, message: "" },
                { tag: "slash", name: "a/b", accepted: false, message: separator },
                { tag: "backslash", name: "a\\b", accepted: false, message: separator },
                { tag: "plain", name: "Fine Name", accepted: true, message: "" }
            ]
        }

        function test_namesThatAreRefused(data) {
            var preset = localPreset("Renamed", [])
            kernel.setParameter(ZMKernel.Feedback, 0.4, true)
            var dialog = openDialog()
            var message = field(dialog, "nameMessage")
            verify(!message.visible)
            field(dialog, "nameField").text = data.name
            compare(button(dialog, "saveAsButton").enabled, data.accepted)
            verify(!button(dialog, "saveButton").enabled)
            compare(message.visible, data.message !== "")
            compare(message.text, data.message)
            mouseClick(button(dialog, "cancelButton"))
            waitGone("saveDialog")
        }
    }
}
