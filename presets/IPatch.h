#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "IParameterStore.h"

class IC4Document;
class IPatchBank;
class IPatchManager;

// One preset: a named set of parameter values by integer id, with tags, an
// owner, a free-form model object and optional resource files. The patch
// remembers its last saved state, so it knows whether it was changed
// (modified) and can go back to that state (revert). Its JSON object
// (toJsonObject / fromJsonObject) is the preset format of bank files and of
// the host state.
//
// The patch manager is the QObject parent of every patch; through it a patch
// finds the Default patch, against whose parameter ids every patch read later
// is completed.
//
// Threads: a patch lives on the GUI thread, its parameter store included, and
// takes no lock. The render thread never calls into a patch: the kernel hands
// host automation over to the GUI thread through its own lock-free queue, and
// the host's state request reads a snapshot that the controller keeps.
//
// Registered for QML as Patch (module Corvessa 1.0); QML never creates one.
class IPatch : public IParameterStore
{
    Q_OBJECT
    /// The patch's UUID: 36 lower-case characters without braces; empty for a
    /// preset read from an object without "id".
    Q_PROPERTY(QString id READ id CONSTANT)
    /// The name followed by " *" while the patch is modified.
    Q_PROPERTY(QString nameLabel READ nameLabel NOTIFY nameChanged)
    /// Display name.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    /// Account id of the author; empty unless saved into the cloud bank.
    Q_PROPERTY(QString owner READ owner WRITE setOwner NOTIFY ownerChanged)
    /// Free-form model data of the product.
    Q_PROPERTY(QJsonObject model READ model WRITE setModel NOTIFY modelChanged)
    /// Tag words in order, without duplicates once set through this property.
    Q_PROPERTY(QStringList tags READ tags WRITE setTags NOTIFY tagsChanged)
    /// The bank that lists the patch (not owned); null until added to one.
    Q_PROPERTY(IPatchBank* bank READ bank WRITE setBank NOTIFY bankChanged)
    /// The patch differs from its last saved state.
    Q_PROPERTY(bool modified READ modified WRITE setModified NOTIFY modifiedChanged)
    /// False for a placeholder; the browser dims a patch that is not enabled.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    /// Given at construction.
    Q_PROPERTY(bool readOnly READ readOnly CONSTANT)

public:
    // The manager becomes the QObject parent. An empty id is replaced by a new
    // UUID.
    explicit IPatch(IPatchManager* manager = nullptr, const QString& id = QString(), bool readOnly = false);

    // A new patch under manager read from json. With keepId false the object
    // first gets a new UUID as "id", so the last saved state carries it too.
    static IPatch* fromJson(IPatchManager* manager, QJsonObject json, bool keepId);
    // The number of entries under "parameters" in a preset object (whatever
    // their keys and values).
    static int storedParameterCount(const QJsonObject& json);
    // A patch with a new id that holds a cloud document.
    static IPatch* fromIC4Document(IPatchManager* manager, IC4Document* document);

    // The preset object; "app_version" is the application's current version.
    QJsonObject toJsonObject() const;
    // The preset object as compact JSON text.
    QString toJsonString() const;
    // Reads a preset object; no member is required. With a Default patch the
    // parameters are completed against its ids. Emits nothing and leaves
    // modified as it is.
    void fromJsonObject(const QJsonObject& json);
    QJsonObject lastSavedState() const { return m_lastSavedState; }
    // Puts back a saved state, for a save whose write did not succeed.
    void setLastSavedState(const QJsonObject& state) { m_lastSavedState = state; }

    // Stores the resource files (overwrite: in place; otherwise as this patch's
    // own copies), makes the current state the saved one and clears modified.
    void save(bool overwrite);

    // The ids that hold a value, in no defined order.
    QList<int> getParameterIds() const override { return m_parameters.keys(); }

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString nameLabel() const;
    QString owner() const { return m_owner; }
    QJsonObject model() const { return m_model; }
    QStringList tags() const { return m_tags; }
    QString appVersion() const { return m_appVersion; }
    QJsonObject resources() const override { return m_resources; }
    // Resource records detached since the last save.
    QJsonArray resourcesDeleted() const { return m_resourcesDeleted; }
    IPatchBank* bank() const { return m_bank; }
    bool modified() const { return m_modified; }
    bool enabled() const { return m_enabled; }
    bool readOnly() const { return m_readOnly; }
    IC4Document* document() const { return m_document; }

    void setName(const QString& name);
    void setOwner(const QString& owner);
    // Also makes the patch modified.
    void setModel(const QJsonObject& model);
    // Ignores a list equal to the current one; otherwise drops duplicates
    // (the first stays) and makes the patch modified.
    void setTags(const QStringList& tags);
    void setBank(IPatchBank* bank);
    void setModified(bool modified) override;
    void setEnabled(bool enabled);
    void setAppVersion(const QString& appVersion) { m_appVersion = appVersion; }
    void setResources(const QJsonObject& resources) { m_resources = resources; }
    void setDocument(IC4Document* document) { m_document = document; }

    // Records filename under key with a new resource UUID (none for a file of
    // the Qt resource tree); the file is stored at the next save.
    //
    // Only a file attached here, in this run, is ever read from its source
    // path, and only when it is a regular file. Records that arrive in a
    // preset, a bank, an archive or the host state name a source path that
    // this process never opens: a save keeps them as they are.
    void attachResource(const QString& key, const QString& filename);
    // Removes the record under key; its stored file goes at the next save in
    // place.
    void detachResource(const QString& key);
    // The bytes of the resource under key, or empty bytes: the attached file
    // while it waits to be stored, else a file of the Qt resource tree, else
    // the stored copy.
    QByteArray getResource(const QString& key) const;
    // Takes over the attachments of other that wait to be stored, for a copy
    // of other made through its JSON object (save as).
    void adoptAttachments(const IPatch& other);

public slots:
    // Appends the tag unless present; either way the patch becomes modified and
    // tagsChanged is emitted.
    void addTag(const QString& tag);
    // Removes the first equal tag if any; either way the patch becomes modified
    // and tagsChanged is emitted.
    void removeTag(const QString& tag);
    // Goes back to the last saved state and clears modified; emits reverted
    // when notify is true.
    void revert(bool notify = true);
    // The stored value as a float, or the integer -1 when id has none.
    QVariant getParameter(int id) const override;
    // Stores value (a number) under id; a change from the user interface makes
    // the patch modified, host automation does not.
    void setParameter(int id, const QVariant& value, bool triggeredByUserInterface = true) override;

signals:
    void nameChanged();
    void ownerChanged();
    void modelChanged();
    void tagsChanged();
    void bankChanged();
    void sharedChanged();
    void favoriteChanged();
    void reverted();
    void enabledChanged();

private slots:
    void documentDataChanged();

private:
    IPatch* defaultPatch() const;
    void readParameters(const QJsonObject& parameters);
    // What the kernel plays for value: NaN gives the parameter's default (of
    // the Default patch; false, played untouched, without one), anything else
    // is clamped to 0..1. The parameter store only ever holds such values.
    bool playedValue(int id, double value, float& played) const;
    void storeResources(bool overwrite);

    bool m_modified = false;
    bool m_readOnly = false;
    bool m_enabled = true;
    QString m_id;
    QString m_name;
    QString m_owner;
    QString m_appVersion;
    QJsonObject m_model;
    QJsonObject m_resources;
    QJsonArray m_attached;
    QJsonArray m_channels;
    QJsonArray m_resourcesDeleted;
    IPatchBank* m_bank = nullptr;
    QStringList m_tags;
    QJsonObject m_lastSavedState;
    QMap<int, float> m_parameters;
    IC4Document* m_document = nullptr;
    // Resource records attached in this run whose files are not stored yet,
    // by key. A record is stored only while it is still equal to this one.
    QHash<QString, QJsonObject> m_attachments;
};
