import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "private"

// A question with NO and YES.
UIDialog {
    id: root
    objectName: "confirmDialog"
    acceptButton: yesButton

    // The text wraps at 300 pixels; its frame takes the width of the text
    // on one line up to that, so the dialog fits short questions.
    Item {
        implicitWidth: Math.min(Math.ceil(confirmMetrics.advanceWidth), 300) + 16
        implicitHeight: label.implicitHeight

        Label {
            id: label
            objectName: "confirmText"
            x: 8
            width: parent.width - 16
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "#D1D1D1"
            font.family: "Roboto"
            font.styleName: "Regular"
            font.pixelSize: 14
        }

        TextMetrics {
            id: confirmMetrics
            font: label.font
            text: label.text
        }
    }

    footer: Pane {
        padding: 16
        background: Item {}

        RowLayout {
            spacing: 16
            width: parent.width

            Item { Layout.fillWidth: true }

            DialogButton {
                objectName: "noButton"
                text: "NO"
                primary: false
                onClicked: root.reject()
            }

            DialogButton {
                id: yesButton
                objectName: "yesButton"
                text: "YES"
                onClicked: root.accept()
            }
        }
    }
}
