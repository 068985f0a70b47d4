#pragma once

#include "IPatchBank.h"
#include "IUser.h"

#include <QMetaType>
#include <QPointer>

// A synchronised cloud database; no such database exists in this product.
class IC4Database;
Q_DECLARE_OPAQUE_POINTER(IC4Database*)
Q_DECLARE_METATYPE(IC4Database*)

// The "Cloud" bank: a stub without storage. It holds the patches saved into
// it for the session; load() only announces the list and save() stores
// nothing.
//
// The signed-in user is the account object of the online services; the bank
// only keeps it.
//
// GUI thread only.
class IPatchBankCloud : public IPatchBank
{
    Q_OBJECT
    /// The cloud database; always null here.
    Q_PROPERTY(IC4Database* database READ database CONSTANT)

public:
    explicit IPatchBankCloud(IPatchManager* manager = nullptr);

    IUser* user() const { return m_user.data(); }
    void setUser(IUser* user) { m_user = user; }
    IC4Database* database() const { return nullptr; }

    // Gives the patch this bank and appends it without saving its state.
    void addPatch(IPatch* patch) override;
    void removePatch(IPatch* patch) override;

public slots:
    // Announces the list; there is nothing to read.
    void load() override;
    // There is no storage: returns false, nothing is written.
    bool save() override;
    void startReplicator() override {}
    void stopReplicator() override {}

private:
    QPointer<IUser> m_user;
};
