import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The row of fields in the top bar. The fields form one exclusive group in
// which a second click on the field clicked last unchecks it, so a checkable
// field opens on one click and closes on the next.
RowLayout {
    id: root

    property AbstractButton lastClicked: null

    anchors.fill: parent
    spacing: 0
    clip: true

    ButtonGroup {
        id: group
        exclusive: true
        buttons: root.children
        onClicked: {
            if (root.lastClicked === button) {
                if (button.checkable)
                    button.checked = !button.checked
                root.lastClicked = null
            } else {
                root.lastClicked = button
            }
        }
    }
}
