import QtQuick 2.15

// The side menu's About page: the controller's about text.
Rectangle {
    id: root

    width: parent ? parent.width : 0
    height: window.height - window.style.defaultWidth + 1
    color: Qt.lighter(controller.settings.backgroundColor)

    Text {
        objectName: "aboutText"
        anchors.fill: parent
        anchors.margins: 2 * window.style.margin
        text: controller.about
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: controller.settings.foregroundColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
    }
}
