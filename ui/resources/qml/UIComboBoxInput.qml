import QtQuick 2.15

// A caption over a choice list, with an underline.
Item {
    id: root

    property alias label: caption.text
    property alias combobox: combo

    // Declared for the form fields' common shape; a choice is reported by the
    // combo box's activated signal.
    signal editingFinished
    signal textChanged

    width: caption.paintedWidth + window.style.margin
    height: 2 * caption.paintedHeight + window.style.margin

    Text {
        id: caption
        objectName: "caption"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: window.style.margin
        anchors.rightMargin: window.style.margin
        textFormat: Text.PlainText
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
        font.capitalization: Font.AllLowercase
        color: Qt.darker(controller.settings.foregroundColor)
    }

    UIComboBox {
        id: combo
        objectName: "combobox"
        anchors.top: caption.bottom
        anchors.topMargin: window.style.margin / 2
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: window.style.margin
        height: caption.paintedHeight
        clip: true
        textColor: controller.settings.foregroundColor
    }

    Rectangle {
        objectName: "underline"
        anchors.top: combo.bottom
        anchors.topMargin: window.style.margin
        width: root.width
        height: 1
        color: combo.activeFocus ? controller.settings.highlightColor : controller.settings.foregroundColor
    }
}
