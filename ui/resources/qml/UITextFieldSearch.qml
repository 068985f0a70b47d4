import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "private"
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard
import "qrc:/js/Theme.js" as Theme

// A search field: magnifier, text and a clear button. The editor's window
// takes keyboard focus only while the field edits: Return or Enter ends the
// edit, and so do Escape (which also clears the text), a click elsewhere and
// closing what holds the field.
RowLayout {
    id: root

    property alias text: field.text
    property alias color: field.color
    property alias font: field.font
    readonly property alias field: field

    spacing: 0

    UIImage {
        Layout.preferredWidth: 2 * window.style.margin
        Layout.preferredHeight: 2 * window.style.margin
        Layout.leftMargin: window.style.margin / 2
        imageSource: "qrc:/svg/magnifier.svg"
        imageSourceSize: Qt.size(4 * window.style.margin, 4 * window.style.margin)
    }

    TextField {
        id: field
        objectName: "searchField"
        Layout.fillWidth: true
        Layout.fillHeight: true
        // The field is only two margins high: the text line gets the whole
        // height, centred, so that it neither scrolls nor is clipped, and
        // sits where the placeholder does.
        padding: window.style.margin / 2
        topPadding: 0
        bottomPadding: 0
        verticalAlignment: TextInput.AlignVCenter
        color: controller.settings.foregroundColor
        placeholderText: "search"
        placeholderTextColor: Theme.faded(controller.settings.foregroundColor)
        font.family: mainFont.name
        font.pixelSize: window.style.defaultTextFontSize
        background: Item {}
        clip: true
        selectByMouse: true
        Keys.onEscapePressed: {
            clear()
            focus = false
            EditorKeyboard.rest(window)
        }
        onAccepted: {
            focus = false
            EditorKeyboard.rest(window)
        }

        KeyboardUse {
            item: root.field
        }
    }

    UIImageButton {
        objectName: "searchClear"
        Layout.preferredWidth: 2 * window.style.margin
        Layout.preferredHeight: 2 * window.style.margin
        Layout.rightMargin: window.style.margin / 2
        imageSource: "qrc:/svg/cross.svg"
        padding: window.style.margin / 4
        visible: field.text.length > 0
        onReleased: field.clear()
    }
}
