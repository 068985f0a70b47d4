import QtQuick 2.15
import QtTest 1.2

// What must stay visible in both modes of the colour scheme: surfaces that
// stand out from the background (the checked PATCH field, the About page)
// and text on a dialog's fixed dark surface (the save dialog's tags). The
// search placeholder must not look like typed text.
Item {
    id: scene
    width: 800
    height: 450

    Editor {
        id: editor
    }

    EditorTestCase {
        id: test
        name: "DayScheme"

        readonly property var window: editor.item
        readonly property var mainView: findChild(editor.item, "mainView")
        readonly property var patchField: findChild(editor.item, "patchField")
        readonly property var settings: controller.settings

        function luminance(c) {
            function channel(v) {
                return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            }
            return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
        }

        // The contrast ratio of two opaque colours (1: none .. 21).
        function contrast(a, b) {
            var la = luminance(a), lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }

        // A colour with alpha as it shows over background.
        function over(c, background) {
            return Qt.rgba(c.r * c.a + background.r * (1 - c.a), c.g * c.a + background.g * (1 - c.a),
                           c.b * c.a + background.b * (1 - c.a), 1)
        }

        function modes() {
            return [{ tag: "Night", mode: 0 }, { tag: "Day", mode: 1 }]
        }

        function init() {
            settings.colorSchemeMode = 0
        }

        function cleanup() {
            settings.colorSchemeMode = 0
            verifyNoWarnings()
        }

        function test_raisedSurfacesStandOut_data() {
            return modes()
        }

        function test_raisedSurfacesStandOut(data) {
            settings.colorSchemeMode = data.mode
            var background = settings.backgroundColor

            mouseClick(patchField, 10, patchField.height / 2)
            verify(patchField.checked)
            tryVerify(function () { return contrast(patchField.background.color, background) > 1.2 }, 3000,
                      "the checked PATCH field stands out: " + patchField.background.color + " on " + background)
            mouseClick(patchField, 10, patchField.height / 2)
            verify(!patchField.checked)

            mainView.openMenu(1)
            var page = null
            tryVerify(function () {
                var text = findChild(mainView.menuItem, "aboutText")
                page = text ? text.parent : null
                return page !== null
            }, 3000, "the About page is open")
            verify(contrast(page.color, background) > 1.2, "the About page's edge: " + page.color + " on " + background)
            mainView.closeMenu()
            tryVerify(function () { return !mainView.isMenuOpen && mainView.slide === 0 })
        }

        function test_dialogTagsAreReadable_data() {
            return modes()
        }

        function test_dialogTagsAreReadable(data) {
            settings.colorSchemeMode = data.mode
            var manager = controller.patchManager
            manager.bank = manager.bankWithName("Factory")
            manager.patch = manager.defaultPatch
            manager.next()
            verify(manager.patch.tags.length > 0)
            mouseClick(findChild(patchField, "saveButton"))
            var dialog = findChild(window, "saveDialog")
            verify(dialog)
            tryVerify(function () { return dialog.opened })
            var surface = dialog.background.color
            compare(surface, "#222222")
            var tags = findChild(dialog.contentItem, "tagsInput")
            var picked = findChild(tags, "tag_" + manager.patch.tags[0])
            var choices = tags.choices
            var unpicked = null
            for (var i = 0; i < choices.length && !unpicked; ++i) {
                if (manager.patch.tags.indexOf(choices[i]) === -1)
                    unpicked = findChild(tags, "tag_" + choices[i])
            }
            verify(picked && unpicked)
            verify(contrast(unpicked.color, surface) >= 4.5, "a tag: " + unpicked.color + " on " + surface)
            verify(contrast(picked.color, surface) >= 4.5, "a picked tag: " + picked.color + " on " + surface)
            verify(contrast(picked.color, unpicked.color) > 1.2, "picked and unpicked tags differ")
            mouseClick(findChild(dialog.footer, "cancelButton"))
            tryVerify(function () { return findChild(window, "saveDialog") === null })
            manager.patch.revert()
        }

        function test_searchPlaceholderIsNotTypedText_data() {
            return modes()
        }

        function test_searchPlaceholderIsNotTypedText(data) {
            settings.colorSchemeMode = data.mode
            mouseClick(patchField, 10, patchField.height / 2)
            var field = findChild(window, "searchField")
            verify(field)
            var background = settings.backgroundColor
            var placeholder = over(field.placeholderTextColor, background)
            var typed = over(field.color, background)
            verify(contrast(placeholder, typed) >= 1.5, "placeholder " + placeholder + ", text " + typed)
            verify(contrast(placeholder, background) >= 1.5, "the placeholder shows")
            mouseClick(patchField, 10, patchField.height / 2)
        }
    }
}
