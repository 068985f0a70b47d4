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

    // The dial's fragment shader (a small knob brings its own). It draws
    // in pixels around the centre of a square of `size`: a 300-degree track
    // ring one pixel thick at `radius`, the value ring over it from the
    // track's start through `span` radians, and a handle (a highlight disc
    // with a background dot) at the value. Colours come premultiplied.
    property string dialShader: "
        varying highp vec2 qt_TexCoord0;
        uniform lowp float qt_Opacity;
        uniform highp vec2 size;
        uniform highp float radius;
        uniform highp float span;
        uniform highp float handle;
        uniform lowp vec4 trackColor;
        uniform lowp vec4 highlightColor;
        uniform lowp vec4 backgroundColor;

        const highp float start = 2.0943951; // 2 pi / 3, below on the left
        const highp float sweep = 5.2359878; // 300 degrees
        const highp float twoPi = 6.2831853;

        // How much of the pixel at distance d and angle t (clockwise from
        // the start) lies in the ring from inner to outer that runs through
        // `through` radians; half a pixel blends at every edge.
        highp float sector(highp float d, highp float t, highp float inner, highp float outer, highp float through) {
            if (through <= 0.0)
                return 0.0;
            // Angles in the gap count from the nearer end.
            highp float a = t > 0.5 * (through + twoPi) ? t - twoPi : t;
            highp float radial = clamp(d - inner + 0.5, 0.0, 1.0) * clamp(outer - d + 0.5, 0.0, 1.0);
            highp float angular = clamp(a * d + 0.5, 0.0, 1.0) * clamp((through - a) * d + 0.5, 0.0, 1.0);
            return radial * angular;
        }

        highp float disc(highp vec2 p, highp vec2 centre, highp float r) {
            return clamp(r - length(p - centre) + 0.5, 0.0, 1.0);
        }

        lowp vec4 over(lowp vec4 below, lowp vec4 color, highp float coverage) {
            return color * coverage + below * (1.0 - color.a * coverage);
        }

        void main() {
            highp vec2 p = (qt_TexCoord0 - 0.5) * size;
            highp float d = length(p);
            highp float t = mod(atan(p.y, p.x) - start, twoPi);
            lowp vec4 color = over(vec4(0.0), trackColor, sector(d, t, radius - 1.0, radius, sweep));
            color = over(color, highlightColor, sector(d, t, radius - 3.0, radius + 1.5, span));
            highp float end = start + span;
            highp vec2 knob = 0.65 * radius * vec2(cos(end), sin(end));
            color = over(color, highlightColor, disc(p, knob, handle));
            color = over(color, backgroundColor, disc(p, knob, 0.6 * handle));
            gl_FragColor = color * qt_Opacity;
        }"

    foregroundColor: controller.settings.foregroundColor
    sensitivityFactor: 300
    valueLabel: quantized ? Math.round(min + value * (max - min)).toString() : (min + value * (max - min)).toFixed(3)
    touchArea: touch

    Text {
        id: labelText
        objectName: "knobLabel"
        width: root.width
        anchors.bottom: dial.top
        anchors.bottomMargin: -(dial.height / 2 - root.radius) + window.style.margin / 3
        horizontalAlignment: Text.AlignHCenter
        text: root.shownLabel
        textFormat: Text.PlainText
        color: root.foregroundColor
        font.family: "Oswald"
        font.styleName: "Light"
        font.pixelSize: 1.2 * window.style.defaultTextFontSize
        font.letterSpacing: 1
    }

    // The dial: drawn by the shader, so a new value costs one uniform and
    // one frame. A Canvas here would cost two frames for each new value:
    // the one that shows its new picture and one more that draws the same
    // picture again.
    ShaderEffect {
        id: dial
        objectName: "knobDial"
        width: root.width
        height: width
        anchors.centerIn: parent
        blending: true
        fragmentShader: root.dialShader

        readonly property size size: Qt.size(width, height)
        readonly property real radius: root.radius
        readonly property real span: Math.min(Math.max(root.value, 0), 1) * 10 * Math.PI / 6
        readonly property real handle: root.width / 30
        readonly property color trackColor: "#CEBAB6"
        readonly property color highlightColor: root.highlightColor
        readonly property color backgroundColor: root.backgroundColor
        readonly property color foregroundColor: root.foregroundColor
    }

    Text {
        objectName: "knobCentre"
        anchors.centerIn: dial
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
