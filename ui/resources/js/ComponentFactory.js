// Creates objects of QML components on demand (dialogs, menu pages). Not a
// shared library: each file that imports it gets its own copy, so objects are
// created in that file's context and see the editor's root names (window,
// mainFont, mainView).

var kReady = 1 // Component.Ready

// A new object of the component at url with the given parent, or null when
// the component cannot be created; the reason goes to the console. Callers
// check the result before using it.
function create(parent, url) {
    var component = Qt.createComponent(url)
    if (component.status !== kReady) {
        console.warn("Failed to load component: " + component.errorString().trim())
        return null
    }
    var object = component.createObject(parent)
    if (object === null)
        console.warn("Failed to load component: " + url + ": the object could not be created")
    return object
}

// Tells the user that something failed: a message dialog with the warning
// icon. Returns the dialog, or null.
function showFailure(parent, title, text) {
    var dialog = create(parent, "qrc:/qml/UIDialogMessage.qml")
    if (dialog === null)
        return null
    dialog.title = title
    dialog.icon.source = "qrc:/svg/warning.svg"
    dialog.text = text
    dialog.open()
    return dialog
}
