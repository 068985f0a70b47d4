import QtQuick 2.15

// The whole editor as the plug-in shows it: the root file at 800 by 450.
Loader {
    id: root

    readonly property Item mainView: item ? item.children[item.children.length - 2] : null

    width: 800
    height: 450
    source: "qrc:/qml/plugin.qml"
}
