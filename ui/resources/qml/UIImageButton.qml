import QtQuick 2.15

// A button showing one tinted image. A second press within
// doubleClickInterval (250 ms) is a double click (when enabled) instead of a
// click. imageColor is the image's colour at rest; pressed and checked states
// take theirs over it.
Rectangle {
    id: root

    property bool checkable: false
    property bool checked: false
    readonly property alias pressed: touch.pressed
    property bool enableDoubleClick: true
    property color highlightColor: controller.settings.highlightColor
    property alias enabled: touch.enabled
    property alias padding: image.padding
    property alias imageRotation: image.imageRotation
    property alias imageSource: image.imageSource
    property alias imageSourceSize: image.imageSourceSize
    property color imageColor: controller.settings.foregroundColor
    property alias overlay: image.overlay
    property color backgroundColor: "transparent"

    // Milliseconds from one press within which the next is a double click.
    property int doubleClickInterval: 250
    // When the last press came (Date.now()).
    property double lastPress: 0

    signal clicked
    signal released
    signal doubleClicked

    color: touch.pressed ? controller.settings.foregroundColor : backgroundColor
    opacity: touch.enabled ? 1 : 0.5

    UIImage {
        id: image
        anchors.fill: parent
        imageSourceSize: Qt.size(2 * root.width, 2 * root.height)
        imageColor: touch.pressed ? controller.settings.backgroundColor
                                  : root.checked ? root.highlightColor : root.imageColor
        opacity: touch.enabled ? 1 : 0.5
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        onPressed: {
            var now = Date.now()
            if (root.enableDoubleClick && now - root.lastPress < root.doubleClickInterval) {
                root.doubleClicked()
            } else {
                if (root.checkable)
                    root.checked = !root.checked
                root.clicked()
            }
            root.lastPress = now
        }
        onReleased: root.released()
    }
}
