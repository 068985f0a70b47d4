import QtQuick 2.15
import QtTest 1.2

Item {
    id: scene
    width: 800
    height: 450

    Editor {
        id: editor
    }

    EditorTestCase {
        name: "Root"

        function test_loads() {
            verify(editor.status === Loader.Ready)
            verify(controller.loaded)
        }
    }
}
