#pragma once

#include "IPatchBank.h"

// The "Favorites" bank: references to patches of other banks, kept in
// favorites.json as {"id", "name", "bank_name"} objects. Adding or removing a
// favourite changes neither the patch's bank nor any file; save() writes the
// list, and since the file stays watched every save is followed by a reload.
//
// A favourite whose patch is gone from its bank is listed as a disabled
// placeholder with the stored name and id (a new id where none is stored).
//
// Saves follow IPatchBank::writeFile: favourites another process saved
// meanwhile stay in the file.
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
    // The entry as the file holds it: id, name and bank name.
    QJsonValue writtenEntry(const IPatch* patch) const override;
    // The patch an entry names, found in its bank; a disabled placeholder
    // where the bank no longer holds it; null where no bank of that name
    // exists.
    IPatch* patchForEntry(const QJsonObject& entry, IPatch* mine) override;
    bool acceptsEntries(const QJsonArray& entries, QString* reason) const override;

private:
    // patchForEntry(), with each placeholder made appended to standIns.
    IPatch* entryPatch(const QJsonObject& entry, QList<IPatch*>* standIns);
};
