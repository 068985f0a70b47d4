.pragma library

// Who holds the editor window's keyboard: the open dialogs and the item in
// use (a text field, or a button Tab has reached), counted for one editor
// (one QML engine, one controller). Inside a host the window refuses the
// keyboard unless asked; it takes it with the first holder and gives it back
// with the last. So a field that stops editing because a dialog opened over
// it, or a confirmation that closes over another dialog, never takes the
// keyboard from a holder still there.

var holders = 0

// The items among the holders (KeyboardUse): a click outside one ends its use.
var items = []

// True while a key press answers a dialog: a dialog made meanwhile (the
// confirmation SAVE AS raises) knows a key raised it.
var answeringWithKey = false

// When the editor last saw Return or Enter go down, repeat or come up
// (Date.now()), or null; a pointer press since clears it. A dialog that
// appears less than acceptKeyMoment milliseconds after that counts as raised
// by the key, wherever it comes from (a web answer, a timer): the user's
// next Return may be the second of two quick ones, meant for what was there
// before.
var acceptKeySeenAt = null
var acceptKeyMoment = 400

function isAcceptKey(event) {
    return event.key === Qt.Key_Return || event.key === Qt.Key_Enter
}

// Notes a key event if it is Return or Enter.
function noteKey(event) {
    if (isAcceptKey(event))
        acceptKeySeenAt = Date.now()
}

// A pointer press: a dialog that appears now answers its user's click, not
// a key pressed before it.
function notePointerPress() {
    acceptKeySeenAt = null
}

// Whether a dialog appearing now counts as raised by a key.
function acceptKeyJustSeen() {
    if (answeringWithKey)
        return true
    if (acceptKeySeenAt === null)
        return false
    var since = Date.now() - acceptKeySeenAt
    return since >= 0 && since < acceptKeyMoment
}

function answerWithKey(answer) {
    answeringWithKey = true
    try {
        answer()
    } finally {
        answeringWithKey = false
    }
}

// A new holder: a dialog, or the item in use when one is given.
function take(controller, item) {
    holders += 1
    if (item)
        items.push(item)
    if (controller)
        controller.grabFocus()
}

function give(controller, item) {
    if (item) {
        var at = items.indexOf(item)
        if (at !== -1)
            items.splice(at, 1)
    }
    holders = Math.max(holders - 1, 0)
    if (holders === 0 && controller)
        controller.releaseFocus()
}

// Whether the item is in use and holds the keyboard.
function inUse(item) {
    return item !== null && item !== undefined && items.indexOf(item) !== -1
}

// Gives the focus to the editor's root (an item that takes no key), so that a
// key reaching the editor's window while no field is in use changes nothing,
// and nothing hidden (a closed browser's field, a closed page's button) keeps
// the keys.
function rest(root) {
    if (root)
        root.forceActiveFocus()
}
