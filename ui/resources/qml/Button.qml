import QtQuick 2.15

// A push button that steps through a parameter's values (WAVE); its face
// shows the value's name.
SwitchButton {
    id: root

    shownLabel: midiLearn && activeFocus ? (cc === -1 ? "N/A" : label + " - " + cc) : label

    body.radius: 2
    body.color: pressed ? "white" : checked ? highlightColor : checkable ? backgroundColor : highlightColor
    leftLit: false
    rightLit: false
    leftLabel: ""
    rightLabel: ""

    Text {
        objectName: "buttonFace"
        anchors.fill: parent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: root.valueLabel.toUpperCase()
        textFormat: Text.PlainText
        color: root.checkable && !root.checked ? root.highlightColor : root.backgroundColor
        font.family: "Oswald"
        font.styleName: "Light"
        font.pixelSize: 1.2 * window.style.defaultTextFontSize
    }
}
