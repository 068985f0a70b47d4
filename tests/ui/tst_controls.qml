import QtQuick 2.15
import QtTest 1.2
import Corvessa 1.0
import "qrc:/qml"
import "qrc:/styles"

// The parameter controls on their own: the base operator's reading rules
// and MIDI mapping, a quantized knob and the plain switch and button rules.
Item {
    id: window

    readonly property alias style: desktopStyle
    function mmToPx(measure) {
        return controller.screenManager.physicalDpi * (measure / 25.4) * controller.screenManager.scaleFactor
    }

    width: 400
    height: 300

    DesktopStyle {
        id: desktopStyle
    }

    FontLoader {
        id: mainFont
        source: "qrc:/fonts/OpenSans-Regular.ttf"
    }

    Component {
        id: knobComponent
        Knob {
            width: 96
            height: 96
        }
    }

    Component {
        id: switchComponent
        SwitchButton {
            width: 60
            height: 30
            y: 100
        }
    }

    Component {
        id: buttonComponent
        Button {
            width: 60
            height: 30
            y: 100
        }
    }

    Component {
        id: stubComponent
        KernelStub {}
    }

    EditorTestCase {
        id: test
        name: "Controls"

        readonly property var kernel: controller.kernel

        function init() {
            controller.patchManager.patch = controller.patchManager.defaultPatch
            controller.patchManager.defaultPatch.revert()
        }

        function test_invalidParameterId() {
            var knob = createTemporaryObject(knobComponent, window, { value: 0.3 })
            var warnings = takeWarnings()
            compare(warnings, ["Operator: parameter id is not valid"])
            compare(knob.value, 0.3, "keeps its value")
            knob.readValue()
            compare(takeWarnings().length, 1)

            // -2: defined but not used, read silently.
            knob.parameterId = -2
            knob.readValue()
            compare(takeWarnings().length, 0)
            compare(knob.value, 0.3)
        }

        function test_mappingIsReadWithTheParameter() {
            controller.mappingManager.set(ZMKernel.Spread, 74)
            var knob = createTemporaryObject(knobComponent, window, { parameterId: ZMKernel.Spread })
            compare(knob.cc, 74)
            knob.parameterId = ZMKernel.Crossover
            compare(knob.cc, -1)
            fuzzyCompare(knob.value, Number(kernel.getParameter(ZMKernel.Crossover)), 1e-6)
            controller.mappingManager.clear(ZMKernel.Spread)
        }

        function test_quantizedKnob() {
            var knob = createTemporaryObject(knobComponent, window,
                                             { parameterId: ZMKernel.Time, quantized: true, steps: 4, min: 0, max: 8 })
            var spy = createTemporaryQmlObject("import QtTest 1.2; SignalSpy { signalName: 'updateValue' }", test)
            spy.target = knob
            kernel.setParameter(ZMKernel.Time, 0.3, false)
            compare(knob.valueLabel, "2", "0.3 of 0..8, rounded")
            var touch = findChild(knob, "knobTouch")
            mousePress(touch, 48, 48)
            mouseMove(touch, 48, 48 - 15)
            mouseRelease(touch, 48, 48 - 15)
            verify(spy.count >= 1)
            // 0.3 + 15 / 300 = 0.35, quantized to 0.25 of 4 steps, from 0..8.
            compare(spy.signalArguments[spy.count - 1][0], 2)
        }

        function test_plainSwitch_data() {
            return [
                { tag: "0 lights the right half", value: 0, left: false, right: true },
                { tag: "1 lights the left half", value: 1, left: true, right: false },
                { tag: "0.5 lights neither", value: 0.5, left: false, right: false }
            ]
        }

        function test_plainSwitch(data) {
            var control = createTemporaryObject(switchComponent, window, { parameterId: ZMKernel.Mode })
            control.value = data.value
            compare(findChild(control, "leftHalf").visible, data.left)
            compare(findChild(control, "rightHalf").visible, data.right)
        }

        function test_checkableSwitchTogglesAndFollows() {
            var control = createTemporaryObject(switchComponent, window,
                                                { parameterId: ZMKernel.Sync, checkable: true, label: "sync" })
            compare(findChild(control, "switchLabel").text, "SYNC")
            compare(control.valueLabel, "OFF")
            mouseClick(findChild(control, "switchTouch"))
            verify(control.checked)
            compare(control.valueLabel, "ON")
            compare(Number(kernel.getParameter(ZMKernel.Sync)), 1)
            // A preset that switches it off moves the switch.
            kernel.setParameter(ZMKernel.Depth, kernel.getParameter(ZMKernel.Depth), false)
            kernel.setParameter(ZMKernel.Sync, 0, false)
            verify(!control.checked)
        }

        function test_buttonSteps() {
            var control = createTemporaryObject(buttonComponent, window,
                                                { parameterId: ZMKernel.Waveform, steps: 5, label: "Wave" })
            compare(findChild(control, "switchLabel").text, "Wave", "a button's label keeps its case")
            var values = [0.2, 0.4, 0.6, 0.8, 1, 0]
            for (var i = 0; i < values.length; ++i) {
                mouseClick(findChild(control, "switchTouch"))
                fuzzyCompare(control.value, values[i], 1e-6)
                fuzzyCompare(Number(kernel.getParameter(ZMKernel.Waveform)), values[i], 1e-6)
            }
        }

        // A switch stands at the step its kernel plays, wherever that is: a
        // kernel that plays step 4 of 5 at 0.5 makes the next click step 5. A
        // parameter the kernel does not step stands at the nearest step.
        function test_switchStepsFromWhatTheKernelPlays_data() {
            return [
                { tag: "button", component: buttonComponent, steps: 5, played: 4, next: 1 },
                { tag: "switch", component: switchComponent, steps: 1, played: 0, next: 1 },
                { tag: "continuous: the nearest step", component: buttonComponent, steps: 5, played: -1, next: 0.8 }
            ]
        }

        function test_switchStepsFromWhatTheKernelPlays(data) {
            var stub = createTemporaryObject(stubComponent, test, { step: data.played })
            stub.values[ZMKernel.Waveform] = 0.5
            var control = createTemporaryObject(data.component, window,
                                                { parameterId: ZMKernel.Waveform, steps: data.steps, kernel: stub })
            compare(control.value, 0.5)
            mouseClick(findChild(control, "switchTouch"))
            fuzzyCompare(control.value, data.next, 1e-6)
            fuzzyCompare(stub.getParameter(ZMKernel.Waveform), data.next, 1e-6)
        }
    }
}
