// favorites.json, read by IPatchBankFavorites against the banks of the patch
// manager (the factory bank and a small local.json). The product's manager
// lists no favourites bank, so the target makes one, as the bank tests do. What must hold: every
// listed favourite has a bank; a save and a reload list the same favourites
// (a placeholder for a missing patch keeps its name and bank); a file over
// the limits lists nothing and no save replaces it; nothing outside the data
// folder changes.

#include "FuzzSupport.h"
#include "PresetFixture.h"

#include "IPatchBankFavorites.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>

using fuzz::PresetFixture;
using fuzz::Sandbox;

namespace {

// One row per favourite; a placeholder gets a new id at every load, so only
// its name and bank count.
QStringList listing(const IPatchBank* favorites)
{
    QStringList rows;
    for (const IPatch* patch : favorites->patches()) {
        const QString bank = patch->bank() ? patch->bank()->name() : QStringLiteral("<none>");
        rows.append((patch->enabled() ? patch->id() : QStringLiteral("placeholder")) + QLatin1Char('|') +
                    patch->name() + QLatin1Char('|') + bank);
    }
    return rows;
}

const QByteArray kLocalBank = R"([
    {"id": "5b0c3d64-8a4f-4c36-9f0e-1d2a7b3c4e5f", "name": "Wide", "parameters": {"0": 1, "1": 0.5}, "tags": ["pad"]},
    {"id": "0e9d8c7b-6a59-4837-a261-5f4e3d2c1b0a", "name": "Slow", "parameters": {"2": 0.1}},
    {"name": "No id"}
])";

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialize(argc, argv);
    PresetFixture::get();
    Sandbox::get().snapshot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sandbox& sandbox = Sandbox::get();
    ZMPatchManager* manager = PresetFixture::get().manager();
    IPatchBank* local = manager->bankWithName(QStringLiteral("Local"));
    FUZZ_CHECK(local, QString());
    static IPatchBankFavorites* favorites = [manager] {
        auto* bank = new IPatchBankFavorites(manager);
        bank->setFilename(QStringLiteral("favorites.json"));
        return bank;
    }();
    Sandbox::writeFile(sandbox.dataFolder() + QStringLiteral("/local.json"), kLocalBank);
    local->load();
    Sandbox::writeFile(sandbox.dataFolder() + QStringLiteral("/favorites.json"), data, size);

    // Placeholders belong to no bank list; the target deletes them itself.
    std::set<IPatch*> placeholders;
    auto collect = [&] {
        for (IPatch* patch : favorites->patches()) {
            if (!patch->enabled())
                placeholders.insert(patch);
        }
    };

    favorites->load();
    collect();
    const QStringList loaded = listing(favorites);
    for (const IPatch* patch : favorites->patches())
        FUZZ_CHECK(patch->bank(), patch->name());

    const bool overLimit = favorites->fileOverLimit();
    const bool saved = favorites->save();
    if (overLimit) {
        // Left as it is: nothing listed, no save over it.
        FUZZ_CHECK(loaded.isEmpty() && !saved, QStringLiteral("saved %1").arg(saved));
        FUZZ_CHECK(Sandbox::readFile(sandbox.dataFolder() + QStringLiteral("/favorites.json")) ==
                       QByteArray(reinterpret_cast<const char*>(data), int(size)),
                   QString());
    } else if (saved) {
        favorites->load();
        collect();
        FUZZ_CHECK(listing(favorites) == loaded, QStringLiteral("loaded:\n%1\nafter save:\n%2")
                                                     .arg(loaded.join('\n'), listing(favorites).join('\n')));
    }

    favorites->setPatches({});
    for (IPatch* patch : placeholders)
        delete patch;
    local->clear();
    PresetFixture::deleteDeferred();
    sandbox.resetDataFolder();
    sandbox.checkOutside();
    return 0;
}
