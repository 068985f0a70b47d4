import QtQuick 2.15
import "qrc:/js/ComponentFactory.js" as Factory

// Sign in, recover the password or open the sign-up form.
Item {
    id: root
    objectName: "profileLogin"

    readonly property var userManager: controller.userManager
    // From a sign-in request to its answer.
    property bool busy: false
    readonly property alias email: emailInput
    readonly property alias password: passwordInput
    readonly property alias error: errorLine

    function signin() {
        if (busy)
            return
        busy = true
        errorLine.text = ""
        userManager.signin(emailInput.value, passwordInput.value)
    }

    function openSignup() {
        errorLine.text = ""
        var form = Factory.create(root, "qrc:/qml/UISignupForm.qml")
        if (form)
            form.open()
    }

    function openRecover() {
        var dialog = Factory.create(root, "qrc:/qml/UIDialogInput.qml")
        if (!dialog)
            return
        dialog.title = "Recover Account"
        dialog.icon.source = "qrc:/svg/key.svg"
        dialog.input.placeholderText = "enter account email address"
        dialog.accepted.connect(function () { userManager.passwordReset(dialog.input.text) })
        dialog.open()
    }

    function showRecoverResult(title, text, again) {
        var dialog = Factory.create(root, "qrc:/qml/UIDialogMessage.qml")
        if (!dialog)
            return
        dialog.title = title
        dialog.icon.source = "qrc:/svg/key.svg"
        dialog.text = text
        if (again)
            dialog.accepted.connect(openRecover)
        dialog.open()
    }

    width: parent ? parent.width : 0
    height: column.height + 4 * window.style.margin

    Connections {
        target: root.userManager
        function onLoginFailed(error) {
            root.busy = false
            errorLine.text = error
        }
        function onLoginSucceeded() {
            root.busy = false
        }
        function onPasswordResetFailed(error) {
            root.showRecoverResult("Recover Failed", error, true)
        }
        function onPasswordResetSucceeded() {
            root.showRecoverResult("Recover Succeeded", "check your email for instructions", false)
        }
    }

    Column {
        id: column
        x: 2 * window.style.margin
        y: 2 * window.style.margin
        width: root.width - 4 * window.style.margin
        spacing: 3 * window.style.margin

        UITextInput {
            id: emailInput
            objectName: "emailInput"
            width: parent.width
            label: root.userManager && root.userManager.isDevelopment ? "email (development)" : "email"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            tabTarget: passwordInput.input
            onTextChanged: {
                var normal = value.toLowerCase().trim()
                if (normal !== value)
                    value = normal
            }
        }

        UITextInput {
            id: passwordInput
            objectName: "passwordInput"
            width: parent.width
            label: "password"
            echoMode: TextInput.Password
            tabTarget: loginButton
            onAccepted: root.signin()
        }

        Text {
            id: errorLine
            objectName: "errorLine"
            x: window.style.margin
            width: parent.width - window.style.margin
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: mainFont.name
            font.pixelSize: window.style.defaultTextFontSize
            color: controller.settings.highlightColor
        }

        Item {
            width: parent.width
            height: passwordInput.height

            UITextButton {
                id: recoverButton
                objectName: "recoverButton"
                anchors.left: parent.left
                height: parent.height
                label: "Recover"
                onClicked: root.openRecover()
            }

            UITextButton {
                id: signupButton
                objectName: "signupButton"
                anchors.right: loginButton.left
                anchors.rightMargin: window.style.margin
                height: parent.height
                label: "Signup"
                KeyNavigation.tab: emailInput.input
                onClicked: root.openSignup()
            }

            UITextButton {
                id: loginButton
                objectName: "loginButton"
                anchors.right: parent.right
                width: signupButton.width
                height: parent.height
                label: root.busy ? "" : "Login"
                KeyNavigation.tab: signupButton
                onClicked: root.signin()

                UISpinner {
                    objectName: "loginSpinner"
                    anchors.centerIn: parent
                    height: parent.height / 2
                    width: height
                    color: controller.settings.foregroundColor
                    running: root.busy
                }
            }
        }
    }
}
