import QtQuick 2.15
import "private"
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// A caption over a one-line text input with an underline. While it edits,
// the editor's window takes the keyboard; Return, Enter, Escape or leaving
// the field (a click elsewhere, its page closed) ends the edit
// (editingFinished) and gives the keyboard back.
Item {
    id: root

    property alias label: caption.text
    property alias value: input.text
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property string placeholder: ""
    // Where Tab moves the keyboard.
    property Item tabTarget: null
    // The text input itself (key navigation, focus).
    readonly property alias input: input

    signal editingFinished
    signal textChanged
    // Return or Enter.
    signal accepted

    // An edit has begun and not ended yet.
    property bool _editing: false

    function _finish() {
        if (!_editing)
            return
        _editing = false
        input.focus = false
        root.editingFinished()
    }

    function endEdit() {
        input.focus = false
        EditorKeyboard.rest(window)
    }

    width: caption.paintedWidth + window.style.margin
    height: caption.height + window.style.margin / 2 + input.height + window.style.margin + 1

    MouseArea {
        anchors.fill: parent
        onClicked: input.forceActiveFocus()
    }

    Text {
        id: caption
        objectName: "caption"
        x: window.style.margin
        textFormat: Text.PlainText
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
        font.capitalization: Font.AllLowercase
        color: Qt.darker(controller.settings.foregroundColor)
    }

    TextInput {
        id: input
        objectName: "input"
        anchors.top: caption.bottom
        anchors.topMargin: window.style.margin / 2
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: window.style.margin
        clip: true
        color: controller.settings.foregroundColor
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
        horizontalAlignment: TextInput.AlignLeft
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        passwordMaskDelay: 0
        selectByMouse: true
        selectionColor: controller.settings.highlightColor
        selectedTextColor: controller.settings.backgroundColor

        onActiveFocusChanged: {
            if (activeFocus)
                root._editing = true
            else
                root._finish()
        }
        KeyNavigation.tab: root.tabTarget
        // Escape ends the edit with the text as typed; Return and Enter end
        // it too, before what they set off (which may open a dialog that
        // takes the focus). The editor's root takes the focus.
        Keys.onEscapePressed: root.endEdit()
        onAccepted: {
            root.endEdit()
            root.accepted()
        }
        onEditingFinished: root._finish()
        onTextChanged: root.textChanged()

        KeyboardUse {
            item: input
        }

        Text {
            objectName: "placeholder"
            anchors.fill: parent
            text: root.placeholder
            textFormat: Text.PlainText
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
            color: controller.settings.foregroundColor
            visible: input.text.length === 0
        }
    }

    Rectangle {
        objectName: "underline"
        anchors.top: input.bottom
        anchors.topMargin: window.style.margin
        width: root.width
        height: 1
        color: input.activeFocus ? controller.settings.highlightColor : controller.settings.foregroundColor
    }
}
