import QtQuick 2.15
import QtTest 1.2
import QtQuick.Window 2.15
import Corvessa 1.0
import "qrc:/js/Theme.js" as Theme

// The effect panel and its parameter controls against the real kernel.
Item {
    id: scene
    width: 800
    height: 450

    Editor {
        id: editor
    }

    // Frames the test's window draws.
    property var shownIn: Window.window
    property int frames: 0
    Connections {
        target: scene.shownIn
        function onFrameSwapped() { ++scene.frames }
    }

    SignalSpy {
        id: parameterSpy
        target: controller.kernel
        signalName: "parameterChanged"
    }

    Component {
        id: stubComponent
        KernelStub {}
    }

    EditorTestCase {
        id: test
        name: "Panel"

        readonly property var kernel: controller.kernel
        readonly property var manager: controller.patchManager
        readonly property var panel: findChild(editor.item, "panel")

        function control(name) {
            return findChild(panel, name)
        }

        // A value from the host. The kernel drops a call that repeats the one
        // before it (the host's echo of an editor change), so another
        // parameter's unchanged value goes first.
        function setFromHost(id, value) {
            var other = id === ZMKernel.Depth ? ZMKernel.Time : ZMKernel.Depth
            kernel.setParameter(other, kernel.getParameter(other), false)
            kernel.setParameter(id, value, false)
        }

        function drag(knob, dy) {
            var touch = findChild(knob, "knobTouch")
            var x = touch.width / 2
            var y = touch.height / 2
            mousePress(touch, x, y)
            var steps = 10
            for (var i = 1; i <= steps; ++i)
                mouseMove(touch, x, y + dy * i / steps)
            mouseRelease(touch, x, y + dy)
        }

        function clickSwitch(item) {
            mouseClick(findChild(item, "switchTouch"))
        }

        // The oscilloscope looks at its buffers every 16 ms while the window
        // shows: the idle checks count time in its looks.
        function nextLook() {
            var scope = control("scope")
            var looks = probe.scopeLooks(scope)
            tryVerify(function () { return probe.scopeLooks(scope) > looks }, 5000, "the scope looks")
        }

        // Whether the PATCH field shows the colour of its state: after a
        // click it fades to it over 150 ms, a frame at every step.
        function patchFieldAtRest() {
            var field = findChild(editor.item, "patchField")
            var background = controller.settings.backgroundColor
            return Qt.colorEqual(field.background.color, field.checked ? Theme.raised(background) : background)
        }

        // Waits until the PATCH field's fade has ended, the scope has seen
        // what the test wrote into its buffers and the window has drawn what
        // that asked for: whatever the test changed is on the screen, and
        // nothing is left to draw.
        // A frame asked for here can be one the window had already asked
        // for, and items the window places while it polishes for that frame
        // (layouts of rows made for a preset far down the list, the top
        // bar's fields around a new name) ask for one more: so a second
        // frame, asked for once the first is on the screen, comes after all
        // of them.
        function settle() {
            tryVerify(patchFieldAtRest, 3000, "the PATCH field's fade ends")
            nextLook()
            for (var i = 0; i < 2; ++i) {
                var frames = scene.frames
                scene.shownIn.update()
                tryVerify(function () { return scene.frames > frames }, 5000, "a frame")
            }
        }

        // Two more looks at unchanged buffers: neither asks for a repaint, and
        // the window draws nothing meanwhile.
        function drawsNothing(message) {
            var scope = control("scope")
            var repaints = probe.scopeRepaints(scope)
            scene.frames = 0
            nextLook()
            nextLook()
            compare(probe.scopeRepaints(scope), repaints, message)
            compare(scene.frames, 0, message)
        }

        function init() {
            var field = findChild(editor.item, "patchField")
            for (var i = 0; i < 2 && field.checked; ++i)
                mouseClick(field, 10, field.height / 2)
            verify(!field.checked)
            manager.patch = manager.defaultPatch
            manager.defaultPatch.revert()
            parameterSpy.clear()
        }

        function test_controlsShowTheKernelValues() {
            var names = { time: ZMKernel.Time, feedback: ZMKernel.Feedback, sync: ZMKernel.Sync,
                          rate: ZMKernel.Rate, depth: ZMKernel.Depth, wave: ZMKernel.Waveform,
                          mode: ZMKernel.Mode, spread: ZMKernel.Spread, crossover: ZMKernel.Crossover,
                          dryWet: ZMKernel.DryWet }
            for (var name in names) {
                var item = control(name)
                verify(item, name)
                compare(item.parameterId, names[name], name)
                compare(item.manager, findChild(editor.item, "mainView"), name)
                fuzzyCompare(item.value, Number(kernel.getParameter(names[name])), 1e-6, name)
                // Host automation moves the control.
                setFromHost(names[name], 1)
                compare(item.value, 1, name)
            }
            compare(kernel.display, findChild(panel, "scope"), "the oscilloscope is attached")
        }

        // Turning a knob: the kernel takes the value and announces it as a
        // change of the editor's, which the plug-in passes on to the host.
        function test_dragKnobMovesKernelAndHost() {
            var time = control("time")
            var start = time.value
            drag(time, -60)
            fuzzyCompare(time.value, start + 60 / 300, 1e-4)
            fuzzyCompare(Number(kernel.getParameter(ZMKernel.Time)), time.value, 1e-6)
            verify(parameterSpy.count >= 1)
            var last = parameterSpy.signalArguments[parameterSpy.count - 1]
            compare(last[0], ZMKernel.Time)
            fuzzyCompare(Number(last[1]), time.value, 1e-6)
            verify(manager.patch.modified, "the preset is modified: a change of the editor's")
            verify(findChild(editor.item, "patchField").value.indexOf(" *") > 0, "PATCH shows the modification")
        }

        function test_dragBeyondTheEnds_data() {
            return [
                { tag: "up beyond the top", dy: -400, expected: 1 },
                { tag: "down beyond the bottom", dy: 400, expected: 0 }
            ]
        }

        function test_dragBeyondTheEnds(data) {
            var depth = control("depth")
            setFromHost(ZMKernel.Depth, 0.5)
            drag(depth, data.dy)
            compare(depth.value, data.expected)
            compare(Number(kernel.getParameter(ZMKernel.Depth)), data.expected)
        }

        function test_smallKnobShowsItsValueWhilePressed() {
            var spread = control("spread")
            var label = findChild(spread, "knobLabel")
            compare(label.text, "SPREAD")
            var touch = findChild(spread, "knobTouch")
            mousePress(touch, touch.width / 2, touch.height / 2)
            compare(label.text, spread.value.toFixed(3))
            mouseRelease(touch, touch.width / 2, touch.height / 2)
            compare(label.text, "SPREAD")
        }

        function test_doubleTap() {
            var knob = control("feedback")
            var touch = findChild(knob, "knobTouch")
            var spy = createTemporaryQmlObject("import QtTest 1.2; SignalSpy { signalName: 'doubleClicked' }", test)
            spy.target = knob
            compare(knob.tapLength, 150)
            compare(knob.doubleTapInterval, 300)
            // The test's presses and gaps are short, but not on a busy
            // machine: the quick ones get windows no machine misses.
            function quick() {
                knob.tapLength = 600000
                knob.doubleTapInterval = 600000
            }
            try {
                quick()
                mouseClick(touch)
                mouseClick(touch)
                compare(spy.count, 1, "two quick taps")
                mouseClick(touch)
                compare(spy.count, 1, "a third tap starts a new count")
                mouseClick(touch)
                compare(spy.count, 2)
                // A long press between two taps resets the count.
                mouseClick(touch)
                knob.tapLength = 150
                mousePress(touch)
                tryVerify(function () { return Date.now() - knob.pressTime >= knob.tapLength }, 3000, "a long press")
                mouseRelease(touch)
                quick()
                mouseClick(touch)
                compare(spy.count, 2, "no double tap across a long press")
                mouseClick(touch)
                compare(spy.count, 3, "the tap after it counts as the first")
            } finally {
                knob.tapLength = 150
                knob.doubleTapInterval = 300
            }
        }

        // MODE lights DIM only where the engine plays the dimension mode.
        function test_modeFollowsTheEngine_data() {
            return [
                { tag: "0", value: 0, dim: false },
                { tag: "0.3", value: 0.3, dim: false },
                { tag: "0.5", value: 0.5, dim: false },
                { tag: "0.999", value: 0.999, dim: false },
                { tag: "1", value: 1, dim: true }
            ]
        }

        function test_modeFollowsTheEngine(data) {
            var mode = control("mode")
            setFromHost(ZMKernel.Mode, data.value)
            compare(findChild(mode, "leftHalf").visible, data.dim, "DIM lit")
            compare(findChild(mode, "rightHalf").visible, !data.dim, "ANA lit")
            // A click switches to the other mode from what the engine plays.
            clickSwitch(mode)
            compare(Number(kernel.getParameter(ZMKernel.Mode)), data.dim ? 0 : 1)
            compare(findChild(mode, "leftHalf").visible, !data.dim)
        }

        function test_syncFollowsTheEngine_data() {
            return [
                { tag: "0", value: 0, on: false },
                { tag: "0.2", value: 0.2, on: true },
                { tag: "1", value: 1, on: true }
            ]
        }

        function test_syncFollowsTheEngine(data) {
            var sync = control("sync")
            setFromHost(ZMKernel.Sync, data.value)
            compare(sync.checked, data.on)
            compare(findChild(sync, "leftHalf").visible, data.on, "ON lit")
            compare(findChild(sync, "rightHalf").visible, !data.on, "OFF lit")
            clickSwitch(sync)
            compare(sync.checked, !data.on)
            compare(Number(kernel.getParameter(ZMKernel.Sync)), data.on ? 0 : 1)
        }

        // MODE and SYNC light the half their kernel plays, not what a rule
        // of the editor's own would make of the value.
        function test_switchesLightWhatTheKernelPlays_data() {
            return [
                { tag: "a kernel that plays DIM at 0.5", name: "mode", step: 1, left: true },
                { tag: "a kernel that plays 0.5 unsynced", name: "sync", step: 0, left: false }
            ]
        }

        function test_switchesLightWhatTheKernelPlays(data) {
            var item = control(data.name)
            var stub = createTemporaryObject(stubComponent, test, { step: data.step })
            stub.values[item.parameterId] = 0.5
            try {
                item.kernel = stub
                compare(item.value, 0.5)
                compare(findChild(item, "leftHalf").visible, data.left)
                compare(findChild(item, "rightHalf").visible, !data.left)
                compare(item.checked, item.checkable && data.left)
            } finally {
                item.kernel = Qt.binding(function () { return controller.kernel })
            }
        }

        function test_waveSteps() {
            var wave = control("wave")
            var face = findChild(wave, "buttonFace")
            setFromHost(ZMKernel.Waveform, 0)
            compare(face.text, "SIN")
            var expected = [0.2, 0.4, 0.6, 0.8, 1.0, 0]
            var labels = ["SQR", "SAW", "TRI", "S&H", "F S&H", "SIN"]
            for (var i = 0; i < expected.length; ++i) {
                clickSwitch(wave)
                fuzzyCompare(Number(kernel.getParameter(ZMKernel.Waveform)), expected[i], 1e-6)
                compare(face.text, labels[i])
            }
        }

        // From a value between steps, WAVE steps on from the waveform that plays.
        function test_waveStepsFromWhatPlays() {
            var wave = control("wave")
            setFromHost(ZMKernel.Waveform, 0.39)
            compare(probe.waveform(0.39), 1)
            compare(findChild(wave, "buttonFace").text, "SQR")
            clickSwitch(wave)
            fuzzyCompare(Number(kernel.getParameter(ZMKernel.Waveform)), 0.4, 1e-6)
            compare(probe.waveform(0.4), 2)
        }

        // Every value the host can send: the label names the waveform the
        // engine plays.
        function test_waveLabelAgreesWithTheEngine() {
            var face = findChild(control("wave"), "buttonFace")
            var names = ["SIN", "SQR", "SAW", "TRI", "S&H", "F S&H"]
            for (var step = 0; step < 512; ++step) {
                var v = step / 511
                setFromHost(ZMKernel.Waveform, v)
                var played = names[probe.waveform(Number(kernel.getParameter(ZMKernel.Waveform)))]
                compare(face.text, played, "step " + step)
            }
        }

        function test_rateShowsTheSyncDivision() {
            var rate = control("rate")
            var centre = findChild(rate, "knobCentre")
            setFromHost(ZMKernel.Sync, 0)
            setFromHost(ZMKernel.Rate, 0.5)
            compare(centre.text, "0.500")
            clickSwitch(control("sync"))
            compare(centre.text, "1/8")
            setFromHost(ZMKernel.Rate, 1)
            compare(centre.text, "1/128")
            setFromHost(ZMKernel.Rate, 0)
            compare(centre.text, "2")
        }

        // Every value the host can send: the label names the division the
        // engine plays.
        function test_rateLabelAgreesWithTheEngine() {
            var centre = findChild(control("rate"), "knobCentre")
            setFromHost(ZMKernel.Sync, 1)
            for (var step = 0; step < 512; ++step) {
                setFromHost(ZMKernel.Rate, step / 511)
                var played = probe.syncDivision(Number(kernel.getParameter(ZMKernel.Rate)))
                compare(centre.text, played, "step " + step)
            }
        }

        function test_rateLabelForEveryFactoryPreset() {
            var rate = control("rate")
            var centre = findChild(rate, "knobCentre")
            manager.bank = manager.bankWithName("Factory")
            var first = manager.patch
            var count = 0
            do {
                var value = Number(kernel.getParameter(ZMKernel.Rate))
                var synced = Number(kernel.getParameter(ZMKernel.Sync)) > 0
                var name = manager.patch.name
                compare(control("sync").checked, synced, name)
                compare(centre.text, synced ? probe.syncDivision(value) : value.toFixed(3), name)
                setFromHost(ZMKernel.Sync, 1)
                compare(centre.text, probe.syncDivision(value), name + ", synced")
                manager.patch.revert()
                manager.next()
                ++count
            } while (manager.patch !== first && count < 500)
            verify(count > 10, "the factory bank was stepped through")
        }

        // The ring lights where a level reaches: the left level up the left
        // side, the right level up the right side; 0 shows the dark ring.
        function test_levelMeterRing() {
            var meter = control("levelMeter")
            var size = meter.width
            // Points of the meter in the editor's picture (the editor is at the
            // scene's origin).
            var origin = meter.mapToItem(editor, 0, 0)
            function pixel(image, x, y) {
                return image.pixel(Math.floor(origin.x + x), Math.floor(origin.y + y))
            }
            var highlight = controller.settings.highlightColor
            var dark = Qt.darker(highlight, 2)
            function near(colour, expected) {
                return Math.abs(colour.r - expected.r) < 0.06 && Math.abs(colour.g - expected.g) < 0.06
                        && Math.abs(colour.b - expected.b) < 0.06
            }
            // Left and right levels; the middle of each side of the ring lights
            // at level 1 (0.3 reaches only about 38 degrees up from near the bottom).
            var cases = [[0, 0], [1, 0], [0, 1], [0.3, 0.3], [1, 1]]
            for (var i = 0; i < cases.length; ++i) {
                meter.leftValue = cases[i][0]
                meter.rightValue = cases[i][1]
                waitForRendering(meter)
                var image = grabImage(editor)
                verify(near(pixel(image, 1.5, size / 2), cases[i][0] === 1 ? highlight : dark), "left, case " + i)
                verify(near(pixel(image, size - 1.5, size / 2), cases[i][1] === 1 ? highlight : dark), "right, case " + i)
            }
            image = grabImage(editor)
            // Outside the screen's circle the traces are covered by the background.
            verify(near(pixel(image, 6, 6), controller.settings.backgroundColor), "corner")
            verify(near(pixel(image, size / 2, size / 2 - 20), Qt.rgba(0x21 / 255, 0x21 / 255, 0x21 / 255, 1)), "screen")
            meter.leftValue = Qt.binding(function () { return kernel.leftDisplay })
            meter.rightValue = Qt.binding(function () { return kernel.rightDisplay })
        }

        // Nothing new to show draws nothing: unchanged buffers (silence, a
        // stopped host) cost no frames, new audio draws, and the scope stops
        // looking while the window is hidden.
        function test_scopeRepaintsOnlyForNewAudio() {
            var scope = control("scope")
            verify(probe.scopeWatching(scope))

            probe.feedScope(scope, 3072, 0) // silence, as the kernel writes it
            settle()
            drawsNothing("no frames without new audio")

            var frames = scene.frames
            probe.feedScope(scope, 512, 0.5)
            tryVerify(function () { return scene.frames > frames }, 5000, "new audio is drawn")
            // A signal below a quarter pixel is silence to the eye.
            probe.feedScope(scope, 3072, 0)
            settle()
            probe.feedScope(scope, 512, 0.1 / scope.height)
            drawsNothing("a change too small to see draws nothing")

            scene.shownIn.visible = false
            verify(!probe.scopeWatching(scope), "hidden, the scope does not look")
            scene.shownIn.visible = true
            tryVerify(function () { return probe.scopeWatching(scope) }, 3000, "shown again, it looks again")
            waitForRendering(panel)
        }

        // A new value from the host costs the one frame that shows it, for
        // either kind of knob.
        function test_knobChangeCostsOneFrame_data() {
            return [
                { tag: "knob", name: "time", id: ZMKernel.Time },
                { tag: "small knob", name: "spread", id: ZMKernel.Spread }
            ]
        }

        function test_knobChangeCostsOneFrame(data) {
            var knob = control(data.name)
            settle()
            scene.frames = 0
            var value = knob.value > 0.5 ? 0.25 : 0.75
            setFromHost(data.id, value)
            compare(knob.value, value)
            tryVerify(function () { return scene.frames > 0 }, 5000, "the new value is drawn")
            nextLook()
            nextLook()
            compare(scene.frames, 1, "frames for one new value")
        }

        // The level ring follows a level only when the lit arc would move by
        // half a pixel or more.
        function test_levelRingSkipsInvisibleChanges() {
            var meter = findChild(panel, "levelMeter")
            var pixel = 1 / (meter.reach * meter.radius)
            meter.leftValue = 0.5
            compare(meter.leftLevel, 0.5)
            meter.leftValue = 0.5 + 0.4 * pixel
            compare(meter.leftLevel, 0.5, "under half a pixel")
            meter.leftValue = 0.5 + 0.6 * pixel
            fuzzyCompare(meter.leftLevel, 0.5 + 0.6 * pixel, 1e-9)
            meter.leftValue = 0.1 * pixel
            meter.leftValue = 0.05 * pixel
            fuzzyCompare(meter.leftLevel, 0.1 * pixel, 1e-9, "a fading tail below a pixel stays")
            meter.leftValue = 0
            compare(meter.leftLevel, 0, "silence always shows")
            meter.leftValue = Qt.binding(function () { return panel.shown ? kernel.leftDisplay : 0 })
        }

        // Open, the browser lies over all of the panel (no margin leaves a
        // control's edge undimmed); closed, the panel shows again.
        function test_browserCoversThePanel() {
            var browser = findChild(editor.item, "browserLoader")
            var field = findChild(editor.item, "patchField")
            verify(!browser.visible)
            mouseClick(field, 10, field.height / 2)
            verify(browser.visible)
            verify(browser.item.visible)
            verify(panel.visible, "the panel stays underneath")
            verify(browser.z >= panel.z)
            var cover = browser.item.mapToItem(editor.item, 0, 0, browser.item.width, browser.item.height)
            var under = panel.mapToItem(editor.item, 0, 0, panel.width, panel.height)
            verify(cover.x <= under.x && cover.y <= under.y && cover.x + cover.width >= under.x + under.width
                   && cover.y + cover.height >= under.y + under.height,
                   "the browser " + cover + " covers the panel " + under)
            mouseClick(field, 10, field.height / 2)
            verify(!browser.visible)
        }

        // An editor left alone draws nothing once it has shown a change: a
        // preset far down the list, selected from the host or the top bar,
        // costs the frames that show it and none after, whether the preset
        // list is open or hidden.
        function test_idleAfterAPresetChange_data() {
            return [
                { tag: "browser closed", open: false },
                { tag: "browser open", open: true }
            ]
        }

        function test_idleAfterAPresetChange(data) {
            var field = findChild(editor.item, "patchField")
            if (data.open)
                mouseClick(field, 10, field.height / 2)
            compare(findChild(editor.item, "browserLoader").visible, data.open)
            manager.bank = manager.bankWithName("Factory")
            settle()
            manager.previous() // from the Default preset at the top to the last one
            verify(manager.patchIndex > 10, "a preset far down the list")
            settle()
            drawsNothing("no frames once the preset is shown")
        }
    }
}
