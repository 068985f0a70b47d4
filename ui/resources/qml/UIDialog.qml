import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Base of the editor's modal dialogs: a header with icon and title, a body
// column and a footer that each kind fills. Created on demand, a dialog
// destroys itself when it closes.
Dialog {
    id: root

    property alias icon: iconButton.icon
    property string text
    default property alias content: body.data

    parent: Overlay.overlay
    modal: true
    title: "TITLE"
    x: Math.round((parent.width - width) / 2)
    y: Math.round((parent.height - height) / 2)
    padding: 16

    Overlay.modal: Rectangle {
        color: "#7f000000"
    }

    header: ToolBar {
        leftPadding: 16
        topPadding: 16
        background: Item {}

        RowLayout {
            spacing: 8
            width: parent.width

            ToolButton {
                id: iconButton
                enabled: false
                background: Item {}
                icon.source: "qrc:/svg/settings.svg"
                icon.color: "white"
                icon.width: 18
                icon.height: 18
                padding: 0
            }

            Label {
                text: root.title.toUpperCase()
                textFormat: Text.PlainText
                color: "white"
                elide: Text.ElideRight
                font.family: "Oswald"
                font.styleName: "Regular"
                font.pixelSize: 16
                Layout.fillWidth: true
            }

            Item {
                implicitHeight: 36
            }
        }
    }

    background: Rectangle {
        color: "#222222"
        radius: 8
    }

    contentItem: ColumnLayout {
        id: body
        spacing: 16
    }

    onClosed: destroy()
}
