import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "private"
import "qrc:/js/ComponentFactory.js" as Factory
import "qrc:/js/Theme.js" as Theme

// Creates an account: name, email, password and its confirmation. A refused
// form marks the field at fault (or tells of a server error) and keeps
// SIGNUP disabled for three seconds.
UIDialog {
    id: root
    objectName: "signupForm"

    readonly property var userManager: controller.userManager
    // From a sign-up request to its failure, or to the form's closing.
    property bool busy: false
    readonly property alias nameField: nameSection.field
    readonly property alias emailField: emailSection.field
    readonly property alias passwordField: passwordSection.field
    readonly property alias confirmField: confirmSection.field
    readonly property alias emailCaption: emailSection.caption
    readonly property alias passwordCaption: passwordSection.caption
    readonly property alias confirmCaption: confirmSection.caption
    readonly property alias signupButton: signupButton
    // The message dialog the form opened last (it closes itself).
    property var messageDialog: null
    readonly property color errorColor: Theme.accentOnDark(controller.settings.highlightColor,
                                                           controller.settings.colorSchemeMode)

    function signup() {
        if (busy || !signupButton.enabled)
            return
        busy = true
        userManager.signup(nameField.text, emailField.text, passwordField.text, confirmField.text)
    }

    function showFailure(error) {
        busy = false
        if (error === "Account already exists for this username.") {
            emailSection.mark("this email is already taken")
        } else if (error === "please enter your email" || error === "please enter a valid email") {
            emailSection.mark(error)
        } else if (error === "please enter your password") {
            passwordSection.mark(error)
        } else if (error === "please confirm your password") {
            confirmSection.mark(error)
        } else if (error === "passwords don't match") {
            passwordSection.mark(error)
            confirmSection.mark(error)
        } else {
            var dialog = Factory.create(root.contentItem, "qrc:/qml/UIDialogMessage.qml")
            messageDialog = dialog
            if (dialog) {
                dialog.icon.source = "qrc:/svg/warning.svg"
                if (error === userManager.notConfiguredError) {
                    // No server was asked: say so, as the login page does.
                    dialog.title = "Signup Failed"
                    dialog.text = error
                } else {
                    dialog.title = "SERVER ERROR"
                    dialog.text = "It was not possible to create an account. Maybe the email provided is already "
                            + "being used or the password is not strong enough."
                }
                dialog.open()
            }
        }
        signupButton.enabled = false
        pause.restart()
    }

    function showSucceeded() {
        var dialog = Factory.create(root.contentItem, "qrc:/qml/UIDialogMessage.qml")
        messageDialog = dialog
        if (!dialog) {
            root.accept()
            return
        }
        dialog.title = "CONFIRM YOUR EMAIL"
        dialog.icon.source = "qrc:/svg/key.svg"
        dialog.text = "A confirmation email has been sent to " + emailField.text
        dialog.accepted.connect(root.accept)
        dialog.open()
    }

    title: "CREATE ACCOUNT"
    icon.source: "qrc:/svg/key.svg"
    acceptButton: signupButton

    onOpened: nameField.forceActiveFocus()

    Connections {
        target: root.userManager
        function onSignupSucceeded() {
            root.showSucceeded()
        }
        function onSignupFailed(error) {
            root.showFailure(error)
        }
    }

    // After a failure: the captions come back and SIGNUP is enabled again.
    Timer {
        id: pause
        objectName: "signupPause"
        interval: 3000
        onTriggered: {
            nameSection.reset()
            emailSection.reset()
            passwordSection.reset()
            confirmSection.reset()
            signupButton.enabled = true
        }
    }

    component Section: ColumnLayout {
        id: section

        property string defaultCaption
        property bool marked: false
        property alias caption: captionLabel
        property alias field: textField
        property alias echoMode: textField.echoMode
        property Item tabTarget: null
        property color errorColor
        // Lower case without blanks at the ends, at every change (emails).
        property bool normalise: false

        signal accepted

        function mark(text) {
            captionLabel.text = text.toUpperCase()
            marked = true
        }
        function reset() {
            captionLabel.text = defaultCaption.toUpperCase()
            marked = false
        }

        spacing: 4
        Layout.minimumWidth: 300

        Label {
            id: captionLabel
            leftPadding: 8
            text: section.defaultCaption.toUpperCase()
            textFormat: Text.PlainText
            color: section.marked ? section.errorColor : "#6F6F6F"
            font.family: "Oswald"
            font.styleName: "Regular"
            font.pixelSize: 10
        }

        TextField {
            id: textField
            padding: 0
            leftPadding: 8
            Layout.fillWidth: true
            implicitWidth: 200
            background: Item {}
            color: "#D1D1D1"
            font.family: "Roboto"
            font.styleName: "Regular"
            font.pixelSize: 14
            selectByMouse: true
            passwordMaskDelay: 0
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            KeyNavigation.tab: section.tabTarget
            onAccepted: section.accepted()
            onTextChanged: {
                if (!section.normalise)
                    return
                var normal = text.toLowerCase().trim()
                if (normal !== text)
                    text = normal
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: "#737373"
        }
    }

    Section {
        id: nameSection
        errorColor: root.errorColor
        objectName: "nameSection"
        defaultCaption: "name"
        tabTarget: emailSection.field
    }

    Section {
        id: emailSection
        errorColor: root.errorColor
        objectName: "emailSection"
        defaultCaption: "email"
        Layout.maximumWidth: 300
        normalise: true
        tabTarget: passwordSection.field
    }

    Section {
        id: passwordSection
        errorColor: root.errorColor
        objectName: "passwordSection"
        defaultCaption: "password"
        echoMode: TextInput.Password
        tabTarget: confirmSection.field
    }

    Section {
        id: confirmSection
        errorColor: root.errorColor
        objectName: "confirmSection"
        defaultCaption: "confirm password"
        echoMode: TextInput.Password
        tabTarget: signupButton
    }

    footer: Pane {
        padding: 16
        background: Item {}

        RowLayout {
            spacing: 16
            width: parent.width

            Item { Layout.fillWidth: true }

            DialogButton {
                objectName: "cancelButton"
                text: "CANCEL"
                primary: false
                onClicked: root.reject()
            }

            DialogButton {
                id: signupButton
                objectName: "signupButton"
                text: root.busy ? "" : "SIGNUP"
                KeyNavigation.tab: nameSection.field
                // Reached with Tab, it lies outside the body: Return, Enter
                // and Escape answer the form from here too.
                Keys.onPressed: root.answerKey(event)
                Keys.onReleased: root.releaseKey(event)
                onClicked: root.signup()

                UISpinner {
                    objectName: "signupSpinner"
                    anchors.fill: parent
                    anchors.margins: window.style.margin
                    running: root.busy
                }
            }
        }
    }
}
