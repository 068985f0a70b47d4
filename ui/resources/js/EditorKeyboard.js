.pragma library

// Who holds the editor window's keyboard: the open dialogs and the text field
// in use, counted for one editor (one QML engine, one controller). Inside a
// host the window refuses the keyboard unless asked; it takes it with the
// first holder and gives it back with the last. So a field that stops
// editing because a dialog opened over it, or a confirmation that closes over
// another dialog, never takes the keyboard from a holder still there.

var holders = 0

// True while a key press answers a dialog: a dialog made meanwhile (the
// confirmation SAVE AS raises) knows a key raised it.
var answeringWithKey = false

function answerWithKey(answer) {
    answeringWithKey = true
    try {
        answer()
    } finally {
        answeringWithKey = false
    }
}

function take(controller) {
    holders += 1
    if (controller)
        controller.grabFocus()
}

function give(controller) {
    holders = Math.max(holders - 1, 0)
    if (holders === 0 && controller)
        controller.releaseFocus()
}

// Whether the item is one that edits text (a focused one takes the keys).
function isTextField(item) {
    return item !== null && item !== undefined && typeof item.cursorPosition === "number"
           && typeof item.selectByMouse === "boolean"
}

// Gives the focus to the editor's root (an item that takes no key), so that a
// key reaching the editor's window while no field is in use changes nothing,
// and nothing hidden (a closed browser's field, a closed page's button) keeps
// the keys.
function rest(root) {
    if (root)
        root.forceActiveFocus()
}
