import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/js/Theme.js" as Theme

// The side menu's account pages: the profile while a user is signed in, the
// login page otherwise.
Rectangle {
    id: root

    readonly property var user: controller.userManager ? controller.userManager.user : null
    readonly property alias page: stack.currentItem

    width: parent ? parent.width : 0
    height: window.height - window.style.defaultWidth
    color: Theme.raised(controller.settings.backgroundColor)
    clip: true

    // The stack holds one page at a time, made anew only when the signed-in
    // state changes.
    function showPage() {
        var signedIn = user ? true : false
        if (stack.depth === 1 && stack.signedIn === signedIn)
            return
        stack.signedIn = signedIn
        stack.clear(StackView.Immediate)
        stack.push(signedIn ? detailPage : loginPage, {}, StackView.Immediate)
    }

    onUserChanged: if (stack.ready) showPage()

    Component {
        id: loginPage
        MenuProfileLogin {}
    }

    Component {
        id: detailPage
        MenuProfileDetail {}
    }

    StackView {
        id: stack
        objectName: "profileStack"

        property bool ready: false
        property bool signedIn: false

        anchors.fill: parent

        Component.onCompleted: {
            ready = true
            root.showPage()
        }
    }
}
