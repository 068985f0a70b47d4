// A bank archive, imported by the patch manager. What must hold: nothing is
// written outside the data folder and the import's scratch folder; an import
// that succeeds installs a bank file that reads as a bank and lists its
// patches; an import that fails installs no bank.

#include "FuzzSupport.h"
#include "PresetFixture.h"

#include "IBankFile.h"
#include "ISystem.h"

#include <QFileInfo>

using fuzz::PresetFixture;
using fuzz::Sandbox;

namespace {
const QString kName = QStringLiteral("Fuzzed");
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
    const QString archive = sandbox.inFolder() + QStringLiteral("/input.zelmbank");
    Sandbox::writeFile(archive, data, size);

    const bool imported = manager->importBank(archive, kName);
    sandbox.checkOutside();

    const QString installed = ISystem::path(kName + QStringLiteral(".json"));
    IPatchBank* bank = manager->bankWithName(kName);
    if (imported) {
        const IBankFile::Content content = IBankFile::read(installed);
        FUZZ_CHECK(content.status == IBankFile::Status::Read, installed);
        FUZZ_CHECK(bank, QStringLiteral("no bank listed after the import"));
        FUZZ_CHECK(bank->patches().size() == content.array.size(),
                   QStringLiteral("%1 of %2").arg(bank->patches().size()).arg(content.array.size()));
    } else {
        FUZZ_CHECK(!QFileInfo::exists(installed), installed);
        FUZZ_CHECK(!bank, QStringLiteral("a bank is listed after a failed import"));
    }

    if (bank) {
        manager->deleteBank(bank);
        bank->clear();
        delete bank;
    }
    PresetFixture::deleteDeferred();
    sandbox.resetDataFolder();
    sandbox.removeScratch();
    return 0;
}
