import QtQuick 2.15
import QtQuick.Controls 2.15

// A check box: a square and a label.
AbstractButton {
    id: root

    property alias label: labelText.text

    checkable: true
    // A click does not take the keyboard (Space would toggle it later).
    focusPolicy: Qt.NoFocus
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    contentItem: Row {
        id: row
        spacing: window.style.margin / 2

        Rectangle {
            width: window.style.margin
            height: width
            anchors.verticalCenter: parent.verticalCenter
            border.width: 1
            border.color: controller.settings.foregroundColor
            color: root.pressed ? controller.settings.foregroundColor
                                : root.checked ? controller.settings.highlightColor : controller.settings.backgroundColor
        }

        Text {
            id: labelText
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
            color: controller.settings.foregroundColor
        }
    }
}
