import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "private"

// A question with NO and YES.
UIDialog {
    id: root

    Label {
        objectName: "confirmText"
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: "#D1D1D1"
        font.family: "Roboto"
        font.styleName: "Regular"
        font.pixelSize: 14
        leftPadding: 8
        rightPadding: 8
        Layout.maximumWidth: 300
        Layout.preferredWidth: Math.min(implicitWidth, 300)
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
                objectName: "yesButton"
                text: "YES"
                onClicked: root.accept()
            }
        }
    }
}
