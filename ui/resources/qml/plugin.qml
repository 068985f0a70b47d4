import QtQuick 2.15
import QtQuick.Window 2.15
import Corvessa 1.0
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard
import "qrc:/styles" as Styles

// The editor's root: the theme, the fonts and the main view.
Rectangle {
    id: window

    readonly property alias style: desktopStyle

    // Millimetres to pixels on the editor's screen.
    function mmToPx(measure) {
        return controller.screenManager.physicalDpi * (measure / 25.4) * controller.screenManager.scaleFactor
    }

    anchors.fill: parent
    color: controller.settings.backgroundColor

    Styles.DesktopStyle {
        id: desktopStyle
    }

    FontLoader { source: "qrc:/fonts/Oswald-Regular.ttf" }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-Semibold.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-Light.ttf" }
    FontLoader { source: "qrc:/fonts/Roboto-Thin.ttf" }
    FontLoader { source: "qrc:/fonts/Roboto-Light.ttf" }
    FontLoader { source: "qrc:/fonts/Roboto-Regular.ttf" }
    FontLoader { source: "qrc:/fonts/Roboto-Medium.ttf" }

    // Return and Enter that nothing in the main view took (a text field
    // passes them on) are noted: a dialog that appears a moment later waits
    // for a fresh press. Dialogs note their own.
    Keys.onPressed: {
        EditorKeyboard.noteKey(event)
        event.accepted = false
    }
    Keys.onReleased: {
        EditorKeyboard.noteKey(event)
        event.accepted = false
    }

    MainView {
        id: mainView
        objectName: "mainView"
        anchors.fill: parent
        Component.onCompleted: controller.loaded = true
    }

    // Marks the editor while a companion app drives it.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: controller.settings.highlightColor
        visible: !!controller.masterConnection
    }

    // A press outside the item in use (a text field that edits, a button Tab
    // has reached) ends its use: it drops its focus and the keyboard goes
    // back to the host. The press itself goes on to whatever lies under it.
    // Dialogs lie above and keep theirs.
    MouseArea {
        objectName: "editEnder"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: {
            mouse.accepted = false
            EditorKeyboard.notePointerPress()
            var item = Window.activeFocusItem
            if (!EditorKeyboard.inUse(item))
                return
            var point = mapToItem(item, mouse.x, mouse.y)
            if (!item.contains(point))
                item.focus = false
        }
    }
}
