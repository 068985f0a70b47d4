import QtQuick 2.15
import QtQuick.Layouts 1.15
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// The editor's main view: the top bar, the effect panel and the preset
// browser inside the container with the side menu. It is also the manager
// of the parameter controls' MIDI learn focus.
UIContainer {
    id: root

    property var controlInFocus
    property var controls: ({})
    property int currentIndex: 0
    property bool midiLearnMode: false

    readonly property alias patchField: patchField
    // The side menu slides out over the top bar's fields: their texts fade
    // as it comes, so that none shows cut off at the strip's edge (the tail
    // of a preset's name). The PATCH field's buttons stay.
    readonly property real fieldTextOpacity: 1 - Math.min(Math.max((slide - xOffset) / menuWidth, 0), 1)
    readonly property alias browser: browserLoader.item

    readonly property var menuModel: [
        { name: "Profile", url: "MenuProfile.qml", icon: "qrc:/svg/profile.svg" },
        { name: "About", url: "MenuAbout.qml", icon: "qrc:/svg/info.svg" },
        { name: "Help", url: controller.settings.helpUrl, icon: "qrc:/svg/help.svg" }
    ]

    function registerControl(control) {
        controls[control.parameterId] = control
    }

    // Gives the learn focus to item alone.
    function focusChanged(item) {
        for (var id in controls) {
            if (controls[id] !== item)
                controls[id].focus = false
        }
        controlInFocus = item
    }

    // Opens one of the editor's screens at start-up: "browser", "save" (the
    // save dialog), "about" or "profile" (the side menu with that page).
    function openScreen(name) {
        if (name === "browser") {
            display.check(patchField)
        } else if (name === "save") {
            patchField.openSaveDialog()
        } else if (name === "about") {
            openMenu(1)
        } else if (name === "profile") {
            openMenu()
            if (menuItem)
                menuItem.currentIndex = 0
        } else {
            console.warn("Unknown editor screen: " + name)
        }
    }

    menu: Component {
        UIMenu {
            objectName: "sideMenu"
            model: root.menuModel
        }
    }

    navigation: Component {
        UINavigation {
            objectName: "navigation"
            allowDrag: false
        }
    }

    ModuleBar {
        id: bar
        objectName: "moduleBar"
        label.text: "ZELM"

        UIDisplay {
            id: display

            UIDisplayField {
                objectName: "inputField"
                textOpacity: root.fieldTextOpacity
                label: "INPUT"
                value: controller.kernel.mono ? "Mono" : "Stereo"
                onClicked: controller.kernel.mono = !controller.kernel.mono
            }

            UIDisplayField {
                id: tempoField
                objectName: "tempoField"
                textOpacity: root.fieldTextOpacity

                // The kernel's tempo shows two decimals once it has changed.
                property bool tempoFollowed: false

                label: "TEMPO"
                value: tempoFollowed ? Number(controller.kernel.tempo).toFixed(2)
                                     : Number(controller.kernel.tempo).toFixed(0)
                checkable: true
                enabled: controller.audioManager.host.clockSource !== 3
                popupDelegate: Component {
                    UITempoSelector {
                        onClicked: {
                            var tempo = Number(controller.kernel.tempo) + value
                            controller.audioManager.host.tempo = Math.min(Math.max(tempo, 60), 200)
                        }
                    }
                }

                Connections {
                    target: controller.kernel
                    function onTempoChanged() { tempoField.tempoFollowed = true }
                }
            }

            UIDisplayFieldPatch {
                id: patchField
                objectName: "patchField"
                textOpacity: root.fieldTextOpacity
                onCheckedChanged: {
                    if (checked)
                        browserLoader.opened = true
                }
                label: "PATCH"
                value: controller.patchManager.patch ? controller.patchManager.patch.nameLabel : ""
                Layout.fillWidth: true
            }
        }
    }

    Panel {
        objectName: "panel"
        anchors.top: bar.bottom
        anchors.topMargin: window.style.margin
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
    }

    // The preset browser, created when it is first opened and kept from then
    // on (what it shows lives in the patch manager and its list model). Open,
    // it covers the panel completely: its background fills the area below
    // the top bar, and its columns keep a margin to the left, right and
    // bottom.
    Loader {
        id: browserLoader
        objectName: "browserLoader"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Once opened, kept.
        property bool opened: false
        active: opened
        visible: patchField.checked
        // A closed browser keeps no focus: the editor's root takes it from
        // whatever inside took it last.
        onVisibleChanged: {
            if (!visible)
                EditorKeyboard.rest(window)
        }
        sourceComponent: Browser {
            objectName: "browser"
            leftPadding: window.style.margin
            rightPadding: window.style.margin
            bottomPadding: window.style.margin
        }
    }

    // A browser that hides itself (closeOnPatchSelect) closes the PATCH field.
    Connections {
        target: browserLoader.item
        function onVisibleChanged() {
            var browser = browserLoader.item
            if (browserLoader.visible && !browser.visible) {
                browser.visible = true
                display.uncheck(patchField)
            }
        }
    }
}
