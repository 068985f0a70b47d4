import QtQuick 2.15
import QtTest 1.2

// The editor's test case: every test fails when a Qt or QML warning was
// written while it ran (binding loops, reference or type errors, components
// that fail to load).
TestCase {
    id: testCase

    when: windowShown

    // Fails with the warnings recorded since the last check.
    function verifyNoWarnings() {
        var warnings = messages.take()
        verify(warnings.length === 0, "Unexpected warnings:\n" + warnings.join("\n"))
    }

    // The warnings recorded since the last check.
    function takeWarnings() {
        return messages.take()
    }

    // Waits until the condition holds or fails with message.
    function waitUntil(condition, message, timeout) {
        tryVerify(condition, timeout === undefined ? 3000 : timeout, message)
    }

    // Whether the item and every item it lies in have been laid out since
    // they last changed. A positioner places its children, and takes its own
    // size, only when the window next polishes, just before it draws: until
    // then a click computed from the items' geometry can land on something
    // the window does not show there any more (or not yet).
    function laidOut(item) {
        for (var i = item; i; i = i.parent) {
            if (isPolishScheduled(i))
                return false
        }
        return true
    }

    // The waits of every test end as soon as their condition holds; their
    // bound only stops a test that would otherwise hang. A loaded machine
    // under the sanitizers is many times slower than the bounds the tests
    // name, so every bound is this many times longer.
    readonly property int boundScale: 10

    // Where a wait was called from, for its failure message.
    function waitCaller() {
        var frames = new Error().stack.split("\n")
        return frames.length > 2 ? frames[2] : "?"
    }

    function waitFor(holds, timeout) {
        var bound = (timeout ? timeout : 5000) * boundScale
        if (!holds())
            wait(0)
        for (var waited = 0; waited < bound && !holds(); waited += 50)
            wait(50)
    }

    function tryVerify(condition, timeout, message) {
        waitFor(condition, timeout)
        verify(condition(), (message === undefined ? "condition not met" : message) + " at " + waitCaller())
    }

    function tryCompare(object, property, expected, timeout, message) {
        waitFor(function () { return object[property] === expected }, timeout)
        compare(object[property], expected,
                (message === undefined ? property : message) + " at " + waitCaller())
    }

    // The test logger has started by now: the recorder goes in front of it.
    function initTestCase() {
        messages.watch()
        verifyNoWarnings()
    }

    function cleanup() {
        verifyNoWarnings()
    }
}
