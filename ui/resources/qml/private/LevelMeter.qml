import QtQuick 2.15

// The round display's frame: the ring level meter of the last audio block's
// output levels, and the background around the screen, so that whatever lies
// below shows only inside the screen's circle (screenRadius).
//
// Drawn by one fragment shader, so a new level costs two uniforms and no
// painting on the GUI thread, and the traces below need no offscreen mask.
// The ring is 2 % of the radius wide: a vertical gradient from the background
// at both ends to the highlight darkened by 2, lit in the highlight where a
// level reaches: the left level climbs the left side from near the bottom
// (pi/2 + pi/7, clockwise), the right level the right side (pi/2 - pi/7,
// anticlockwise), each through (pi - pi/3.5) x level radians at most; the lit
// shape is the circular segment between that arc and its chord.
ShaderEffect {
    id: root

    // The kernel's left and right output levels.
    property real leftValue: 0
    property real rightValue: 0
    property real screenRadius: 0
    property color backgroundColor: "black"
    property color highlightColor: "white"

    // Levels as drawn: not a number or below 0 is 0. They follow the values
    // only when the lit arc's end would move by half a pixel or more, so a
    // level that changes by less (a decaying tail, a steady tone) costs no
    // frame.
    property real leftLevel: 0
    property real rightLevel: 0
    readonly property real radius: width / 2
    readonly property real reach: Math.PI - Math.PI / 3.5

    function drawn(value) {
        return isFinite(value) && value > 0 ? value : 0
    }

    function follow(shown, value) {
        var level = drawn(value)
        var pixels = Math.abs(level - shown) * reach * radius
        return pixels >= 0.5 || (level === 0) !== (shown === 0) ? level : shown
    }

    onLeftValueChanged: leftLevel = follow(leftLevel, leftValue)
    onRightValueChanged: rightLevel = follow(rightLevel, rightValue)
    onRadiusChanged: {
        leftLevel = drawn(leftValue)
        rightLevel = drawn(rightValue)
    }
    readonly property color darkColor: Qt.darker(highlightColor, 2)
    readonly property size size: Qt.size(width, height)

    blending: true

    fragmentShader: "
        varying highp vec2 qt_TexCoord0;
        uniform lowp float qt_Opacity;
        uniform highp float leftLevel;
        uniform highp float rightLevel;
        uniform highp float screenRadius;
        uniform highp vec2 size;
        uniform lowp vec4 backgroundColor;
        uniform lowp vec4 highlightColor;
        uniform lowp vec4 darkColor;

        const highp float pi = 3.14159265358979;

        // Weight of the middle colour in the stops 0, 0.05 (ends), 0.15, 0.85 (middle), 0.95, 1 (ends).
        highp float middle(highp float t) {
            return clamp((t - 0.05) / 0.1, 0.0, 1.0) * (1.0 - clamp((t - 0.85) / 0.1, 0.0, 1.0));
        }

        // Whether p (on the unit circle's scale) lies in the segment between the
        // arc from start through sweep radians and its chord.
        bool inSegment(highp vec2 p, highp float start, highp float sweep) {
            if (sweep == 0.0)
                return false;
            if (abs(sweep) >= 2.0 * pi)
                return true;
            highp vec2 a = vec2(cos(start), sin(start));
            highp vec2 b = vec2(cos(start + sweep), sin(start + sweep));
            highp vec2 m = vec2(cos(start + 0.5 * sweep), sin(start + 0.5 * sweep));
            highp vec2 d = b - a;
            highp float side = d.x * (p.y - a.y) - d.y * (p.x - a.x);
            highp float arcSide = d.x * (m.y - a.y) - d.y * (m.x - a.x);
            return side * arcSide >= 0.0;
        }

        void main() {
            highp float r = 0.5 * size.x;
            highp vec2 p = (qt_TexCoord0 * size - vec2(r, 0.5 * size.y)) / r;
            highp float distance = length(p);
            highp float pixel = 1.0 / r;
            highp float disc = 1.0 - smoothstep(1.0 - pixel, 1.0, distance);
            highp float ring = disc * smoothstep(0.98 - pixel, 0.98, distance);
            highp float screen = 1.0 - smoothstep(screenRadius / r - pixel, screenRadius / r, distance);

            highp float t = 1.0 - qt_TexCoord0.y;
            highp float w = middle(t);
            highp float reach = pi - pi / 3.5;
            bool lit = inSegment(p, 0.5 * pi + pi / 7.0, reach * leftLevel)
                    || inSegment(p, 0.5 * pi - pi / 7.0, -reach * rightLevel);
            lowp vec4 ringColor = mix(backgroundColor, darkColor, w);
            if (lit)
                ringColor = mix(ringColor, highlightColor, w);

            lowp vec4 color = mix(backgroundColor, ringColor, ring) * (1.0 - screen);
            gl_FragColor = color * qt_Opacity;
        }"
}
