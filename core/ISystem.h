#pragma once

#include <QObject>
#include <QString>

// File locations and identifiers for the rest of the system. Only the static
// functions are used; the class is never instantiated.
//
// The data folder is Documents/<organisation>/<application> with the names of
// the Qt application object, created when missing. The scratch folder of a name
// lies under the platform's temporary location.
//
// The functions keep no state of their own (apart from the device-token source
// that tests replace) and may be called from any thread; every caller in this
// system runs on the GUI thread.
class ISystem : public QObject
{
    Q_OBJECT

public:
    using DeviceTokenSource = QString (*)();

    explicit ISystem(QObject* parent = nullptr);

    // The data folder followed by "/" and name; an empty name gives the folder
    // followed by "/". Creates the data folder (never the named entry). Returns
    // an empty string when name would lead outside the data folder, so callers
    // must not hand the result to QDir unchecked (an empty QDir path means the
    // working directory).
    static QString path(const QString& name);

    // An empty scratch folder named name under the temporary location: whatever
    // was there before is removed first. The temporary location is shared with
    // every other program, so name must never come from the user or from a
    // file: bank export and import use private QTemporaryDir folders instead. name must be a single folder
    // name; anything else (empty, ".", "..", absolute, with a separator) is refused and gives an empty
    // string, so the temporary location itself is never emptied.
    static QString tmpPath(const QString& name);

    // A new random UUID: 36 lower-case characters, no braces.
    static QString uuid();

    // True when text has the plain UUID form: hexadecimal digits in groups of
    // 8, 4, 4, 4 and 12 separated by hyphens, nothing else. Only such text is
    // safe to use as a file name taken from a stored preset.
    static bool isUuid(const QString& text);

    // The machine's serial number, or an empty string when the platform does
    // not report one.
    static QString deviceToken();

    // Replaces where deviceToken() comes from (tests); nullptr restores the
    // platform's serial number.
    static void setDeviceTokenSource(DeviceTokenSource source);
};
