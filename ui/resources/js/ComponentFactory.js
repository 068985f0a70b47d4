.pragma library

// Creates objects of QML components on demand (dialogs, menu pages).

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
