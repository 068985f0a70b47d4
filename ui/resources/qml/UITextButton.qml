import QtQuick 2.15
import QtQuick.Controls 2.15
import "private"
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// A flat button with a text label in the editor's colours.
Button {
    id: root

    property color highlightColor: controller.settings.highlightColor
    property color highlightTextColor: controller.settings.highlightColor
    property color textColor: controller.settings.foregroundColor
    property color backgroundColor: "transparent"
    property real radius: 2
    property alias border: backgroundRect.border
    property alias color: backgroundRect.color
    property alias label: labelText.text

    // A click does not take the keyboard (Space would press it again later).
    // Tab moves the keyboard to it from the fields and buttons of its chain
    // (KeyNavigation); it then holds the keyboard as a field in use does:
    // Return, Enter and Space press it, and Escape or a click elsewhere ends
    // its use and gives the keyboard back.
    focusPolicy: Qt.NoFocus
    Keys.onPressed: {
        if (EditorKeyboard.isAcceptKey(event)) {
            event.accepted = true
            // A dialog the press opens knows a key raised it.
            EditorKeyboard.noteKey(event)
            if (!event.isAutoRepeat)
                root.clicked()
        } else if (event.key === Qt.Key_Escape) {
            event.accepted = true
            root.focus = false
            EditorKeyboard.rest(window)
        }
    }
    opacity: enabled ? 1 : 0.5
    padding: 0
    leftPadding: window.style ? window.style.margin / 2 : 6
    rightPadding: leftPadding

    contentItem: Text {
        id: labelText
        objectName: "label"
        textFormat: Text.PlainText
        font.family: mainFont.name
        font.pixelSize: window.style ? window.style.defaultTextFontSize : 12
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        fontSizeMode: Text.VerticalFit
        color: root.down ? controller.settings.backgroundColor
                         : root.checked ? root.highlightTextColor : root.textColor
    }

    background: Rectangle {
        id: backgroundRect
        color: root.down ? controller.settings.foregroundColor : root.backgroundColor
        radius: root.radius
        border.color: "transparent"
    }

    KeyboardUse {
        item: root
    }
}
