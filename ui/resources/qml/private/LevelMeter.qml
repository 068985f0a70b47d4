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

    // Each lit segment as the shader takes it: the arc's start and end
    // points on the unit circle and the side of their chord the arc lies on
    // (worked out here once per level, not for every pixel).
    readonly property real leftSweep: reach * leftLevel
    readonly property real rightSweep: -reach * rightLevel
    readonly property vector4d leftChord: chord(0.5 * Math.PI + Math.PI / 7, leftSweep)
    readonly property vector4d rightChord: chord(0.5 * Math.PI - Math.PI / 7, rightSweep)
    readonly property real leftSide: side(0.5 * Math.PI + Math.PI / 7, leftSweep)
    readonly property real rightSide: side(0.5 * Math.PI - Math.PI / 7, rightSweep)

    function chord(start, sweep) {
        return Qt.vector4d(Math.cos(start), Math.sin(start), Math.cos(start + sweep), Math.sin(start + sweep))
    }

    // 0: nothing lit, 2: the whole disc, else the sign of the arc's side of
    // the chord.
    function side(start, sweep) {
        if (sweep === 0)
            return 0
        if (Math.abs(sweep) >= 2 * Math.PI)
            return 2
        var c = chord(start, sweep)
        var mx = Math.cos(start + 0.5 * sweep), my = Math.sin(start + 0.5 * sweep)
        var dx = c.z - c.x, dy = c.w - c.y
        return dx * (my - c.y) - dy * (mx - c.x) >= 0 ? 1 : -1
    }

    blending: true

    fragmentShader: "
        varying highp vec2 qt_TexCoord0;
        uniform lowp float qt_Opacity;
        uniform highp vec4 leftChord;
        uniform highp vec4 rightChord;
        uniform highp float leftSide;
        uniform highp float rightSide;
        uniform highp float screenRadius;
        uniform highp vec2 size;
        uniform lowp vec4 backgroundColor;
        uniform lowp vec4 highlightColor;
        uniform lowp vec4 darkColor;

        // Weight of the middle colour in the stops 0, 0.05 (ends), 0.15, 0.85 (middle), 0.95, 1 (ends).
        highp float middle(highp float t) {
            return clamp((t - 0.05) / 0.1, 0.0, 1.0) * (1.0 - clamp((t - 0.85) / 0.1, 0.0, 1.0));
        }

        // Whether p (on the unit circle's scale) lies on the arc's side of
        // the chord from (c.x, c.y) to (c.z, c.w).
        bool inSegment(highp vec2 p, highp vec4 c, highp float arcSide) {
            if (arcSide == 0.0)
                return false;
            if (arcSide > 1.5)
                return true;
            highp vec2 d = c.zw - c.xy;
            highp float s = d.x * (p.y - c.y) - d.y * (p.x - c.x);
            return s * arcSide >= 0.0;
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
            bool lit = inSegment(p, leftChord, leftSide) || inSegment(p, rightChord, rightSide);
            lowp vec4 ringColor = mix(backgroundColor, darkColor, w);
            if (lit)
                ringColor = mix(ringColor, highlightColor, w);

            lowp vec4 color = mix(backgroundColor, ringColor, ring) * (1.0 - screen);
            gl_FragColor = color * qt_Opacity;
        }"
}
