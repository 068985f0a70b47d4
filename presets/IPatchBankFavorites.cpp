#include "IPatchBankFavorites.h"

#include "IPatch.h"
#include "IPatchManager.h"

#include <QJsonObject>

namespace {
// Members of a favourites entry.
const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kBankName = QStringLiteral("bank_name");

} // namespace

IPatchBankFavorites::IPatchBankFavorites(IPatchManager* manager) : IPatchBank(manager) {}

void IPatchBankFavorites::addPatch(IPatch* patch)
{
    if (!patch)
        return;
    appendEntry(patch);
    emit patchesChanged();
}

void IPatchBankFavorites::removePatch(IPatch* patch)
{
    removeEntry(patch);
    emit patchesChanged();
}

void IPatchBankFavorites::load()
{
    clearEntries();
    if (IPatchManager* owner = manager()) {
        // A larger file is left as it is: the list stays empty and saves
        // refuse until the file changes.
        const IBankFile::Content content = readFile(IBankFile::kMaxFavoritesBytes, IBankFile::kMaxFavorites);
        QList<IPatch*> standIns;
        for (const QJsonValue& element : content.array) {
            const QJsonObject entry = element.toObject();
            IPatchBank* bank = owner->bankWithName(entry.value(kBankName).toString());
            if (!bank)
                continue;
            IPatch* patch = bank->patchWithId(entry.value(kId).toString());
            if (!patch) {
                patch = new IPatch(owner);
                patch->setEnabled(false);
                patch->setBank(bank);
                patch->setName(entry.value(kName).toString());
                standIns.append(patch);
            }
            appendEntry(patch);
        }
        // Read only when what a save writes back from it fits.
        if (!patches().isEmpty() && !acceptWrittenForm(writtenArray(), IBankFile::kMaxFavoritesBytes)) {
            clearEntries();
            qDeleteAll(standIns);
        }
    }
    emit patchesChanged();
}

QJsonArray IPatchBankFavorites::writtenArray() const
{
    QJsonArray array;
    for (const IPatch* patch : patches()) {
        QJsonObject entry;
        entry.insert(kId, patch->id());
        entry.insert(kName, patch->name());
        entry.insert(kBankName, patch->bank() ? patch->bank()->name() : QString());
        array.append(entry);
    }
    return array;
}

bool IPatchBankFavorites::save()
{
    return writeFile(writtenArray(), false, &IBankFile::holdsFavorites, IBankFile::kMaxFavoritesBytes,
                     IBankFile::kMaxFavorites);
}
