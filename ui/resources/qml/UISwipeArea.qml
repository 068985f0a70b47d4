import QtQuick 2.15

// Recognises swipes: the first 16 pixels of movement lock one axis
// (horizontal is tested first); a release reports the direction along it.
MouseArea {
    id: root

    readonly property real threshold: 16
    property point start
    property bool horizontal: false
    property bool vertical: false

    signal move(int x, int y)
    signal swipe(string direction)

    onPressed: {
        start = Qt.point(mouse.x, mouse.y)
        horizontal = false
        vertical = false
    }

    onPositionChanged: {
        var dx = mouse.x - start.x
        var dy = mouse.y - start.y
        if (!horizontal && !vertical) {
            if (Math.abs(dx) > threshold)
                horizontal = true
            else if (Math.abs(dy) > threshold)
                vertical = true
        }
        if (horizontal)
            move(dx, 0)
        else if (vertical)
            move(0, dy)
    }

    onReleased: {
        if (horizontal)
            swipe(mouse.x < start.x ? "left" : "right")
        else if (vertical)
            swipe(mouse.y < start.y ? "up" : "down")
        horizontal = false
        vertical = false
    }
}
