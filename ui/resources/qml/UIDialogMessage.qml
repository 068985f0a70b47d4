import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "private"

// A message with OK, and an optional check box.
UIDialog {
    id: root

    property real maximumWidth: 300
    property alias checkbox: checkbox
    property alias text: message.text

    title: "INFO"
    icon.source: "qrc:/svg/info.svg"

    Label {
        id: message
        objectName: "messageText"
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: "white"
        Layout.maximumWidth: root.maximumWidth
        Layout.preferredWidth: Math.min(implicitWidth, root.maximumWidth)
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
                objectName: "okButton"
                text: "OK"
                onClicked: root.accept()
            }
        }
    }
}
