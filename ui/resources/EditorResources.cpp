#include "EditorResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerEditorTrees()
{
    Q_INIT_RESOURCE(zelm_editor);
    Q_INIT_RESOURCE(zelm_editor_fonts);
}

void initEditorResources()
{
    static const bool registered = [] {
        registerEditorTrees();
        return true;
    }();
    Q_UNUSED(registered);
}
