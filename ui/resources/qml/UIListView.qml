import QtQuick 2.15
import QtQuick.Controls 2.15

// A clipped list with an optional thin scroll bar. The rows show which one
// is current; the list keeps the current row in view and moves to it at
// once.
ListView {
    id: root

    property bool scrollbarVisible: false

    clip: true

    // The view scrolls to keep its highlight in view. Left to the view, the
    // highlight (an empty item when none is given) glides to the current row
    // and to its size at 400 pixels a second, and the window draws a frame at
    // every step, shown or hidden: seconds of frames for a preset far down
    // the list. This empty one sits on the current row, so the view moves to
    // it at once and nothing animates.
    highlightFollowsCurrentItem: false
    highlight: Item {
        y: root.currentItem ? root.currentItem.y : 0
        width: root.currentItem ? root.currentItem.width : 0
        height: root.currentItem ? root.currentItem.height : 0
    }

    ScrollBar.vertical: ScrollBar {
        visible: root.scrollbarVisible && root.contentHeight > root.height
        contentItem: Rectangle {
            implicitWidth: 1
            implicitHeight: 100
            color: parent.pressed ? controller.settings.highlightColor : Qt.darker(controller.settings.foregroundColor)
        }
    }
}
