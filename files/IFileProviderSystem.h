#pragma once

#include "IFileProvider.h"

#include <QFileSystemWatcher>
#include <QString>

// A provider over a folder of the local file system: lists the folder it
// shows (files with an allowed extension and folders, hidden ones left out,
// by name ignoring case) and lists it again when it changes on disk.
//
// GUI thread only, the watcher's notifications included.
class IFileProviderSystem : public IFileProvider
{
    Q_OBJECT

public:
    // Creates the folder at path when it is missing (one level), makes it the
    // base and the current folder and lists it.
    IFileProviderSystem(QObject* parent, const QString& path, bool deletable);

    // Shows the folder path (relative to the current one; empty lists the
    // current one again) when it is a folder inside the base; otherwise
    // nothing changes.
    void open(const QString& path) override;
    void home() override;

private slots:
    // Lists the current folder again; path is the watched folder.
    void directoryChanged(const QString& path);

private:
    QFileSystemWatcher m_watcher;
    QString m_watchedPath;
};
