// A bank archive, imported by the patch manager under a name the input may
// give on its first line. What must hold: nothing is
// written outside the data folder and the import's scratch folder; an import
// that succeeds installs a bank file that reads as a bank of presets within
// the limits and lists its patches; an import that fails installs no bank.
//
// An input that begins with the line "#many" makes an archive no input could
// be: its bank record repeats the rest of the input (up to kMaxElementBytes)
// as one more element than a bank may hold.

#include "FuzzSupport.h"
#include "PresetFixture.h"

#include "IBankFile.h"
#include "ISystem.h"

#include <QDataStream>
#include <QFileInfo>

using fuzz::PresetFixture;
using fuzz::Sandbox;

namespace {
const QString kName = QStringLiteral("Fuzzed");
constexpr int kMaxNameBytes = 64;
constexpr int kMaxElementBytes = 512;

QByteArray manyPresetsArchive(const QByteArray& element)
{
    QByteArray text = "[";
    for (int i = 0; i <= IBankFile::kMaxBankPresets; ++i)
        text += (i ? "," : "") + element;
    text += "]";
    QByteArray archive;
    QDataStream stream(&archive, QIODevice::WriteOnly);
    stream << QStringLiteral("/Many.json") << qCompress(text);
    return archive;
}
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

    // The name the user gives the import may come first, on a line of its own.
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    QString name = kName;
    QByteArray bytes = input;
    const int newline = input.indexOf('\n');
    if (input.startsWith("#many\n") && input.size() - 6 <= kMaxElementBytes) {
        bytes = manyPresetsArchive(input.mid(6));
    } else if (newline >= 0 && newline <= kMaxNameBytes) {
        name = QString::fromUtf8(input.left(newline));
        bytes = input.mid(newline + 1);
    }
    const QString archive = sandbox.inFolder() + QStringLiteral("/input.zelmbank");
    Sandbox::writeFile(archive, bytes);
    const QList<IPatchBank*> banksBefore = manager->banks();

    const bool imported = manager->importBank(archive, name);
    sandbox.checkOutside();

    QList<IPatchBank*> added;
    for (IPatchBank* bank : manager->banks()) {
        if (!banksBefore.contains(bank))
            added.append(bank);
    }
    if (imported) {
        FUZZ_CHECK(added.size() == 1,
                   QStringLiteral("%1 banks listed after the import of %2").arg(added.size()).arg(name));
        IPatchBank* bank = added.first();
        const IBankFile::Content content = IBankFile::read(bank->filePath());
        FUZZ_CHECK(bank->filename() == name + QStringLiteral(".json"), bank->filename());
        FUZZ_CHECK(content.status == IBankFile::Status::Read && IBankFile::holdsPresets(content.array),
                   bank->filePath());
        FUZZ_CHECK(bank->patches().size() == content.array.size(),
                   QStringLiteral("%1 of %2").arg(bank->patches().size()).arg(content.array.size()));
    } else {
        FUZZ_CHECK(added.isEmpty(), QStringLiteral("a bank is listed after a failed import of %1").arg(name));
        FUZZ_CHECK(
            Sandbox::fileCount(sandbox.dataFolder()) == 0 ||
                !QFileInfo::exists(sandbox.dataFolder() + QLatin1Char('/') + name + QStringLiteral(".json")),
            name);
    }

    for (IPatchBank* bank : added) {
        manager->deleteBank(bank);
        bank->clear();
        delete bank;
    }
    PresetFixture::deleteDeferred();
    sandbox.resetDataFolder();
    sandbox.removeScratch();
    return 0;
}
