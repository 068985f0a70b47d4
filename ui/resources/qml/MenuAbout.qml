import QtQuick 2.15
import "qrc:/js/Theme.js" as Theme

// The side menu's About page: the controller's about text.
Rectangle {
    id: root

    width: parent ? parent.width : 0
    height: window.height - window.style.defaultWidth + 1
    color: Theme.raised(controller.settings.backgroundColor)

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
