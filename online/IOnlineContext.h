#pragma once

#include <QSize>
#include <QString>

#include <functional>

class ISettings;

// What the online services read from the application that owns them, each
// at the moment they need it (the controller creates its settings and reads
// the device token after its managers). Every member may be left empty: a
// manager made without an application (from QML) then stores no token and
// reports empty values.
struct IOnlineContext
{
    std::function<ISettings*()> settings;
    std::function<QString()> deviceToken;
    std::function<QString()> version;
    // The size of the editor's screen in logical pixels.
    std::function<QSize()> screenSize;

    ISettings* settingsObject() const { return settings ? settings() : nullptr; }
    QString deviceTokenText() const { return deviceToken ? deviceToken() : QString(); }
    QString versionText() const { return version ? version() : QString(); }
    QSize screen() const { return screenSize ? screenSize() : QSize(); }
};
