import QtQuick 2.15

// A large knob: a 300-degree ring around the value, dragged vertically.
Operator {
    id: root

    property color highlightColor: controller.settings.highlightColor
    property real radius: width / 2.5
    // The owner may replace the centre's number with a text of its own.
    property bool syncIsOn: false
    property string syncTimeLabel: ""
    readonly property string centreText: syncIsOn ? syncTimeLabel : (min + value * (max - min)).toFixed(3)
    readonly property alias pressed: touch.pressed
    // What the label above the drawing shows.
    property string shownLabel: midiLearn && activeFocus ? (cc === -1 ? "N/A" : cc.toString()) : label.toUpperCase()
    property bool showCentreText: true

    // Draws the dial; the canvas is square with its centre at (cx, cy).
    function paintDial(ctx, cx, cy, valueEnd) {
        var r = radius
        var start = Math.PI - 2 * Math.PI / 6
        var end = start + 10 * Math.PI / 6

        // Track: a ring one pixel thick.
        ctx.beginPath()
        ctx.arc(cx, cy, r, start, end, false)
        ctx.arc(cx, cy, r - 1, end, start, true)
        ctx.closePath()
        ctx.fillStyle = "#CEBAB6"
        ctx.fill()

        // Value ring.
        ctx.beginPath()
        ctx.arc(cx, cy, r + 1.5, start, valueEnd, false)
        ctx.arc(cx, cy, r - 3, valueEnd, start, true)
        ctx.closePath()
        ctx.fillStyle = highlightColor
        ctx.fill()

        // Handle: a highlight disc with a background dot.
        var handle = width / 30
        var hx = cx + 0.65 * r * Math.cos(valueEnd)
        var hy = cy + 0.65 * r * Math.sin(valueEnd)
        ctx.beginPath()
        ctx.arc(hx, hy, handle, 0, 2 * Math.PI, false)
        ctx.fillStyle = highlightColor
        ctx.fill()
        ctx.beginPath()
        ctx.arc(hx, hy, 0.6 * handle, 0, 2 * Math.PI, false)
        ctx.fillStyle = backgroundColor
        ctx.fill()
    }

    foregroundColor: controller.settings.foregroundColor
    sensitivityFactor: 300
    valueLabel: quantized ? Math.round(min + value * (max - min)).toString() : (min + value * (max - min)).toFixed(3)
    touchArea: touch

    onValueChanged: canvas.requestPaint()
    onHighlightColorChanged: canvas.requestPaint()
    onBackgroundColorChanged: canvas.requestPaint()
    onForegroundColorChanged: canvas.requestPaint()

    Text {
        id: labelText
        objectName: "knobLabel"
        width: root.width
        anchors.bottom: canvas.top
        anchors.bottomMargin: -(canvas.height / 2 - root.radius) + window.style.margin / 3
        horizontalAlignment: Text.AlignHCenter
        text: root.shownLabel
        textFormat: Text.PlainText
        color: root.foregroundColor
        font.family: "Oswald"
        font.styleName: "Light"
        font.pixelSize: 1.2 * window.style.defaultTextFontSize
        font.letterSpacing: 1
    }

    Canvas {
        id: canvas
        width: root.width
        height: width
        anchors.centerIn: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var start = Math.PI - 2 * Math.PI / 6
            root.paintDial(ctx, width / 2, height / 2, start + root.value * 10 * Math.PI / 6)
        }
    }

    Text {
        objectName: "knobCentre"
        anchors.centerIn: canvas
        visible: root.showCentreText
        text: root.centreText
        textFormat: Text.PlainText
        color: root.highlightColor
        font.family: "Oswald"
        font.styleName: "Light"
        font.pixelSize: window.style.defaultTextFontSize
    }

    MultiPointTouchArea {
        id: touch
        objectName: "knobTouch"
        anchors.fill: parent
        maximumTouchPoints: 1
        property bool pressed: false
        property real lastY: 0

        onPressed: {
            pressed = true
            lastY = touchPoints[0].y
            root.touchPressed()
        }
        onUpdated: {
            var y = touchPoints[0].y
            var v = Math.min(Math.max(root.value + (lastY - y) / root.sensitivityFactor, 0), 1)
            lastY = y
            root.value = v
            if (root.quantized)
                v = Math.round(v * root.steps) / root.steps
            root.updateValue(root.min + v * (root.max - root.min))
        }
        onReleased: {
            pressed = false
            root.touchReleased()
        }
    }
}
