import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The browser's tag column: a click selects or deselects a tag of the filter.
Pane {
    id: root

    readonly property var model: controller.patchManager.model
    readonly property real margin: window.style.margin

    padding: margin
    leftPadding: margin / 2
    background: Item {}
    // Neither the column nor its tags keep the keyboard after a click (Space
    // would toggle a tag of the hidden filter once the browser has closed).
    focusPolicy: Qt.NoFocus
    clip: true

    ColumnLayout {
        anchors.fill: parent
        spacing: root.margin / 2

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 2 * root.margin

            Text {
                text: "FILTER"
                font.family: "Oswald"
                font.capitalization: Font.AllUppercase
                font.pixelSize: 1.25 * window.style.defaultTextFontSize
                color: controller.settings.foregroundColor
            }

            Item { Layout.fillWidth: true }

            UIImageButton {
                objectName: "filterClear"
                Layout.preferredWidth: 2 * root.margin
                Layout.preferredHeight: 2 * root.margin
                Layout.rightMargin: root.margin / 2
                imageSource: "qrc:/svg/cross.svg"
                padding: root.margin / 4
                visible: root.model.searchTags.length > 0
                onReleased: root.model.clearSearchTags()
            }
        }

        Flickable {
            id: flickable
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: root.margin / 2
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            contentHeight: flow.height

            ScrollBar.vertical: ScrollBar {
                visible: flickable.contentHeight > flickable.height
                contentItem: Rectangle {
                    implicitWidth: 1
                    implicitHeight: 100
                    color: parent.pressed ? controller.settings.highlightColor : controller.settings.foregroundColor
                    opacity: 0.25
                }
            }

            Flow {
                id: flow
                width: flickable.width

                Repeater {
                    model: controller.patchManager.tags
                    delegate: AbstractButton {
                        id: tagButton

                        readonly property string tag: modelData.tag
                        readonly property bool selected: root.model.searchTags.indexOf(tag) !== -1

                        objectName: "filter_" + tag
                        focusPolicy: Qt.NoFocus
                        padding: root.margin / 2
                        background: Rectangle {
                            color: tagButton.pressed ? controller.settings.foregroundColor : "transparent"
                        }
                        contentItem: Text {
                            text: tagButton.tag
                            textFormat: Text.PlainText
                            font.family: mainFont.name
                            font.pixelSize: window.style.defaultTextFontSize
                            color: tagButton.pressed ? controller.settings.backgroundColor
                                                     : tagButton.selected ? controller.settings.highlightColor
                                                                          : controller.settings.foregroundColor
                        }
                        onReleased: root.model.setSearchTag(tag)
                    }
                }
            }
        }
    }
}
