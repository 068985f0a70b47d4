import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// Base of the editor's modal dialogs: a header with icon and title, a body
// column and a footer that each kind fills. Created on demand, a dialog
// destroys itself when it closes.
//
// An open dialog holds the keyboard (its field with focus gets the keys, and
// nothing under it does) and closes only through its buttons or Escape: a
// click outside, such as the second click of a double click on the button
// that opened it, leaves it open. Return or Enter presses its accept button
// while that is enabled; Escape rejects. Inside a host the editor window
// refuses the keyboard unless asked: every dialog holds it from its creation
// to its destruction, and it goes back with the last holder.
//
// A key answers a dialog only when the dialog saw the key go down while it
// was open: never an auto-repeat, never a key that was already held when it
// opened (its repeats and its release come here without its press), and a
// dialog answers once. A dialog raised by a key (a confirmation that SAVE AS
// opens on Return over a taken name, or any dialog that appears a moment
// after the editor saw Return or Enter: a failure the web answers with, a
// message a timer raises) answers Return or Enter only once
// answerDelay has passed since it opened and since the last Return or Enter
// it saw go down, repeat or go up: nobody has read the question before, a
// quick second press belongs to the first, and a held key keeps putting the
// answer off even where the window system reports its repeats as fresh
// presses. A dialog opened by a click answers at once, since no key of the
// user's can be meant for something else. When the last dialog
// closes, the editor's root takes the focus back, so that no key goes to
// whatever held it before.
Dialog {
    id: root

    property alias icon: iconButton.icon
    property string text
    default property alias content: body.data
    // The footer button that Return and Enter press (each kind names its own).
    property Item acceptButton: null
    // Whether a key opened this one: one that answered another dialog, or
    // Return or Enter a moment before; set when the dialog is made.
    property bool raisedByKey: false
    // Milliseconds after opening, and after the last Return or Enter, before
    // Return and Enter answer a dialog raised by a key.
    property int answerDelay: 400
    // Whether Return and Enter pressed now answer the dialog.
    readonly property bool answersKeys: opened && (!raisedByKey || _delayPassed) && !_answered
    // Whether the dialog was accepted or rejected.
    readonly property bool answered: _answered

    property bool _delayPassed: false
    property bool _answered: false

    function pressAcceptButton() {
        if (acceptButton && acceptButton.enabled && acceptButton.visible)
            acceptButton.clicked()
    }

    // Return, Enter and Escape, wherever in the dialog the focus is: taken
    // here whether or not they answer, so that none goes on to what lies
    // under the dialog.
    function answerKey(event) {
        var accepting = EditorKeyboard.isAcceptKey(event)
        if (!accepting && event.key !== Qt.Key_Escape)
            return
        event.accepted = true
        EditorKeyboard.noteKey(event)
        if (!opened || _answered)
            return
        if (accepting) {
            const answers = answersKeys && !event.isAutoRepeat
            putOffAnswer()
            if (answers)
                EditorKeyboard.answerWithKey(pressAcceptButton)
        } else if (!event.isAutoRepeat) {
            EditorKeyboard.answerWithKey(reject)
        }
    }

    // The release of Return or Enter puts the answer off like its press.
    function releaseKey(event) {
        if (!EditorKeyboard.isAcceptKey(event))
            return
        event.accepted = true
        EditorKeyboard.noteKey(event)
        if (opened && !_answered)
            putOffAnswer()
    }

    // A dialog raised by a key answers Return and Enter only answerDelay
    // after now.
    function putOffAnswer() {
        if (!raisedByKey)
            return
        _delayPassed = false
        answerGuard.restart()
    }

    parent: Overlay.overlay
    modal: true
    focus: true
    // Escape is answered by answerKey() like Return.
    closePolicy: Popup.NoAutoClose
    title: "TITLE"
    x: Math.round((parent.width - width) / 2)
    y: Math.round((parent.height - height) / 2)
    padding: 16

    Overlay.modal: Rectangle {
        color: "#7f000000"
    }

    // The header is as wide as its icon and title on one line; a narrower
    // dialog elides the title.
    header: ToolBar {
        leftPadding: 16
        topPadding: 16
        background: Item {}

        contentItem: Item {
            implicitWidth: iconButton.implicitWidth + 8 + Math.ceil(titleMetrics.advanceWidth)
            implicitHeight: 36

            ToolButton {
                id: iconButton
                anchors.verticalCenter: parent.verticalCenter
                enabled: false
                background: Item {}
                icon.source: "qrc:/svg/settings.svg"
                icon.color: "white"
                icon.width: 18
                icon.height: 18
                padding: 0
            }

            Label {
                id: titleLabel
                objectName: "dialogTitle"
                x: iconButton.width + 8
                width: parent.width - x
                anchors.verticalCenter: parent.verticalCenter
                text: root.title.toUpperCase()
                textFormat: Text.PlainText
                color: "white"
                elide: Text.ElideRight
                font.family: "Oswald"
                font.styleName: "Regular"
                font.pixelSize: 16
            }

            TextMetrics {
                id: titleMetrics
                font: titleLabel.font
                text: titleLabel.text
            }
        }
    }

    background: Rectangle {
        color: "#222222"
        radius: 8
    }

    // Return, Enter and Escape that the body's field with the focus leaves
    // (a one-line field passes them on) come to the body.
    contentItem: ColumnLayout {
        id: body
        spacing: 16
        Keys.onPressed: root.answerKey(event)
        Keys.onReleased: root.releaseKey(event)
    }

    Timer {
        id: answerGuard
        interval: root.answerDelay
        onTriggered: root._delayPassed = true
    }

    // Whether item or one inside it has the focus within its scope.
    function hasFocus(item) {
        if (item.focus)
            return true
        for (var i = 0; i < item.children.length; ++i) {
            if (hasFocus(item.children[i]))
                return true
        }
        return false
    }

    // Without a field of its own that has the focus, the body takes it, so
    // that Return and Enter reach it.
    onOpened: {
        putOffAnswer()
        if (!hasFocus(body))
            body.forceActiveFocus()
    }

    onAccepted: _answered = true
    onRejected: _answered = true

    Component.onCompleted: {
        raisedByKey = EditorKeyboard.acceptKeyJustSeen()
        EditorKeyboard.take(controller)
    }
    Component.onDestruction: EditorKeyboard.give(controller)

    // Whether a popup other than this closed one is open over the editor
    // (its item, and a modal one's dimmer, show in the overlay).
    function otherPopupOpen() {
        var items = Overlay.overlay.children
        for (var i = 0; i < items.length; ++i) {
            if (items[i].visible)
                return true
        }
        return false
    }

    // The focus has gone to the dialog below, if one is open, or else to the
    // window, from where it would go back to what held it before the
    // dialog (a clicked button, a field since hidden) whenever the window
    // regains the keyboard; the editor's root takes it instead.
    onClosed: {
        if (!otherPopupOpen())
            EditorKeyboard.rest(window)
        destroy()
    }
}
