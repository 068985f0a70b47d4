import QtQuick 2.15
import QtGraphicalEffects 1.15
import "qrc:/js/EditorKeyboard.js" as EditorKeyboard

// The frame around the main view: the content area, the navigation strip at
// the left edge and the side menu that slides out from behind it.
//
// s, the sliding layer's x, is the one state: 0 closed, menuWidth open. The
// content blurs and moves with it, and a shade covers it while it is away.
Item {
    id: root

    property Component menu
    property Component navigation
    property bool fullscreen: controller.settings.fullscreen
    property bool isMenuOpen: false
    property real xOffset: 0
    property real yOffset: 0
    property real menuWidth: (window.style.isPhone ? width / 2.5 : width / 3) + xOffset
    default property alias content: contentArea.data

    readonly property real slide: slider.x
    property bool restarting: false
    readonly property alias menuItem: menuLoader.item
    readonly property alias navigationItem: navigationLoader.item

    signal menuOpen
    signal menuClose

    function openMenu(index) {
        menuLoader.active = true
        if (index !== undefined && index !== 0 && menuLoader.item)
            menuLoader.item.currentIndex = index
        slideTo(menuWidth)
        menuOpen()
    }

    function closeMenu() {
        releaseMenuFocus()
        slideTo(xOffset)
        menuClose()
    }

    // A closing menu keeps no focus (a field or button of its page): the
    // editor's root takes it.
    function releaseMenuFocus() {
        EditorKeyboard.rest(window)
    }

    function toggleMenu() {
        if (isMenuOpen)
            closeMenu()
        else
            openMenu()
    }

    // A slide that interrupts another starts from where that one is.
    function slideTo(target) {
        restarting = true
        slideAnimation.stop()
        restarting = false
        slideAnimation.to = target
        slideAnimation.start()
    }

    // Called when a slide has come to rest.
    function settle() {
        isMenuOpen = slider.x === menuWidth
        if (isMenuOpen)
            return
        releaseMenuFocus()
        if (menuLoader.item)
            menuLoader.item.reset()
    }

    Item {
        id: contentArea
        objectName: "contentArea"
        y: root.yOffset
        x: (root.fullscreen ? 0 : window.style.defaultWidth + root.xOffset) + 5 * root.slide / 200
        width: root.width - (root.fullscreen ? 0 : window.style.defaultWidth + root.xOffset) - root.xOffset
        height: root.height - 2 * root.yOffset
        // Drawn through the blur only while the menu is out: closed, the blur
        // has radius 0 and would only cost a render pass per frame.
        visible: !blurred
    }

    // The blur is made at the first opening and kept (hidden while closed).
    readonly property bool blurred: slide !== xOffset
    onSlideChanged: {
        if (slide !== xOffset)
            menuLoader.active = true
    }
    Loader {
        id: blurLoader
        active: false
        anchors.fill: contentArea
        visible: root.blurred
        sourceComponent: FastBlur {
            source: contentArea
            radius: 2 * root.slide / 200
        }
    }
    onBlurredChanged: {
        if (blurred)
            blurLoader.active = true
    }

    Rectangle {
        id: shade
        objectName: "shade"
        anchors.fill: contentArea
        color: "black"
        opacity: 0.25 * root.slide / 200
        visible: root.slide !== root.xOffset

        MouseArea {
            anchors.fill: parent
            onClicked: root.closeMenu()
        }
    }

    Item {
        id: slider
        objectName: "slider"
        x: root.xOffset
        y: root.yOffset
        height: root.height - 2 * root.yOffset
        width: window.style.defaultWidth

        NumberAnimation {
            id: slideAnimation
            target: slider
            property: "x"
            duration: window.style.slideDuration
            easing.type: Easing.OutQuart
            onStopped: {
                if (!root.restarting)
                    root.settle()
            }
        }

        Loader {
            id: menuLoader
            // Made at the first opening (by a call, a swipe or a drag), not
            // with the editor: most sessions never open it.
            active: false
            x: -width
            width: root.menuWidth
            height: parent.height
            sourceComponent: root.menu
            visible: slider.x !== root.xOffset && !root.fullscreen
        }

        Loader {
            id: navigationLoader
            width: window.style.defaultWidth
            height: parent.height
            sourceComponent: root.navigation
            visible: !root.fullscreen
        }
    }

    Connections {
        target: navigationLoader.item
        function onOpen() { root.openMenu() }
        function onClose() { root.closeMenu() }
        function onToggle() { root.toggleMenu() }
        function onDragEnded() { root.slideTo(slider.x > root.menuWidth / 2 ? root.menuWidth + root.xOffset : root.xOffset) }
    }

    Connections {
        target: menuLoader.item
        function onClose() { root.closeMenu() }
    }

    Binding {
        target: navigationLoader.item
        property: "dragTarget"
        value: slider
        when: navigationLoader.item !== null
    }

    Binding {
        target: navigationLoader.item
        property: "dragMaximum"
        value: root.menuWidth
        when: navigationLoader.item !== null
    }
}
