import QtQuick 2.15

// The drag handle at the bottom of the navigation strip: three vertical lines.
Item {
    id: root

    readonly property color foregroundColor: controller.settings.foregroundColor

    Repeater {
        model: [-1, 0, 1]
        delegate: Rectangle {
            width: 1
            height: root.height / 2
            x: root.width / 2 + modelData * root.height / 10
            y: (root.height - height) / 2
            color: root.foregroundColor
        }
    }
}
