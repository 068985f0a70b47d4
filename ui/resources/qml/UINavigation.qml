import QtQuick 2.15

// The strip at the left edge of the editor: the menu button, a list of image
// buttons, a swipe area and the drag handle that pulls the menu out.
Rectangle {
    id: root

    property bool allowDrag: true
    property alias model: buttons.model
    property alias currentIndex: buttons.currentIndex
    property alias delegate: buttons.delegate
    // The container's sliding layer and how far it may be dragged.
    property Item dragTarget: null
    property real dragMaximum: 0

    signal dragEnded
    signal open
    signal close
    signal toggle
    signal clicked
    signal selected(var index)

    color: controller.settings.backgroundColor

    Rectangle {
        anchors.left: parent.left
        width: 1
        height: parent.height
        color: "black"
    }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: "black"
    }

    UIMenuButton {
        id: menuButton
        objectName: "menuButton"
        width: root.width
        height: root.width
        onClicked: root.toggle()
    }

    Rectangle {
        id: separator
        anchors.top: menuButton.bottom
        width: root.width
        height: 1
        color: "black"
    }

    ListView {
        id: buttons
        anchors.top: separator.bottom
        width: root.width
        height: contentHeight
        spacing: 1
        interactive: false
        currentIndex: -1
        delegate: UIImageButton {
            width: root.width
            height: root.width
            padding: 1.5 * window.style.margin
            imageSource: modelData.icon
            checked: ListView.isCurrentItem
            onReleased: {
                buttons.currentIndex = index
                root.selected(index)
            }
        }
    }

    UISwipeArea {
        objectName: "navigationSwipe"
        anchors.top: buttons.bottom
        anchors.bottom: dragIcon.visible ? dragIcon.top : parent.bottom
        width: root.width
        onSwipe: {
            if (direction === "right")
                root.open()
            else if (direction === "left")
                root.close()
        }
    }

    UIDragIcon {
        id: dragIcon
        anchors.bottom: parent.bottom
        width: root.width
        height: window.style.isTablet ? window.style.defaultWidth : 0.75 * window.style.defaultWidth
        visible: root.allowDrag

        MouseArea {
            anchors.fill: parent
            enabled: root.allowDrag
            drag.target: root.dragTarget
            drag.axis: Drag.XAxis
            drag.minimumX: 0
            drag.maximumX: root.dragMaximum
            onClicked: root.toggle()
            onReleased: root.dragEnded()
        }
    }
}
