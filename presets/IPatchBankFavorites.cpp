#include "IPatchBankFavorites.h"

#include "IPatch.h"
#include "IPatchManager.h"

#include <QJsonObject>

namespace {
// Members of a favourites entry.
const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kBankName = QStringLiteral("bank_name");

// What a favourites file may hold: far beyond any real list (an entry takes
// about a hundred bytes), yet small enough that a hostile file costs little.
constexpr qint64 kMaxFileBytes = qint64(4) << 20;
constexpr int kMaxEntries = 10000;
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
        // A larger file reads as unreadable: the bank stays empty and a
        // later save keeps a copy of the file first.
        const IBankFile::Content content = readFile(kMaxFileBytes, kMaxEntries);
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
            }
            appendEntry(patch);
        }
    }
    emit patchesChanged();
}

bool IPatchBankFavorites::save()
{
    QJsonArray array;
    for (const IPatch* patch : patches()) {
        QJsonObject entry;
        entry.insert(kId, patch->id());
        entry.insert(kName, patch->name());
        entry.insert(kBankName, patch->bank() ? patch->bank()->name() : QString());
        array.append(entry);
    }
    return writeFile(array, false, &IBankFile::holdsFavorites);
}
