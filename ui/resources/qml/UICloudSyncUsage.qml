import QtQuick 2.15
import QtQuick.Layouts 1.15

// How much of the signed-in user's cloud storage the presets take: the
// figures and a one-pixel bar (yellow above three quarters, red when full).
ColumnLayout {
    id: root

    readonly property var user: controller.userManager ? controller.userManager.user : null
    property real total: user && user.totalDocs ? user.totalDocs : 0
    property real max: user && user.maxDocs ? user.maxDocs : 0
    // Without a maximum there is no usage to show (an empty bar).
    property real usage: max > 0 ? total / max : 0
    property string label: "cloud sync usage"
    readonly property bool suspended: user ? user.cloudSyncStatus === "suspended" : false
    readonly property color textColor: Qt.darker(controller.settings.foregroundColor)

    spacing: window.style.margin

    RowLayout {
        Layout.fillWidth: true

        Text {
            text: "connecting"
            textFormat: Text.PlainText
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
            color: root.textColor
            elide: Text.ElideRight
        }

        Text {
            objectName: "usageLabel"
            text: root.suspended ? root.label + " (" + root.user.cloudSyncStatus + ")" : root.label
            textFormat: Text.PlainText
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
            color: root.suspended ? "red" : root.textColor
            elide: Text.ElideRight
        }

        Item { Layout.fillWidth: true }

        Text {
            objectName: "usageFigures"
            text: root.total + "/" + root.max
            textFormat: Text.PlainText
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
            color: root.textColor
            elide: Text.ElideRight
        }
    }

    Rectangle {
        id: track
        Layout.fillWidth: true
        height: 1
        color: "black"

        Rectangle {
            objectName: "usageBar"
            height: 1
            width: track.width * Math.min(root.usage, 1)
            color: root.usage >= 1 ? "red" : root.usage > 0.75 ? "yellow" : controller.settings.highlightColor
        }
    }
}
