import QtQuick 2.15

// The whole editor as the plug-in shows it: the root file at 800 by 450.
Loader {
    id: root

    width: 800
    height: 450
    source: "qrc:/qml/plugin.qml"
}
