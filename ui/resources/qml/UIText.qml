import QtQuick 2.15

// A caption over a read-only value, with a line under it. Both texts are
// shown as plain text.
Item {
    id: root

    property alias label: caption.text
    property alias value: valueText.text
    property alias textColor: caption.color
    property real margins: window.style.margin
    property bool showSeparator: true

    signal clicked

    width: caption.paintedWidth + 1.5 * margins
    height: caption.paintedHeight + valueText.paintedHeight + margins

    Text {
        id: caption
        objectName: "caption"
        x: root.margins
        width: root.width - root.margins
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
        color: Qt.darker(controller.settings.foregroundColor)
        verticalAlignment: Text.AlignVCenter
    }

    Text {
        id: valueText
        objectName: "value"
        anchors.top: caption.bottom
        anchors.topMargin: root.margins / 2
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: root.margins
        anchors.rightMargin: root.margins
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
        color: controller.settings.foregroundColor
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }

    Rectangle {
        anchors.top: valueText.bottom
        anchors.topMargin: root.margins
        width: root.width
        height: 1
        color: controller.settings.foregroundColor
        visible: root.showSeparator
    }
}
