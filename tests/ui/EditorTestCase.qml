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

    // The test logger has started by now: the recorder goes in front of it.
    function initTestCase() {
        messages.watch()
        verifyNoWarnings()
    }

    function cleanup() {
        verifyNoWarnings()
    }
}
