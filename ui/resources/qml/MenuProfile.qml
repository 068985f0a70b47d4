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

    onUserChanged: stack.replace(null, user ? detailPage : loginPage, {}, StackView.Immediate)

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
        anchors.fill: parent
        initialItem: root.user ? detailPage : loginPage
    }
}
