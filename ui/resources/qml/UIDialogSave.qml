import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Corvessa 1.0
import "private"
import "qrc:/js/ComponentFactory.js" as Factory
import "qrc:/js/Theme.js" as Theme

// The save dialog: a name, a writable bank and tags for the current preset.
// SAVE AS stores it as a new preset (or, after a confirmation, over the
// preset of that name in the chosen bank); SAVE stores it in place.
//
// Tags picked here are written to the current preset at once, whether or not
// the dialog then saves; opening and cancelling changes nothing.
UIDialog {
    id: root
    objectName: "saveDialog"

    property var patch: controller.patchManager.patch
    property bool showTags: true
    readonly property string enteredName: nameField.text.trim()
    readonly property string bankName: bankBox.currentText
    // A preset name must be a usable name: not blank, no path separator.
    readonly property bool nameHoldsSeparator: /[\/\\]/.test(enteredName)
    readonly property bool nameAcceptable: enteredName.length > 0 && !nameHoldsSeparator
    readonly property bool canSaveAs: nameAcceptable && !(bankName === "Cloud" && cloudUsage.usage >= 1)
    // SAVE renames the current preset in place: it may not take the name of
    // another preset of the bank.
    readonly property bool saveNameTaken: patch ? controller.patchManager.nameTaken(patch, enteredName) : false
    readonly property bool canSave: saveWouldApply && !saveNameTaken
    readonly property bool saveWouldApply: {
        if (!nameAcceptable || !patch || patch.readOnly)
            return false
        if (!controller.patchManager.patchWithName(enteredName))
            return false
        if (!patch.modified && patch.name === enteredName)
            return false
        var bank = patch.bank
        return bank !== null && !bank.readOnly && bank.name === bankName
    }
    // Why the entered name cannot be saved, or nothing.
    readonly property string nameMessage: {
        if (nameHoldsSeparator)
            return "A preset name cannot contain / or \\."
        if (saveWouldApply && saveNameTaken)
            return nameTakenText(enteredName, patch.bank.name)
        return ""
    }

    signal cancel
    signal revert
    // A save that did not reach the bank file: title and text of the message.
    signal failed(string title, string text)

    // The tags to save with the preset: the current preset's own, which the
    // picker keeps up to date.
    function pickedTags() {
        return patch ? patch.tags : []
    }

    function fillName() {
        if (!patch)
            return
        var bank = controller.patchManager.bank
        nameField.text = bank && bank.name === "Factory" ? "My " + patch.name : patch.name
    }

    function nameTakenText(name, bankName) {
        return "There is already a file named '" + name + "' in bank '" + bankName + "'."
    }

    function confirm(text, action) {
        var dialog = Factory.create(window, "qrc:/qml/UIDialogConfirm.qml")
        if (!dialog)
            return null
        dialog.title = "CONFIRM"
        dialog.icon.source = "qrc:/svg/warning.svg"
        dialog.text = text
        dialog.accepted.connect(action)
        dialog.open()
        return dialog
    }

    // Saves what the user hears over target, an existing preset of another
    // name or bank, and makes it current. The edits move with it: the preset
    // they were made on goes back to its saved state, as with a new preset.
    // When the bank file cannot be written nothing changes: target gets its
    // own values back, and the current preset stays, edits and all.
    function overwriteWithCurrent(target, name, tags) {
        var source = patch
        var own = []
        var targetModified = target.modified
        if (source && source !== target) {
            for (var id = 0; id < ZMKernel.NumParameters; ++id) {
                var value = source.getParameter(id)
                if (value === -1)
                    continue
                own.push({ id: id, value: target.getParameter(id) })
                target.setParameter(id, value, true)
            }
        }
        if (!controller.patchManager.overwrite(target, name, tags)) {
            for (var i = 0; i < own.length; ++i) {
                if (own[i].value !== -1)
                    target.setParameter(own[i].id, own[i].value, false)
            }
            target.modified = targetModified
            reportFailure(name, target.bank ? target.bank.name : "")
            return
        }
        controller.patchManager.patch = target
        if (source && source !== target)
            source.revert(false)
    }

    // The bank file could not be written. The dialog's creator shows the
    // message: a dialog made here would go with this one's context when it
    // closes, and its OK would no longer work.
    function reportFailure(name, bank) {
        failed("SAVE FAILED", "The preset '" + name + "' could not be written to the bank '" + bank + "'.")
    }

    function saveAs() {
        var name = enteredName
        var tags = pickedTags()
        var bank = controller.patchManager.bankWithName(bankName)
        var existing = bank ? bank.patchWithName(name) : null
        if (bank && existing) {
            confirm(nameTakenText(name, bank.name) + " Are you sure you want to overwrite it?", function () {
                root.overwriteWithCurrent(existing, name, tags)
                root.accept()
            })
            return
        }
        if (!controller.patchManager.create(patch, name, bankName, tags))
            reportFailure(name, bankName)
        root.accept()
    }

    function save() {
        var name = enteredName
        var tags = pickedTags()
        confirm("Are you sure you want to overwrite selected patch?", function () {
            var target = root.patch
            if (!controller.patchManager.overwrite(target, name, tags))
                root.reportFailure(name, target && target.bank ? target.bank.name : "")
            root.accept()
        })
    }

    icon.source: "qrc:/svg/save_folder.svg"
    // Return saves as the entered name (which asks before it overwrites).
    acceptButton: saveAsButton

    onPatchChanged: fillName()
    onCancel: close()
    onRevert: close()

    Component.onCompleted: {
        fillName()
        var names = controller.patchManager.writableBanks
        var own = patch && patch.bank ? names.indexOf(patch.bank.name) : -1
        bankBox.currentIndex = own !== -1 ? own : Math.max(names.indexOf("Local"), 0)
    }

    ColumnLayout {
        id: nameSection
        spacing: 4
        Layout.minimumWidth: 300
        Layout.fillWidth: true

        Text {
            text: "NAME"
            leftPadding: 8
            color: "#6F6F6F"
            font.family: "Oswald"
            font.styleName: "Regular"
            font.pixelSize: 0.75 * window.style.defaultTextFontSize
        }

        TextField {
            id: nameField
            objectName: "nameField"
            padding: 0
            leftPadding: 8
            Layout.fillWidth: true
            implicitWidth: 200
            background: Item {}
            color: "white"
            font.family: "Roboto"
            font.styleName: "Regular"
            font.pixelSize: window.style.defaultTextFontSize
            selectByMouse: true
            focus: true
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: "#737373"
        }

        // Why the entered name cannot be saved, at the body text's size in
        // an error caption's colour, under the name. Two lines are kept for
        // it whether or not it shows (the message names the preset and its
        // bank whole unless the name is very long, when its end is elided):
        // an open dialog that changed its size would move what the user is
        // typing, and its layouts would work against the popup's own sizing.
        Item {
            Layout.fillWidth: true
            implicitHeight: 2 * messageMetrics.lineSpacing

            Text {
                id: nameMessage
                objectName: "nameMessage"
                width: parent.width
                leftPadding: 8
                visible: text !== ""
                text: root.nameMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: Theme.accentOnDark(controller.settings.highlightColor, controller.settings.colorSchemeMode)
                font.family: "Roboto"
                font.styleName: "Regular"
                font.pixelSize: window.style.defaultTextFontSize
            }

            FontMetrics {
                id: messageMetrics
                font: nameMessage.font
            }
        }
    }

    ColumnLayout {
        spacing: 4
        Layout.minimumWidth: 300
        Layout.fillWidth: true

        Text {
            text: "BANK"
            leftPadding: 8
            color: "#6F6F6F"
            font.family: "Oswald"
            font.styleName: "Regular"
            font.pixelSize: 10
        }

        UIComboBox {
            id: bankBox
            objectName: "bankBox"
            clip: true
            Layout.fillWidth: true
            font.family: "Roboto"
            font.styleName: "Regular"
            model: controller.patchManager.writableBanks
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: "#737373"
        }
    }

    UICloudSyncUsage {
        id: cloudUsage
        Layout.fillWidth: true
        visible: root.bankName === "Cloud"
    }

    UITagsInput {
        id: tagsInput
        objectName: "tagsInput"
        Layout.fillWidth: true
        visible: root.showTags
        patch: root.patch
        onTagToggled: {
            if (!root.patch)
                return
            if (picked)
                root.patch.addTag(tag)
            else
                root.patch.removeTag(tag)
        }
    }

    footer: Pane {
        padding: 16
        background: Item {}

        RowLayout {
            spacing: 16
            width: parent.width

            DialogButton {
                objectName: "cancelButton"
                text: "CANCEL"
                primary: false
                onClicked: root.reject()
            }

            Item { Layout.fillWidth: true }

            DialogButton {
                id: saveAsButton
                objectName: "saveAsButton"
                text: "SAVE AS"
                enabled: root.canSaveAs
                onClicked: root.saveAs()
            }

            DialogButton {
                objectName: "saveButton"
                text: "SAVE"
                enabled: root.canSave
                onClicked: root.save()
            }
        }
    }
}
