#pragma once

#include <QObject>
#include <QString>

// Data-folder paths for the MIDI mapping and the stand-alone state file. Only
// the static function is used; the class is never instantiated.
class IFile : public QObject
{
    Q_OBJECT

public:
    explicit IFile(QObject* parent = nullptr);

    // The same path, by the same rule, as ISystem::path: the data folder
    // (created when missing) followed by "/" and name; an empty string for a
    // name that would lead outside the data folder. Any thread.
    static QString path(const QString& name);
};
