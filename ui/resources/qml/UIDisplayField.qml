import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "qrc:/js/Theme.js" as Theme

// A labelled value in the top bar; checkable fields may open a popup below.
UIDisplayItem {
    id: root

    property alias label: labelText.text
    property alias value: valueText.text
    property Component popupDelegate: null
    // Room kept free at the right of the texts (for buttons).
    property real trailingWidth: 0
    // The label's and value's opacity (the field itself stays).
    property real textOpacity: 1
    readonly property alias popup: popup

    Layout.preferredWidth: Math.max(labelText.implicitWidth, valueText.implicitWidth) + 2 * window.style.margin
                           + trailingWidth
    Layout.fillHeight: true
    Layout.alignment: Qt.AlignLeft

    background: Rectangle {
        color: root.enabled && (root.pressed || root.checked) ? Theme.raised(controller.settings.backgroundColor)
                                                              : controller.settings.backgroundColor
        Behavior on color {
            ColorAnimation { duration: window.style.colorDuration }
        }
    }

    contentItem: Item {
        opacity: root.textOpacity

        Text {
            id: labelText
            x: window.style.margin
            width: parent.width - x - root.trailingWidth
            height: parent.height / 2
            verticalAlignment: Text.AlignBottom
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: mainFont.name
            font.pixelSize: 0.75 * window.style.defaultTextFontSize
            color: controller.settings.highlightColor
        }

        Text {
            id: valueText
            x: window.style.margin
            y: parent.height / 2
            width: parent.width - x - root.trailingWidth - window.style.margin / 2
            height: parent.height / 2
            verticalAlignment: Text.AlignTop
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
            color: controller.settings.foregroundColor
            opacity: root.enabled ? 1 : 0.5
        }
    }

    onCheckedChanged: {
        if (!popupDelegate)
            return
        if (checked)
            popup.open()
        else
            popup.close()
    }

    Popup {
        id: popup
        y: root.height - 1
        width: 100
        height: 100
        padding: 0
        background: null
        closePolicy: root.popupDelegate ? Popup.CloseOnPressOutsideParent : Popup.NoAutoClose
        onClosed: root.checked = false

        // The popup's content is made when it first opens.
        Loader {
            active: popup.visible || status === Loader.Ready
            sourceComponent: root.popupDelegate
        }
    }
}
