import QtQuick 2.15
import QtQuick.Controls 2.15

// A combo box in the dialogs' dark style.
ComboBox {
    id: root

    // The shown entry's colour (white on the dialogs' dark surface).
    property color textColor: "white"

    // Chosen with the pointer: a click does not take the keyboard, so that
    // arrow keys never change the choice of a combo box left behind.
    focusPolicy: Qt.NoFocus
    padding: 0
    spacing: 4
    font.family: "Oswald"
    font.pixelSize: window.style.defaultTextFontSize

    contentItem: Label {
        topPadding: 0
        bottomPadding: 0
        leftPadding: 12
        rightPadding: 4
        text: root.displayText
        textFormat: Text.PlainText
        font: root.font
        color: root.pressed ? "black" : root.textColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        color: root.pressed ? "white" : "transparent"
    }

    indicator: UIImage {
        x: root.width - width - root.rightPadding - 4
        y: (root.height - height) / 2
        implicitWidth: 16
        implicitHeight: 16
        imageSource: "qrc:/svg/down.svg"
        imageSourceSize: Qt.size(32, 32)
        imageColor: root.pressed ? "black" : root.textColor
    }

    delegate: ItemDelegate {
        width: root.width
        highlighted: root.highlightedIndex === index
        contentItem: Label {
            text: modelData
            textFormat: Text.PlainText
            font: root.font
            elide: Text.ElideRight
            color: parent.highlighted ? "black" : "white"
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: parent.highlighted ? "white" : "transparent"
        }
    }

    popup: Popup {
        y: root.height
        width: root.width
        implicitHeight: contentItem.implicitHeight
        padding: 0

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }

        background: Rectangle {
            color: "#121212"
            radius: 2
            border.color: root.pressed ? "white" : "#333333"
            border.width: root.visualFocus ? 1 : 0
        }
    }
}
