import QtQuick 2.15
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// The editor window's keyboard for one text field: held while the field is in
// use (it has the active focus and shows), given back when it is not. A field
// that is hidden (its browser or page closed) drops its focus at once, so no
// key reaches a field nobody sees; one destroyed while in use gives the
// keyboard back as it goes.
QtObject {
    id: root

    // The text field.
    property Item field: null

    readonly property bool inUse: field !== null && field.activeFocus && field.visible
    readonly property bool hidden: field !== null && !field.visible
    // Whether this field is among the keyboard's holders.
    property bool holding: false

    function follow() {
        if (inUse === holding)
            return
        holding = inUse
        if (inUse)
            EditorKeyboard.take(controller)
        else
            EditorKeyboard.give(controller)
    }

    onInUseChanged: follow()
    onHiddenChanged: {
        if (hidden && field.focus)
            field.focus = false
    }
    Component.onCompleted: follow()
    Component.onDestruction: {
        if (!holding)
            return
        holding = false
        EditorKeyboard.give(controller)
    }
}
