import QtQuick 2.15
import QtTest 1.2
import "qrc:/qml"
import "qrc:/styles"
import "qrc:/js/ComponentFactory.js" as Factory

// The preset browser: banks, search, tags, sort, favourites and delete.
Item {
    id: window

    readonly property alias style: desktopStyle

    width: 800
    height: 450

    DesktopStyle {
        id: desktopStyle
    }

    FontLoader {
        id: mainFont
        source: "qrc:/fonts/OpenSans-Regular.ttf"
    }

    Editor {
        id: editor
    }

    EditorTestCase {
        id: test
        name: "Browser"

        readonly property var manager: controller.patchManager
        readonly property var model: controller.patchManager.model
        readonly property var patchField: findChild(editor.item, "patchField")
        // The browser exists once it has been opened (init opens it).
        property var browser: null
        property var patchList: null
        property var bankList: null

        // The row of the preset of that name (rows of an earlier bank may
        // still wait for their deletion, so the list is asked by index).
        function row(name) {
            for (var i = 0; i < patchList.count; ++i) {
                patchList.positionViewAtIndex(i, ListView.Contain)
                var item = patchList.itemAtIndex(i)
                if (item && item.patch.name === name)
                    return item
            }
            return null
        }

        function clickRow(item) {
            mouseClick(item, 20, item.height / 2)
        }

        function rowNames() {
            var names = []
            for (var i = 0; i < patchList.count; ++i) {
                patchList.positionViewAtIndex(i, ListView.Contain)
                var item = patchList.itemAtIndex(i)
                names.push(item.patch.name)
            }
            patchList.positionViewAtBeginning()
            return names
        }

        function waitGone(name) {
            tryVerify(function () { return findChild(editor.item, name) === null }, 3000, name + " destroyed")
        }

        function localPreset(name, tags) {
            manager.bank = manager.bankWithName("Factory")
            manager.patch = manager.defaultPatch
            manager.next()
            var source = manager.patch
            manager.create(source, name, "Local", tags)
            return manager.bankWithName("Local").patchWithName(name)
        }

        // The bank file can be written again, whatever a failed test left.
        function cleanup() {
            probe.unblockDataFile("local.json")
            verifyNoWarnings()
        }

        function init() {
            model.clearSearchName()
            model.clearSearchTags()
            model.sortOrder = Qt.AscendingOrder
            manager.bank = manager.bankWithName("Factory")
            manager.patch = manager.defaultPatch
            var loader = findChild(editor.item, "browserLoader")
            if (!loader.visible)
                mouseClick(patchField, 10, patchField.height / 2)
            verify(loader.visible)
            browser = loader.item
            patchList = findChild(browser, "patchList")
            bankList = findChild(browser, "bankList")
            patchList.positionViewAtBeginning()
            waitForRendering(browser)
        }

        function test_searchNarrowsAtEveryKeystroke() {
            var all = patchList.count
            verify(all > 10)
            var field = findChild(browser, "searchField")
            mouseClick(field)
            verify(field.activeFocus)
            var counts = []
            var typed = "flan"
            for (var i = 0; i < typed.length; ++i) {
                keyClick(typed[i])
                compare(model.searchName, typed.substring(0, i + 1))
                counts.push(patchList.count)
            }
            verify(counts[0] < all, "narrowed at the first keystroke")
            verify(counts[counts.length - 1] > 0)
            var names = rowNames()
            for (i = 0; i < names.length; ++i)
                verify(names[i].toLowerCase().indexOf("flan") !== -1, names[i])

            // Escape empties the field and ends the edit.
            keyClick(Qt.Key_Escape)
            compare(field.text, "")
            compare(patchList.count, all)
            verify(!field.activeFocus)

            mouseClick(field)
            keyClick("x")
            var clear = findChild(browser, "searchClear")
            verify(clear.visible)
            mouseClick(clear)
            compare(field.text, "")
            compare(model.searchName, "")
            compare(patchList.count, all)
        }

        // The list's current row (and with it the star) stays on the
        // current preset whatever narrows or reorders the list, and there is
        // none while the preset is filtered out.
        function test_currentRowFollowsTheCurrentPreset() {
            var names = rowNames()
            // A preset of a name that a search keeps, away from the top.
            var chosen = null
            for (var i = 3; i < names.length && !chosen; ++i) {
                if (names[i].toLowerCase().indexOf("a") !== -1)
                    chosen = names[i]
            }
            verify(chosen)
            clickRow(row(chosen))
            var preset = manager.patch
            compare(preset.name, chosen)

            function checkRow(what) {
                tryVerify(function () {
                    return patchList.currentIndex >= 0 && patchList.currentIndex === manager.patchIndex
                           && patchList.currentItem && patchList.currentItem.patch === preset
                }, 3000, what + ": the current row is the current preset's")
                verify(findChild(patchList.currentItem, "starButton").visible, what + ": its star shows")
            }

            model.setSearchName("a")
            checkRow("search")
            mouseClick(findChild(browser, "sortButton"))
            checkRow("descending order")
            mouseClick(findChild(browser, "sortButton"))
            checkRow("ascending order")
            model.setSearchName("")
            checkRow("search cleared")

            model.setSearchName("no preset has this name")
            tryCompare(patchList, "currentIndex", -1)
            model.setSearchName("")
            checkRow("shown again")

            // A tag the preset lacks hides it too.
            var tags = manager.tags
            var missing = null
            for (i = 0; i < tags.length && !missing; ++i) {
                if (preset.tags.indexOf(tags[i].tag) === -1)
                    missing = tags[i].tag
            }
            verify(missing)
            model.setSearchTag(missing)
            tryCompare(patchList, "currentIndex", -1)
            model.clearSearchTags()
            checkRow("tags cleared")
        }

        // A preset selected elsewhere (the top bar's arrows, the host) brings
        // its row into view, down the list and back up.
        function test_listShowsTheCurrentPreset() {
            function shown(what) {
                tryVerify(function () {
                    var item = patchList.currentItem
                    return item !== null && item.patch === manager.patch && item.y >= patchList.contentY
                           && item.y + item.height <= patchList.contentY + patchList.height
                }, 3000, what + ": the current preset's row is in view")
            }
            manager.previous() // from the Default preset at the top to the last one
            verify(patchList.currentIndex > 10 && patchList.count * 40 > 2 * patchList.height,
                   "a preset far down a list taller than the view")
            shown("the last preset")
            manager.next()
            compare(patchList.currentIndex, 0)
            shown("the first preset again")
        }

        // Typed text sits where the placeholder sits and is not clipped.
        function test_searchTextFitsTheField() {
            var field = findChild(browser, "searchField")
            var placeholder = null
            for (var i = 0; i < field.children.length && !placeholder; ++i) {
                if (field.children[i].text === "search")
                    placeholder = field.children[i]
            }
            verify(placeholder, "the placeholder")
            var placeholderTop = placeholder.y
            if (placeholder.verticalAlignment === Text.AlignVCenter)
                placeholderTop += (placeholder.height - placeholder.contentHeight) / 2
            field.text = "Hgjl"
            var line = field.cursorRectangle
            verify(line.y >= 0 && line.y + line.height <= field.height,
                   "the line " + line.y + ".." + (line.y + line.height) + " fits in 0.." + field.height)
            verify(Math.abs(line.y - placeholderTop) <= 1,
                   "typed text at " + line.y + ", the placeholder at " + placeholderTop)
            field.text = ""
        }

        // Pressed, an image button swaps its colours even where its owner
        // sets the image's colour at rest.
        function test_pressedSortButtonSwapsColours() {
            var sort = findChild(browser, "sortButton")
            var image = null
            for (var i = 0; i < sort.children.length && !image; ++i) {
                if (sort.children[i].imageColor !== undefined)
                    image = sort.children[i]
            }
            verify(image)
            compare(image.imageColor, Qt.darker(controller.settings.foregroundColor))
            mousePress(sort)
            compare(image.imageColor, controller.settings.backgroundColor)
            compare(sort.color, controller.settings.foregroundColor)
            mouseRelease(sort)
            compare(image.imageColor, Qt.darker(controller.settings.foregroundColor))
            mouseClick(sort)
        }

        // The star keeps the row's right margin when the delete button,
        // which otherwise sits at the right, is hidden.
        function test_starKeepsTheRightMargin() {
            manager.next()
            var item = row(manager.patch.name)
            var star = findChild(item, "starButton")
            verify(star.visible)
            verify(!findChild(item, "deleteButton").visible, "a factory preset cannot be deleted")
            tryVerify(function () { return star.width > 0 }, 3000, "laid out")
            var right = star.mapToItem(item, star.width, 0).x
            fuzzyCompare(item.width - right, window.style.margin, 0.5)
        }

        function test_presetWithoutTagsShowsNA() {
            var item = row("Default")
            verify(item)
            compare(manager.defaultPatch.tags.length, 0)
            compare(findChild(item, "patchTags").text, "n/a")
        }

        function test_favouriteStarOnTheCurrentRowOnly() {
            manager.next()
            var current = manager.patch
            var currentRow = row(current.name)
            var otherRow = row("Default")
            verify(findChild(currentRow, "starButton").visible)
            verify(!findChild(otherRow, "starButton").visible)
            var star = findChild(currentRow, "starButton")
            verify(!manager.isFavorite(current))
            compare(star.imageColor, controller.settings.foregroundColor)
            // The tint follows the manager's answer (this product lists no
            // favourites bank, so the star cannot be set here).
            var available = manager.bankWithName("Favorites") !== null
            mouseClick(star)
            compare(manager.isFavorite(current), available)
            compare(star.imageColor, available ? controller.settings.highlightColor
                                               : controller.settings.foregroundColor)
            // The second press is a click of its own, not a double click.
            tryVerify(function () { return Date.now() - star.lastPress >= star.doubleClickInterval }, 3000,
                      "past the double-click window")
            mouseClick(star)
            verify(!manager.isFavorite(current))
            compare(star.imageColor, controller.settings.foregroundColor)
        }

        function test_deleteHiddenForReadOnlyPresets() {
            manager.next()
            verify(!findChild(row(manager.patch.name), "deleteButton").visible)
        }

        function test_deleteAPreset() {
            var preset = localPreset("Doomed", ["chorus"])
            verify(preset)
            manager.bank = manager.bankWithName("Local")
            clickRow(row("Doomed"))
            compare(manager.patch, preset)
            var button = findChild(row("Doomed"), "deleteButton")
            verify(button.visible)
            var before = patchList.count
            mouseClick(button)
            var confirm = findChild(editor.item, "confirmDialog")
            verify(confirm)
            tryVerify(function () { return confirm.opened })
            compare(confirm.title, "Delete patch")
            compare(confirm.text, "Are you sure you want to delete the selected patch?")
            mouseClick(findChild(confirm.footer, "yesButton"))
            waitGone("confirmDialog")
            compare(patchList.count, before - 1)
            compare(manager.bankWithName("Local").patchWithName("Doomed"), null)
        }

        // A delete that cannot write the bank file says so and changes
        // nothing: the preset stays listed, current and in its bank.
        function test_failedDeleteKeepsThePreset() {
            var preset = localPreset("Kept", [])
            manager.bank = manager.bankWithName("Local")
            clickRow(row("Kept"))
            var before = patchList.count
            verify(probe.blockDataFile("local.json"))
            mouseClick(findChild(row("Kept"), "deleteButton"))
            var confirm = findChild(editor.item, "confirmDialog")
            tryVerify(function () { return confirm.opened })
            mouseClick(findChild(confirm.footer, "yesButton"))
            var message = null
            tryVerify(function () { message = findChild(editor.item, "messageDialog"); return message !== null })
            tryVerify(function () { return message.opened })
            compare(message.title, "DELETE FAILED")
            var warnings = takeWarnings().join("\n")
            verify(warnings.indexOf("not written") !== -1, warnings)
            compare(manager.bankWithName("Local").patchWithName("Kept"), preset)
            compare(preset.bank, manager.bankWithName("Local"))
            compare(manager.patch, preset)
            compare(patchList.count, before)
            verify(row("Kept") !== null)
            mouseClick(findChild(message.footer, "okButton"))
            waitGone("messageDialog")
        }

        // Up and Down never step presets in the plug-in, nor move the list's
        // current row (and with it the star) away from the current preset,
        // whether after a click on a row (which does not take the keyboard)
        // or with the list itself holding it.
        function test_upAndDownLeaveTheCurrentPreset_data() {
            return [{ tag: "clicked row", list: false }, { tag: "list", list: true }]
        }

        function test_upAndDownLeaveTheCurrentPreset(data) {
            var names = rowNames()
            clickRow(row(names[2]))
            var preset = manager.patch
            compare(preset.name, names[2])
            compare(patchList.currentIndex, 2)
            if (data.list) {
                patchList.forceActiveFocus()
                verify(patchList.activeFocus, "the keys go to the list")
            } else {
                verify(!patchList.currentItem.activeFocus, "the clicked row does not hold the keyboard")
            }
            var keys = [Qt.Key_Down, Qt.Key_Down, Qt.Key_Up, Qt.Key_Up, Qt.Key_Up]
            for (var i = 0; i < keys.length; ++i) {
                keyClick(keys[i])
                compare(manager.patch, preset, "key " + i)
                compare(patchList.currentIndex, 2, "key " + i)
                verify(findChild(row(names[2]), "starButton").visible, "key " + i)
            }
        }

        // The search field holds the editor window's keyboard only while it is
        // in use: closing the browser, a click elsewhere or Return ends that,
        // and keys typed afterwards never reach the field.
        function test_searchGivesTheKeyboardBack_data() {
            return [{ tag: "browser closed", end: "close" }, { tag: "click elsewhere", end: "click" },
                    { tag: "Return", end: "return" }, { tag: "Escape", end: "escape", text: "" }]
        }

        function test_searchGivesTheKeyboardBack(data) {
            probe.giveEditorWindow(controller)
            var field = findChild(browser, "searchField")
            mouseClick(field)
            verify(field.activeFocus)
            verify(probe.editorTakesKeys(controller), "the field in use holds the keyboard")
            keyClick("f")
            if (data.end === "close")
                mouseClick(patchField, 10, patchField.height / 2)
            else if (data.end === "click")
                mouseClick(bankList, bankList.width / 2, bankList.height - 10)
            else if (data.end === "escape")
                keyClick(Qt.Key_Escape)
            else
                keyClick(Qt.Key_Return)
            verify(!field.activeFocus, "the edit has ended")
            verify(!probe.editorTakesKeys(controller), "the keyboard is given back")
            if (data.end !== "click")
                verify(editor.item.activeFocus, "the editor's root has the focus")
            keyClick("z")
            keyClick(Qt.Key_Space)
            var text = data.text === undefined ? "f" : data.text
            compare(model.searchName, text)
            if (data.end === "close") {
                mouseClick(patchField, 10, patchField.height / 2)
                verify(browser.visible)
            }
            compare(field.text, text)
            verify(!probe.editorTakesKeys(controller))
        }

        // A dialog over the field in use holds the keyboard on its own: the
        // field, which loses its focus to the dialog, does not take it away.
        function test_dialogOverTheSearchKeepsTheKeyboard() {
            probe.giveEditorWindow(controller)
            var field = findChild(browser, "searchField")
            mouseClick(field)
            verify(probe.editorTakesKeys(controller))
            var dialog = Factory.create(window, "qrc:/qml/UIDialogMessage.qml")
            dialog.open()
            tryVerify(function () { return dialog.opened })
            verify(!field.activeFocus)
            verify(probe.editorTakesKeys(controller), "the dialog holds the keyboard")
            keyClick(Qt.Key_Escape)
            waitGone("messageDialog")
            compare(probe.editorTakesKeys(controller), field.activeFocus, "held while the field is in use")
            mouseClick(bankList, bankList.width / 2, bankList.height - 10)
            verify(!probe.editorTakesKeys(controller))
        }

        // Nothing in a closed browser takes a key: not the row or the tag
        // clicked last, nor the search after Tab. With the browser closed,
        // Space, Return and the arrows change neither the preset (stepped
        // with NEXT meanwhile) nor the filter, and the editor's root has the
        // focus.
        function test_closedBrowserTakesNoKeys_data() {
            return [{ tag: "clicked row", click: "row" }, { tag: "clicked tag", click: "tag" },
                    { tag: "Tab out of the search", click: "search" }, { tag: "clicked bank", click: "bank" }]
        }

        function test_closedBrowserTakesNoKeys(data) {
            probe.giveEditorWindow(controller)
            var names = rowNames()
            if (data.click === "row") {
                clickRow(row(names[1]))
                compare(manager.patch.name, names[1])
            } else if (data.click === "tag") {
                mouseClick(findChild(browser, "filter_flanger"))
                compare(model.searchTags, ["flanger"])
            } else if (data.click === "search") {
                mouseClick(findChild(browser, "searchField"))
                keyClick(Qt.Key_Tab)
            } else {
                var factory = findChild(bankList, "bank_Factory")
                mouseClick(factory, 20, factory.height / 2)
            }
            var tags = model.searchTags.slice()
            mouseClick(patchField, 10, patchField.height / 2)
            verify(!findChild(editor.item, "browserLoader").visible)
            verify(editor.item.activeFocus, "the editor's root has the focus")
            var next = findChild(patchField, "nextButton")
            mouseClick(next)
            mouseClick(next)
            var preset = manager.patch
            var keys = [Qt.Key_Space, Qt.Key_Return, Qt.Key_Enter, Qt.Key_Up, Qt.Key_Down, Qt.Key_Left,
                        Qt.Key_Right, Qt.Key_Tab, Qt.Key_Space]
            for (var i = 0; i < keys.length; ++i) {
                keyClick(keys[i])
                compare(manager.patch, preset, "preset after key " + i)
                compare(model.searchTags, tags, "filter after key " + i)
                compare(model.searchName, "", "search after key " + i)
            }
            verify(!probe.editorTakesKeys(controller))
        }

        function test_sortOrder() {
            var ascending = rowNames()
            compare(ascending[0], "Default", "Default first when ascending")
            var sort = findChild(browser, "sortButton")
            compare(sort.imageSource, "qrc:/svg/up.svg")
            mouseClick(sort)
            compare(model.sortOrder, Qt.DescendingOrder)
            compare(sort.imageSource, "qrc:/svg/down.svg")
            var descending = rowNames()
            compare(descending.length, ascending.length)
            verify(descending[0] !== ascending[0])
            mouseClick(sort)
            compare(model.sortOrder, Qt.AscendingOrder)
            compare(rowNames(), ascending)
        }

        function test_tagFilter() {
            var all = patchList.count
            var filter = findChild(browser, "browserFilter")
            var tag = findChild(filter, "filter_flanger")
            verify(tag)
            mouseClick(tag)
            compare(model.searchTags, ["flanger"])
            verify(patchList.count > 0 && patchList.count < all)
            for (var i = 0; i < patchList.count; ++i) {
                patchList.positionViewAtIndex(i, ListView.Contain)
                verify(patchList.itemAtIndex(i).patch.tags.join(" ").indexOf("flanger") !== -1)
            }
            var clear = findChild(filter, "filterClear")
            verify(clear.visible)
            mouseClick(clear)
            compare(model.searchTags.length, 0)
            compare(patchList.count, all)
            verify(!clear.visible)
        }

        function test_selectingAPresetKeepsTheBrowserOpen() {
            var names = rowNames()
            var item = row(names[2])
            clickRow(item)
            compare(manager.patch.name, names[2])
            verify(browser.visible)
            compare(patchField.value, manager.patch.nameLabel)
            compare(patchList.currentIndex, 2)
        }

        function test_selectingABank() {
            var local = findChild(bankList, "bank_Local")
            verify(local)
            mouseClick(local, 20, local.height / 2)
            compare(manager.bank.name, "Local")
            mouseClick(findChild(bankList, "bank_Factory"), 20, 10)
            compare(manager.bank.name, "Factory")
        }

        // Names come from files: they show as they are, never as markup.
        function test_namesArePlainText() {
            var preset = localPreset("<b>Bold</b> <img src='x'>", [])
            verify(preset)
            manager.bank = manager.bankWithName("Local")
            var item = row(preset.name)
            verify(item)
            var name = findChild(item, "patchName")
            compare(name.textFormat, Text.PlainText)
            compare(name.text, preset.nameLabel)
            compare(patchField.value, preset.nameLabel)
            manager.remove(preset)
        }

        // Hidden in this product (showImportExport is off), but whole: a bank
        // archive imported under a new name, then deleted.
        function test_importAndDeleteABank() {
            verify(localPreset("For Export", ["chorus"]))
            var archive = manager.exportBank(manager.bankWithName("Local"))
            verify(archive.length > 0)
            var bankColumn = findChild(browser, "browserBank")
            bankColumn.showImportExport = true
            bankColumn.askImportName(archive)
            var dialog = findChild(editor.item, "inputDialog")
            verify(dialog)
            tryVerify(function () { return dialog.opened })
            compare(dialog.title, "Import bank as")
            compare(dialog.input.text, "local")
            var ok = findChild(dialog.footer, "okButton")
            verify(!ok.enabled, "the name local is refused")
            dialog.input.text = "Live/Set"
            verify(!ok.enabled, "a name with a path separator is refused")
            dialog.input.text = "Live"
            mouseClick(ok)
            waitGone("inputDialog")
            var live = manager.bankWithName("Live")
            verify(live, "imported")
            verify(live.patchWithName("For Export"))

            manager.bank = live
            var row = bankList.itemAtIndex(bankList.count - 1)
            compare(row.bank, live)
            verify(findChild(row, "bankExport").visible)
            var remove = findChild(row, "bankDelete")
            verify(remove.visible)
            mouseClick(remove)
            var confirm = findChild(editor.item, "confirmDialog")
            verify(confirm)
            tryVerify(function () { return confirm.opened })
            compare(confirm.title, "Delete Bank")
            mouseClick(findChild(confirm.footer, "yesButton"))
            waitGone("confirmDialog")
            compare(manager.bankWithName("Live"), null)

            // Local offers export but no delete.
            manager.bank = manager.bankWithName("Local")
            row = bankList.itemAtIndex(manager.bankIndex)
            verify(findChild(row, "bankExport").visible)
            verify(!findChild(row, "bankDelete").visible)
            bankColumn.showImportExport = false
        }

        // A failed import is told, not passed over.
        function test_failedImportIsReported() {
            var bankColumn = findChild(browser, "browserBank")
            bankColumn.askImportName("/nonexistent/archive.zbe")
            var dialog = findChild(editor.item, "inputDialog")
            tryVerify(function () { return dialog.opened })
            compare(dialog.input.text, "archive")
            mouseClick(findChild(dialog.footer, "okButton"))
            waitGone("inputDialog")
            var message = findChild(editor.item, "messageDialog")
            verify(message, "the failure is shown")
            tryVerify(function () { return message.opened })
            compare(message.title, "IMPORT FAILED")
            compare(manager.bankWithName("archive"), null)
            mouseClick(findChild(message.footer, "okButton"))
            waitGone("messageDialog")
        }

        function test_cloudUsageWithoutUser() {
            var usage = createTemporaryObject(cloudUsage, window, { width: 200 })
            verify(usage)
            compare(usage.total, 0)
            compare(usage.max, 0)
            compare(usage.usage, 0)
            compare(findChild(usage, "usageFigures").text, "0/0")
            compare(findChild(usage, "usageBar").width, 0)
        }

        Component {
            id: cloudUsage
            UICloudSyncUsage {}
        }
    }
}
