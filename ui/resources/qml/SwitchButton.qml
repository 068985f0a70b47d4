import QtQuick 2.15

// A two-part switch (SYNC, MODE): the lit half shows the state. A click
// toggles a checkable switch, or steps an ordinary one through its steps.
Operator {
    id: root

    property bool checkable: false
    property bool checked: false
    property string leftLabel
    property string rightLabel
    property bool pressed: false
    property int currentStep: 0
    property color highlightColor: controller.settings.highlightColor
    // Which half is lit; the owner matches them to what the parameter plays.
    property bool leftLit: value === 1
    property bool rightLit: value === 0
    // What the label above the body shows.
    property string shownLabel: midiLearn && activeFocus ? (cc === -1 ? "N/A" : label + " - " + cc)
                                                         : label.toUpperCase()
    readonly property alias body: bodyRect

    // The step a value stands at: the one the kernel plays for a parameter
    // it steps, else the nearest of the switch's own steps.
    function stepOf(v) {
        if (steps <= 0)
            return 0
        var step = kernel && parameterId >= 0 ? kernel.parameterStep(parameterId, v) : -1
        if (step < 0)
            step = Math.round(v * steps)
        return Math.min(Math.max(step, 0), steps)
    }

    button: true
    steps: 1
    foregroundColor: controller.settings.foregroundColor
    valueLabel: checkable ? (checked ? "ON" : "OFF") : value.toString()
    touchArea: bodyTouch

    onClicked: {
        if (checkable) {
            checked = !checked
            value = checked ? 1 : 0
            updateValue(checked)
            return
        }
        currentStep = Math.floor(currentStep + 1)
        if (currentStep > steps)
            currentStep = 0
        var v = currentStep / steps
        value = v
        updateValue(v)
    }

    // The value follows the checked state unless it already says the same.
    onCheckedChanged: {
        if (checkable && checked !== leftLit)
            value = checked ? 1 : 0
    }

    // Host automation and presets move the switch: a checkable switch is
    // checked exactly while its left half is lit.
    function followValue() {
        currentStep = stepOf(value)
        if (checkable && checked !== leftLit)
            checked = leftLit
    }

    onValueChanged: followValue()
    onLeftLitChanged: followValue()
    Component.onCompleted: followValue()

    Text {
        id: labelText
        objectName: "switchLabel"
        anchors.bottom: bodyRect.top
        anchors.bottomMargin: window.style.margin
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        text: root.shownLabel
        textFormat: Text.PlainText
        color: root.foregroundColor
        font.family: "Oswald"
        font.styleName: "Light"
        font.pixelSize: 1.2 * window.style.defaultTextFontSize
        font.letterSpacing: 1
    }

    Rectangle {
        id: bodyRect
        anchors.fill: parent
        color: root.backgroundColor
        border.width: 1
        border.color: root.highlightColor
        radius: 4

        Rectangle {
            objectName: "leftHalf"
            width: parent.width / 2
            height: parent.height
            radius: 4
            color: root.highlightColor
            visible: root.leftLit
        }

        Rectangle {
            objectName: "rightHalf"
            x: parent.width / 2
            width: parent.width / 2
            height: parent.height
            radius: 4
            color: root.highlightColor
            visible: root.rightLit
        }

        Text {
            width: parent.width / 2
            height: parent.height
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: root.leftLabel
            textFormat: Text.PlainText
            color: root.leftLit ? root.backgroundColor : root.highlightColor
            font.family: "Oswald"
            font.styleName: "Light"
            font.pixelSize: 1.2 * window.style.defaultTextFontSize
            font.letterSpacing: 1
        }

        Text {
            x: parent.width / 2
            width: parent.width / 2
            height: parent.height
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: root.rightLabel
            textFormat: Text.PlainText
            color: root.rightLit ? root.backgroundColor : root.highlightColor
            font.family: "Oswald"
            font.styleName: "Light"
            font.pixelSize: 1.2 * window.style.defaultTextFontSize
            font.letterSpacing: 1
        }
    }

    // A mouse delivers the release twice: only the first counts.
    MouseArea {
        id: bodyTouch
        objectName: "switchTouch"
        anchors.fill: bodyRect
        onPressed: {
            root.pressed = true
            controller.controlPressed(root.parameterId)
        }
        onReleased: {
            if (!root.pressed)
                return
            root.pressed = false
            root.clicked()
            controller.controlReleased(root.parameterId)
        }
        onCanceled: root.pressed = false
    }
}
