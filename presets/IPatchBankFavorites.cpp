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
    if (manager()) {
        // A larger file is left as it is: the list stays empty and saves
        // refuse until the file changes.
        const IBankFile::Content content = readFile(IBankFile::kMaxFavoritesBytes, IBankFile::kMaxFavorites);
        QList<IPatch*> standIns;
        QList<IPatch*> standing;
        for (const QJsonValue& element : content.array) {
            IPatch* patch = entryPatch(element.toObject(), &standIns);
            standing.append(patch);
            if (patch)
                appendEntry(patch);
        }
        // Read only when what a save writes back from it fits.
        if (!patches().isEmpty() && !acceptWrittenForm(writtenArray(), IBankFile::kMaxFavoritesBytes)) {
            clearEntries();
            qDeleteAll(standIns);
            standing.clear();
        }
        rememberFile(content, standing);
    }
    emit patchesChanged();
}

IPatch* IPatchBankFavorites::entryPatch(const QJsonObject& entry, QList<IPatch*>* standIns)
{
    IPatchManager* owner = manager();
    IPatchBank* bank = owner ? owner->bankWithName(entry.value(kBankName).toString()) : nullptr;
    if (!bank)
        return nullptr;
    IPatch* patch = bank->patchWithId(entry.value(kId).toString());
    if (!patch) {
        // It keeps the id the entry names, so that saving the list keeps the
        // favourite (another process may hold that preset already, or the
        // bank may read it again).
        patch = new IPatch(owner, entry.value(kId).toString());
        patch->setEnabled(false);
        patch->setBank(bank);
        patch->setName(entry.value(kName).toString());
        if (standIns)
            standIns->append(patch);
    }
    return patch;
}

IPatch* IPatchBankFavorites::patchForEntry(const QJsonObject& entry, IPatch* mine)
{
    Q_UNUSED(mine)
    return entryPatch(entry, nullptr);
}

bool IPatchBankFavorites::acceptsEntries(const QJsonArray& entries, QString* reason) const
{
    Q_UNUSED(entries)
    Q_UNUSED(reason)
    return true;
}

QJsonValue IPatchBankFavorites::writtenEntry(const IPatch* patch) const
{
    QJsonObject entry;
    entry.insert(kId, patch->id());
    entry.insert(kName, patch->name());
    entry.insert(kBankName, patch->bank() ? patch->bank()->name() : QString());
    return entry;
}

bool IPatchBankFavorites::save()
{
    return writeFile(false, &IBankFile::holdsFavorites, IBankFile::kMaxFavoritesBytes,
                     IBankFile::kMaxFavorites);
}
