import QtQuick 2.15

// A small knob: an outlined disc with a bar pointing at the value. While it
// is pressed its label shows the value.
Knob {
    id: root

    radius: width / 3
    showCentreText: false
    shownLabel: midiLearn && activeFocus ? (cc === -1 ? "N/A" : cc.toString())
                                         : pressed ? valueLabel : label.toUpperCase()

    function paintDial(ctx, cx, cy, valueEnd) {
        var r = radius
        ctx.beginPath()
        ctx.arc(cx, cy, r, 0, 2 * Math.PI, false)
        ctx.fillStyle = foregroundColor
        ctx.fill()
        ctx.beginPath()
        ctx.arc(cx, cy, r - 1, 0, 2 * Math.PI, false)
        ctx.fillStyle = backgroundColor
        ctx.fill()

        // The indicator: an outlined bar from 0.8 r in to 0.6 r.
        var cos = Math.cos(valueEnd)
        var sin = Math.sin(valueEnd)
        ctx.lineCap = "round"
        ctx.beginPath()
        ctx.moveTo(cx + 0.8 * r * cos, cy + 0.8 * r * sin)
        ctx.lineTo(cx + 0.6 * r * cos, cy + 0.6 * r * sin)
        ctx.lineWidth = 6
        ctx.strokeStyle = foregroundColor
        ctx.stroke()
        ctx.lineWidth = 4
        ctx.strokeStyle = backgroundColor
        ctx.stroke()
    }
}
