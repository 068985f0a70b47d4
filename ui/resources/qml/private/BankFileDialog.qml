import QtQuick 2.15
import QtQuick.Dialogs 1.3

// The file dialog of the bank import and export, created only when used.
FileDialog {
    folder: shortcuts.home
    selectMultiple: false

    // A local file URL as a path.
    function localPath(url) {
        var text = url.toString()
        return decodeURIComponent(text.replace(/^file:\/\//, ""))
    }
}
