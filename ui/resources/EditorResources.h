#pragma once

// Makes the editor's resource tree (qrc:/qml/plugin.qml and everything it
// loads: components, scripts, the style, icons and fonts) available to the
// process. The tree lives in a static library, so it must be pulled in
// explicitly. Safe to call more than once; GUI thread.
void initEditorResources();
