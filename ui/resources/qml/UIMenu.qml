import QtQuick 2.15
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard
import "qrc:/js/ComponentFactory.js" as Factory

// The side menu: a list of entries, each opening its page below its row (or,
// for a web address, the platform's browser), and the maker's mark.
Rectangle {
    id: root

    // Entries: objects with name, url and icon.
    property var model: []
    property int currentIndex: -1
    readonly property real rowHeight: window.style.defaultWidth
    readonly property color foregroundColor: controller.settings.foregroundColor
    readonly property color backgroundColor: controller.settings.backgroundColor

    signal close

    // A page closes with no field or button of it keeping the focus: the
    // editor's root takes it.
    function closePage(page) {
        EditorKeyboard.rest(window)
        page.destroy()
    }

    // No open entry, list back at the top.
    function reset() {
        currentIndex = -1
    }

    function select(index) {
        var entry = model[index]
        if (entry.url.indexOf("http") !== -1) {
            Qt.openUrlExternally(entry.url)
            return
        }
        currentIndex = currentIndex === index ? -1 : index
    }

    color: backgroundColor
    clip: true

    // A press on the menu that none of its controls takes ends here: the
    // open menu lies over the content area's shade, which closes the menu on
    // a click, and a click on the menu's text or empty space must not.
    MouseArea {
        objectName: "menuBackground"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Column {
        id: entries
        objectName: "menuEntries"
        width: root.width
        // The open entry sits at the top.
        y: root.currentIndex < 0 ? 0 : -root.currentIndex * root.rowHeight
        Behavior on y {
            NumberAnimation { duration: window.style.expandDuration }
        }

        Repeater {
            id: repeater
            model: root.model
            delegate: Item {
                id: entry

                readonly property bool current: root.currentIndex === index
                property var page: null

                objectName: "menuEntry_" + modelData.name
                width: root.width
                height: root.rowHeight + (page ? page.height + 1 : 0)
                clip: true

                Behavior on height {
                    NumberAnimation { duration: window.style.expandDuration; easing.type: Easing.InOutExpo }
                }

                // A page exists while its entry is current.
                onCurrentChanged: {
                    if (current) {
                        page = Factory.create(pageHolder, Qt.resolvedUrl(modelData.url))
                    } else if (page) {
                        root.closePage(page)
                        page = null
                    }
                }
                Component.onDestruction: {
                    if (page)
                        page.destroy()
                }

                Rectangle {
                    id: row
                    width: parent.width
                    height: root.rowHeight
                    color: touch.pressed ? root.foregroundColor : root.backgroundColor

                    UIImage {
                        id: icon
                        width: height
                        height: parent.height
                        padding: 1.25 * window.style.margin
                        imageSource: modelData.icon
                        imageColor: touch.pressed ? root.backgroundColor : root.foregroundColor
                    }

                    Text {
                        id: label
                        anchors.left: icon.right
                        anchors.leftMargin: 2 * window.style.margin
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.name.toUpperCase()
                        textFormat: Text.PlainText
                        font.family: mainFont.name
                        font.pixelSize: window.style.defaultTextFontSize
                        color: touch.pressed ? root.backgroundColor : root.foregroundColor
                    }

                    MouseArea {
                        id: touch
                        objectName: "menuEntryTouch"
                        width: label.x + label.width
                        height: parent.height
                        onReleased: root.select(index)
                    }
                }

                Item {
                    id: pageHolder
                    y: root.rowHeight + 1
                    width: parent.width
                    height: entry.page ? entry.page.height : 0
                }
            }
        }
    }

    Rectangle {
        id: filler
        anchors.top: entries.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        color: root.backgroundColor

        UISwipeArea {
            anchors.fill: parent
            onSwipe: {
                if (direction === "left")
                    root.close()
            }
        }
    }

    UIImageButton {
        objectName: "makerButton"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 1.5 * window.style.margin
        width: 3 * window.style.margin
        height: width
        imageSource: "qrc:/svg/isotype.svg"
        opacity: 0.8
        onReleased: Qt.openUrlExternally(controller.settings.websiteUrl)
    }
}
