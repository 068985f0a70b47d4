#pragma once

#include "IBankFile.h"
#include "IBankSync.h"
#include "IFile.h"

#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QString>

class IPatch;
class IPatchManager;

// An ordered list of patches stored as one JSON array file: a read-only file
// of the Qt resource tree (":/...") or a file of the data folder, which the
// bank watches and reloads when another program changes it.
//
// The patch manager is the QObject parent; patches the bank reads are created
// under it and belong to it, so patches outlive the bank and leaving a list
// never deletes one (clear() excepted).
//
// Files are written atomically, one writer at a time across processes, and a
// save takes in what another process saved since the bank last read or wrote
// the file (writeFile). A file that exists but could not be read is never
// overwritten blindly: the next save keeps a copy of it first, or refuses
// when no copy can be made. A file over the limits of its kind
// (IBankFile) is neither parsed nor ever written over: the bank stays empty
// and every save refuses until the file changes on disk and reads again.
//
// GUI thread only, the watcher's notifications included.
//
// Registered for QML as PatchBank (module Corvessa 1.0).
class IPatchBank : public QObject
{
    Q_OBJECT
    /// The name shown in the browser; favourites and the manager find the bank by it.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    /// A one-line description shown under the name.
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    /// A ":/" resource path or a file name relative to the data folder; empty without file.
    Q_PROPERTY(QString filename READ filename WRITE setFilename NOTIFY filenameChanged)
    /// The browser lists the bank as usable.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    /// Edits of the bank's patches are not saved to it.
    Q_PROPERTY(bool readOnly READ readOnly CONSTANT)

public:
    explicit IPatchBank(IPatchManager* manager = nullptr);
    ~IPatchBank() override;

    QString name() const { return m_name; }
    QString description() const { return m_description; }
    QString filename() const { return m_filename; }
    bool enabled() const { return m_enabled; }
    bool readOnly() const { return m_readOnly; }

    void setName(const QString& name);
    void setDescription(const QString& description);
    // An empty name also empties the list; the patches keep their bank pointer.
    void setFilename(const QString& filename);
    void setEnabled(bool enabled);
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    QList<IPatch*> patches() const { return m_patches; }
    // Replaces the list; every patch gets this bank as its bank.
    void setPatches(const QList<IPatch*>& patches);
    // Places patch at index (clamped to the list) without saving its state.
    void insertPatchAt(IPatch* patch, int index);
    // Takes a listed patch out and clears its bank, leaving its stored
    // resource files alone; false when the patch is not listed.
    bool takePatch(IPatch* patch);
    // Removes the stored resource files that patch names, unless a patch of
    // any bank still names them.
    void removeStoredResources(IPatch* patch) const;
    bool contains(IPatch* patch) const { return m_patches.contains(patch); }
    // The last patch with that id; an empty id matches nothing.
    IPatch* patchWithId(const QString& id) const;
    // The last patch with that name.
    Q_INVOKABLE IPatch* patchWithName(const QString& name) const;
    // Deletes every listed patch (deferred) and empties the list.
    void clear();

    // The file's path: a ":/" path as is, else the data-folder path; empty
    // without a filename.
    QString filePath() const;
    // The file was over its limits at the last load; saves refuse.
    bool fileOverLimit() const { return m_fileOverLimit; }
    // What the last load of a data-folder file holds, as the shared caps of
    // the data files count it (IBankFile::Content); 0 for a resource file.
    qint64 loadedValues() const { return m_loadedValues; }
    qint64 loadedBytes() const { return m_loadedBytes; }

public slots:
    // Gives the patch this bank, saves its state and appends it. The bank
    // file is not written.
    virtual void addPatch(IPatch* patch);
    // Takes a listed patch out: its bank is cleared and the stored resource
    // files it names are removed, unless a patch of any bank still names
    // them. The bank file is not written; a patch that is not listed is left
    // alone.
    virtual void removePatch(IPatch* patch);
    // Reads the file again. Patches with unsaved changes survive a reload:
    // each replaces the freshly read patch with its id.
    virtual void load();
    // Writes the list (the Default patch left out, edited patches as last
    // saved). False when nothing was written: no file, a resource path, an
    // unreadable file that could not be kept, or a failed write.
    virtual bool save();
    virtual void startReplicator() {}
    virtual void stopReplicator() {}

signals:
    void nameChanged();
    void descriptionChanged();
    void filenameChanged();
    void patchesChanged();
    void enabledChanged();

protected:
    IPatchManager* manager() const;
    bool isDataFile() const;

    // Reads the file and, for a data-folder file, starts watching it; the
    // limits are those of IBankFile::read, and what the other data files
    // loaded leave of the shared caps.
    IBankFile::Content readFile(qint64 maxBytes = IBankFile::kMaxBankBytes,
                                int maxElements = IBankFile::kMaxBankPresets);
    // After a load: refuses the file as over its limits when what a save
    // would write back (array) is longer than maxBytes or holds more than
    // the room of the shared caps, so that every file the bank reads is one
    // it can write again. True when within.
    bool acceptWrittenForm(const QJsonArray& array, qint64 maxBytes = IBankFile::kMaxBankBytes);
    // Marks the file as over its limits (reason for the log): the bank holds
    // nothing of it, and saves leave it as it is until it changes.
    void refuseFile(const QString& reason);
    // Writes the list (writtenArray()) to the file; suspendWatching keeps
    // the write from triggering a reload.
    //
    // The file's lock (IFileLock) is held from the first look at the file
    // to the write, so that writers of the file in other processes take
    // turns. When the file changed since this bank last read or wrote it,
    // the list takes in what changed there first (IBankSync::merge): every
    // entry another writer saved stays, and this bank's own changes apply
    // to what the file holds now.
    //
    // A link is written through only to a regular file that holds what
    // holds accepts (by default a bank of presets). A list that has outgrown the
    // caps (more entries, or a longer text) is written as the last entries
    // that fit, once every entry it lets go is in the bank's one copy beside
    // it (IBankFile::keepDropped), with one log line when that copy is
    // written; where no such copy can be kept, nothing is written. A failed
    // write leaves the file and the copies as they were.
    bool writeFile(bool suspendWatching, IBankFile::ElementCheck holds = &IBankFile::holdsPresets,
                   qint64 maxBytes = IBankFile::kMaxBankBytes, int maxElements = IBankFile::kMaxBankPresets);

    // What save() writes for one patch of the list: its preset object (as
    // last saved, when it has unsaved edits); undefined for the Default
    // patch, which no file holds.
    virtual QJsonValue writtenEntry(const IPatch* patch) const;
    // What save() writes: writtenEntry() of the list's patches. patches
    // (when given) receives the patch each element stands for.
    QJsonArray writtenArray(QList<IPatch*>* patches = nullptr) const;
    // The patch that stands for an entry of the file after another writer
    // changed it (IBankSync::merge): mine is the list's patch for that entry,
    // which this bank left alone, or null. A patch with unsaved edits keeps
    // them, as a reload keeps it; any other is read afresh. Null when the
    // entry stands for nothing (it is left out).
    virtual IPatch* patchForEntry(const QJsonObject& entry, IPatch* mine);
    // Whether what another writer put in the file may be taken in; on
    // refusal, reason says why (the save then leaves the file as it is).
    virtual bool acceptsEntries(const QJsonArray& entries, QString* reason) const;
    // Remembers what the file holds as just read (content) for the next
    // save, with the list's patch for each of its entries (nothing of a file
    // refused as over its limits).
    // written (when given) holds what a save writes for each of them.
    void rememberFile(const IBankFile::Content& content, const QList<IPatch*>& patches,
                      const QJsonArray* written = nullptr);

    void appendEntry(IPatch* patch) { m_patches.append(patch); }
    bool removeEntry(IPatch* patch) { return m_patches.removeOne(patch); }
    void clearEntries() { m_patches.clear(); }

private slots:
    void fileChanged(const QString& path);
    void folderChanged(const QString& path);

private:
    void watch(const QString& path);
    void unwatch(const QString& path);
    // Takes in what another writer changed in the file (theirs, as read
    // now); emits patchesChanged.
    void mergeFile(const QJsonArray& theirs);

    bool m_readOnly = true;
    bool m_enabled = false;
    QString m_name;
    QString m_description;
    QString m_filename;
    QList<IPatch*> m_patches;
    QFileSystemWatcher m_watcher;
    // The file existed but could not be read at the last load.
    bool m_fileUnreadable = false;
    // The file was over its limits at the last load.
    bool m_fileOverLimit = false;
    qint64 m_loadedValues = 0;
    qint64 m_loadedBytes = 0;
    // What the file held at the last read or write.
    IBankSync m_sync;
};
