#pragma once

// Registers the C++ types that the editor's QML imports as module
// "Corvessa 1.0" and that do not register themselves, and makes the editor's
// resource tree available (initEditorResources()). Safe to call more than
// once; the registration happens once per process. GUI thread.
void registerQmlTypes();
