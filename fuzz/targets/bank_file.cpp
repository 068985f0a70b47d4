// A bank file of the data folder (local.json), read by IPatchBank. What must
// hold: a bank that read its file saves every patch it listed, in order, in
// as many bytes as were measured for it, and reads them back; a file that did
// not read as a bank is never lost (the save keeps a copy of it first); a
// file over the limits lists nothing and no save touches it; nothing outside
// the data folder changes.
//
// Markers make files no input could be: "#many" followed by a line of up
// to kMaxElementBytes repeats that line as one more element than a bank may
// hold; "#huge" followed by anything makes a sparse file one byte larger than
// a bank may be; "#tags" followed by a tag makes one preset with that tag as
// many times as a bank file's bytes hold; "#fill" followed by a line of up
// to kMaxElementBytes repeats that line as many elements as a bank may hold
// (a compact line can make a file whose written form is over the bytes a
// bank may hold).

#include "FuzzSupport.h"
#include "PresetFixture.h"

#include "IBankFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <unistd.h>

using fuzz::PresetFixture;
using fuzz::Sandbox;

namespace {

constexpr int kMaxElementBytes = 512;

// Writes the bank file the input asks for, markers included.
void makeBankFile(const QString& path, const QByteArray& input)
{
    if (input.startsWith("#many\n") && input.size() - 6 <= kMaxElementBytes) {
        const QByteArray element = input.mid(6);
        QByteArray text = "[";
        for (int i = 0; i <= IBankFile::kMaxBankPresets; ++i)
            text += (i ? "," : "") + element;
        Sandbox::writeFile(path, text + "]");
    } else if (input.startsWith("#tags\n") && input.size() - 6 <= kMaxElementBytes) {
        const QByteArray tag = QJsonDocument(QJsonArray{QString::fromUtf8(input.mid(6))})
                                   .toJson(QJsonDocument::Compact)
                                   .mid(1)
                                   .chopped(1);
        QByteArray text = R"([{"name":"Tagged","parameters":{},"tags":[)" + tag;
        const QByteArray more = ',' + tag;
        while (text.size() + more.size() + 3 <= IBankFile::kMaxBankBytes)
            text += more;
        Sandbox::writeFile(path, text + "]}]");
    } else if (input.startsWith("#fill\n") && input.size() - 6 <= kMaxElementBytes) {
        const QByteArray element = input.mid(6);
        QByteArray text = "[";
        for (int i = 0; i < IBankFile::kMaxBankPresets; ++i)
            text += (i ? "," : "") + element;
        Sandbox::writeFile(path, text + "]");
    } else if (input.startsWith("#huge")) {
        Sandbox::writeFile(path, input);
        if (::truncate(QFile::encodeName(path).constData(), IBankFile::kMaxBankBytes + 1) != 0)
            fuzz::fail("cannot make the huge file", path);
    } else {
        Sandbox::writeFile(path, input);
    }
}

QStringList listing(const IPatchBank* bank)
{
    QStringList rows;
    for (const IPatch* patch : bank->patches())
        rows.append(patch->id() + QLatin1Char('|') + patch->name());
    return rows;
}

// The bytes of every file of the data folder named like a kept copy of name.
QList<QByteArray> keptCopies(const QString& name)
{
    QList<QByteArray> copies;
    const QDir folder(Sandbox::get().dataFolder());
    for (const QString& entry : folder.entryList({name + QStringLiteral(".unreadable-*")}, QDir::Files))
        copies.append(Sandbox::readFile(folder.filePath(entry)));
    return copies;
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
    IPatchBank* bank = PresetFixture::get().manager()->bankWithName(QStringLiteral("Local"));
    FUZZ_CHECK(bank && bank->filename() == QStringLiteral("local.json"), QString());
    const QString path = sandbox.dataFolder() + QStringLiteral("/local.json");
    makeBankFile(path, QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)));
    const QByteArray input = Sandbox::readFile(path);

    // A reload leaves the patches of the last read to their owner (the
    // manager); the target deletes every one it saw at the end.
    QSet<IPatch*> seen;
    auto remember = [&] {
        for (IPatch* patch : bank->patches())
            seen.insert(patch);
    };

    bank->load();
    remember();
    const QStringList loaded = listing(bank);
    // Over the limits as the bank judges it: its bytes, entries and values,
    // what one preset holds, and the form a save would write back.
    const bool overLimit = bank->fileOverLimit();
    const bool readable = !overLimit && IBankFile::read(path).status == IBankFile::Status::Read;

    const bool saved = bank->save();
    if (overLimit) {
        FUZZ_CHECK(loaded.isEmpty() && !saved, QStringLiteral("saved %1").arg(saved));
        FUZZ_CHECK(Sandbox::readFile(path) == input, QString());
        FUZZ_CHECK(keptCopies(QStringLiteral("local.json")).isEmpty(), QString());
    } else if (readable) {
        FUZZ_CHECK(saved, QString());
        // The bytes the bank measured are those the save wrote.
        const QByteArray written = Sandbox::readFile(path);
        FUZZ_CHECK(IBankFile::textSize(QJsonDocument::fromJson(written).array()) == written.size(),
                   QString::number(written.size()));
        bank->load();
        remember();
        FUZZ_CHECK(
            listing(bank) == loaded,
            QStringLiteral("loaded:\n%1\nafter save:\n%2").arg(loaded.join('\n'), listing(bank).join('\n')));
    } else {
        // Either the file is as it was or a copy of it was kept.
        FUZZ_CHECK(Sandbox::readFile(path) == input ||
                       keptCopies(QStringLiteral("local.json")).contains(input),
                   QStringLiteral("saved %1").arg(saved));
        if (saved) {
            bank->load();
            remember();
            FUZZ_CHECK(listing(bank) == loaded, loaded.join('\n'));
        }
    }

    bank->setPatches({});
    qDeleteAll(seen);
    sandbox.resetDataFolder();
    sandbox.checkOutside();
    return 0;
}
