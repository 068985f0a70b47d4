import QtQuick 2.15
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// The editor window's keyboard for one item that takes keys: a text field,
// or a button that Tab reaches from the fields of its chain. Held while the
// item is in use (it has the active focus and shows), given back when it is
// not. An item that is hidden (its browser or page closed) drops its focus at
// once, so no key reaches an item nobody sees; one destroyed while in use
// gives the keyboard back as it goes.
QtObject {
    id: root

    // The text field or button.
    property Item item: null

    readonly property bool inUse: item !== null && item.activeFocus && item.visible
    readonly property bool hidden: item !== null && !item.visible
    // Whether this item is among the keyboard's holders.
    property bool holding: false

    function follow() {
        if (inUse === holding)
            return
        holding = inUse
        if (inUse)
            EditorKeyboard.take(controller, item)
        else
            EditorKeyboard.give(controller, item)
    }

    onInUseChanged: follow()
    onHiddenChanged: {
        if (hidden && item.focus)
            item.focus = false
    }
    Component.onCompleted: follow()
    Component.onDestruction: {
        if (!holding)
            return
        holding = false
        EditorKeyboard.give(controller, item)
    }
}
