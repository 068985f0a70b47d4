.pragma library

// How many dialogs of one editor hold the keyboard. Shared by every dialog of
// the editor's QML engine: the keyboard goes back only when the last one
// closes, not when a confirmation over another dialog does.

var holders = 0

function take() {
    holders += 1
}

// True when no dialog holds the keyboard any more.
function give() {
    holders = Math.max(holders - 1, 0)
    return holders === 0
}
