import QtQuick 2.15
import QtQuick.Layouts 1.15
import "qrc:/js/Theme.js" as Theme

// Picks tags among the manager's tags. It sits on a dialog's fixed dark
// surface, so it takes the dialogs' fixed colours (the accent as on a dark
// surface), whatever the scheme's mode. tags holds the patch's tags that the
// manager knows, in the patch's order; a click picks or unpicks one and
// announces it with tagToggled.
ColumnLayout {
    id: root

    property var tags: []
    property var patch: null
    // The manager's tag texts, in its order.
    property var choices: []

    signal editingFinished
    signal textChanged
    signal tagToggled(string tag, bool picked)

    function managerTags() {
        var list = controller.patchManager.tags
        var texts = []
        for (var i = 0; i < list.length; ++i)
            texts.push(list[i].tag)
        return texts
    }

    function load() {
        var known = managerTags()
        var own = patch ? patch.tags : []
        var picked = []
        for (var i = 0; i < own.length; ++i) {
            if (known.indexOf(own[i]) !== -1)
                picked.push(own[i])
        }
        tags = picked
        choices = known
    }

    function toggle(tag) {
        var next = tags.slice()
        var at = next.indexOf(tag)
        if (at === -1)
            next.push(tag)
        else
            next.splice(at, 1)
        tags = next
        tagToggled(tag, at === -1)
    }

    onPatchChanged: load()
    Component.onCompleted: load()

    spacing: 4

    Text {
        text: "TAGS"
        leftPadding: 8
        color: "#6F6F6F"
        font.family: "Oswald"
        font.styleName: "Regular"
        font.pixelSize: 10
    }

    Flow {
        id: flow
        objectName: "tagFlow"
        Layout.fillWidth: true
        Layout.maximumWidth: 300
        Layout.leftMargin: window.style.margin
        Layout.rightMargin: window.style.margin
        clip: true
        spacing: window.style.isPhone ? -window.style.margin / 4 : window.style.margin / 2

        Repeater {
            model: root.choices
            delegate: Text {
                readonly property bool picked: root.tags.indexOf(modelData) !== -1
                objectName: "tag_" + modelData
                text: modelData
                textFormat: Text.PlainText
                padding: 2
                horizontalAlignment: Text.AlignHCenter
                font.family: "Roboto"
                font.styleName: "Regular"
                font.pixelSize: window.style.defaultTextFontSize
                color: touch.pressed ? "white"
                                     : picked ? Theme.accentOnDark(controller.settings.highlightColor,
                                                                   controller.settings.colorSchemeMode)
                                              : "#D1D1D1"

                MouseArea {
                    id: touch
                    anchors.fill: parent
                    onClicked: root.toggle(modelData)
                }
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        height: 1
        color: "#737373"
    }
}
