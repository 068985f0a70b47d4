import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// A dialog's footer button: primary (YES, OK, SAVE AS, SAVE) or secondary
// (NO, CANCEL). A click leaves the keyboard where it was (the dialog's field):
// keys answer the dialog as a whole, never the button last clicked.
Button {
    id: root

    property bool primary: true

    focusPolicy: Qt.NoFocus
    // A dialog this click opens (SAVE AS over a taken name) answers the
    // user's keys at once.
    onPressed: EditorKeyboard.notePointerPress()

    font.family: "Oswald"
    font.styleName: "Regular"
    font.pixelSize: 12

    contentItem: Label {
        leftPadding: 4
        rightPadding: 4
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.down ? "black" : "white"
        opacity: root.enabled ? 1 : 0.3
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 32
        radius: 4
        color: root.down ? "white" : root.primary ? "#333333" : "#222222"
        border.width: root.primary ? 0 : 1
        border.color: "#343434"
    }
}
