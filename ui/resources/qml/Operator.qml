import QtQuick 2.15

// Base of the parameter controls: binds one kernel parameter by id, follows
// every change of it and writes the user's changes through the kernel's
// setParameter. Values run from min to max (0 to 1 for this effect).
//
// MIDI learn: while the manager's midiLearnMode is on, a click gives the
// control the learn focus, the next controller number the MIDI manager
// reports is mapped to the parameter, and a double click clears the mapping.
Item {
    id: root

    readonly property bool isParameter: true
    property bool midiLearn: manager ? manager.midiLearnMode === true : false
    property bool quantized: false
    property bool button: false
    property real sensitivityFactor: window.style.isPhone ? 500 - 400 * controller.settings.knobsSensitivity
                                                          : 750 - 500 * controller.settings.knobsSensitivity
    property string label: ""
    property string valueLabel: quantized ? Math.floor(min + value * (max - min)).toString()
                                          : (min + value * (max - min)).toFixed(3)
    property real steps: 0
    property real value: 0.0
    property real min: 0.0
    property real max: 1.0
    property real cc: -1
    property real parameterId: -1
    property var labels: []
    property var manager
    property color backgroundColor: controller.settings.backgroundColor
    property color foregroundColor: touchArea.pressed ? controller.settings.highlightColor
                                                      : controller.settings.foregroundColor
    property Item touchArea: baseTouch
    property var kernel: controller.kernel
    property var oldValue

    // Tap detection shared by the controls with their own touch areas: a
    // press shorter than tapLength is a tap, and a tap within
    // doubleTapInterval of the one before makes a double tap (milliseconds).
    property int tapLength: 150
    property int doubleTapInterval: 300
    property double pressTime: 0
    property double lastTapTime: 0
    property int tapCount: 0

    signal controlChange(var cc, var value)
    signal updateValue(var v)
    signal clicked
    signal doubleClicked
    signal touchPointsUpdate(var touchPoints)

    // Reads the parameter's value from the kernel.
    function readValue() {
        if (parameterId === -1) {
            console.warn("Operator: parameter id is not valid")
            return
        }
        if (parameterId === -2 || !kernel)
            return
        value = Number(kernel.getParameter(parameterId))
    }

    // Touch handling: a press-release under tapLength is a tap; a second tap
    // within doubleTapInterval of the first is a double tap.
    function touchPressed() {
        pressTime = Date.now()
        controller.controlPressed(parameterId)
    }

    function touchReleased() {
        controller.controlReleased(parameterId)
        var now = Date.now()
        if (now - pressTime >= tapLength) {
            tapCount = 0
            return
        }
        if (tapCount === 1 && now - lastTapTime <= doubleTapInterval) {
            tapCount = 0
            doubleClicked()
            return
        }
        tapCount = 1
        lastTapTime = now
    }

    opacity: (midiLearn && !activeFocus) || !enabled ? 0.25 : 1
    Behavior on opacity {
        NumberAnimation { duration: window.style.fadeDuration }
    }

    onUpdateValue: {
        if (kernel && parameterId >= 0)
            kernel.setParameter(parameterId, v, true)
    }

    function readMapping() {
        if (controller.mappingManager)
            cc = controller.mappingManager.get(parameterId)
    }

    // Bindings settle during creation; reading starts once it is complete.
    property bool completed: false
    Component.onCompleted: {
        completed = true
        readMapping()
        readValue()
    }

    onParameterIdChanged: {
        if (!completed || !kernel)
            return
        readMapping()
        readValue()
    }

    onKernelChanged: {
        if (completed)
            readValue()
    }

    Connections {
        target: root.kernel ? root.kernel : null
        function onParameterChanged(id, value) {
            if (id === root.parameterId)
                root.value = Number(value)
        }
        function onPatchChanged() {
            root.readValue()
        }
    }

    Connections {
        target: controller.midiManager ? controller.midiManager : null
        ignoreUnknownSignals: true
        function onControlChange(cc) {
            if (!root.midiLearn || !root.activeFocus)
                return
            root.cc = cc
            controller.mappingManager.set(root.parameterId, cc)
        }
    }

    // Learn mode: above everything while on.
    MouseArea {
        id: learnArea
        anchors.fill: parent
        enabled: root.midiLearn
        z: root.midiLearn ? 99 : 1
        onPressed: root.oldValue = root.value
        onClicked: {
            root.forceActiveFocus()
            if (root.manager)
                root.manager.focusChanged(root)
        }
        onDoubleClicked: {
            root.cc = -1
            controller.mappingManager.clear(root.parameterId)
        }
        onReleased: controller.patchManager.pushUndoAction([[root.parameterId, root.oldValue, root.value]])
    }

    // The subclasses bring their own touch areas.
    MultiPointTouchArea {
        id: baseTouch
        anchors.fill: parent
        enabled: false
        z: 98
        maximumTouchPoints: 1
        property bool pressed: false
        onPressed: {
            pressed = true
            root.touchPressed()
        }
        onReleased: {
            pressed = false
            root.touchReleased()
        }
    }
}
