import QtQuick 2.15
import QtGraphicalEffects 1.15

// An image that takes one colour: the picture is shown through a colour
// overlay of imageColor (overlay false shows its own colours).
Item {
    id: root

    property alias imageRotation: image.rotation
    property alias imageSource: image.source
    property alias imageSourceSize: image.sourceSize
    property alias imageFillMode: image.fillMode
    property real padding: 0
    property color imageColor: controller.settings.foregroundColor
    property bool overlay: true

    implicitWidth: 100
    implicitHeight: 100

    Image {
        id: image
        anchors.fill: parent
        anchors.margins: root.padding
        fillMode: Image.PreserveAspectFit
        smooth: true
        visible: !root.overlay
    }

    ColorOverlay {
        anchors.fill: image
        source: image
        color: root.imageColor
        rotation: image.rotation
        visible: root.overlay
        cached: true
    }
}
