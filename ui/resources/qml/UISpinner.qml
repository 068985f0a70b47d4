import QtQuick 2.15

// A turning spinner that fades in while running and out when it stops.
Item {
    id: root

    property color color: "white"
    property bool running: false

    opacity: running ? 1 : 0
    Behavior on opacity {
        NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
    }

    UIImage {
        id: image
        anchors.fill: parent
        imageSource: "qrc:/svg/spinner.svg"
        imageColor: root.color

        NumberAnimation on imageRotation {
            from: 0
            to: 360
            duration: 2000
            loops: Animation.Infinite
            running: root.running
        }
    }
}
