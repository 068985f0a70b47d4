#include "QmlTypes.h"

#include "EditorResources.h"
#include "IAudioHost.h"
#include "IConnection.h"
#include "IMetronome.h"
#include "IScreenManager.h"
#include "ZMDisplay.h"
#include "ZMKernel.h"

#include <QQmlEngine>

namespace {
constexpr const char* kModule = "Corvessa";
constexpr int kMajor = 1;
constexpr int kMinor = 0;
} // namespace

// Ownership of what QML sees: the objects the C++ side hands to QML (the
// controller's kernel, audio host, metronome, screen manager and every other
// manager) stay owned by their C++ parents, which QML never deletes; only a
// Display that QML creates belongs to its QML parent item. The controller
// itself is a context property owned by the plug-in instance.
void registerQmlTypes()
{
    static const bool registered = [] {
        initEditorResources();
        qmlRegisterType<ZMDisplay>(kModule, kMajor, kMinor, "Display");
        qmlRegisterType<ZMKernel>(kModule, kMajor, kMinor, "ZMKernel");
        qmlRegisterType<IScreenManager>(kModule, kMajor, kMinor, "ScreenManager");
        qmlRegisterType<IMetronome>(kModule, kMajor, kMinor, "IMetronome");
        qmlRegisterType<IConnection>(kModule, kMajor, kMinor, "Connection");
        qmlRegisterType<IAudioHost>(kModule, kMajor, kMinor, "AudioHost");
        return true;
    }();
    Q_UNUSED(registered);
}
