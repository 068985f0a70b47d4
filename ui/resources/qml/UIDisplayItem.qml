import QtQuick 2.15
import QtQuick.Controls 2.15

// A field of the top bar's display: a bare button. A click never takes the
// keyboard focus, so Space or Return typed afterwards does not press it.
Button {
    focusPolicy: Qt.NoFocus
    padding: 0
    leftInset: 0
    rightInset: 0
    background: Item {}
}
