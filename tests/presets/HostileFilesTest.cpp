// Bank files, archives and resource records that come from outside, and
// links and FIFOs where the data folder expects plain files: what the patch
// manager may open, copy, write and remove.

#include "IBankFile.h"
#include "ISystemDirZip.h"
#include "PresetTestSupport.h"

#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

using namespace presets_test;

namespace {

const QByteArray kSecret = "not for the data folder 0xC0FFEE";
const QString kFixtureResource = QStringLiteral("5e1a7c00-0000-4000-8000-00000000f0a4");

enum class Kind
{
    RegularFile,
    Fifo,
    Folder,
    Missing
};

// Makes an entry of the kind at path; a regular file holds kSecret.
bool make(Kind kind, const QString& path, const QByteArray& content = kSecret)
{
    switch (kind) {
    case Kind::RegularFile:
        return writeBytes(path, content);
    case Kind::Fifo:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Kind::Folder:
        return QDir().mkpath(path);
    case Kind::Missing:
        return true;
    }
    return false;
}

bool anyFileHolds(const QString& folder, const QByteArray& bytes)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (readBytes(it.next()).contains(bytes))
            return true;
    }
    return false;
}

QStringList storedResources()
{
    return QDir(dataPath(QStringLiteral("Resources")))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

// A preset as the product writes it, named prefix followed by number.
QJsonObject numberedPreset(const char* prefix, int number)
{
    QJsonObject parameters;
    for (int id = 0; id < 10; ++id)
        parameters.insert(QString::number(id), double(float(number % 97) / 97.0f));
    return preset(QUuid::createUuidV5(QUuid(), QStringLiteral("%1%2").arg(prefix).arg(number))
                      .toString(QUuid::WithoutBraces),
                  QStringLiteral("%1%2").arg(prefix).arg(number), parameters);
}

QStringList presetNames(const QJsonArray& array)
{
    QStringList result;
    for (const QJsonValue& entry : array)
        result.append(entry["name"].toString());
    return result;
}

// The copies kept beside a bank file when saves cut it to the caps.
QStringList fullCopies(const QString& fileName)
{
    return QDir(dataPath(QString())).entryList({fileName + ".full-*"}, QDir::Files, QDir::Name);
}

qint64 folderBytes(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class HostileFilesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestController> m_controller;
    std::unique_ptr<QTemporaryDir> m_outside;

    // Created after the files are in place, as at the product's start.
    IPatchManager* manager()
    {
        if (!m_controller)
            m_controller = std::make_unique<TestController>();
        return m_controller->manager();
    }

    QString outside(const QString& name) const { return m_outside->filePath(name); }

    // Everything in the test's private root but the data folder and skipped.
    QMap<QString, QByteArray> outsideTheDataFolder(const QStringList& skipped = {}) const
    {
        return treeSnapshot(qEnvironmentVariable("ZELM_TEST_ROOT"),
                            QStringList{QDir::cleanPath(dataPath(QString()))} + skipped);
    }

private slots:
    void initTestCase()
    {
        setApplicationNames();
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZELM_TEST_ROOT"), "run through tests/isolate.sh");
    }

    void init()
    {
        freshDataFolder();
        m_outside = std::make_unique<QTemporaryDir>();
        QVERIFY(m_outside->isValid());
    }

    void cleanup() { m_controller.reset(); }

    // Resource records -----------------------------------------------------------

    void resourceSourcesNamedByABankAreNeverOpened_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("regular file") << Kind::RegularFile;
        QTest::newRow("FIFO") << Kind::Fifo;
    }

    // Saving a bank's preset in place, as a copy and exporting the bank: the
    // record's source path is never opened, nothing is copied from it, and
    // the record stays as the bank had it.
    void resourceSourcesNamedByABankAreNeverOpened()
    {
        QFETCH(Kind, kind);
        const QString source = outside(QStringLiteral("source"));
        QVERIFY(make(kind, source));
        QVERIFY(writeBytes(dataPath("shared.json"), fixture("bank-resource-source.json", source)));
        const QJsonObject record = readArray(dataPath("shared.json")).at(0)["resources"].toObject();

        IPatchBank* shared = manager()->bankWithName("shared");
        QVERIFY(shared);
        IPatch* patch = shared->patches().value(0);
        QVERIFY(patch);
        const auto before = outsideTheDataFolder({m_outside->path()});

        QVERIFY(manager()->overwrite(patch, "Saved in place", {}));
        QVERIFY(manager()->create(patch, "Saved as", "Local", {}));
        const QString exports = outside("exports");
        QVERIFY(QDir().mkpath(exports));
        QVERIFY(manager()->exportBank(shared, exports));

        QVERIFY(storedResources().isEmpty());
        QVERIFY(!anyFileHolds(dataPath(QString()), kSecret));
        QVERIFY(!anyFileHolds(exports, kSecret));
        QCOMPARE(readArray(dataPath("shared.json")).at(0)["resources"].toObject(), record);
        QCOMPARE(readArray(dataPath("local.json")).at(0)["resources"].toObject(), record);
        QCOMPARE(patch->getResource("ir"), QByteArray());
        QCOMPARE(outsideTheDataFolder({m_outside->path()}), before);
    }

    // An imported archive's bank names /etc/passwd as a source: saving its
    // preset stores nothing but what the archive itself carried.
    void anArchiveRecordNamingAnOutsideFileIsNeverCopied()
    {
        const QString archive = QStringLiteral(ZELM_PRESET_FIXTURES) + QStringLiteral("/resource-source.zbe");
        QVERIFY(manager()->importBank(archive, "imported"));
        IPatch* patch = manager()->bankWithName("imported")->patches().value(0);
        QVERIFY(patch);

        QVERIFY(manager()->overwrite(patch, patch->name(), {}));
        QVERIFY(manager()->create(patch, "Copy", "Local", {}));
        QCOMPARE(storedResources(), QStringList{"5e1a7c00-0000-4000-8000-00000000f0b5"});
        QCOMPARE(patch->resources()["ir"].toObject()["filename"].toString(), QStringLiteral("/etc/passwd"));
    }

    void aFileAttachedInThisRunIsStoredOnlyWhenRegular_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("stored");
        QTest::newRow("regular file") << Kind::RegularFile << true;
        QTest::newRow("FIFO") << Kind::Fifo << false;
        QTest::newRow("folder") << Kind::Folder << false;
        QTest::newRow("missing") << Kind::Missing << false;
    }

    // The product's own road: the user attaches a file to the current preset
    // and saves it as a new preset. Only a regular file is copied, and a FIFO
    // never blocks the save.
    void aFileAttachedInThisRunIsStoredOnlyWhenRegular()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, stored);
        const QString source = outside(QStringLiteral("impulse.wav"));
        QVERIFY(make(kind, source, "RIFF impulse"));

        IPatch* current = manager()->patch();
        current->attachResource("ir", source);
        QVERIFY(manager()->create(current, "With impulse", "Local", {}));
        IPatch* copy = manager()->patch();
        QVERIFY(copy != current);

        const QString uuid = copy->resources()["ir"].toObject()["uuid"].toString();
        QVERIFY(ISystem::isUuid(uuid));
        QCOMPARE(storedResources(), stored ? QStringList{uuid} : QStringList{});
        QCOMPARE(copy->getResource("ir"), stored ? QByteArray("RIFF impulse") : QByteArray());
        // The preset passed in went back to its saved state, without the record.
        QVERIFY(current->resources().isEmpty());
    }

    // Scratch folders ---------------------------------------------------------------

    // The temporary location is shared with other programs: a folder there
    // named like the bank or the import must survive, and no scratch copy
    // stays behind.
    void importAndExportLeaveTheTemporaryFolderAlone()
    {
        const QString temp = QDir::tempPath();
        QVERIFY(writeBytes(dataPath("local.json"),
                           arrayText({preset("a0000000-0000-4000-8000-00000000000a", "A")})));
        for (const QString& name : {QStringLiteral("Local"), QStringLiteral("incoming")}) {
            QVERIFY(QDir().mkpath(temp + '/' + name));
            QVERIFY(writeBytes(temp + '/' + name + "/keep.txt", "someone else's"));
        }
        manager();
        const auto before = treeSnapshot(temp, {m_outside->path()});

        QVERIFY(manager()->exportBank(manager()->bankWithName("Local"), m_outside->path()));
        QVERIFY(manager()->importBank(outside("local.zbe"), "incoming"));
        QVERIFY(manager()->bankWithName("incoming"));

        QCOMPARE(treeSnapshot(temp, {m_outside->path()}), before);
        QCOMPARE(readBytes(temp + "/Local/keep.txt"), QByteArray("someone else's"));
        QCOMPARE(readBytes(temp + "/incoming/keep.txt"), QByteArray("someone else's"));
    }

    // Whatever stands at "<temp>/local.zbe" (here a link to a file outside)
    // is left alone: the archive goes into a new private folder.
    void exportingToTheTemporaryLocationNeverWritesThroughAPlantedLink()
    {
        QVERIFY(writeBytes(dataPath("local.json"),
                           arrayText({preset("a0000000-0000-4000-8000-00000000000a", "A")})));
        const QString victim = outside("victim.txt");
        QVERIFY(writeBytes(victim, kSecret));
        const QString planted = QDir::tempPath() + "/local.zbe";
        QVERIFY(QFile::link(victim, planted));

        const QString archive = manager()->exportBank(manager()->bankWithName("Local"));
        QVERIFY(!archive.isEmpty());
        QVERIFY(archive != planted);
        QCOMPARE(readBytes(victim), kSecret);
        QVERIFY(QFileInfo(planted).isSymLink());
        QVERIFY(QFileInfo(archive).isFile() && !QFileInfo(archive).isSymLink());
        QVERIFY(QFile::remove(planted));
    }

    // Links in place of bank files ------------------------------------------------------

    void aLinkedBankFileIsWrittenOnlyWhenItHoldsABank_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("written");
        QTest::newRow("a bank") << Kind::RegularFile
                                << arrayText({preset("b0000000-0000-4000-8000-00000000000b", "B")}) << true;
        QTest::newRow("an empty array") << Kind::RegularFile << arrayText({}) << false;
        QTest::newRow("an array of numbers") << Kind::RegularFile << QByteArray("[1, 2, 3]") << false;
        QTest::newRow("an array of text") << Kind::RegularFile << QByteArray("[\"a\"]") << false;
        QTest::newRow("objects that are no presets")
            << Kind::RegularFile << QByteArray("[{\"a\": 1}]") << false;
        QTest::newRow("a preset and a number")
            << Kind::RegularFile << arrayText({preset("b0000000-0000-4000-8000-00000000000b", "B"), 1})
            << false;
        QTest::newRow("not JSON") << Kind::RegularFile << QByteArray("secret=1\n") << false;
        QTest::newRow("a JSON object") << Kind::RegularFile << QByteArray("{\"a\": 1}") << false;
        QTest::newRow("empty") << Kind::RegularFile << QByteArray() << false;
        QTest::newRow("missing") << Kind::Missing << QByteArray() << false;
        QTest::newRow("FIFO") << Kind::Fifo << QByteArray() << false;
    }

    // Users keep banks elsewhere and link them in: a save follows the link to
    // a bank, but never replaces (or creates) anything else through it.
    void aLinkedBankFileIsWrittenOnlyWhenItHoldsABank()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, content);
        QFETCH(bool, written);
        const QString target = outside("target");
        QVERIFY(make(kind, target, content));
        QVERIFY(QFile::link(target, dataPath("local.json")));
        const auto before = outsideTheDataFolder();

        QCOMPARE(manager()->create(manager()->patch(), "Saved", "Local", {}), written);

        QVERIFY(QFileInfo(dataPath("local.json")).isSymLink());
        if (written) {
            QCOMPARE(readArray(target).size(), 2);
            QCOMPARE(readArray(target).at(1)["name"].toString(), QStringLiteral("Saved"));
        } else {
            QCOMPARE(outsideTheDataFolder(), before);
            QCOMPARE(QDir(dataPath(QString())).entryList(QDir::Files | QDir::System),
                     QStringList{"local.json"});
        }
    }

    // Limits ----------------------------------------------------------------------------

    void bankFilesOverTheLimitsAreLeftAsTheyAre_data()
    {
        QTest::addColumn<QString>("bank");
        QTest::addColumn<int>("presets");
        QTest::addColumn<qint64>("bytes"); // the file's size, padded with spaces; 0: as it comes
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("saved"); // a preset saved into the bank afterwards
        const int most = IBankFile::kMaxBankPresets;
        const qint64 largest = IBankFile::kMaxBankBytes;
        QTest::newRow("Local, one preset fewer than the most")
            << "Local" << most - 1 << qint64(0) << true << true;
        // Loads; one more preset would make a file that no longer loads, so
        // the save keeps the file beside it and writes the last that fit.
        QTest::newRow("Local, the most presets") << "Local" << most << qint64(0) << true << true;
        QTest::newRow("Local, one preset more") << "Local" << most + 1 << qint64(0) << false << false;
        QTest::newRow("Local, the most bytes") << "Local" << 1 << largest << true << true;
        QTest::newRow("Local, one byte more") << "Local" << 1 << largest + 1 << false << false;
        QTest::newRow("custom, one preset more") << "custom" << most + 1 << qint64(0) << false << false;
        QTest::newRow("custom, one byte more") << "custom" << 1 << largest + 1 << false << false;
    }

    // A file the product never writes (hundreds of thousands of presets, or
    // gigabytes) must cost nothing at every load: it is not parsed, the bank
    // stays empty, and no later save replaces it with what little the bank
    // then holds.
    void bankFilesOverTheLimitsAreLeftAsTheyAre()
    {
        QFETCH(QString, bank);
        QFETCH(int, presets);
        QFETCH(qint64, bytes);
        QFETCH(bool, loaded);
        QFETCH(bool, saved);
        const QString path = dataPath(bank == "Local" ? "local.json" : bank + ".json");
        QJsonArray array;
        for (int i = 0; i < presets; ++i)
            array.append(QJsonObject{{"name", QString::number(i)}, {"parameters", QJsonObject{}}});
        QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Compact);
        if (bytes > 0)
            text.append(QByteArray(int(bytes - text.size()), ' '));
        QVERIFY(writeBytes(path, text));

        IPatchBank* listed = manager()->bankWithName(bank);
        QVERIFY(listed);
        QCOMPARE(listed->patches().size(), loaded ? presets : 0);
        QCOMPARE(manager()->create(manager()->patch(), "Saved", bank, {}), saved);
        const QString fileName = QFileInfo(path).fileName();
        const auto keptCopies = [&] {
            return QDir(dataPath(QString())).entryList({fileName + ".full-*"}, QDir::Files);
        };
        if (saved && presets + 1 > IBankFile::kMaxBankPresets) {
            // The file holds the last presets that fit, the one saved among
            // them; the file as it was is kept beside it, once.
            QJsonArray written = readArray(path);
            QCOMPARE(written.size(), IBankFile::kMaxBankPresets);
            QCOMPARE(written.first()["name"].toString(), QStringLiteral("1"));
            QCOMPARE(written.last()["name"].toString(), QStringLiteral("Saved"));
            QCOMPARE(keptCopies().size(), 1);
            QVERIFY(readBytes(dataPath(keptCopies().first())) == text);

            QVERIFY(manager()->create(manager()->patch(), "Again", bank, {}));
            written = readArray(path);
            QCOMPARE(written.size(), IBankFile::kMaxBankPresets);
            QCOMPARE(written.last()["name"].toString(), QStringLiteral("Again"));
            QCOMPARE(keptCopies().size(), 1);
        } else if (saved) {
            QCOMPARE(readArray(path).size(), presets + 1);
            QVERIFY(keptCopies().isEmpty());
        } else {
            QVERIFY(readBytes(path) == text);
            QCOMPARE(QDir(dataPath(QString())).entryList(QDir::Files).filter(QFileInfo(path).fileName()),
                     QStringList{QFileInfo(path).fileName()});
        }
    }

    // A bank whose written form is just under the most bytes a bank file
    // may hold: saving one more preset into it works, and every preset of
    // the user's survives, in the file or in the copy kept beside it.
    void savingIntoABankAtItsBytesCapKeepsEveryPreset()
    {
        const QString path = dataPath("local.json");
        const int count = 8;
        const int nameLength = int(IBankFile::kMaxBankBytes / count) - 4096;
        const auto longName = [](int i, int length) {
            return QString::number(i) + QString(length, QLatin1Char('n'));
        };
        QJsonArray array;
        for (int i = 0; i < count; ++i)
            array.append(preset(QString(), longName(i, nameLength)));
        QVERIFY(writeBytes(path, arrayText(array)));
        // The bank writes the file in its own form; the last name then grows
        // so that the form is a few hundred bytes short of the cap.
        QVERIFY(manager()->bankWithName("Local")->save());
        QJsonArray written = readArray(path);
        const qint64 room = IBankFile::kMaxBankBytes - readBytes(path).size() - 300;
        QVERIFY(room > 0);
        QJsonObject last = written.last().toObject();
        last["name"] = longName(count - 1, nameLength + int(room));
        written.replace(count - 1, last);
        m_controller.reset();
        QVERIFY(writeBytes(path, arrayText(written)));
        const QByteArray atTheCap = readBytes(path);

        IPatchBank* local = manager()->bankWithName("Local");
        QCOMPARE(local->patches().size(), count);
        QVERIFY(manager()->create(manager()->patch(), "Saved", "Local", {}));
        const QJsonArray after = readArray(path);
        QVERIFY(readBytes(path).size() <= IBankFile::kMaxBankBytes);
        QCOMPARE(after.last()["name"].toString(), QStringLiteral("Saved"));
        const QStringList copies =
            QDir(dataPath(QString())).entryList({QStringLiteral("local.json.full-*")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY(readBytes(dataPath(copies.first())) == atTheCap);
        QCOMPARE(after.size(), count);

        // The file reads again, with what it holds.
        m_controller.reset();
        QCOMPARE(names(manager()->bankWithName("Local")->patches()).last(), QStringLiteral("Saved"));
    }

    // Saves into a full Local, each in a run of its own: the file keeps its
    // last presets, one copy beside it holds every preset it let go, and the
    // two together stay within twice the cap of a bank file.
    void savesIntoAFullBankKeepOneCopyAndLoseNoPreset()
    {
        QJsonArray full;
        for (int i = 0; i < IBankFile::kMaxBankPresets; ++i)
            full.append(numberedPreset("P", i));
        QVERIFY(writeBytes(dataPath("local.json"), arrayText(full)));
        QStringList everyName = presetNames(full);

        constexpr int kRuns = 6;
        for (int run = 1; run <= kRuns; ++run) {
            m_controller.reset();
            const QString name = QStringLiteral("Saved %1").arg(run);
            QVERIFY(manager()->create(manager()->patch(), name, "Local", {}));
            everyName.append(name);
        }

        QCOMPARE(fullCopies("local.json").size(), 1);
        QVERIFY(folderBytes(dataPath(QString())) <= 2 * IBankFile::kMaxBankBytes);
        QSet<QString> held;
        for (const QString& file : fullCopies("local.json") + QStringList{"local.json"}) {
            for (const QString& name : presetNames(readArray(dataPath(file))))
                held.insert(name);
        }
        for (const QString& name : qAsConst(everyName))
            QVERIFY2(held.contains(name), qPrintable(name + " is lost"));
        QCOMPARE(readArray(dataPath("local.json")).last()["name"].toString(), QStringLiteral("Saved 6"));
    }

    // Copies an earlier version kept at every save become one, which holds
    // what they held that the file no longer does; a copy that would pass
    // the caps itself refuses the save, and every file stays as it was.
    void earlierCopiesOfAFullBankBecomeOne_data()
    {
        QTest::addColumn<int>("overlap"); // presets of the earlier copies also in the file
        QTest::addColumn<bool>("saved");
        QTest::newRow("copies of earlier cuts") << IBankFile::kMaxBankPresets - 2 << true;
        QTest::newRow("a copy of other presets at the cap") << 0 << false;
    }

    void earlierCopiesOfAFullBankBecomeOne()
    {
        QFETCH(int, overlap);
        QFETCH(bool, saved);
        const int most = IBankFile::kMaxBankPresets;
        // The file holds P2..; the copies hold the presets before it.
        const int first = most - overlap;
        QJsonArray file;
        QJsonArray older;
        QJsonArray old;
        for (int i = 0; i < most; ++i) {
            file.append(numberedPreset("P", first + i));
            older.append(numberedPreset("P", i));
            old.append(numberedPreset("P", i + 1));
        }
        const QMap<QString, QByteArray> before{{"local.json", arrayText(file)},
                                               {"local.json.full-20240101-000000-000", arrayText(older)},
                                               {"local.json.full-20240102-000000-000", arrayText(old)}};
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY(writeBytes(dataPath(it.key()), it.value()));

        QCOMPARE(manager()->create(manager()->patch(), "Saved", "Local", {}), saved);
        if (!saved) {
            QMap<QString, QByteArray> after;
            for (const QString& name : QDir(dataPath(QString())).entryList(QDir::Files))
                after.insert(name, readBytes(dataPath(name)));
            QCOMPARE(after.keys(), before.keys());
            QVERIFY(after == before);
            return;
        }
        const QStringList copies = fullCopies("local.json");
        QCOMPARE(copies.size(), 1);
        QVERIFY(!before.contains(copies.first()));
        const QJsonArray written = readArray(dataPath("local.json"));
        QCOMPARE(written.size(), most);
        // P0 and P1 were only in the copies, P2 is what this save let go.
        QCOMPARE(presetNames(readArray(dataPath(copies.first()))), (QStringList{"P0", "P1", "P2"}));
        QCOMPARE(written.first()["name"].toString(), QStringLiteral("P3"));
    }

    // What one preset holds is capped (its tags and its parameters), and so
    // is what the data files hold together; a bank over either is left as
    // it is, an archive over either is not imported, and a preset file over
    // them is not read, with the reason in the log.
    void whatDataFilesHoldIsCapped_data()
    {
        QTest::addColumn<int>("tags");
        QTest::addColumn<int>("parameters");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("the most tags") << IBankFile::kMaxTagsPerPreset << 10 << true;
        QTest::newRow("one tag more") << IBankFile::kMaxTagsPerPreset + 1 << 10 << false;
        QTest::newRow("the most parameters") << 0 << IBankFile::kMaxParametersPerPreset << true;
        QTest::newRow("one parameter more") << 0 << IBankFile::kMaxParametersPerPreset + 1 << false;
    }

    void whatDataFilesHoldIsCapped()
    {
        QFETCH(int, tags);
        QFETCH(int, parameters);
        QFETCH(bool, loaded);
        QStringList tagList;
        for (int i = 0; i < tags; ++i)
            tagList.append(QStringLiteral("t%1").arg(i));
        QJsonObject values;
        for (int id = 0; id < parameters; ++id)
            values.insert(QString::number(id), 0.5);
        const QJsonObject held = preset(QString(), "Tagged", values, tagList);
        const QByteArray text = arrayText({held});
        QVERIFY(writeBytes(dataPath("tagged.json"), text));
        IPatchBank* bank = manager()->bankWithName("tagged");
        QVERIFY(bank);
        QCOMPARE(bank->patches().size(), loaded ? 1 : 0);
        QCOMPARE(bank->fileOverLimit(), !loaded);
        if (!loaded) {
            QVERIFY(!manager()->create(manager()->patch(), "Saved", "tagged", {}));
            QVERIFY(readBytes(dataPath("tagged.json")) == text);
        }

        // The same file in an archive.
        QVERIFY(writeBytes(dataPath("plain.json"), arrayText({preset(QString(), "Plain")})));
        m_controller.reset();
        QVERIFY(manager()->exportBank(manager()->bankWithName("plain"), m_outside->path()));
        ISystemDirZip zip;
        QTemporaryDir unpacked;
        QVERIFY(zip.decompressFolder(outside("plain.zbe"), unpacked.path()));
        QVERIFY(writeBytes(unpacked.filePath("plain.json"), text));
        QVERIFY(zip.compressFolder(unpacked.path(), outside("tagged.zbe")));
        QCOMPARE(manager()->importBank(outside("tagged.zbe"), "incoming"), loaded);
        QCOMPARE(QFile::exists(dataPath("incoming.json")), loaded);

        // The preset alone in a preset file.
        QVERIFY(writeBytes(outside("tagged.txt"), QJsonDocument(held).toJson()));
        const std::unique_ptr<IPatch> read(manager()->patchFromFile(outside("tagged.txt")));
        QCOMPARE(bool(read), loaded);
    }

    // The bytes a save writes are measured without writing them (a deep
    // value takes thousands of bytes once indented), to the byte.
    void theWrittenFormIsMeasuredAsTheWriterWritesIt_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray("[]");
        QTest::newRow("empty containers") << QByteArray("[{}, [], {\"a\": [], \"b\": {}}, [[], [{}]]]");
        QTest::newRow("texts that look like JSON") << QByteArray(
            "[{\"[{,:\": \"]},\\\"\\\\\", \"x\": [\"a,b\", \":\", \"{\", \"\\u00e9\\u4e2d\\n\\t\"]}]");
        QTest::newRow("numbers and literals")
            << QByteArray("[[0, -1.5, 1e300, 0.3199999928474426, true, null]]");
        QTest::newRow("deep") << QByteArray(64, '[') + "1, {\"k\": [2]}" + QByteArray(64, ']');
        QTest::newRow("a preset") << arrayText({preset(QString(), "P", {{"0", 0.5}, {"10", 1}}, {"t"})});
    }

    void theWrittenFormIsMeasuredAsTheWriterWritesIt()
    {
        QFETCH(QByteArray, text);
        const QJsonArray array = QJsonDocument::fromJson(text).array();
        QVERIFY(!text.isEmpty() && (array.size() > 0 || text == "[]"));
        QCOMPARE(IBankFile::textSize(array), qint64(IBankFile::text(array).size()));
    }

    // The values of the data files together: a custom bank that would take
    // them past the cap is left as it is while the others load; once another
    // file makes room, it loads.
    void theDataFilesTogetherHoldAtMostTheCap()
    {
        // Banks of presets with many tags; what one holds, as the bank counts
        // it, decides how many fit together (a number of presets that leaves
        // room to spare either way, whether the presets were read with the
        // Default patch's parameters or without).
        QStringList tagList;
        for (int i = 0; i < IBankFile::kMaxTagsPerPreset; ++i)
            tagList.append(QStringLiteral("t"));
        QJsonArray bank;
        for (int i = 0; i < 850; ++i)
            bank.append(preset(QString(), "Tagged", {}, tagList));
        const QByteArray text = arrayText(bank);
        QVERIFY(writeBytes(dataPath("a.json"), text));
        const qint64 perBank = manager()->bankWithName("a")->loadedValues();
        QVERIFY(perBank > 0);
        const int fit = int(IBankFile::kMaxLoadedValues / perBank);
        QVERIFY2(fit >= 1 && fit < 10, qPrintable(QString::number(perBank)));
        m_controller.reset();

        QStringList files;
        for (int i = 0; i <= fit; ++i)
            files.append(QStringLiteral("b%1").arg(i));
        QVERIFY(QFile::remove(dataPath("a.json")));
        for (const QString& name : files)
            QVERIFY(writeBytes(dataPath(name + ".json"), text));
        for (int i = 0; i < fit; ++i)
            QCOMPARE(manager()->bankWithName(files.at(i))->patches().size(), bank.size());
        IPatchBank* last = manager()->bankWithName(files.last());
        QVERIFY(last->patches().isEmpty());
        QVERIFY(last->fileOverLimit());
        QVERIFY(!manager()->create(manager()->patch(), "Saved", files.last(), {}));
        QVERIFY(readBytes(dataPath(files.last() + ".json")) == text);

        // Emptying a file makes room: the last bank loads once its file changes.
        QVERIFY(replaceBytes(dataPath(files.first() + ".json"), arrayText({preset(QString(), "A")})));
        QTRY_COMPARE_WITH_TIMEOUT(manager()->bankWithName(files.first())->patches().size(), 1, 30000);
        QVERIFY(replaceBytes(dataPath(files.last() + ".json"), text));
        QTRY_COMPARE_WITH_TIMEOUT(last->patches().size(), bank.size(), 30000);
    }

    // A save keeps to the room the other data files leave, not only to the
    // caps of one file: the next start reads every file. Here the bytes:
    // "c" holds 4 MiB, so the local bank has room for 2 MiB less what
    // "c"'s presets hold besides their names; a save that would take it to
    // 2.5 MiB writes its last presets that fit.
    void aSaveKeepsToTheRoomTheOtherFilesLeave()
    {
        constexpr int kMiB = 1 << 20;
        QVERIFY(writeBytes(dataPath("c.json"), arrayText({preset(QString(), QString(4 * kMiB, 'c'))})));
        QVERIFY(
            writeBytes(dataPath("local.json"), arrayText({preset(QString(), QString(3 * kMiB / 2, 'l'))})));
        QCOMPARE(manager()->bankWithName("c")->patches().size(), 1);
        QCOMPARE(manager()->bankWithName("Local")->patches().size(), 1);

        const QString added(kMiB, 'a');
        QVERIFY(manager()->create(manager()->patch(), added, "Local", {}));
        m_controller.reset();
        QCOMPARE(names(manager()->bankWithName("Local")->patches()), QStringList{added});
        QCOMPARE(manager()->bankWithName("c")->patches().size(), 1);
        QVERIFY(!manager()->bankWithName("c")->fileOverLimit());
    }

    // What a bank's file leaves of the shared caps to the others is what
    // its last save wrote, not what its last load read: after the local
    // bank grew by a save, a save into "c" has that much less room.
    void aSaveCountsWhatTheOthersLastSaved()
    {
        constexpr int kMiB = 1 << 20;
        QVERIFY(writeBytes(dataPath("c.json"), arrayText({preset(QString(), QString(4 * kMiB, 'c'))})));
        QVERIFY(writeBytes(dataPath("local.json"), arrayText({preset(QString(), "Small")})));
        QCOMPARE(manager()->bankWithName("c")->patches().size(), 1);

        const QString grown(3 * kMiB / 2, 'l');
        QVERIFY(manager()->create(manager()->patch(), grown, "Local", {}));
        const QString added(kMiB, 'a');
        QVERIFY(manager()->create(manager()->patch(), added, "c", {}));
        m_controller.reset();
        QCOMPARE(names(manager()->bankWithName("Local")->patches()), (QStringList{"Small", grown}));
        IPatchBank* c = manager()->bankWithName("c");
        QVERIFY(!c->fileOverLimit());
        QCOMPARE(names(c->patches()), QStringList{added});
    }

    // Once the file is put right on disk, the bank reads it and saves again.
    void aBankOverTheLimitsSavesAgainOnceItsFileReads()
    {
        const QByteArray huge =
            arrayText({preset(QString(), "Huge")}) + QByteArray(int(IBankFile::kMaxBankBytes), ' ');
        QVERIFY(writeBytes(dataPath("local.json"), huge));
        IPatchBank* local = manager()->bankWithName("Local");
        QVERIFY(local->patches().isEmpty());
        QVERIFY(!manager()->create(manager()->patch(), "Refused", "Local", {}));

        QVERIFY(replaceBytes(dataPath("local.json"), arrayText({preset(QString(), "Small")})));
        QTRY_VERIFY_WITH_TIMEOUT(!local->patches().isEmpty(), 30000);
        QVERIFY(manager()->create(manager()->patch(), "Saved", "Local", {}));
        QCOMPARE(names(manager()->bankWithName("Local")->patches()), (QStringList{"Small", "Saved"}));
    }

    // Every bank file of the data folder is listed up to a limit (each one
    // holds a file watch and its presets); an import then has no room either.
    void customBanksAreListedUpToTheLimit()
    {
        const int most = IBankFile::kMaxCustomBanks;
        const auto name = [](int i) { return QStringLiteral("bank%1").arg(i, 3, 10, QLatin1Char('0')); };
        for (int i = 0; i <= most; ++i)
            QVERIFY(writeBytes(dataPath(name(i) + ".json"), arrayText({preset(QString(), name(i))})));
        const QStringList listed = bankNames(manager()->banks());
        QCOMPARE(listed.size(), 2 + most);
        QCOMPARE(listed.last(), name(most - 1));

        QVERIFY(manager()->exportBank(manager()->bankWithName(name(0)), m_outside->path()));
        const QString archive = outside(name(0) + ".zbe");
        QVERIFY(!manager()->importBank(archive, "incoming"));
        QVERIFY(!QFile::exists(dataPath("incoming.json")));

        // Deleting one makes room for the import, which is listed.
        manager()->deleteBank(manager()->bankWithName(name(1)));
        QVERIFY(manager()->importBank(archive, "incoming"));
        QCOMPARE(names(manager()->bankWithName("incoming")->patches()), QStringList{name(0)});
    }

    // Four banks of the most bytes fill the room of custom banks, so a fifth
    // is not listed; a file over the limit of one bank is never parsed and
    // takes no room.
    void customBanksAreListedUpToTheirBytesTogether()
    {
        static_assert(IBankFile::kMaxCustomBankBytes / 4 <= IBankFile::kMaxBankBytes,
                      "four banks fill the room");
        const QByteArray one = arrayText({preset(QString(), "P")});
        const QByteArray full = one + QByteArray(int(IBankFile::kMaxCustomBankBytes / 4 - one.size()), ' ');
        QFile huge(dataPath("0huge.json"));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(IBankFile::kMaxBankBytes + 1));
        huge.close();
        for (const char* name : {"a", "b", "c", "d", "e"})
            QVERIFY(writeBytes(dataPath(QStringLiteral("%1.json").arg(name)), full));

        QCOMPARE(bankNames(manager()->banks()),
                 (QStringList{"Factory", "Local", "0huge", "a", "b", "c", "d"}));
    }

    // Numbers ---------------------------------------------------------------------------

    // 1e39 is float infinity: it was written as null and read back as 0. Values
    // are kept as the kernel plays them, and the file never holds null.
    void outOfRangeValuesInABankAreKeptAsPlayed()
    {
        QVERIFY(writeBytes(dataPath("ranges.json"), fixture("bank-out-of-range.json")));
        IPatch* patch = manager()->bankWithName("ranges")->patches().value(0);
        QVERIFY(patch);
        manager()->setPatch(patch);

        const QList<QPair<int, float>> expected{{1, 1.0f},  {2, 0.0f}, {3, 1.0f}, {4, 0.0f},
                                                {6, 0.25f}, {7, 1.0f}, {8, 0.0f}};
        QVERIFY(manager()->overwrite(patch, patch->name(), {}));
        const QByteArray text = readBytes(dataPath("ranges.json"));
        QVERIFY2(!text.contains("null"), text.constData());
        const QJsonObject written = QJsonDocument::fromJson(text).array().at(0)["parameters"].toObject();
        IAudioKernel* kernel = m_controller->kernel();
        for (const auto& [id, value] : expected) {
            QCOMPARE(patch->getParameter(id).toFloat(), value);
            QCOMPARE(kernel->getParameter(id).toFloat(), value);
            QCOMPARE(written[QString::number(id)].toDouble(-1), double(value));
        }
    }
};

QTEST_MAIN(HostileFilesTest)
#include "HostileFilesTest.moc"
