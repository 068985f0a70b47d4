import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "private"

// Asks for one line of text. OK stays disabled for an empty text and for the
// refused name (exception, in any case, blanks around it ignored). With
// fileName set the text names a file: blank names and names with a path
// separator are refused too.
UIDialog {
    id: root
    objectName: "inputDialog"

    property alias input: field
    acceptButton: okButton
    property string exception
    property bool fileName: false
    readonly property bool acceptable: {
        var text = field.text
        var trimmed = text.trim()
        if (text.length === 0)
            return false
        if (exception !== "" && trimmed.toLowerCase() === exception.toLowerCase())
            return false
        if (fileName && (trimmed.length === 0 || /[\/\\]/.test(trimmed)))
            return false
        return true
    }


    ColumnLayout {
        spacing: 4
        Layout.fillWidth: true

        TextField {
            id: field
            objectName: "textInput"
            padding: 0
            leftPadding: 8
            Layout.fillWidth: true
            implicitWidth: 200
            background: Item {}
            color: "#D1D1D1"
            font.family: "Roboto"
            font.styleName: "Regular"
            font.pixelSize: 14
            selectByMouse: true
            focus: true
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: "#737373"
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
                objectName: "cancelButton"
                text: "CANCEL"
                primary: false
                onClicked: root.reject()
            }

            DialogButton {
                id: okButton
                objectName: "okButton"
                text: "OK"
                enabled: root.acceptable
                onClicked: root.accept()
            }
        }
    }
}
