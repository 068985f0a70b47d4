import QtQuick 2.15

// The signed-in user's profile: email, the editable profile fields, the
// cloud usage and logout. Each edit writes the whole profile back; a field
// being edited keeps its text when a refreshed profile arrives.
Flickable {
    id: root
    objectName: "profileDetail"

    readonly property var userManager: controller.userManager
    readonly property var user: userManager ? userManager.user : null

    readonly property var genres: ["Select...", "Ambient", "Breaks", "Classic", "Country/Folk", "Disco",
        "Drum & Bass", "Electronic", "Hip-Hop", "House", "Minimal", "Rock", "RNB", "Pop", "Trip-Hop", "Techno",
        "Other"]
    readonly property var activities: ["Select...", "Audio Engineer", "Bedroom Producer", "Musician",
        "Sound designer", "Professional Producer", "Other"]

    // The member's text, or "" without a user or member.
    function memberText(member) {
        if (!user)
            return ""
        var value = user.meta[member]
        if (typeof value === "string")
            return value
        if (typeof value === "number" || typeof value === "boolean")
            return String(value)
        return ""
    }

    // Copies the profile, sets one member and writes the whole of it back.
    function store(member, text) {
        if (!user)
            return
        if (memberText(member) === text)
            return
        var meta = user.meta
        meta[member] = text
        user.meta = meta
    }

    // The fields show the profile, except one that is being edited.
    function refresh() {
        var inputs = [nameInput, ageInput, websiteInput, facebookInput, soundcloudInput, twitterInput, youtubeInput]
        for (var i = 0; i < inputs.length; ++i) {
            var input = inputs[i]
            if (!input.input.activeFocus)
                input.value = memberText(input.member)
        }
        var choices = [genreInput, activityInput, countryInput]
        for (var j = 0; j < choices.length; ++j) {
            var text = memberText(choices[j].member)
            choices[j].combobox.currentIndex = text === "" ? 0 : choices[j].choices.indexOf(text)
        }
    }

    x: window.style.margin
    width: parent ? parent.width - 2 * window.style.margin : 0
    // The fields end half a margin above the side menu's maker's mark (at
    // its bottom left, 1.5 margins in and 3 margins tall), so the mark never
    // lies over them.
    height: parent ? parent.height - 6 * window.style.margin : 0
    y: window.style.margin
    contentWidth: width
    contentHeight: column.height + window.style.defaultWidth
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    function watch(field) {
        field.editingFinished.connect(function () {
            store(field.member, field.value)
            refresh()
        })
    }

    function watchChoice(field) {
        field.combobox.activated.connect(function (index) {
            store(field.member, index <= 0 ? "" : field.choices[index])
        })
    }

    onUserChanged: refresh()
    Component.onCompleted: {
        var inputs = [nameInput, ageInput, websiteInput, facebookInput, soundcloudInput, twitterInput, youtubeInput]
        for (var i = 0; i < inputs.length; ++i)
            watch(inputs[i])
        watchChoice(genreInput)
        watchChoice(activityInput)
        watchChoice(countryInput)
        refresh()
    }

    Connections {
        target: root.user
        function onMetaChanged() {
            root.refresh()
        }
    }

    component ProfileInput: UITextInput {
        property string member
        width: parent ? parent.width : 0
    }

    component ProfileChoice: UIComboBoxInput {
        property string member
        property var choices: []
        width: parent ? parent.width : 0
        combobox.model: choices
        combobox.font.family: "Open Sans"
        combobox.font.styleName: "Regular"
    }

    Column {
        id: column
        x: window.style.margin
        y: window.style.margin
        width: root.width - 2 * window.style.margin
        spacing: 3 * window.style.margin

        UIText {
            objectName: "emailText"
            width: parent.width
            label: "email"
            value: root.user ? root.user.email : ""
        }

        ProfileInput {
            id: nameInput
            objectName: "nameInput"
            label: "name"
            member: "name"
            tabTarget: ageInput.input
        }

        ProfileChoice {
            id: genreInput
            objectName: "genreInput"
            label: "genre"
            member: "genre"
            choices: root.genres
        }

        ProfileChoice {
            id: activityInput
            objectName: "activityInput"
            label: "activity"
            member: "activity"
            choices: root.activities
        }

        ProfileInput {
            id: ageInput
            objectName: "ageInput"
            label: "age"
            member: "dateOfBirth"
            placeholder: "YYYY-MM-DD"
            tabTarget: websiteInput.input
        }

        ProfileChoice {
            id: countryInput
            objectName: "countryInput"
            label: "country"
            member: "country"
            choices: root.userManager ? root.userManager.countries : []
        }

        ProfileInput {
            id: websiteInput
            objectName: "websiteInput"
            label: "website"
            member: "websiteUrl"
            tabTarget: facebookInput.input
        }

        ProfileInput {
            id: facebookInput
            objectName: "facebookInput"
            label: "facebook"
            member: "facebookUrl"
            tabTarget: soundcloudInput.input
        }

        ProfileInput {
            id: soundcloudInput
            objectName: "soundcloudInput"
            label: "soundcloud"
            member: "soundcloudUrl"
            tabTarget: twitterInput.input
        }

        ProfileInput {
            id: twitterInput
            objectName: "twitterInput"
            label: "twitter"
            member: "twitterUrl"
            tabTarget: youtubeInput.input
        }

        ProfileInput {
            id: youtubeInput
            objectName: "youtubeInput"
            label: "youtube"
            member: "youtubeUrl"
            tabTarget: nameInput.input
        }

        UICloudSyncUsage {
            objectName: "cloudUsage"
            width: parent.width
            visible: root.user ? root.user.hasCloudSync : false
        }

        UITextButton {
            objectName: "logoutButton"
            width: parent.width
            height: window.style.defaultWidth
            label: "Logout"
            onClicked: root.userManager.logout()
        }
    }
}
