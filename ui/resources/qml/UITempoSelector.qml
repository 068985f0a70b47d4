import QtQuick 2.15
import QtQuick.Controls 2.15

// The TEMPO popup: "-" and "+" (repeating while held), and the optional
// metronome and MIDI clock rows.
Rectangle {
    id: root

    property bool showMetronome: false
    property bool showMidiClock: false
    readonly property real rowHeight: window.style.defaultWidth
    readonly property var host: controller.audioManager.host

    signal clicked(var value)

    implicitWidth: 2 * window.style.defaultWidth
    height: rowHeight * (1 + (showMetronome ? 1 : 0) + (showMidiClock ? 1 : 0))
    color: controller.settings.backgroundColor
    border.width: 1
    border.color: "black"

    component StepButton: Button {
        flat: true
        autoRepeat: true
        width: root.width / 2
        height: root.rowHeight
        contentItem: Text {
            text: parent.text
            textFormat: Text.PlainText
            font.family: mainFont.name
            font.pixelSize: window.mmToPx(4)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: parent.down ? controller.settings.backgroundColor : controller.settings.foregroundColor
        }
        background: Rectangle {
            color: parent.down ? controller.settings.foregroundColor : "transparent"
        }
    }

    component ToggleRow: Button {
        property string caption
        property bool on: false
        flat: true
        width: root.width
        height: root.rowHeight
        contentItem: Text {
            text: parent.caption + "  " + (parent.on ? "On" : "Off")
            textFormat: Text.PlainText
            font.family: mainFont.name
            font.pixelSize: 0.75 * window.style.defaultTextFontSize
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: controller.settings.foregroundColor
        }
        background: Item {}
    }

    Column {
        Row {
            StepButton {
                objectName: "tempoDown"
                text: "-"
                onClicked: root.clicked(-1)
            }
            StepButton {
                objectName: "tempoUp"
                text: "+"
                onClicked: root.clicked(1)
            }
        }

        ToggleRow {
            caption: "METRONOME"
            visible: root.showMetronome
            on: root.host && root.host.metronome ? root.host.metronome.enabled : false
            onClicked: root.host.metronome.enabled = !root.host.metronome.enabled
        }

        ToggleRow {
            caption: "SEND MIDI CLOCK"
            visible: root.showMidiClock
            on: root.host ? root.host.midiClockOut : false
            onClicked: root.host.midiClockOut = !root.host.midiClockOut
        }
    }
}
