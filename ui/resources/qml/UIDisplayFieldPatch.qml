import QtQuick 2.15
import "qrc:/js/ComponentFactory.js" as Factory

// The PATCH field: the current preset's name and its buttons (save, revert,
// randomize, previous, next). Checked, it shows the preset browser.
UIDisplayField {
    id: root

    property bool hasRandomize: true
    property bool hasNext: true
    property bool hasPrevious: true
    property bool hasTags: true
    readonly property var patch: controller.patchManager.patch

    // The save dialog, created on demand; null when it cannot be created.
    function openSaveDialog() {
        var dialog = Factory.create(window, "qrc:/qml/UIDialogSave.qml")
        if (!dialog)
            return null
        dialog.title = "SAVE"
        dialog.showTags = hasTags
        dialog.failed.connect(function (title, text) {
            Factory.showFailure(window, title, text)
        })
        dialog.open()
        return dialog
    }

    function confirmRevert() {
        var dialog = Factory.create(window, "qrc:/qml/UIDialogConfirm.qml")
        if (!dialog)
            return null
        dialog.title = "PLEASE CONFIRM"
        dialog.icon.source = "qrc:/svg/settings.svg"
        dialog.text = "Are you sure you want revert patch to it's original state?"
        dialog.accepted.connect(function () {
            if (controller.patchManager.patch)
                controller.patchManager.patch.revert()
        })
        dialog.open()
        return dialog
    }

    checkable: true
    trailingWidth: buttons.width

    Row {
        id: buttons
        anchors.right: parent.right
        height: root.height

        UIImageButton {
            objectName: "saveButton"
            width: height
            height: buttons.height
            padding: 1.25 * window.style.margin
            imageSource: "qrc:/svg/save.svg"
            onReleased: root.openSaveDialog()
        }

        UIImageButton {
            objectName: "revertButton"
            width: height
            height: buttons.height
            padding: 1.25 * window.style.margin
            imageSource: "qrc:/svg/revert.svg"
            enabled: root.patch ? root.patch.modified : false
            onClicked: root.confirmRevert()
        }

        UIImageButton {
            objectName: "randomizeButton"
            width: height
            height: buttons.height
            padding: 1.25 * window.style.margin
            imageSource: "qrc:/svg/shuffle.svg"
            visible: root.hasRandomize
            onReleased: controller.kernel.randomize()
        }

        UIImageButton {
            objectName: "previousButton"
            width: height
            height: buttons.height
            padding: 1.1 * window.style.margin
            imageSource: "qrc:/svg/up.svg"
            visible: root.hasPrevious
            onReleased: controller.patchManager.previous()
        }

        UIImageButton {
            objectName: "nextButton"
            width: height
            height: buttons.height
            padding: 1.1 * window.style.margin
            imageSource: "qrc:/svg/down.svg"
            visible: root.hasNext
            onReleased: controller.patchManager.next()
        }
    }
}
