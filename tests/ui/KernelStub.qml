import QtQuick 2.15

// A kernel that plays every value at the step the test sets (-1: the
// parameter is continuous), for controls that must show and step from the
// kernel's answer rather than from a rule of their own. It keeps the values
// it is given.
QtObject {
    property var values: ({})
    property int step: -1

    signal parameterChanged(int id, var value)
    signal patchChanged

    function getParameter(id) {
        return values[id] !== undefined ? values[id] : 0
    }

    function setParameter(id, value, fromEditor) {
        values[id] = Number(value)
        parameterChanged(id, value)
    }

    function parameterStep(id, value) {
        return step
    }
}
