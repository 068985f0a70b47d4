import QtQuick 2.15

// The bar across the top of the editor: the product's name and the fields.
Rectangle {
    id: root

    default property alias content: contentArea.data
    property alias label: nameText
    property string fontName: "Roboto"
    property string fontStyle: "Thin"
    property color textColor: "white"

    signal logoClicked

    width: parent ? parent.width : 0
    height: window.style.defaultWidth + 1
    color: controller.settings.backgroundColor

    Text {
        id: nameText
        objectName: "productName"
        x: window.style.margin
        anchors.verticalCenter: parent.verticalCenter
        height: root.height - window.style.margin
        width: paintedWidth
        visible: !window.style.isPhone
        textFormat: Text.PlainText
        font.family: root.fontName
        font.styleName: root.fontStyle
        font.pixelSize: window.mmToPx(12)
        fontSizeMode: Text.VerticalFit
        verticalAlignment: Text.AlignVCenter
        color: controller.settings.foregroundColor

        MouseArea {
            anchors.fill: parent
            onClicked: root.logoClicked()
        }
    }

    Item {
        id: contentArea
        x: window.style.isPhone ? window.style.margin : nameText.x + nameText.width + window.style.margin
        width: root.width - x
        height: root.height
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "black"
    }
}
