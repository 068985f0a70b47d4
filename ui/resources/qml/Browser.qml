import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The preset browser: banks, the presets of the current bank (searched,
// filtered by tags, sorted) and the tags to filter by.
Pane {
    id: root

    property bool showFilter: true
    property bool showImportExport: false
    property bool closeOnPatchSelect: false

    clip: true
    padding: 0
    background: Rectangle {
        color: controller.settings.backgroundColor
        opacity: 0.975
    }

    RowLayout {
        anchors.fill: parent
        spacing: window.style.margin

        BrowserBank {
            objectName: "browserBank"
            Layout.minimumWidth: (window.style.isPhone ? 4 : 5) * window.style.defaultWidth
            Layout.fillHeight: true
            showImportExport: root.showImportExport
        }

        BrowserPatch {
            objectName: "browserPatch"
            Layout.fillWidth: true
            Layout.fillHeight: true
            onClicked: {
                if (root.closeOnPatchSelect)
                    root.visible = false
            }
        }

        BrowserFilter {
            objectName: "browserFilter"
            Layout.minimumWidth: (window.style.isPhone ? 3 : 4) * window.style.defaultWidth
            Layout.fillHeight: true
            visible: root.showFilter
        }
    }
}
