import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// Base of the editor's modal dialogs: a header with icon and title, a body
// column and a footer that each kind fills. Created on demand, a dialog
// destroys itself when it closes.
//
// An open dialog holds the keyboard (its field with focus gets the keys, and
// nothing under it does) and closes only through its buttons or Escape: a
// click outside, such as the second click of a double click on the button
// that opened it, leaves it open. Return or Enter presses its accept button
// while that is enabled. Inside a host the editor window refuses the keyboard
// unless asked: every dialog holds it from its creation to its destruction,
// and it goes back with the last holder.
Dialog {
    id: root

    property alias icon: iconButton.icon
    property string text
    default property alias content: body.data
    // The footer button that Return and Enter press (each kind names its own).
    property Item acceptButton: null

    function pressAcceptButton() {
        if (acceptButton && acceptButton.enabled && acceptButton.visible)
            acceptButton.clicked()
    }

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    title: "TITLE"
    x: Math.round((parent.width - width) / 2)
    y: Math.round((parent.height - height) / 2)
    padding: 16

    Overlay.modal: Rectangle {
        color: "#7f000000"
    }

    // The header is as wide as its icon and title on one line; a narrower
    // dialog elides the title.
    header: ToolBar {
        leftPadding: 16
        topPadding: 16
        background: Item {}

        contentItem: Item {
            implicitWidth: iconButton.implicitWidth + 8 + Math.ceil(titleMetrics.advanceWidth)
            implicitHeight: 36

            ToolButton {
                id: iconButton
                anchors.verticalCenter: parent.verticalCenter
                enabled: false
                background: Item {}
                icon.source: "qrc:/svg/settings.svg"
                icon.color: "white"
                icon.width: 18
                icon.height: 18
                padding: 0
            }

            Label {
                id: titleLabel
                objectName: "dialogTitle"
                x: iconButton.width + 8
                width: parent.width - x
                anchors.verticalCenter: parent.verticalCenter
                text: root.title.toUpperCase()
                textFormat: Text.PlainText
                color: "white"
                elide: Text.ElideRight
                font.family: "Oswald"
                font.styleName: "Regular"
                font.pixelSize: 16
            }

            TextMetrics {
                id: titleMetrics
                font: titleLabel.font
                text: titleLabel.text
            }
        }
    }

    background: Rectangle {
        color: "#222222"
        radius: 8
    }

    // Return or Enter that the body's field with the focus leaves (a one-line
    // field passes them on) comes to the body.
    contentItem: ColumnLayout {
        id: body
        spacing: 16
        Keys.onReturnPressed: root.pressAcceptButton()
        Keys.onEnterPressed: root.pressAcceptButton()
    }

    // Whether item or one inside it has the focus within its scope.
    function hasFocus(item) {
        if (item.focus)
            return true
        for (var i = 0; i < item.children.length; ++i) {
            if (hasFocus(item.children[i]))
                return true
        }
        return false
    }

    // Without a field of its own that has the focus, the body takes it, so
    // that Return and Enter reach it.
    onOpened: {
        if (!hasFocus(body))
            body.forceActiveFocus()
    }

    Component.onCompleted: EditorKeyboard.take(controller)
    Component.onDestruction: EditorKeyboard.give(controller)

    onClosed: destroy()
}
