/*
 * Runs preset banks against real JSON files and checks the list in memory, the bytes on disk and
 * the change signals together. A test first puts its files into the data folder, then calls
 * manager() or customBank() to load them, and then changes either the files or the bank. Changes
 * made to a file from outside reach a bank through the event loop, so their results are waited for
 * rather than read at once. Saves that must be cut off or must overlap run in a child process, and
 * the test judges them by its exit status, its output and the files it leaves.
 */
#include "IPatchBankCloud.h"
#include "IPatchBankFavorites.h"
#include "PresetTestSupport.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <vector>

using namespace presets_test;

namespace {

const QString kIdA = QStringLiteral("a0000000-0000-4000-8000-00000000000a");
const QString kIdB = QStringLiteral("b0000000-0000-4000-8000-00000000000b");
const QString kIdC = QStringLiteral("c0000000-0000-4000-8000-00000000000c");
// removeDeletesOnlyStoredFilesNoOtherPatchNames() lets two presets refer to kUuidShared but only
// one to kUuidOwn, so removing one preset may delete only the latter's file.
const QString kUuidShared = QStringLiteral("5a5a5a5a-0000-4000-8000-000000000001");
const QString kUuidOwn = QStringLiteral("0e0e0e0e-0000-4000-8000-000000000002");

QJsonObject parameters(double time)
{
    // Parameters are keyed by their number written as text: parameters(0.25) gives {"1": 0.25},
    // the value that setParameter(1, 0.25) would set.
    return QJsonObject{{QStringLiteral("1"), time}};
}

QJsonObject resourceRecord(const QString& uuid)
{
    // The uuid is also the name of the stored file under Resources. The filename is the same in
    // each record, so only the uuid tells two resources apart.
    return QJsonObject{{QStringLiteral("uuid"), uuid},
                       {QStringLiteral("filename"), QStringLiteral("ir.wav")}};
}

QStringList unreadableCopies(const QString& fileName)
{
    // Returns bare names, which callers pass through dataPath() before reading. fileName goes into
    // a wildcard pattern as it is, so it must not contain *, ? or [.
    return QDir(ISystem::path(QString()))
        .entryList({fileName + QStringLiteral(".unreadable-*")}, QDir::Files);
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, and does so for each data row
// too, so a row never sees the files or the manager of the row before it.
class BankTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<IPatchManager> m_manager;

    // A manager of its own for each test, created after the files are in place.
    IPatchManager* manager()
    {
        // The first call in a test builds the manager and later calls return the same one, so the
        // place of that first call decides which files it finds.
        if (!m_manager)
            m_manager = std::make_unique<IPatchManager>();
        return m_manager.get();
    }

    // Makes a new bank on each call, even for a filename already in use, and creates the manager
    // if the test has none yet. The filename is relative to the data folder and must be set before
    // load(), which reads it. A missing file is no error and gives an empty bank. Tests do not
    // delete the returned pointer.
    IPatchBank* customBank(const QString& filename)
    {
        auto* bank = new IPatchBank(manager());
        bank->setName(QStringLiteral("Custom"));
        bank->setReadOnly(false);
        bank->setFilename(filename);
        bank->load();
        return bank;
    }

private slots:
    void initTestCase()
    {
        setApplicationNames();
        // When initTestCase() fails, Qt Test runs none of the test functions, so without this
        // variable no test writes or deletes files in a data folder that was not set aside for it.
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZELM_TEST_ROOT"), "run through tests/isolate.sh");
    }

    void init() { freshDataFolder(); }
    // Also runs after a failed test, so the old manager is gone before the next init() renews the
    // folder.
    void cleanup() { m_manager.reset(); }

    // Loading and reloading -----------------------------------------------------------

    void anEmptyBankReloadsWhenAnotherProgramWritesItsFile()
    {
        const QString path = dataPath("custom.json");
        QVERIFY(writeBytes(path, "[]"));
        IPatchBank* bank = customBank("custom.json");
        QVERIFY(bank->patches().isEmpty());
        // Created after customBank() has loaded the file, so the first load is not counted.
        QSignalSpy changed(bank, &IPatchBank::patchesChanged);

        // Written in place ...
        QVERIFY(writeBytes(path, arrayText({preset(kIdA, "A")})));
        // QTRY_COMPARE runs the event loop until the lists match or its time is up; a plain
        // QCOMPARE would look before the change could be noticed.
        QTRY_COMPARE(names(bank->patches()), QStringList{"A"});
        // One write in place may be noticed more than once, so the exact number of signals is left
        // open.
        QVERIFY(changed.count() >= 1);
        QCOMPARE(bank->patches().first()->bank(), bank);

        // ... then replaced by a new file, twice: the bank keeps watching.
        QVERIFY(replaceBytes(path, arrayText({preset(kIdA, "A"), preset(kIdB, "B")})));
        // A watch on the old file ends with that file. The first replacement shows that the change
        // is seen, the second that the new file is watched as well. Waiting in between keeps the
        // two from merging into a single reload.
        QTRY_COMPARE(names(bank->patches()), (QStringList{"A", "B"}));
        QVERIFY(replaceBytes(path, arrayText({preset(kIdC, "C")})));
        QTRY_COMPARE(names(bank->patches()), QStringList{"C"});
    }

    void aFileThatAppearsLaterIsPickedUp()
    {
        const QString path = dataPath("custom.json");
        IPatchBank* bank = customBank("custom.json");
        // No file exists yet, so there is nothing but its later appearance for the bank to notice.
        QVERIFY(bank->patches().isEmpty());

        QVERIFY(replaceBytes(path, arrayText({preset(kIdA, "A")})));
        QTRY_COMPARE(names(bank->patches()), QStringList{"A"});

        // Deleted and written again by another program.
        QVERIFY(QFile::remove(path));
        // The empty list must be seen before the file is written again; otherwise the removal
        // could go unnoticed and only the new content would be tested.
        QTRY_VERIFY(bank->patches().isEmpty());
        QVERIFY(writeBytes(path, arrayText({preset(kIdB, "B")})));
        QTRY_COMPARE(names(bank->patches()), QStringList{"B"});
    }

    void editedPatchesSurviveAnExternalChange()
    {
        const QString path = dataPath("custom.json");
        QVERIFY(writeBytes(path, arrayText({preset(kIdA, "A", parameters(0.1)), preset(kIdB, "B")})));
        IPatchBank* bank = customBank("custom.json");
        IPatch* edited = bank->patchWithId(kIdA);
        // Moving the value away from the stored 0.1 makes this patch modified, which is what lets
        // it survive the reload below.
        edited->setParameter(1, 0.9);
        IPatch* untouched = bank->patchWithId(kIdB);

        QVERIFY(replaceBytes(
            path, arrayText({preset(kIdA, "A2", parameters(0.2)), preset(kIdB, "B2"), preset(kIdC, "C2")})));
        // B2 and C2 come from the file in its order, and the edited patch follows at the end. The
        // file's A2 has the edited patch's id and is left out, so the unsaved work wins and no id
        // is listed twice.
        QTRY_COMPARE(names(bank->patches()), (QStringList{"B2", "C2", "A"}));
        QCOMPARE(bank->patches().last(), edited);
        QVERIFY(edited->modified());
        // The expected value is a float as well, because 0.9f and the double 0.9 are not the same
        // number.
        QCOMPARE(edited->getParameter(1), QVariant(0.9f));
        // A patch without edits is replaced by a new object with the same id. The old object is no
        // longer listed but stays alive and still names its bank, so a pointer taken before the
        // reload can still be used.
        QVERIFY(bank->patchWithId(kIdB) != untouched);
        QCOMPARE(untouched->bank(), bank);
    }

    void patchLookups()
    {
        const QString path = dataPath("custom.json");
        QVERIFY(writeBytes(path, arrayText({preset(kIdA, "first"), preset(kIdA, "second"),
                                            preset(QString(), "no id"), preset(QString(), "no id either")})));
        IPatchBank* bank = customBank("custom.json");
        QCOMPARE(bank->patches().size(), 4);
        // Both presets with the same id stay in the list, and a lookup by id gives the later one.
        QCOMPARE(bank->patchWithId(kIdA)->name(), QStringLiteral("second"));
        QCOMPARE(bank->patchWithName("no id")->id(), QString());
        // An empty id finds nothing, although two presets in this bank have one.
        QCOMPARE(bank->patchWithId(QString()), nullptr);
        QCOMPARE(bank->patchWithName("missing"), nullptr);
    }

    void anEmptyFilenameEmptiesTheList()
    {
        QVERIFY(writeBytes(dataPath("custom.json"), arrayText({preset(kIdA, "A")})));
        IPatchBank* bank = customBank("custom.json");
        IPatch* patch = bank->patches().first();
        // Clearing the name empties the list without destroying the patches: the pointer taken
        // above still works and keeps its bank. With no file to write to, save() then reports
        // failure.
        bank->setFilename(QString());
        QVERIFY(bank->patches().isEmpty());
        QCOMPARE(patch->bank(), bank);
        QVERIFY(!bank->save());
    }

    // Saving ------------------------------------------------------------------------

    void saveWritesSavedStatesWithoutTheDefaultPatch()
    {
        IPatchManager* owner = manager();
        auto* reference = new IPatch(owner);
        reference->setName("Default");
        reference->setParameter(1, 0.5);
        reference->save(false);
        owner->setDefaultPatch(reference);

        IPatchBank* bank = customBank("custom.json");
        // The bank now starts with the default patch and will hold three patches, but only the
        // other two may reach the file.
        bank->insertPatchAt(reference, 0);
        auto* kept = IPatch::fromJson(owner, preset(kIdA, "Kept", parameters(0.25)), true);
        auto* edited = IPatch::fromJson(owner, preset(kIdB, "Edited", parameters(0.25)), true);
        bank->addPatch(kept);
        bank->addPatch(edited);
        // The edits come after addPatch(), so they are still unsaved when the bank is written. The
        // file must show "Edited" and 0.25, not "Renamed" and 0.75, and the patch must stay
        // modified afterwards.
        edited->setParameter(1, 0.75);
        edited->setName("Renamed");

        QVERIFY(bank->save());
        const QByteArray text = readBytes(dataPath("custom.json"));
        const QJsonArray written = QJsonDocument::fromJson(text).array();
        // Formatting the parsed array again must give the same bytes, which ties the bank's layout
        // on disk to that of arrayText().
        QCOMPARE(text, arrayText(written));
        QCOMPARE(written.size(), 2);
        QCOMPARE(written.at(0).toObject().value("id").toString(), kIdA);
        QCOMPARE(written.at(1).toObject().value("name").toString(), QStringLiteral("Edited"));
        QCOMPARE(written.at(1).toObject().value("parameters").toObject().value("1").toDouble(), 0.25);
        QVERIFY(edited->modified());
    }

    void theBanksOwnSaveCausesNoReloadButFavouritesDo()
    {
        IPatchBank* bank = customBank("custom.json");
        bank->addPatch(new IPatch(manager()));
        QVERIFY(bank->save());
        // The spy starts after the first save, so what follows is one addPatch() and one save of a
        // file that already exists.
        QSignalSpy bankChanged(bank, &IPatchBank::patchesChanged);
        bank->addPatch(new IPatch(manager()));
        QVERIFY(bank->save());

        auto* favorites = new IPatchBankFavorites(manager());
        favorites->setFilename("favorites.json");
        favorites->load();
        QSignalSpy favoritesChanged(favorites, &IPatchBank::patchesChanged);
        QVERIFY(favorites->save());
        // wait() succeeds only for a signal that arrives while it runs the event loop. The same
        // loop would deliver a reload of the custom bank, so the count below can prove that none
        // came without a fixed delay.
        QVERIFY(favoritesChanged.wait(30000));
        // The favourites' notification comes after any the bank's own save
        // would have caused.
        QCOMPARE(bankChanged.count(), 1); // addPatch's own announcement
        QVERIFY(favorites->save());
        QVERIFY(favoritesChanged.wait(5000));
    }

    void anUnreadableFileIsKeptBeforeItIsOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("[{\"id\": \"broken");
        QTest::newRow("an object") << QByteArray("{\"presets\": []}");
        // The length is given because the data starts with a zero byte. Without it the text would
        // end there and the row would test an empty file, which needs no copy.
        QTest::newRow("binary") << QByteArray("\x00\xff\x10 garbage", 12);
    }

    void anUnreadableFileIsKeptBeforeItIsOverwritten()
    {
        QFETCH(QByteArray, content);
        const QString path = dataPath("custom.json");
        QVERIFY(writeBytes(path, content));
        IPatchBank* bank = customBank("custom.json");
        // The bank loads as empty, so a save that simply replaced the file would destroy content
        // the user might still recover.
        QVERIFY(bank->patches().isEmpty());

        bank->addPatch(IPatch::fromJson(manager(), preset(kIdA, "New"), true));
        QVERIFY(bank->save());
        const QStringList copies = unreadableCopies("custom.json");
        QCOMPARE(copies.size(), 1);
        // The copy must hold the original bytes unchanged, while the bank's own file now holds
        // just the new preset.
        QCOMPARE(readBytes(dataPath(copies.first())), content);
        QCOMPARE(readArray(path).size(), 1);

        // Once written, later saves need no further copy.
        QVERIFY(bank->save());
        QCOMPARE(unreadableCopies("custom.json").size(), 1);
    }

    void anEmptyFileIsAnEmptyBank()
    {
        // Zero bytes are not valid JSON either, but there is nothing in them to keep, so the save
        // makes no copy.
        QVERIFY(writeBytes(dataPath("custom.json"), QByteArray()));
        IPatchBank* bank = customBank("custom.json");
        bank->addPatch(new IPatch(manager()));
        QVERIFY(bank->save());
        QVERIFY(unreadableCopies("custom.json").isEmpty());
    }

    void aSaveInterruptedHalfWayLeavesTheOldFile_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("killed");
        // The child is killed by the kernel in the middle of writing ...
        QTest::newRow("process killed") << "killed" << true;
        // ... or its write fails as on a full disk.
        QTest::newRow("disk full") << "full-disk" << false;
    }

    void aSaveInterruptedHalfWayLeavesTheOldFile()
    {
        QFETCH(QString, mode);
        QFETCH(bool, killed);
        const QString path = dataPath("big.json");
        const QByteArray before = arrayText({preset(kIdA, "Old")});
        QVERIFY(writeBytes(path, before));

        QProcess child;
        // The child inherits this process's environment, so "big.json" means the same file in
        // both.
        child.start(QStringLiteral(BANK_SAVE_CHILD), {mode, QStringLiteral("big.json")});
        QVERIFY(child.waitForFinished(60000));
        if (killed) {
            // Qt reports a process ended by a signal as CrashExit. In the other mode the child
            // lives on, and its output proves that save() itself reported the failure.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("save failed"));
        }
        // The child may write no more than 16 KiB to a file. A save that wrote straight into
        // big.json would leave it cut off there, so unchanged bytes show that the new content went
        // elsewhere first.
        QCOMPARE(readBytes(path), before);
        // No half-written file is left where a bank would be listed from.
        QCOMPARE(QDir(ISystem::path(QString())).entryList({"*.json"}, QDir::Files), QStringList{"big.json"});
    }

    // Killed in the middle of its writes, again and again: what a writer
    // leaves beside the file is one temporary file at most, which the next
    // save removes; it never counts as a bank.
    void killedSavesLeaveNothingOnceASaveCompletes()
    {
        const QString path = dataPath("big.json");
        QVERIFY(writeBytes(path, arrayText({preset(kIdA, "Old")})));
        const auto hidden = [] {
            // Names that start with a dot are listed only with QDir::Hidden; without it the lock
            // and the temporary file would go unseen.
            return QDir(ISystem::path(QString())).entryList(QDir::Files | QDir::Hidden | QDir::System);
        };
        for (int kill = 0; kill < 3; ++kill) {
            QProcess child;
            child.start(QStringLiteral(BANK_SAVE_CHILD),
                        {QStringLiteral("killed"), QStringLiteral("big.json")});
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            // The list is the same after each of the three kills, so a later attempt reuses these
            // names instead of adding more files.
            QCOMPARE(hidden(), (QStringList{".big.json.lock", ".big.json.part", "big.json"}));
        }

        IPatchBank* bank = customBank("big.json");
        QCOMPARE(names(bank->patches()), QStringList{"Old"});
        bank->addPatch(new IPatch(manager()));
        QVERIFY(bank->save());
        // One completed save clears both leftovers, and the file then holds the old preset and the
        // new one.
        QCOMPARE(hidden(), QStringList{"big.json"});
        QCOMPARE(readArray(path).size(), 2);
    }

    // Two processes (two hosts with the plug-in open) saving into one bank at
    // once, the bank near its caps so that each save takes a while: every
    // preset a save reported as saved is in the file afterwards, beside every
    // preset the file held before, and each is among the favourites.
    void twoProcessesSavingAtOnceLoseNothing()
    {
        // Three rounds of two processes with five presets each add 30 at most, so the bank grows
        // from 4900 to no more than 4930.
        constexpr int kHeld = 4900;
        constexpr int kRounds = 3;
        constexpr int kEach = 5;
        QJsonArray held;
        QJsonObject values;
        // Ten parameters with long decimals make each entry, and so the whole file, large.
        for (int id = 0; id < 10; ++id)
            values.insert(QString::number(id), 0.3199999928474426);
        for (int i = 0; i < kHeld; ++i) {
            held.append(preset(QUuid::createUuid().toString(QUuid::WithoutBraces),
                               QStringLiteral("held %1").arg(i), values, {"chorus", "stereo", "modulated"}));
        }
        QVERIFY(writeBytes(dataPath("local.json"), arrayText(held)));

        QStringList saved;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::unique_ptr<QProcess>> children;
            // Both children are started before either is waited for; waiting inside this loop
            // would run them one after the other and their saves would never meet.
            for (const char* who : {"a", "b"}) {
                children.push_back(std::make_unique<QProcess>());
                children.back()->start(QStringLiteral(BANK_SAVE_CHILD),
                                       {QStringLiteral("create"), QString::number(kEach),
                                        QStringLiteral("round %1 %2").arg(round).arg(QLatin1String(who))});
            }
            for (const auto& child : children) {
                QVERIFY(child->waitForFinished(300000));
                QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                         child->readAllStandardError().constData());
                for (const QByteArray& line : child->readAllStandardOutput().split('\n')) {
                    // Splitting leaves an empty last piece, which this check skips. mid(6) drops
                    // "saved " and leaves a name such as "round 0 a-3".
                    if (line.startsWith("saved "))
                        saved.append(QString::fromUtf8(line.mid(6)));
                }
            }

            const QJsonArray file = readArray(dataPath("local.json"));
            QSet<QString> ids;
            QHash<QString, QString> idByName;
            // The child prints only names, so this map leads from a name to the id by which the
            // favourites are searched. Round, process and number together make each created name
            // unique.
            for (const QJsonValue& entry : file) {
                ids.insert(entry["id"].toString());
                idByName.insert(entry["name"].toString(), entry["id"].toString());
            }
            for (const QJsonValue& entry : qAsConst(held))
                QVERIFY2(ids.contains(entry["id"].toString()), qPrintable(entry["name"].toString()));
            QSet<QString> favorites;
            for (const QJsonValue& entry : readArray(dataPath("favorites.json")))
                favorites.insert(entry["id"].toString());
            // saved grows over all rounds, so each round also checks that the presets of earlier
            // rounds are still there.
            for (const QString& name : qAsConst(saved)) {
                QVERIFY2(idByName.contains(name), qPrintable(name + " was reported as saved"));
                QVERIFY2(favorites.contains(idByName.value(name)), qPrintable(name + " is no favourite"));
            }
            // The exact size rules out duplicates as well as presets that were stored although
            // their save reported failure. With 19 saves reported so far, the file must hold 4919.
            QCOMPARE(file.size(), kHeld + saved.size());
            // (A save that waited for the other past its patience reports
            // failure; on a loaded machine some do.)
            QVERIFY(!saved.isEmpty());
        }
    }

    // Removing ------------------------------------------------------------------------

    void removeDeletesOnlyStoredFilesNoOtherPatchNames()
    {
        // The manager is made first, so that it does not list the two files
        // itself (its own copies would name the same stored files).
        manager();
        QDir().mkpath(dataPath("Resources"));
        for (const QString& uuid : {kUuidShared, kUuidOwn})
            QVERIFY(writeBytes(dataPath("Resources/" + uuid), "data"));

        QJsonObject removed = preset(kIdA, "Removed");
        removed.insert("resources",
                       QJsonObject{{"ir", resourceRecord(kUuidShared)}, {"cab", resourceRecord(kUuidOwn)}});
        QJsonObject other = preset(kIdB, "Other");
        other.insert("resources", QJsonObject{{"ir", resourceRecord(kUuidShared)}});
        QVERIFY(writeBytes(dataPath("custom.json"), arrayText({removed})));
        QVERIFY(writeBytes(dataPath("second.json"), arrayText({other})));
        IPatchBank* bank = customBank("custom.json");
        IPatchBank* second = customBank("second.json");
        // The second bank must have its patch loaded, since that patch's reference is what has to
        // protect the shared file.
        QCOMPARE(second->patches().size(), 1);

        IPatch* patch = bank->patches().first();
        QSignalSpy changed(bank, &IPatchBank::patchesChanged);
        bank->removePatch(patch);
        QCOMPARE(changed.count(), 1);
        // Removing takes the patch off the list and clears its bank but does not destroy it, so
        // the pointer is still good here.
        QCOMPARE(patch->bank(), nullptr);
        QVERIFY(bank->patches().isEmpty());
        QVERIFY(!QFile::exists(dataPath("Resources/" + kUuidOwn)));
        QVERIFY(QFile::exists(dataPath("Resources/" + kUuidShared)));
        // The file still lists the patch until the bank is saved.
        QCOMPARE(readArray(dataPath("custom.json")).size(), 1);

        // A patch that is not listed is left alone.
        bank->removePatch(second->patches().first());
        // Neither a signal nor a change of bank may result: the patch still belongs to the second
        // bank.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(second->patches().first()->bank(), second);
    }

    // Favourites ----------------------------------------------------------------------

    void aMissingFavouriteBecomesAPlaceholder()
    {
        QVERIFY(writeBytes(dataPath("local.json"), arrayText({preset(kIdA, "Present")})));
        // Three cases: a preset that is there, one missing from a known bank, and one whose bank
        // does not exist.
        QVERIFY(writeBytes(
            dataPath("favorites.json"),
            arrayText({QJsonObject{{"id", kIdA}, {"name", "Present"}, {"bank_name", "Local"}},
                       QJsonObject{{"id", kIdB}, {"name", "Gone"}, {"bank_name", "Local"}},
                       QJsonObject{{"id", kIdC}, {"name", "Elsewhere"}, {"bank_name", "Nowhere"}}})));
        IPatchBank* local = manager()->bankWithName("Local");
        IPatchBank* favorites = manager()->bankWithName("Favorites");
        QVERIFY(qobject_cast<IPatchBankFavorites*>(favorites));

        const QList<IPatch*> listed = favorites->patches();
        QCOMPARE(names(listed), (QStringList{"Present", "Gone"}));
        // A favourite that is found is the bank's own object, not a copy, so an edit shows in both
        // lists.
        QCOMPARE(listed.at(0), local->patchWithId(kIdA));
        IPatch* placeholder = listed.at(1);
        QVERIFY(!placeholder->enabled());
        QCOMPARE(placeholder->bank(), local);
        QCOMPARE(placeholder->id(), kIdB);
        // The placeholder names Local as its bank without being in its list, so Local does not
        // offer a preset it does not have.
        QVERIFY(!local->contains(placeholder));

        QVERIFY(favorites->save());
        const QJsonArray saved = readArray(dataPath("favorites.json"));
        // Saving keeps the entry of the missing preset, id and bank name included, while the entry
        // with the unknown bank is gone from the file.
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved.at(1).toObject().value("id").toString(), kIdB);
        QCOMPARE(saved.at(1).toObject().value("bank_name").toString(), QStringLiteral("Local"));
    }

    // A favourites file holds at most 10,000 entries in at most 4 MiB; a
    // larger one reads as an empty list and no save replaces it.
    void aFavouritesFileBeyondItsLimitsReadsAsEmpty_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("padding"); // bytes of spaces after the array
        QTest::addColumn<bool>("read");
        QTest::newRow("10,000 entries") << 10000 << 0 << true;
        QTest::newRow("10,001 entries") << 10001 << 0 << false;
        // The subtraction is done before the value is streamed: 4194304 - 200 = 4194104 spaces,
        // which leaves 200 bytes for the single entry, so the file stays within the limit. In the
        // next row the spaces alone fill 4 MiB and the entry takes it over.
        QTest::newRow("4 MiB") << 1 << (4 << 20) - 200 << true;
        QTest::newRow("over 4 MiB") << 1 << (4 << 20) << false;
    }

    void aFavouritesFileBeyondItsLimitsReadsAsEmpty()
    {
        QFETCH(int, entries);
        QFETCH(int, padding);
        QFETCH(bool, read);
        QVERIFY(writeBytes(dataPath("local.json"), arrayText({preset(kIdA, "Present")})));
        // One entry that is found, the others name a bank there is none of.
        QJsonArray list{QJsonObject{{"id", kIdA}, {"name", "Present"}, {"bank_name", "Local"}}};
        const QJsonObject elsewhere{{"id", kIdC}, {"name", "x"}, {"bank_name", "Nowhere"}};
        while (list.size() < entries)
            list.append(elsewhere);
        QByteArray text = QJsonDocument(list).toJson(QJsonDocument::Compact);
        // JSON allows spaces after the array, so the padding changes the size and nothing else.
        text.append(QByteArray(padding, ' '));
        QVERIFY(writeBytes(dataPath("favorites.json"), text));

        IPatchBank* favorites = manager()->bankWithName("Favorites");
        QCOMPARE(names(favorites->patches()), read ? QStringList{"Present"} : QStringList{});
        QCOMPARE(readBytes(dataPath("favorites.json")), text);

        // A list that was refused must not be saved, or its empty state would replace the user's
        // entries. Unlike a damaged bank file, the large one stays in place, so no copy is made
        // either.
        QCOMPARE(favorites->save(), read);
        if (!read) {
            QCOMPARE(readBytes(dataPath("favorites.json")), text);
            QVERIFY(unreadableCopies("favorites.json").isEmpty());
        }
    }

    void favouritesKeepReferencesWithoutTouchingBanks()
    {
        QVERIFY(writeBytes(dataPath("local.json"), arrayText({preset(kIdA, "A")})));
        IPatchBank* local = manager()->bankWithName("Local");
        IPatchBank* favorites = manager()->bankWithName("Favorites");
        IPatch* patch = local->patches().first();
        const QByteArray localBefore = readBytes(dataPath("local.json"));

        // Adding, removing and adding again must leave the patch in Local and Local's file as it
        // was. The favourites file does not exist even then, because only save() writes it.
        favorites->addPatch(patch);
        favorites->removePatch(patch);
        favorites->addPatch(patch);
        QCOMPARE(patch->bank(), local);
        QCOMPARE(readBytes(dataPath("local.json")), localBefore);
        QVERIFY(!QFile::exists(dataPath("favorites.json")));
    }

    // The cloud stub ------------------------------------------------------------------

    void theCloudBankStoresNothing()
    {
        auto* cloud = new IPatchBankCloud(manager());
        QCOMPARE(cloud->database(), nullptr);
        QSignalSpy changed(cloud, &IPatchBank::patchesChanged);
        auto* patch = new IPatch(manager());
        patch->setParameter(1, 0.3);
        cloud->addPatch(patch);
        QCOMPARE(patch->bank(), cloud);
        QVERIFY(patch->modified()); // not saved on the way in
        cloud->load();
        // One signal comes from addPatch() and one from load(). That load() leaves the list alone,
        // so the patch is still there at the end although save() reports failure.
        QCOMPARE(changed.count(), 2);
        QVERIFY(!cloud->save());
        QCOMPARE(cloud->patches().size(), 1);
    }
};

// Gives the tests a QCoreApplication, whose event loop the file watches and waits need, without
// requiring a display. The .moc file is included below because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(BankTest)
#include "BankTest.moc"
