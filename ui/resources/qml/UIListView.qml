import QtQuick 2.15
import QtQuick.Controls 2.15

// A clipped list with an optional thin scroll bar.
ListView {
    id: root

    property bool scrollbarVisible: false

    clip: true

    ScrollBar.vertical: ScrollBar {
        visible: root.scrollbarVisible && root.contentHeight > root.height
        contentItem: Rectangle {
            implicitWidth: 1
            implicitHeight: 100
            color: parent.pressed ? controller.settings.highlightColor : Qt.darker(controller.settings.foregroundColor)
        }
    }
}
