import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "private"

// A message with OK, and an optional check box.
UIDialog {
    id: root
    objectName: "messageDialog"

    property real maximumWidth: 300
    property alias checkbox: checkbox
    property alias text: message.text

    title: "INFO"
    icon.source: "qrc:/svg/info.svg"
    acceptButton: okButton

    Item {
        implicitWidth: Math.min(Math.ceil(messageMetrics.advanceWidth), root.maximumWidth)
        implicitHeight: message.implicitHeight

        Label {
            id: message
            objectName: "messageText"
            width: parent.width
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "white"
        }

        TextMetrics {
            id: messageMetrics
            font: message.font
            text: message.text
        }
    }

    footer: Pane {
        padding: 16
        background: Item {}

        RowLayout {
            spacing: 16
            width: parent.width

            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 300
                implicitHeight: checkbox.implicitHeight

                UICheckbox {
                    id: checkbox
                    anchors.verticalCenter: parent.verticalCenter
                    visible: false
                }
            }

            DialogButton {
                id: okButton
                objectName: "okButton"
                text: "OK"
                onClicked: root.accept()
            }
        }
    }
}
