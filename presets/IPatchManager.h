#pragma once

#include "IAudioKernel.h"
#include "IPatch.h"
#include "IPatchBank.h"
#include "IPatchManagerModelFilter.h"
#include "IPatchTag.h"
#include "IUser.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUndoStack>
#include <QVariantList>
#include <QtQml/qqmllist.h>

#include <memory>

class IPatchManagerModel;
class QTemporaryDir;

// The preset registry of one controller: the banks ("Factory" from the
// resources, "Local", the custom bank files of the data folder), the current
// bank and patch, the browser's list model and filter, the selectable tags,
// the Default patch and the undo stack. Its preset actions are select,
// previous/next, save as (create), overwrite, remove, favourites and the bank
// archives (export, import, delete).
//
// Every selection of a patch is announced with patchChanged(IPatch*), which
// the controller connects to the kernel, so selecting is what loads a patch's
// values into the effect.
//
// The QObject parent is the controller, which passes the kernel for undo
// steps (setKernel). Every patch has the manager as QObject parent, which
// owns it; banks, model, filter and tags are children too.
//
// Failures are reported by results and warnings; nothing throws. The
// signed-in user is the account object of the online services; the manager
// reads its id and its document limit.
//
// GUI thread only, the banks' file watchers included.
class IPatchManager : public QObject
{
    Q_OBJECT
    /// The browser's sorted and filtered list of the current bank's patches.
    Q_PROPERTY(IPatchManagerModelFilter* model READ model NOTIFY modelChanged)
    /// Row of the current patch in the filtered list, or -1.
    Q_PROPERTY(int patchIndex READ patchIndex NOTIFY patchIndexChanged)
    /// Position of the current bank in the bank list, or -1.
    Q_PROPERTY(int bankIndex READ bankIndex NOTIFY bankIndexChanged)
    /// Cloud synchronisation is on (the flag is set and a user is signed in).
    Q_PROPERTY(
        bool cloudSyncEnabled READ cloudSyncEnabled WRITE setCloudSyncEnabled NOTIFY cloudSyncEnabledChanged)
    /// The current patch; null until one is selected.
    Q_PROPERTY(IPatch* patch READ patch WRITE setPatch NOTIFY patchChanged)
    /// The current bank.
    Q_PROPERTY(IPatchBank* bank READ bank WRITE setBank NOTIFY bankChanged)
    /// Names of the banks a patch can be saved into, in list order.
    Q_PROPERTY(QStringList writableBanks READ writableBanks NOTIFY writableBanksChanged)
    /// The patch holding every parameter at its default; null until set.
    Q_PROPERTY(IPatch* defaultPatch READ defaultPatch WRITE setDefaultPatch NOTIFY defaultPatchChanged)
    /// The selectable tags.
    Q_PROPERTY(QQmlListProperty<IPatchTag> tags READ tagList NOTIFY tagsChanged)
    /// The listed banks in the order they were created.
    Q_PROPERTY(QQmlListProperty<IPatchBank> banks READ bankList NOTIFY banksChanged)
    /// Lower-case base names of data-folder files that never become banks.
    Q_PROPERTY(QStringList reservedBankNames READ reservedBankNames CONSTANT)

public:
    explicit IPatchManager(QObject* parent = nullptr);
    ~IPatchManager() override;

    IPatchManagerModelFilter* model() const { return m_filter; }
    IPatchManagerModel* listModel() const { return m_model; }
    int patchIndex() const;
    int bankIndex() const;
    bool cloudSyncEnabled() const;
    void setCloudSyncEnabled(bool enabled);
    IPatch* patch() const { return m_patch.data(); }
    // Selects patch and announces it; null clears the selection silently.
    void setPatch(IPatch* patch);
    IPatchBank* bank() const { return m_bank.data(); }
    // Makes bank current and refills the browser list.
    void setBank(IPatchBank* bank);
    QStringList writableBanks() const;
    IPatch* defaultPatch() const { return m_defaultPatch.data(); }
    // Keeps patch as the Default patch and places it first in "Factory".
    void setDefaultPatch(IPatch* patch);
    QList<IPatchTag*> tags() const { return m_tags; }
    QList<IPatchBank*> banks() const { return m_banks; }
    QStringList reservedBankNames() const { return m_reservedBankNames; }
    QQmlListProperty<IPatchTag> tagList();
    QQmlListProperty<IPatchBank> bankList();
    IUser* user() const { return m_user.data(); }
    QUndoStack* undoStack() { return &m_undoStack; }

    // Returns the listed bank of that name, or creates, loads and lists it.
    IPatchBank* createBank(bool enabled, bool readOnly, const QString& name, const QString& description,
                           const QString& filename);
    // Lists the custom bank files of the data folder that are not listed yet,
    // within the limits of IBankFile on custom banks.
    void refreshBanks();
    // Refills the browser list when bank is the current bank.
    void updateModel(IPatchBank* bank);

    // Row of patch in the filtered list, or -1.
    int indexOfPatch(IPatch* patch) const;
    // The patch at a row of the filtered list, or null.
    IPatch* patchAtIndex(int index) const;
    // The first patch of the filtered list with that id; an empty id matches nothing.
    IPatch* patchWithId(const QString& id) const;
    IPatchBank* bankAtIndex(int index) const;
    // Places patch in the named bank: appended (index -1, its state saved) or
    // inserted. The bank file is not written.
    void addPatchToBank(IPatch* patch, const QString& bank, int index);
    void removePatchFromBank(IPatch* patch, const QString& bank);
    // Takes the named bank out of the list; no file is touched.
    bool deleteBank(const QString& name);
    // A patch read from a preset file (its stored id kept), in no bank; null
    // when the file does not hold a JSON object.
    IPatch* patchFromFile(const QString& path);

    Q_INVOKABLE IPatch* patchWithName(const QString& name) const;
    Q_INVOKABLE IPatchBank* bankWithName(const QString& name) const;
    // Whether another preset of patch's bank holds name (compared as
    // IPatchBank::patchWithName compares), so that saving patch under it
    // would list the name twice. Its own name is never taken.
    Q_INVOKABLE bool nameTaken(IPatch* patch, const QString& name) const;

public slots:
    // Save as: a copy of patch with a new id, name and tags becomes a patch
    // of the named bank, which is written, made current and selected; patch
    // itself goes back to its saved state. Refuses a name a preset of the
    // bank holds. True when the bank file was written.
    bool create(IPatch* patch, const QString& name, const QString& bank, const QStringList& tags);
    // Saves patch in place. Refuses patches of read-only banks, the Default
    // patch and a new name another preset of the bank holds (nameTaken).
    // True when the bank file was written.
    bool overwrite(IPatch* patch, const QString& name, const QStringList& tags);
    // Removes patch from its bank and writes the bank. Refuses patches of
    // read-only banks and the Default patch. The current patch stays current.
    bool remove(IPatch* patch);
    // Attaches the signed-in account or, with null, detaches it.
    void userChanged(IUser* user);
    // Step through the filtered list, wrapping around; nothing happens on an
    // empty list.
    void previous();
    void next();
    // Announces the current patch again after it was reverted.
    void reverted();
    bool isFavorite(IPatch* patch) const;
    void addToFavorites(IPatch* patch);
    void removeFromFavorites(IPatch* patch);
    void reloadFavorites();
    virtual void resourcesChanged() {}

    // Bank archives: see ISystemDirZip for the format. The archive is named
    // after the bank in lower case with the extension "<first letter of the
    // application name>be". Export returns the archive's path in the
    // temporary location (or an empty string on failure), or whether the
    // archive was written into folder path. In the temporary location, which
    // other programs share, the archive goes into a new private folder of its
    // own; that folder stays for whoever takes the archive from there (a
    // share sheet) until the next such export or the manager's end.
    QString exportBank(IPatchBank* bank);
    bool exportBank(IPatchBank* bank, const QString& path);
    // Installs the archive's bank file as the custom bank name. Refuses a
    // name that is reserved, hidden, not a plain file name or already taken,
    // archives that are not sound, a bank file over the limits of a bank file
    // or without presets, and any import once the custom banks are at their
    // limit.
    bool importBank(const QString& file, const QString& name);
    // Deletes a writable bank's file and its patches' stored resource files
    // (those no other patch names) and takes it out of the list.
    void deleteBank(IPatchBank* bank);

    // One undo step of the current gesture: args holds [id, before, after]
    // lists for the kernel's parameters; the two model objects, when both are
    // non-empty, change the current patch's model.
    void pushUndoAction(const QVariantList& args, const QJsonObject& oldModel = QJsonObject(),
                        const QJsonObject& newModel = QJsonObject());
    void undo();
    void redo();

signals:
    void bankChanged(IPatchBank* patch);
    void patchIndexChanged();
    void bankIndexChanged();
    void patchWillSave(IPatch* patch);
    void patchChanged(IPatch* patch);
    void defaultPatchChanged();
    void tagsChanged();
    void modelChanged();
    void banksChanged();
    void cloudSyncEnabledChanged();
    void writableBanksChanged();
    void doneUndo();
    void doneRedo();

public:
    // The kernel that undo steps of parameter changes drive (not owned; the
    // controller passes its own).
    IAudioKernel* kernel() const { return m_kernel; }
    void setKernel(IAudioKernel* kernel) { m_kernel = kernel; }

    // What the data files loaded together leave to bank's file: the shared
    // caps (IBankFile::kMaxLoadedValues and kMaxLoadedBytes) less what every
    // other bank of this manager holds from its data-folder file.
    struct LoadRoom
    {
        qint64 values = 0;
        qint64 bytes = 0;
    };
    LoadRoom loadRoom(const IPatchBank* bank) const;

protected:
    // For a product that takes the "Favorites" bank out of its list at once:
    // with loadFavorites false the bank is made but its file is never read
    // (nor watched), so a large favourites file costs nothing.
    IPatchManager(QObject* parent, bool loadFavorites);

    // Appends a selectable tag (product managers add theirs at construction).
    void addTag(const QString& tag);

private:
    bool isStoredReadOnly(const IPatchBank* bank) const;
    IPatchBank* favorites() const;
    int cloudDocumentLimit() const;
    bool isImportName(const QString& name) const;
    // Whether the bank file array, once installed, writes back within the
    // caps of a bank file; on refusal, reason says why.
    bool writesBackWithinCaps(const QJsonArray& array, QString* reason);
    // The bytes of the listed custom banks' files, as their loads cost them.
    qint64 customBankBytes() const;
    // Whether one more custom bank may be listed, with the files of all
    // together holding bytesTogether.
    bool hasRoomForCustomBank(qint64 bytesTogether) const;

    bool m_cloudSyncEnabled = false;
    IPatchManagerModel* m_model = nullptr;
    IPatchManagerModelFilter* m_filter = nullptr;
    QPointer<IPatchBank> m_bank;
    QPointer<IPatch> m_patch;
    QPointer<IAudioKernel> m_kernel;
    QPointer<IUser> m_user;
    QList<IPatchBank*> m_banks;
    // Banks deleted by deleteBank; they stay alive as long as the manager.
    QSet<const IPatchBank*> m_deletedBanks;
    // The listed banks that refreshBanks made from files of the data folder.
    QSet<const IPatchBank*> m_customBanks;
    QList<IPatchTag*> m_tags;
    QStringList m_reservedBankNames;
    QPointer<IPatch> m_defaultPatch;
    QUndoStack m_undoStack;
    // The private folder of the last archive exported to the temporary
    // location; removed with everything in it when replaced or at the end.
    std::unique_ptr<QTemporaryDir> m_exportFolder;
    bool m_loadFavorites = true;
};
