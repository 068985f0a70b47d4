import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "qrc:/js/ComponentFactory.js" as Factory

// The browser's bank column. With showImportExport it also imports bank
// archives and exports and deletes writable banks.
Pane {
    id: root

    property bool showImportExport: false
    readonly property var manager: controller.patchManager
    readonly property real margin: window.style.margin

    // The archive extension: the application's first letter and "be".
    readonly property string archiveExtension: Qt.application.name.charAt(0).toLowerCase() + "be"

    function importArchive() {
        var dialog = Factory.create(window, "qrc:/qml/private/BankFileDialog.qml")
        if (!dialog)
            return
        dialog.title = "Import bank..."
        dialog.selectFolder = false
        dialog.nameFilters = [Qt.application.name + " Bank Export (*." + archiveExtension + ")"]
        dialog.accepted.connect(function () {
            var path = dialog.localPath(dialog.fileUrl)
            dialog.destroy()
            askImportName(path)
        })
        dialog.rejected.connect(function () { dialog.destroy() })
        dialog.open()
    }

    function askImportName(path) {
        var dialog = Factory.create(window, "qrc:/qml/UIDialogInput.qml")
        if (!dialog)
            return
        var file = path.substring(path.lastIndexOf("/") + 1)
        dialog.title = "Import bank as"
        dialog.icon.source = "qrc:/svg/import.svg"
        dialog.exception = "local"
        dialog.fileName = true
        dialog.input.text = file.split(".")[0]
        dialog.accepted.connect(function () {
            var name = dialog.input.text.trim()
            if (!manager.importBank(path, name))
                Factory.showFailure(window, "IMPORT FAILED", "The archive could not be imported as the bank '" + name
                                    + "'.")
        })
        dialog.open()
    }

    function exportBank() {
        var dialog = Factory.create(window, "qrc:/qml/private/BankFileDialog.qml")
        if (!dialog)
            return
        dialog.title = "Export bank..."
        dialog.selectFolder = true
        dialog.accepted.connect(function () {
            var folder = dialog.localPath(dialog.fileUrl)
            dialog.destroy()
            if (!manager.exportBank(manager.bank, folder))
                Factory.showFailure(window, "EXPORT FAILED", "The bank could not be exported to " + folder + ".")
        })
        dialog.rejected.connect(function () { dialog.destroy() })
        dialog.open()
    }

    function deleteBank() {
        var dialog = Factory.create(window, "qrc:/qml/UIDialogConfirm.qml")
        if (!dialog)
            return
        dialog.title = "Delete Bank"
        dialog.icon.source = "qrc:/svg/delete.svg"
        dialog.text = "Are you sure you want to delete this bank?"
        dialog.accepted.connect(function () { manager.deleteBank(manager.bank) })
        dialog.open()
    }

    padding: margin
    rightPadding: margin / 2
    background: Item {}
    // Neither the column nor its rows keep the keyboard after a click.
    focusPolicy: Qt.NoFocus

    ColumnLayout {
        anchors.fill: parent
        spacing: root.margin / 2

        RowLayout {
            Layout.fillWidth: true

            Text {
                text: "BANK"
                font.family: "Oswald"
                font.capitalization: Font.AllUppercase
                font.pixelSize: 1.25 * window.style.defaultTextFontSize
                color: controller.settings.foregroundColor
            }

            Item { Layout.fillWidth: true }

            UIImageButton {
                objectName: "importButton"
                Layout.preferredWidth: 2 * root.margin
                Layout.preferredHeight: 2 * root.margin
                padding: root.margin / 4
                imageSource: "qrc:/svg/import.svg"
                visible: root.showImportExport
                onReleased: root.importArchive()
            }
        }

        UIListView {
            id: list
            objectName: "bankList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            scrollbarVisible: true
            model: root.manager.banks
            currentIndex: root.manager.bankIndex
            spacing: 1
            boundsBehavior: Flickable.StopAtBounds
            // The current row is the current bank's: keys never move it.
            keyNavigationEnabled: false

            delegate: ItemDelegate {
                id: row

                readonly property var bank: modelData
                readonly property bool current: root.manager.bank === bank
                readonly property bool editable: root.showImportExport && current && !bank.readOnly

                objectName: "bank_" + bank.name
                width: list.width - root.margin / 2
                padding: 0
                focusPolicy: Qt.NoFocus
                opacity: bank.enabled ? 1 : 0.5
                background: Rectangle {
                    color: row.pressed ? controller.settings.foregroundColor : "transparent"
                }

                contentItem: RowLayout {
                    spacing: root.margin / 2

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: root.margin
                        spacing: 0

                        Text {
                            Layout.fillWidth: true
                            topPadding: root.margin / 2
                            text: row.bank.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: mainFont.name
                            font.pixelSize: window.style.defaultTextFontSize
                            color: row.pressed ? "black" : row.current ? controller.settings.highlightColor
                                                                       : controller.settings.foregroundColor
                        }

                        Text {
                            Layout.fillWidth: true
                            bottomPadding: root.margin / 2
                            text: row.bank.description
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: mainFont.name
                            font.pixelSize: 0.75 * window.style.defaultTextFontSize
                            color: Qt.darker(controller.settings.foregroundColor)
                        }
                    }

                    UIImageButton {
                        objectName: "bankExport"
                        Layout.preferredWidth: 2 * root.margin
                        Layout.preferredHeight: 2 * root.margin
                        padding: root.margin / 4
                        imageSource: "qrc:/svg/share.svg"
                        visible: row.editable
                        onReleased: root.exportBank()
                    }

                    UIImageButton {
                        objectName: "bankDelete"
                        Layout.preferredWidth: 2 * root.margin
                        Layout.preferredHeight: 2 * root.margin
                        padding: root.margin / 4
                        imageSource: "qrc:/svg/cross.svg"
                        visible: row.editable && row.bank.name !== "Local"
                        onReleased: root.deleteBank()
                    }
                }

                onReleased: root.manager.bank = bank
            }
        }
    }
}
