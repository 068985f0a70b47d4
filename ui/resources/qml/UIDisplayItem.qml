import QtQuick 2.15
import QtQuick.Controls 2.15

// A field of the top bar's display: a bare button.
Button {
    padding: 0
    leftInset: 0
    rightInset: 0
    background: Item {}
}
