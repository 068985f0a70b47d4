#pragma once

class QGuiApplication;

// The process's one Qt application object: created on first use on the
// host's main thread (which thereby becomes Qt's GUI thread), never deleted.
// Its arguments are the host program's own.
QGuiApplication* application();
