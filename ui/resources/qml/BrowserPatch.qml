import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "qrc:/js/ComponentFactory.js" as Factory

// The browser's preset column: the current bank's presets after the search
// and the tag filter, with a sort button, a search field, and a favourite
// star and a delete button on the current row.
Pane {
    id: root

    property var progress
    property bool showTags: true
    readonly property var manager: controller.patchManager
    readonly property real margin: window.style.margin
    readonly property string bankName: manager.bank ? manager.bank.name : ""
    readonly property var user: controller.userManager ? controller.userManager.user : null

    signal clicked

    function confirmDelete() {
        var dialog = Factory.create(window, "qrc:/qml/UIDialogConfirm.qml")
        if (!dialog)
            return null
        dialog.title = "Delete patch"
        dialog.icon.source = "qrc:/svg/delete.svg"
        dialog.text = "Are you sure you want to delete the selected patch?"
        dialog.accepted.connect(function () {
            var patch = root.manager.patch
            var name = patch ? patch.name : ""
            if (!root.manager.remove(patch))
                Factory.showFailure(window, "DELETE FAILED", "The preset '" + name + "' could not be deleted.")
        })
        dialog.open()
        return dialog
    }

    padding: margin
    leftPadding: margin / 2
    rightPadding: margin / 2
    background: Item {}
    // Nothing in the browser but the search field takes the keyboard: a
    // clicked column, row or button that kept it would still take keys
    // (Space presses a row) once the browser has closed.
    focusPolicy: Qt.NoFocus

    ColumnLayout {
        anchors.fill: parent
        spacing: root.margin / 2

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: root.margin

            Text {
                text: "NAME"
                font.family: "Oswald"
                font.capitalization: Font.AllUppercase
                font.pixelSize: 1.25 * window.style.defaultTextFontSize
                color: controller.settings.foregroundColor
            }

            UIImageButton {
                objectName: "sortButton"
                Layout.preferredWidth: 2 * root.margin
                Layout.preferredHeight: 2 * root.margin
                padding: root.margin / 4
                imageColor: Qt.darker(controller.settings.foregroundColor)
                imageSource: root.manager.model.sortOrder === Qt.AscendingOrder ? "qrc:/svg/up.svg"
                                                                                : "qrc:/svg/down.svg"
                onReleased: root.manager.model.sortOrder = root.manager.model.sortOrder === Qt.AscendingOrder
                                                           ? Qt.DescendingOrder : Qt.AscendingOrder
            }

            Item { Layout.fillWidth: true }

            UITextFieldSearch {
                objectName: "search"
                Layout.maximumWidth: 4 * window.style.defaultWidth
                Layout.preferredWidth: 4 * window.style.defaultWidth
                Layout.preferredHeight: 2 * root.margin
                Layout.maximumHeight: 2 * root.margin
                Layout.fillHeight: false
                // Two-way: a search cleared by the model empties the field
                // without the field writing the same text back.
                text: root.manager.model.searchName
                onTextChanged: {
                    if (text !== root.manager.model.searchName)
                        root.manager.model.setSearchName(text)
                }
            }
        }

        UIListView {
            id: list
            objectName: "patchList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            scrollbarVisible: true
            model: root.manager.model
            currentIndex: root.manager.patchIndex
            spacing: 1
            // Rows are made when they come into view, never ahead in the
            // background: a row still being made when a search empties the
            // list cannot be cancelled cleanly.
            cacheBuffer: 0
            // The current row is the current preset's: keys never move it
            // (nor step the preset; a release on a row selects one).
            keyNavigationEnabled: false

            // The current row is the current preset's, or none while the
            // filter hides it. The manager announces its index only when
            // another preset is selected, so every change of the list
            // (search, tags, sort, bank contents) looks it up again, once
            // the list has taken the change in.
            // A hidden list catches up when it shows again.
            property bool followPending: false
            function followCurrentPreset() {
                if (!visible) {
                    followPending = true
                    return
                }
                followPending = false
                // Setting the index applies the list's pending changes first.
                currentIndex = root.manager.patchIndex
            }
            onVisibleChanged: {
                if (visible && followPending)
                    Qt.callLater(followCurrentPreset)
            }

            Connections {
                target: root.manager.model
                function onRowsInserted() { Qt.callLater(list.followCurrentPreset) }
                function onRowsRemoved() { Qt.callLater(list.followCurrentPreset) }
                function onRowsMoved() { Qt.callLater(list.followCurrentPreset) }
                function onLayoutChanged() { Qt.callLater(list.followCurrentPreset) }
                function onModelReset() { Qt.callLater(list.followCurrentPreset) }
            }

            Connections {
                target: root.manager
                function onPatchIndexChanged() { list.followCurrentPreset() }
            }

            delegate: ItemDelegate {
                id: row

                readonly property var patch: model.modelData
                readonly property bool cloudLimited: root.bankName === "Cloud" && root.user !== null
                                                     && root.user.maxDocs !== undefined && index >= root.user.maxDocs
                readonly property bool current: root.manager.patch === patch
                property bool favorite: root.manager.isFavorite(patch)

                objectName: "patch_" + patch.name
                width: list.width - root.margin / 2
                padding: 0
                focusPolicy: Qt.NoFocus
                enabled: patch.enabled && !cloudLimited
                background: Rectangle {
                    color: row.pressed ? "white" : "transparent"
                }

                contentItem: RowLayout {
                    spacing: root.margin

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: root.margin
                        spacing: 0

                        Text {
                            objectName: "patchName"
                            Layout.fillWidth: true
                            topPadding: root.margin / 2
                            text: root.bankName === "Favorites" && row.patch.bank
                                  ? row.patch.nameLabel + " (" + row.patch.bank.name + ")" : row.patch.nameLabel
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: mainFont.name
                            font.pixelSize: window.style.defaultTextFontSize
                            color: row.pressed ? "black" : row.current ? controller.settings.highlightColor
                                                                       : controller.settings.foregroundColor
                            opacity: row.enabled ? 1 : 0.5
                        }

                        Text {
                            objectName: "patchTags"
                            Layout.fillWidth: true
                            bottomPadding: root.margin / 2
                            text: row.patch.tags.length === 0 ? "n/a" : row.patch.tags.join(", ")
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: mainFont.name
                            font.pixelSize: 0.75 * window.style.defaultTextFontSize
                            color: "gray"
                            opacity: row.patch.enabled ? 1 : 0.5
                            visible: root.showTags
                        }
                    }

                    UIImageButton {
                        id: star
                        objectName: "starButton"
                        Layout.preferredWidth: 2 * root.margin
                        Layout.preferredHeight: 2 * root.margin
                        // The row's right margin, when the delete button
                        // that normally keeps it is hidden.
                        Layout.rightMargin: deleteButton.visible ? 0 : root.margin
                        padding: root.margin / 4
                        imageSource: "qrc:/svg/star.svg"
                        imageColor: row.favorite ? controller.settings.highlightColor
                                                 : controller.settings.foregroundColor
                        visible: row.ListView.isCurrentItem
                        onReleased: {
                            if (root.manager.isFavorite(row.patch))
                                root.manager.removeFromFavorites(row.patch)
                            else
                                root.manager.addToFavorites(row.patch)
                            row.favorite = root.manager.isFavorite(row.patch)
                        }
                    }

                    UIImageButton {
                        id: deleteButton
                        objectName: "deleteButton"
                        Layout.preferredWidth: 2 * root.margin
                        Layout.preferredHeight: 2 * root.margin
                        Layout.rightMargin: root.margin
                        padding: root.margin / 4
                        imageSource: "qrc:/svg/delete.svg"
                        visible: row.patch.enabled && row.current && root.bankName !== "Favorites"
                                 && row.patch.bank !== null && (!row.patch.bank.readOnly || row.patch.bank.name === "Cloud")
                                 && !row.patch.readOnly
                        onReleased: root.confirmDelete()
                    }
                }

                onReleased: {
                    root.manager.patch = patch
                    root.clicked()
                }
            }
        }

        UICloudSyncUsage {
            Layout.fillWidth: true
            Layout.preferredHeight: window.style.defaultWidth
            visible: root.bankName === "Cloud"
        }
    }
}
