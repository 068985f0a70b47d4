import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The row of fields in the top bar. The fields form one exclusive group in
// which a second click on the field clicked last unchecks it, so a checkable
// field opens on one click and closes on the next.
RowLayout {
    id: root

    // The field clicked last, or null.
    property var lastClicked: null

    // Checks button as a first click on it would.
    function check(button) {
        button.checked = true
        lastClicked = button
    }

    // Unchecks button; the next click on it is a first click again.
    function uncheck(button) {
        button.checked = false
        if (lastClicked === button)
            lastClicked = null
    }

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
