import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import Corvessa 1.0
import "private"

// The effect panel: ten parameter controls around the round display, a ring
// level meter with the oscilloscope of the input and output inside it.
Item {
    id: root

    readonly property real margin: window.style.margin
    readonly property real knobSize: 2 * window.style.defaultWidth
    readonly property real knobSmallSize: 1.2 * window.style.defaultWidth
    readonly property real spacing: width / 30
    readonly property real bottomSpacing: 5 * margin
    readonly property real cellMinimum: 0.8 * knobSize
    readonly property real cellMaximum: 1.2 * knobSize
    readonly property color backgroundColor: controller.settings.backgroundColor
    readonly property color foregroundColor: controller.settings.foregroundColor
    readonly property color highlightColor: controller.settings.highlightColor
    readonly property bool shown: Window.window !== null && Window.window.visible
    // The LFO waveforms as the WAVE button names them, in the order of the
    // kernel's waveformIndex().
    readonly property var waveformNames: ["sin", "sqr", "saw", "tri", "s&h", "f s&h"]

    FontLoader { source: "qrc:/fonts/Oswald-Regular.ttf" }
    FontLoader { source: "qrc:/fonts/Oswald-Light.ttf" }

    component Cell: Item {
        Layout.minimumWidth: root.cellMinimum
        Layout.minimumHeight: root.cellMinimum
        Layout.maximumWidth: root.cellMaximum
        Layout.maximumHeight: root.cellMaximum
    }

    component Spacer: Item {
        Layout.preferredWidth: root.spacing
        Layout.preferredHeight: column1.implicitHeight
    }

    // The upper row, centred and moved up by a third of its height.
    Item {
        id: upper
        objectName: "upperRow"
        width: row.implicitWidth
        height: row.implicitHeight
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -height / 3

        RowLayout {
            id: row
            anchors.fill: parent
            spacing: 0

            ColumnLayout {
                id: column1
                spacing: root.margin
                Knob {
                    objectName: "time"
                    label: "TIME"
                    parameterId: ZMKernel.Time
                    manager: mainView
                    Layout.minimumWidth: root.cellMinimum
                    Layout.minimumHeight: root.cellMinimum
                    Layout.maximumWidth: root.cellMaximum
                    Layout.maximumHeight: root.cellMaximum
                }
                Cell {}
            }

            Spacer {}

            ColumnLayout {
                spacing: root.margin
                Cell {}
                Knob {
                    objectName: "feedback"
                    label: "FEEDBACK"
                    parameterId: ZMKernel.Feedback
                    manager: mainView
                    Layout.minimumWidth: root.cellMinimum
                    Layout.minimumHeight: root.cellMinimum
                    Layout.maximumWidth: root.cellMaximum
                    Layout.maximumHeight: root.cellMaximum
                }
            }

            Spacer {}

            // The round display: level meter, screen and oscilloscope.
            Item {
                id: displayCell
                objectName: "displayCell"
                Layout.preferredWidth: 2.5 * column1.implicitWidth
                Layout.preferredHeight: Layout.preferredWidth

                Rectangle {
                    id: screen
                    objectName: "screen"
                    anchors.fill: parent
                    anchors.margins: 2 * root.margin
                    radius: width / 2
                    color: "#212121"

                    Rectangle {
                        width: parent.width
                        height: 1
                        anchors.verticalCenter: parent.verticalCenter
                        color: root.foregroundColor
                    }
                }

                // The traces, over the screen; the meter above shows them
                // only inside the screen's circle.
                Display {
                    id: scope
                    objectName: "scope"
                    anchors.fill: screen
                    Component.onCompleted: controller.kernel.display = scope
                }

                LevelMeter {
                    id: meter
                    objectName: "levelMeter"
                    anchors.fill: parent
                    screenRadius: screen.width / 2
                    // The levels are followed only while the editor is
                    // shown: a closed editor reads nothing at each block.
                    leftValue: root.shown ? controller.kernel.leftDisplay : 0
                    rightValue: root.shown ? controller.kernel.rightDisplay : 0
                    backgroundColor: root.backgroundColor
                    highlightColor: root.highlightColor
                }
            }

            Spacer {}

            ColumnLayout {
                spacing: root.margin
                Cell {
                    id: syncCell
                    SwitchButton {
                        id: sync
                        objectName: "sync"
                        anchors.centerIn: parent
                        width: 0.8 * parent.width
                        height: parent.height / 3
                        label: "SYNC"
                        parameterId: ZMKernel.Sync
                        manager: mainView
                        checkable: true
                        leftLabel: "ON"
                        rightLabel: "OFF"
                        // ON while the kernel plays the LFO synced.
                        leftLit: kernel.parameterStep(parameterId, value) === 1
                        rightLit: !leftLit
                    }
                }
                Knob {
                    id: rate
                    objectName: "rate"
                    label: "RATE"
                    parameterId: ZMKernel.Rate
                    manager: mainView
                    syncIsOn: sync.checked
                    // The division the LFO plays, written in lower case.
                    syncTimeLabel: controller.kernel.syncDivisionLabel(value).toLowerCase()
                    Layout.minimumWidth: root.cellMinimum
                    Layout.minimumHeight: root.cellMinimum
                    Layout.maximumWidth: root.cellMaximum
                    Layout.maximumHeight: root.cellMaximum
                }
            }

            Spacer {}

            ColumnLayout {
                spacing: root.margin
                Knob {
                    objectName: "depth"
                    label: "DEPTH"
                    parameterId: ZMKernel.Depth
                    manager: mainView
                    Layout.minimumWidth: root.cellMinimum
                    Layout.minimumHeight: root.cellMinimum
                    Layout.maximumWidth: root.cellMaximum
                    Layout.maximumHeight: root.cellMaximum
                }
                Cell {
                    Button {
                        objectName: "wave"
                        anchors.centerIn: parent
                        width: syncCell.width * 0.8
                        height: syncCell.height / 3
                        label: "WAVE"
                        parameterId: ZMKernel.Waveform
                        manager: mainView
                        steps: controller.kernel.parameterSteps(parameterId)
                        valueLabel: root.waveformNames[controller.kernel.waveformIndex(value)]
                    }
                }
            }
        }
    }

    // The lower area, relative to which R is its width and h its height.
    Item {
        id: lower
        objectName: "lowerArea"
        anchors.top: upper.bottom
        anchors.topMargin: root.bottomSpacing
        anchors.horizontalCenter: parent.horizontalCenter
        width: upper.width
        height: upper.height / 2

        Canvas {
            id: lines
            readonly property real c: 4 * root.margin + 0.85 * lower.height
            y: -4 * root.margin
            width: lower.width
            height: c
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()

            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                var R = width
                var v = 3 * root.margin
                ctx.lineWidth = 1

                var main = ctx.createLinearGradient(0, 0, R, 0)
                main.addColorStop(0, root.backgroundColor)
                main.addColorStop(0.1, root.highlightColor)
                main.addColorStop(0.9, root.highlightColor)
                main.addColorStop(1, root.backgroundColor)
                ctx.strokeStyle = main
                ctx.beginPath()
                ctx.moveTo(0, v)
                ctx.lineTo(0.15 * R, v)
                ctx.quadraticCurveTo(0.18 * R, v, 0.2 * R, v / 1.5 + 0.2 * c)
                ctx.lineTo(0.242 * R, 0.65 * c)
                ctx.quadraticCurveTo(0.28 * R, 0.95 * c, 0.33 * R, 0.94 * c)
                ctx.lineTo(R - 0.33 * R, 0.94 * c)
                ctx.quadraticCurveTo(R - 0.28 * R, 0.95 * c, R - 0.242 * R, 0.65 * c)
                ctx.lineTo(R - 0.2 * R, v / 1.5 + 0.2 * c)
                ctx.quadraticCurveTo(R - 0.18 * R, v, R - 0.15 * R, v)
                ctx.lineTo(R, v)
                ctx.stroke()

                // The two strokes rising from the curve, mirrored about R / 2.
                for (var side = 0; side < 2; ++side) {
                    var x = function (px) { return side === 0 ? px : R - px }
                    var stroke = ctx.createLinearGradient(x(0.28 * R), 0.82 * c, x(0.32 * R), 0)
                    stroke.addColorStop(0.5, root.highlightColor)
                    stroke.addColorStop(1, root.backgroundColor)
                    ctx.strokeStyle = stroke
                    ctx.beginPath()
                    ctx.moveTo(x(0.28 * R), 0.86 * c)
                    ctx.lineTo(x(0.28 * R), 0.35 * c)
                    ctx.quadraticCurveTo(x(0.28 * R), 0.2 * c, x(0.32 * R), 0)
                    ctx.lineTo(x(0.4 * R), 0)
                    ctx.stroke()
                }
            }
        }

        SwitchButton {
            objectName: "mode"
            width: sync.width
            height: sync.height
            x: root.knobSize / 2 - width / 2
            y: (lower.height - height) / 2 + 2 * root.margin
            label: "MODE"
            parameterId: ZMKernel.Mode
            manager: mainView
            leftLabel: "DIM"
            rightLabel: "ANA"
            // DIM while the kernel plays the dimension mode.
            leftLit: kernel.parameterStep(parameterId, value) === 1
            rightLit: !leftLit
        }

        KnobSmall {
            objectName: "spread"
            width: root.knobSmallSize
            height: width
            x: lower.width / 2 - root.knobSize
            label: "SPREAD"
            parameterId: ZMKernel.Spread
            manager: mainView
        }

        Rectangle {
            width: root.knobSmallSize
            height: width
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 3
            color: root.backgroundColor

            UIImage {
                anchors.centerIn: parent
                width: 0.7 * parent.width
                height: width
                imageSource: "qrc:/svg/corvessa.svg"
                imageSourceSize: Qt.size(2 * width, 2 * height)
                imageColor: root.highlightColor
            }
        }

        KnobSmall {
            objectName: "crossover"
            width: root.knobSmallSize
            height: width
            x: lower.width / 2 + root.knobSize - width
            label: "CROSSOVER"
            parameterId: ZMKernel.Crossover
            manager: mainView
        }

        KnobSmall {
            objectName: "dryWet"
            width: root.knobSmallSize
            height: width
            x: lower.width - root.knobSize / 2 - width / 2
            y: (lower.height - height) / 2 + 2 * root.margin
            label: "DRY/WET"
            parameterId: ZMKernel.DryWet
            manager: mainView
        }
    }
}
