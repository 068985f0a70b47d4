import QtQuick 2.15

// The square button at the top of the navigation strip: three bars.
Rectangle {
    id: root

    readonly property color foregroundColor: controller.settings.foregroundColor
    readonly property color backgroundColor: controller.settings.backgroundColor
    readonly property alias pressed: touch.pressed
    readonly property real barHeight: window.style.isTablet ? 2 : 1
    readonly property real barRadius: window.style.isTablet ? 4 : 2

    signal clicked

    color: touch.pressed ? foregroundColor : "transparent"

    Repeater {
        model: [-1, 0, 1]
        delegate: Rectangle {
            width: root.width / 2
            height: root.barHeight
            radius: root.barRadius
            x: (root.width - width) / 2
            y: (root.height - height) / 2 + modelData * root.height / 8
            color: touch.pressed ? root.backgroundColor : root.foregroundColor
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        onClicked: root.clicked()
    }
}
