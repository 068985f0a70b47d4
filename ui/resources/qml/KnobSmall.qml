import QtQuick 2.15

// A small knob: an outlined disc with a bar pointing at the value. While it
// is pressed its label shows the value.
Knob {
    id: root

    radius: width / 3
    showCentreText: false
    shownLabel: midiLearn && activeFocus ? (cc === -1 ? "N/A" : cc.toString())
                                         : pressed ? valueLabel : label.toUpperCase()

    // An outlined disc (one pixel of the foreground around the background)
    // and at the value an outlined bar with round ends from 0.8 of the
    // radius in to 0.6: six pixels of the foreground under four of the
    // background.
    dialShader: "
        varying highp vec2 qt_TexCoord0;
        uniform lowp float qt_Opacity;
        uniform highp vec2 size;
        uniform highp float radius;
        uniform highp float span;
        uniform lowp vec4 foregroundColor;
        uniform lowp vec4 backgroundColor;

        const highp float start = 2.0943951; // 2 pi / 3, below on the left

        lowp vec4 over(lowp vec4 below, lowp vec4 color, highp float coverage) {
            return color * coverage + below * (1.0 - color.a * coverage);
        }

        void main() {
            highp vec2 p = (qt_TexCoord0 - 0.5) * size;
            highp float d = length(p);
            lowp vec4 color = over(vec4(0.0), foregroundColor, clamp(radius - d + 0.5, 0.0, 1.0));
            color = over(color, backgroundColor, clamp(radius - 1.0 - d + 0.5, 0.0, 1.0));
            highp float end = start + span;
            highp vec2 direction = vec2(cos(end), sin(end));
            highp float along = clamp(dot(p, direction), 0.6 * radius, 0.8 * radius);
            highp float bar = length(p - along * direction);
            color = over(color, foregroundColor, clamp(3.0 - bar + 0.5, 0.0, 1.0));
            color = over(color, backgroundColor, clamp(2.0 - bar + 0.5, 0.0, 1.0));
            gl_FragColor = color * qt_Opacity;
        }"
}
