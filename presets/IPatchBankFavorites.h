#pragma once

#include "IPatchBank.h"

// The "Favorites" bank: references to patches of other banks, kept in
// favorites.json as {"id", "name", "bank_name"} objects. Adding or removing a
// favourite changes neither the patch's bank nor any file; save() writes the
// list, and since the file stays watched every save is followed by a reload.
//
// A favourite whose patch is gone from its bank is listed as a disabled
// placeholder with the stored name and a new id.
//
// GUI thread only.
class IPatchBankFavorites : public IPatchBank
{
    Q_OBJECT

public:
    explicit IPatchBankFavorites(IPatchManager* manager = nullptr);

    void addPatch(IPatch* patch) override;
    void removePatch(IPatch* patch) override;

public slots:
    void load() override;
    bool save() override;

protected:
    // The entries as the file holds them: id, name and bank name of each.
    QJsonArray writtenArray() const override;
};
