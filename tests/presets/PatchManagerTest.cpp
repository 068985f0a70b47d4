/*
 * Tests the patch manager as a whole, from JSON bank files in a data folder to its lists, its
 * signals, the kernel's values and the files it writes back. The first call to manager() builds
 * the controller and with it the manager, so a file that has to be there from the start must be
 * written before that call. Each test begins with a fresh folder and ends by dropping the
 * controller. Tests that rely on the file watcher wait for it in the event loop, while the others
 * check results directly after the call.
 */
#include "IPatchManagerModel.h"
#include "IPatchTag.h"
#include "PresetTestSupport.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

using namespace presets_test;

namespace {

const QString kIdA = QStringLiteral("a0000000-0000-4000-8000-00000000000a");
const QString kIdB = QStringLiteral("b0000000-0000-4000-8000-00000000000b");
const QString kIdC = QStringLiteral("c0000000-0000-4000-8000-00000000000c");

// Undo arguments: one [id, before, after] list per parameter.
QVariantList steps(std::initializer_list<QVariantList> lists)
{
    QVariantList args;
    // Each list is wrapped in a QVariant to stay nested. Appended bare, it would match QList's
    // overload for lists, and {{1, 0.35, 0.7}} would become three loose values.
    for (const QVariantList& list : lists)
        args.append(QVariant(list));
    return args;
}

// Goes through the model's rows and not the bank's list, so a preset hidden by the search is left
// out.
QStringList filteredNames(IPatchManager* manager)
{
    QStringList result;
    for (int row = 0; row < manager->model()->rowCount(); ++row)
        result.append(manager->patchAtIndex(row)->name());
    return result;
}

// A local bank of three presets named A, B and C.
void writeLocalBank()
{
    // QVERIFY returns from this helper only: a failed write marks the test as failed, but the
    // calling test goes on.
    QVERIFY(writeBytes(dataPath("local.json"),
                       arrayText({preset(kIdA, "A", {{"1", 0.1}}), preset(kIdB, "B", {{"1", 0.2}}),
                                  preset(kIdC, "C", {{"1", 0.3}})})));
}

} // namespace

class PatchManagerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestController> m_controller;

    // Later calls return the same manager until cleanup() drops the controller, so selectBank()
    // and the test that calls it work on one object.
    IPatchManager* manager()
    {
        if (!m_controller)
            m_controller = std::make_unique<TestController>();
        return m_controller->manager();
    }

    // The result of the lookup goes to setBank() unchecked, so the name has to be that of a listed
    // bank.
    IPatchBank* selectBank(const QString& name)
    {
        IPatchBank* bank = manager()->bankWithName(name);
        manager()->setBank(bank);
        return bank;
    }

private slots:
    void initTestCase()
    {
        setApplicationNames();
        // A failure here makes Qt Test skip all the test functions, so nothing is written to a
        // data folder when the script has not set the variable.
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZELM_TEST_ROOT"), "run through tests/isolate.sh");
    }

    void init() { freshDataFolder(); }
    void cleanup() { m_controller.reset(); }

    // Construction --------------------------------------------------------------------

    void listsTheBuiltInAndCustomBanks()
    {
        // Three of these files become custom banks. The reserved names are left out whatever their
        // case, as Favorites.json and STATE.JSON show, and so are the hidden file and the one with
        // another extension. Factory.json adds no second "Factory".
        for (const char* file :
             {"b.json", "Favorites.json", "local.json", "mapping.json", "My Presets.json", "state.json",
              "my.bank.json", "Factory.json", "STATE.JSON", ".hidden.json", "notes.txt"})
            QVERIFY(writeBytes(dataPath(file), "[]"));

        IPatchManager* patches = manager();
        // Files come in name order ignoring case: "My Presets.json" before "my.bank.json".
        QCOMPARE(bankNames(patches->banks()), (QStringList{"Factory", "Local", "b", "My Presets", "my"}));
        QCOMPARE(patches->writableBanks(), (QStringList{"Local", "b", "My Presets", "my"}));
        // The bank's name ends at the first dot, so my.bank.json is listed as "my" while the
        // filename stays whole.
        QCOMPARE(patches->bankWithName("my")->filename(), QStringLiteral("my.bank.json"));
        QCOMPARE(patches->bankWithName("b")->description(), QStringLiteral("Custom bank"));
        QCOMPARE(patches->reservedBankNames(), (QStringList{"state", "local", "mapping", "favorites"}));
        // The path begins with ":/", so this bank comes from the Qt resources and not from the
        // Factory.json written above.
        QCOMPARE(patches->bankWithName("Factory")->filename(), QStringLiteral(":/presets/factory.json"));

        QStringList tags;
        for (const IPatchTag* tag : patches->tags())
            tags.append(tag->tag());
        QCOMPARE(tags, (QStringList{"phaser", "chorus", "flanger", "mono", "stereo", "modulated", "synced",
                                    "analog", "dimension", "crossover"}));

        // Construction leaves "Factory" current, with the Default patch first.
        QCOMPARE(patches->bank()->name(), QStringLiteral("Factory"));
        QCOMPARE(patches->bankIndex(), 0);
        QCOMPARE(patches->patch(), patches->defaultPatch());
        QCOMPARE(patches->patchIndex(), 0);
        // Counts the Default patch and 26 presets. A preset added to the factory bank changes this
        // number here, in removeRefusesReadOnlyPresets() and in qmlReachesTheManagersMembers().
        QCOMPARE(patches->model()->rowCount(), 27);
        QCOMPARE(patches->isFavorite(patches->patch()), false);
    }

    void refreshListsNewFilesAtTheEnd()
    {
        IPatchManager* patches = manager();
        QSignalSpy writable(patches, &IPatchManager::writableBanksChanged);
        // Written after the manager is built, so its construction cannot have listed the file.
        QVERIFY(writeBytes(dataPath("late.json"), arrayText({preset(kIdA, "A")})));
        patches->refreshBanks();
        // A bank found later goes to the end and is not sorted in among the others by name.
        QCOMPARE(bankNames(patches->banks()).last(), QStringLiteral("late"));
        QCOMPARE(writable.count(), 1);
        QCOMPARE(patches->bankWithName("late")->patches().size(), 1);
    }

    // Selection -------------------------------------------------------------------------

    void selectingAPatchAnnouncesIt()
    {
        IPatchManager* patches = manager();
        // Row 0 holds the Default patch, which is already current; row 1 makes the call a real
        // change.
        IPatch* first = patches->patchAtIndex(1);
        QSignalSpy changed(patches, &IPatchManager::patchChanged);
        QSignalSpy index(patches, &IPatchManager::patchIndexChanged);
        QSignalSpy display(m_controller.get(), &IControllerBase::updateHostDisplay);

        patches->setPatch(first);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().value<IPatch*>(), first);
        QCOMPARE(index.count(), 1);
        QCOMPARE(display.count(), 1);
        QCOMPARE(m_controller->kernel()->patch(), first);

        // Selecting the same patch again emits nothing. Null does clear the current patch, but
        // neither patchChanged nor patchIndexChanged tells listeners about it.
        patches->setPatch(first);
        patches->setPatch(nullptr);
        QCOMPARE(patches->patch(), nullptr);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(index.count(), 1);
    }

    void onlyTheCurrentPatchRelaysItsRevert()
    {
        IPatchManager* patches = manager();
        IPatch* a = patches->patchAtIndex(1);
        IPatch* b = patches->patchAtIndex(2);
        patches->setPatch(a);
        patches->setPatch(b);
        QSignalSpy changed(patches, &IPatchManager::patchChanged);

        // This patch was current until b was selected. If the manager still listened to it, the
        // count would be 1.
        a->revert();
        QCOMPARE(changed.count(), 0);
        b->revert();
        QCOMPARE(changed.count(), 1);
        // With false the patch reverts without the manager announcing it, so the count stays at 1.
        b->revert(false);
        QCOMPARE(changed.count(), 1);

        patches->setPatch(a);
        // Selecting the patch has emitted patchChanged itself, which must not count as a relayed
        // revert.
        changed.clear();
        a->revert();
        // Exactly one signal shows that selecting a patch for the second time does not connect it
        // twice; a connection left from the first time would make it two.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().value<IPatch*>(), a);
    }

    void previousAndNextWrapAround()
    {
        writeLocalBank();
        IPatchManager* patches = manager();
        selectBank("Local");
        QCOMPARE(filteredNames(patches), (QStringList{"A", "B", "C"}));

        patches->setPatch(patches->patchAtIndex(0));
        // From row 0 the step back lands on the last row, C, and the next step forward returns to
        // A.
        patches->previous();
        QCOMPARE(patches->patch()->name(), QStringLiteral("C"));
        patches->next();
        QCOMPARE(patches->patch()->name(), QStringLiteral("A"));
        patches->next();
        QCOMPARE(patches->patchIndex(), 1);

        // The current patch hidden by the search: next takes the first row,
        // previous the last.
        patches->setPatch(patches->bank()->patchWithId(kIdA));
        // The search text works as a pattern: "[BC]" keeps B and C and hides A, the current patch.
        patches->model()->setSearchName("[BC]");
        patches->next();
        QCOMPARE(patches->patch()->name(), QStringLiteral("B"));
        // next() has made B current, so A is selected again. It is looked up in the bank, which
        // still finds a preset that the search hides.
        patches->setPatch(patches->bank()->patchWithId(kIdA));
        patches->previous();
        QCOMPARE(patches->patch()->name(), QStringLiteral("C"));
    }

    void stepsOnAnEmptyListKeepTheCurrentPatch()
    {
        IPatchManager* patches = manager();
        IPatch* current = patches->patch();
        // The search empties the list but leaves the selection alone, so the current patch has no
        // row and its index is -1.
        patches->model()->setSearchName("no preset has this name");
        QCOMPARE(patches->model()->rowCount(), 0);
        QSignalSpy changed(patches, &IPatchManager::patchChanged);
        patches->previous();
        patches->next();
        QCOMPARE(patches->patch(), current);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(patches->patchIndex(), -1);
    }

    void lookUpsFollowTheFilteredList()
    {
        IPatchManager* patches = manager();
        // This name and id belong together in the factory presets, so a change to either there has
        // to be repeated here.
        QCOMPARE(patches->patchWithName("Slow Ringer")->id(),
                 QStringLiteral("dcfae813-469f-4de0-b279-f53f021ae59e"));
        QCOMPARE(patches->patchWithId("dcfae813-469f-4de0-b279-f53f021ae59e")->name(),
                 QStringLiteral("Slow Ringer"));
        QCOMPARE(patches->patchWithId(QString()), nullptr);
        patches->model()->setSearchName("Mad");
        // The manager's lookup by name sees only what the search leaves: "Slow Ringer" was found a
        // moment ago and is now hidden.
        QCOMPARE(patches->patchWithName("Slow Ringer"), nullptr);
        QCOMPARE(patches->bankAtIndex(0)->name(), QStringLiteral("Factory"));
        QCOMPARE(patches->bankAtIndex(-1), nullptr);
        // With no custom files there are two banks, Factory and Local, so index 2 is the first one
        // past the end.
        QCOMPARE(patches->bankAtIndex(2), nullptr);
    }

    void aReloadedBankHandsOverTheCurrentPatch()
    {
        writeLocalBank();
        IPatchManager* patches = manager();
        IPatchBank* local = selectBank("Local");
        IPatch* old = local->patchWithId(kIdB);
        patches->setPatch(old);
        QSignalSpy changed(patches, &IPatchManager::patchChanged);

        // The new file keeps only B's id and changes its name and value, so it is the id that
        // carries the selection over to the new object.
        QVERIFY(replaceBytes(dataPath("local.json"), arrayText({preset(kIdB, "B again", {{"1", 0.25}})})));
        // The watcher may report the replacement more than once; each reload
        // hands over to its own fresh copy.
        QTRY_COMPARE(patches->patch()->name(), QStringLiteral("B again"));
        QVERIFY(changed.count() >= 1);
        IPatch* fresh = patches->patch();
        // Only the addresses are compared. The old patch is not read again, so the test does not
        // depend on it outliving the reload.
        QVERIFY(fresh != old);
        QCOMPARE(fresh->name(), QStringLiteral("B again"));
        // The kernel has to follow the handover too, or it would still report the old 0.2.
        QCOMPARE(m_controller->kernel()->getParameter(1), QVariant(0.25f));
        QCOMPARE(filteredNames(patches), QStringList{"B again"});
    }

    // Save as -----------------------------------------------------------------------------

    void saveAsCopiesIntoTheChosenBank()
    {
        IPatchManager* patches = manager();
        IPatch* original = patches->patchWithName("Mad Tape");
        patches->setPatch(original);
        // The edit goes through the kernel, which passes it to the current patch; that is why the
        // patch has to be selected first.
        m_controller->kernel()->setParameter(3, 0.42f);
        QVERIFY(original->modified());

        QSignalSpy willSave(patches, &IPatchManager::patchWillSave);
        QSignalSpy bankChanged(patches, &IPatchManager::bankChanged);
        QSignalSpy bankIndex(patches, &IPatchManager::bankIndexChanged);
        QSignalSpy changed(patches, &IPatchManager::patchChanged);
        QSignalSpy reverted(original, &IPatch::reverted);

        // "chorus" is given twice and kept once, at its first place.
        QVERIFY(patches->create(original, "My Tape", "Local", {"chorus", "mono", "chorus"}));
        QCOMPARE(willSave.count(), 1);
        QCOMPARE(patches->bank()->name(), QStringLiteral("Local"));
        QCOMPARE(bankChanged.count(), 1);
        QCOMPARE(bankIndex.count(), 1);
        // Changing the bank and selecting the copy together announce a single new patch.
        QCOMPARE(changed.count(), 1);

        IPatch* copy = patches->patch();
        QVERIFY(copy != original);
        QVERIFY(ISystem::isUuid(copy->id()) && copy->id() != original->id());
        QCOMPARE(copy->name(), QStringLiteral("My Tape"));
        QCOMPARE(copy->tags(), (QStringList{"chorus", "mono"}));
        // The copy takes the edited 0.42, while the original falls back to its saved 1.0 below.
        QCOMPARE(copy->getParameter(3), QVariant(0.42f));
        QVERIFY(!copy->modified());
        QCOMPARE(copy->bank(), patches->bank());

        QVERIFY(!original->modified());
        QCOMPARE(original->getParameter(3), QVariant(1.0f));
        // The original drops its edits without emitting reverted, so listeners get no second
        // announcement besides the one for the copy.
        QCOMPARE(reverted.count(), 0);

        const QJsonArray local = readArray(dataPath("local.json"));
        QCOMPARE(local.size(), 1);
        QCOMPARE(local.first().toObject().value("id").toString(), copy->id());
        // Parameters are stored under their id as text. The value was a float before it was
        // written, so it equals double(0.42f) and not the literal 0.42.
        QCOMPARE(local.first().toObject().value("parameters").toObject().value("3").toDouble(),
                 double(0.42f));
    }

    void saveAsIntoAnUnknownBankOnlyReverts()
    {
        IPatchManager* patches = manager();
        IPatch* original = patches->patchWithName("Mad Tape");
        original->setParameter(3, 0.5);
        QSignalSpy bankChanged(patches, &IPatchManager::bankChanged);
        // An unknown bank makes the call fail, yet the edits to the original are dropped all the
        // same. A failed write or a taken name leaves them in place, as the next two tests show.
        QVERIFY(!patches->create(original, "Lost", "No such bank", {}));
        QCOMPARE(bankChanged.count(), 0);
        QVERIFY(!original->modified());
        QCOMPARE(patches->bank()->name(), QStringLiteral("Factory"));
        QVERIFY(!QFile::exists(dataPath("local.json")));
        QVERIFY(!patches->create(nullptr, "x", "Local", {}));
    }

    // A bank file that cannot be written: nothing changes, not even the edits.
    void saveAsThatCannotBeWrittenChangesNothing()
    {
        writeLocalBank();
        IPatchManager* patches = manager();
        IPatch* original = patches->patchWithName("Mad Tape");
        patches->setPatch(original);
        m_controller->kernel()->setParameter(3, 0.42f);
        QVERIFY(QFile::remove(dataPath("local.json")));
        // The manager has already loaded the three presets, so only the write meets the folder.
        QVERIFY(QDir().mkpath(dataPath("local.json"))); // a folder where the file belongs
        IPatchBank* local = patches->bankWithName("Local");
        // Taken after the file was replaced and just before the save, so that the comparison below
        // shows the effect of the save alone.
        const int listed = local->patches().size();
        QSignalSpy changed(patches, &IPatchManager::patchChanged);

        // Each ignoreMessage() accounts for one message and fails the test if it does not come, so
        // the two lines require two warnings from the one failed save.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot write|Not saving|not written"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot write|Not saving|not written"));
        QVERIFY(!patches->create(original, "Never Written", "Local", {"chorus"}));
        QCOMPARE(patches->patch(), original);
        QCOMPARE(patches->bank()->name(), QStringLiteral("Factory"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(local->patches().size(), listed);
        QCOMPARE(local->patchWithName("Never Written"), nullptr);
        QVERIFY(original->modified());
        QCOMPARE(original->getParameter(3), QVariant(0.42f));
    }

    // A bank never comes to list a name twice: save as refuses a name the
    // bank holds, and so does a save that renames. Names compare exactly.
    void savingKeepsNamesUniqueInABank()
    {
        writeLocalBank();
        IPatchManager* patches = manager();
        IPatchBank* local = selectBank("Local");
        IPatch* c = local->patchWithId(kIdC);
        patches->setPatch(c);
        c->setParameter(1, 0.9);
        // Keeps the exact bytes, which would show even a rewrite that changed nothing but the
        // formatting.
        const QByteArray written = readBytes(dataPath("local.json"));
        QSignalSpy changed(patches, &IPatchManager::patchChanged);

        QVERIFY(patches->nameTaken(c, "A"));
        // The name is refused before anything happens: the bank, the selection, the unsaved edit
        // and the file all stay as they were.
        QVERIFY(!patches->create(c, "A", "Local", {}));
        QCOMPARE(names(local->patches()), (QStringList{"A", "B", "C"}));
        QCOMPARE(patches->patch(), c);
        QVERIFY(c->modified());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(readBytes(dataPath("local.json")), written);

        // A patch's own name does not count as taken, otherwise no preset could be saved under the
        // name it has.
        QVERIFY(!patches->nameTaken(c, "C"));
        QVERIFY(!patches->nameTaken(c, "a"));
        // "a" differs from "A" in case and is therefore free. C is renamed in place and keeps the
        // third position.
        QVERIFY(patches->overwrite(c, "a", {}));
        QCOMPARE(names(local->patches()), (QStringList{"A", "B", "a"}));
    }

    // A bank file that already lists a name twice: each of the two presets
    // can still be saved under its own name.
    void aNameListedTwiceCanBeSavedUnderItself()
    {
        QVERIFY(writeBytes(dataPath("local.json"), arrayText({preset(kIdA, "Twin", {{"1", 0.1}}),
                                                              preset(kIdB, "Twin", {{"1", 0.2}})})));
        IPatchManager* patches = manager();
        IPatchBank* local = patches->bankWithName("Local");
        for (const QString& id : {kIdA, kIdB}) {
            IPatch* twin = local->patchWithId(id);
            // Makes the patch modified, so that the cleared flag below proves the save went
            // through.
            twin->setParameter(1, 0.7);
            // The other twin has this name too, but a patch that keeps its name causes no new
            // clash.
            QVERIFY(!patches->nameTaken(twin, "Twin"));
            QVERIFY(patches->overwrite(twin, "Twin", {}));
            QVERIFY(!twin->modified());
        }
        QCOMPARE(names(local->patches()), (QStringList{"Twin", "Twin"}));
    }

    // Overwrite and remove -------------------------------------------------------------------

    void overwriteRewritesTheBank()
    {
        writeLocalBank();
        IPatchManager* patches = manager();
        IPatchBank* local = selectBank("Local");
        IPatch* b = local->patchWithId(kIdB);
        // Edited directly, without being passed to setPatch(). Overwriting it still announces
        // patchChanged once.
        b->setParameter(1, 0.9);
        QSignalSpy changed(patches, &IPatchManager::patchChanged);

        QVERIFY(patches->overwrite(b, "B+", {"phaser"}));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!b->modified());
        QCOMPARE(b->appVersion(), QStringLiteral("2.0.3"));
        // Index 1 is B's old place, so the overwrite changes the entry where it stands and does
        // not move it to the end.
        const QJsonObject written = readArray(dataPath("local.json")).at(1).toObject();
        QCOMPARE(written.value("name").toString(), QStringLiteral("B+"));
        QCOMPARE(written.value("parameters").toObject().value("1").toDouble(), double(0.9f));
        QCOMPARE(written.value("tags").toArray(), QJsonArray{"phaser"});
    }

    // The first column selects a branch in overwriteRefuses(). A text that matches none of them
    // ends in the last branch, which takes preset A from Local, so a misspelt value would test the
    // wrong case without a warning.
    void overwriteRefuses_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("newName");
        QTest::newRow("a patch without bank") << "bankless"
                                              << "Overwritten";
        QTest::newRow("a factory preset") << "factory"
                                          << "Overwritten";
        QTest::newRow("the Default patch") << "default"
                                           << "Overwritten";
        QTest::newRow("a patch its bank no longer lists") << "unlisted"
                                                          << "Overwritten";
        // The branch for this row takes preset A, and B is the name of its neighbour.
        QTest::newRow("the name of another preset of its bank") << "local"
                                                                << "B";
    }

    void overwriteRefuses()
    {
        QFETCH(QString, which);
        QFETCH(QString, newName);
        writeLocalBank();
        IPatchManager* patches = manager();
        IPatch* patch = nullptr;
        if (which == "bankless") {
            // The manager is the parent and deletes the patch along with itself.
            patch = new IPatch(patches);
        } else if (which == "factory") {
            patch = patches->bankWithName("Factory")->patchWithName("Mad Tape");
        } else if (which == "default") {
            patch = patches->defaultPatch();
        } else if (which == "unlisted") {
            patch = patches->bankWithName("Local")->patchWithId(kIdA);
            // Taking the filename away and giving it back makes the bank load its file anew, so
            // the pointer fetched before now refers to a preset the bank has dropped. The checks
            // below still read that patch, so the bank must not delete it at once.
            patches->bankWithName("Local")->setFilename(QString());
            patches->bankWithName("Local")->setFilename("local.json");
        } else {
            patch = patches->bankWithName("Local")->patchWithId(kIdA);
        }
        const QString name = patch->name();
        patch->setParameter(1, 0.77);
        const QByteArray local = readBytes(dataPath("local.json"));
        QSignalSpy willSave(patches, &IPatchManager::patchWillSave);
        QSignalSpy changed(patches, &IPatchManager::patchChanged);

        QVERIFY(!patches->overwrite(patch, newName, {}));
        // patchWillSave is emitted even when the overwrite is refused, so it announces an attempt
        // and not a result. Only patchChanged tells of a success.
        QCOMPARE(willSave.count(), 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(patch->name(), name);
        // A refused overwrite keeps the edit, so the user's changes are not lost.
        QVERIFY(patch->modified());
        QCOMPARE(readBytes(dataPath("local.json")), local);
        QVERIFY(!patches->overwrite(nullptr, "x", {}));
    }

    void removingTheCurrentPatchKeepsItSelected()
    {
        writeLocalBank();
        IPatchManager* patches = manager();
        IPatchBank* local = selectBank("Local");
        IPatch* b = local->patchWithId(kIdB);
        patches->setPatch(b);
        QSignalSpy index(patches, &IPatchManager::patchIndexChanged);

        QVERIFY(patches->remove(b));
        // The patch leaves the bank and the file but remains the current one. Its index becomes -1
        // without a patchIndexChanged, and its bank becomes null.
        QCOMPARE(patches->patch(), b);
        QCOMPARE(patches->patchIndex(), -1);
        QCOMPARE(index.count(), 0);
        QCOMPARE(b->bank(), nullptr);
        QCOMPARE(filteredNames(patches), (QStringList{"A", "C"}));
        QCOMPARE(readArray(dataPath("local.json")).size(), 2);
    }

    // A bank file that cannot be written (a folder where it belongs, which
    // stops even root): an overwrite or a removal changes nothing, and the
    // next write that succeeds carries none of it.
    void aFailedWriteChangesNothing_data()
    {
        // True runs the overwrite, false the removal; all the checks that follow are shared by
        // both.
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("overwrite") << true;
        QTest::newRow("remove") << false;
    }

    void aFailedWriteChangesNothing()
    {
        QFETCH(bool, overwrite);
        writeLocalBank();
        IPatchManager* patches = manager();
        IPatchBank* local = selectBank("Local");
        IPatch* b = local->patchWithId(kIdB);
        patches->setPatch(b);
        b->setParameter(1, 0.9);
        // Kept for two comparisons: the patch's saved state right after the failure, and B's entry
        // in the file once a write succeeds.
        const QJsonObject saved = b->lastSavedState();
        QVERIFY(QFile::remove(dataPath("local.json")));
        QVERIFY(QDir().mkpath(dataPath("local.json")));
        QSignalSpy changed(patches, &IPatchManager::patchChanged);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot write|Not saving|not written"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot write|Not saving|not written"));
        if (overwrite)
            QVERIFY(!patches->overwrite(b, "B+", {"phaser"}));
        else
            QVERIFY(!patches->remove(b));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(names(local->patches()), (QStringList{"A", "B", "C"}));
        QCOMPARE(b->bank(), local);
        QCOMPARE(patches->patch(), b);
        QCOMPARE(patches->patchIndex(), 1);
        // The label adds " *" to the name of a modified patch. It would begin with "B+" if the
        // failed overwrite had left the new name behind.
        QCOMPARE(b->nameLabel(), QStringLiteral("B *"));
        QCOMPARE(b->tags(), QStringList());
        QCOMPARE(b->getParameter(1), QVariant(0.9f));
        QCOMPARE(b->lastSavedState(), saved);

        QVERIFY(QDir(dataPath("local.json")).removeRecursively());
        // Saving A writes the entire bank, B included, so anything left over from the failed call
        // would reach the file here.
        QVERIFY(patches->overwrite(local->patchWithId(kIdA), "A", {}));
        const QJsonArray written = readArray(dataPath("local.json"));
        QCOMPARE(written.size(), 3);
        // B is written in its last saved state, with neither the new name nor the unsaved 0.9.
        QCOMPARE(written.at(1).toObject(), saved);
        // Saving another preset of the bank does not count as saving B, so its edit is still
        // pending.
        QVERIFY(b->modified());
    }

    void removeRefusesReadOnlyPresets()
    {
        IPatchManager* patches = manager();
        IPatchBank* factory = patches->bankWithName("Factory");
        IPatch* preset = factory->patchWithName("Mad Tape");
        QVERIFY(!patches->remove(preset));
        QVERIFY(!patches->remove(patches->defaultPatch()));
        QVERIFY(!patches->remove(nullptr));
        // This patch belongs to no bank, so there is nothing to remove it from.
        QVERIFY(!patches->remove(new IPatch(patches)));
        QVERIFY(factory->contains(preset));
        QVERIFY(factory->contains(patches->defaultPatch()));
        QCOMPARE(patches->model()->rowCount(), 27);
    }

    void placingAPatchInABankByName()
    {
        IPatchManager* patches = manager();
        IPatchBank* factory = patches->bankWithName("Factory");
        auto* restored = IPatch::fromJson(patches, preset(kIdA, "Restored", {{"1", 0.6}}), true);
        restored->setParameter(2, 0.1);
        // A position of -1 puts the patch at the end. The test also shows that a patch can be
        // placed in Factory this way, although saving to that bank and removing from it are
        // refused.
        patches->addPatchToBank(restored, "Factory", -1);
        QCOMPARE(factory->patches().last(), restored);
        QCOMPARE(restored->bank(), factory);
        // Placing the patch leaves it unmodified, although a parameter was set just before.
        QVERIFY(!restored->modified());
        // The JSON names only parameter 1, but the placed patch has all ten.
        QCOMPARE(restored->getParameterIds().size(), 10);

        auto* placed = new IPatch(patches);
        patches->addPatchToBank(placed, "Factory", 1000);
        // A position past the end puts the patch before the last one. With 27 presets at the start
        // and the restored one, the list grows to 29: this patch gets index 27 and the restored
        // one stays last at 28.
        QCOMPARE(factory->patches().indexOf(placed), factory->patches().size() - 2);

        auto* lost = new IPatch(patches);
        patches->addPatchToBank(lost, "Nowhere", -1);
        QCOMPARE(lost->bank(), nullptr);
    }

    void readingAPresetFile()
    {
        IPatchManager* patches = manager();
        const QString good = dataPath("preset.txt");
        QVERIFY(writeBytes(good, QJsonDocument(preset(kIdC, "From file", {{"1", 0.5}})).toJson()));
        // The caller owns the patch that was read. It is destroyed at the end of the test, before
        // cleanup() drops the manager.
        std::unique_ptr<IPatch> patch(patches->patchFromFile(good));
        QVERIFY(patch);
        QCOMPARE(patch->id(), kIdC);
        QCOMPARE(patch->getParameterIds().size(), 10);
        QCOMPARE(patch->bank(), nullptr);

        const QString bad = dataPath("broken.txt");
        // The array is never closed, so parsing fails and the result is null, the same as for a
        // missing file.
        QVERIFY(writeBytes(bad, "[1, 2"));
        QCOMPARE(patches->patchFromFile(bad), nullptr);
        QCOMPARE(patches->patchFromFile(dataPath("missing.txt")), nullptr);

        // Only a regular file is read: a FIFO would block for good (the
        // test's time-out), a link to an endless device would never end.
        const QString fifo = dataPath("fifo.txt");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QCOMPARE(patches->patchFromFile(fifo), nullptr);
        const QString endless = dataPath("zero.txt");
        // The link itself is an ordinary directory entry, so the check has to look at what it
        // points to.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), endless));
        QCOMPARE(patches->patchFromFile(endless), nullptr);
    }

    void favouritesStayIdleInTheProduct()
    {
        IPatchManager* patches = manager();
        IPatch* preset = patches->patchWithName("Mad Tape");
        // The call is accepted without an error but has no effect: the preset is no favourite
        // afterwards and no file appears.
        patches->addToFavorites(preset);
        QVERIFY(!patches->isFavorite(preset));
        QVERIFY(!QFile::exists(dataPath("favorites.json")));
    }

    // The product drops the favourites bank at once: its file is never
    // parsed, however large, neither at the start nor when it changes.
    void theProductNeverReadsTheFavouritesFile()
    {
        QJsonArray entries;
        for (int i = 0; i < 2000; ++i)
            entries.append(QJsonObject{
                {"id", QStringLiteral("gone-%1").arg(i)}, {"name", "Placeholder"}, {"bank_name", "Local"}});
        QVERIFY(writeBytes(dataPath("local.json"), arrayText({preset(kIdA, "A")})));
        QVERIFY(writeBytes(dataPath("favorites.json"), arrayText(entries)));
        // Counts the patches directly under the manager that have the name used in the file. It
        // stays at zero as long as no entry is turned into a patch there.
        const auto placeholders = [this] {
            int count = 0;
            for (const IPatch* patch :
                 manager()->findChildren<IPatch*>(QString(), Qt::FindDirectChildrenOnly))
                count += patch->name() == QStringLiteral("Placeholder") ? 1 : 0;
            return count;
        };
        IPatchManager* patches = manager();
        QCOMPARE(placeholders(), 0);

        // A change of the favourites and then of a bank (which reloads the
        // favourites in a manager that keeps them): still nothing is read.
        IPatchBank* local = patches->bankWithName("Local");
        // The spy has to exist before the files change, otherwise it could miss the reload that
        // wait() is looking for.
        QSignalSpy reloaded(local, &IPatchBank::patchesChanged);
        // The added line break changes the file but not its entries. It is written before the
        // bank's file, so the change is already on disk when the bank reloads.
        QVERIFY(writeBytes(dataPath("favorites.json"), arrayText(entries) + "\n"));
        QVERIFY(writeBytes(dataPath("local.json"), arrayText({preset(kIdA, "A"), preset(kIdB, "B")})));
        QVERIFY(reloaded.wait(5000));
        QCOMPARE(local->patches().size(), 2);
        QCOMPARE(placeholders(), 0);
    }

    void signedInUserAndCloudSync()
    {
        IPatchManager* patches = manager();
        IUser user;
        QSignalSpy sync(patches, &IPatchManager::cloudSyncEnabledChanged);

        patches->setCloudSyncEnabled(true);
        // Without a user the setting reads as off, but it is remembered: signing in below turns it
        // on with no second call.
        QVERIFY(!patches->cloudSyncEnabled());
        patches->userChanged(&user);
        QVERIFY(patches->cloudSyncEnabled());
        QCOMPARE(patches->writableBanks().last(), QStringLiteral("Cloud"));
        // Signing out comes before the local user object goes out of scope, so the manager is not
        // left with a pointer to it.
        patches->userChanged(nullptr);
        QVERIFY(!patches->cloudSyncEnabled());
        // One signal for each of the three calls, including the first, after which the setting
        // still read as off.
        QCOMPARE(sync.count(), 3);
    }

    void qmlReachesTheManagersMembers()
    {
        IPatchManager* patches = manager();
        QQmlEngine engine;
        engine.rootContext()->setContextProperty("patchManager", patches);
        QQmlComponent component(&engine);
        // The properties are bound to the manager's members when the object is created. A member
        // that QML cannot reach leaves its property at the default, and the comparisons below
        // fail.
        component.setData("import QtQml 2.15\nQtObject {\n"
                          "  property int banks: patchManager.banks.length\n"
                          "  property string firstTag: patchManager.tags[0].tag\n"
                          "  property string bankName: patchManager.bank.name\n"
                          "  property int rows: patchManager.model.rowCount()\n"
                          "  property string current: patchManager.patch.name\n"
                          "  function step() { patchManager.pushUndoAction([[1, 0.35, 0.7]]) }\n"
                          "}",
                          QUrl());
        // Declared after the engine and so destroyed before it, as QML objects must not outlive
        // their engine.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QCOMPARE(root->property("banks").toInt(), 2);
        QCOMPARE(root->property("firstTag").toString(), QStringLiteral("phaser"));
        QCOMPARE(root->property("bankName").toString(), QStringLiteral("Factory"));
        QCOMPARE(root->property("rows").toInt(), 27);
        QCOMPARE(root->property("current").toString(), QStringLiteral("Default"));

        // The nested script array has to arrive as a list of [id, before, after] lists, the same
        // form that steps() builds.
        QMetaObject::invokeMethod(root.get(), "step");
        QCOMPARE(m_controller->kernel()->getParameter(1), QVariant(0.7f));
        patches->undo();
        QCOMPARE(m_controller->kernel()->getParameter(1), QVariant(0.35f));
    }

    // Undo --------------------------------------------------------------------------------

    void undoAndRedoParameterSteps()
    {
        IPatchManager* patches = manager();
        IAudioKernel* kernel = m_controller->kernel();
        QSignalSpy undone(patches, &IPatchManager::doneUndo);
        QSignalSpy redone(patches, &IPatchManager::doneRedo);

        // Pushing a step also carries it out, so the kernel is at 0.7 straight away. Undo then
        // sets the recorded 0.35, not whatever value the kernel had before the push.
        patches->pushUndoAction(steps({{1, 0.35, 0.7}}));
        QCOMPARE(kernel->getParameter(1), QVariant(0.7f));
        patches->undo();
        QCOMPARE(kernel->getParameter(1), QVariant(0.35f));
        QCOMPARE(undone.count(), 1);
        patches->redo();
        QCOMPARE(kernel->getParameter(1), QVariant(0.7f));
        QCOMPARE(redone.count(), 1);
        QVERIFY(patches->patch()->modified());

        // A step needs [id, before, after]; shorter elements are skipped.
        patches->pushUndoAction(steps({{2, 0.5}, {4, 0.3, 0.6}}));
        // An element that is too short does not spoil the rest of the step: parameter 4 still gets
        // its new value.
        QCOMPARE(kernel->getParameter(4), QVariant(0.6f));
        QCOMPARE(kernel->getParameter(2), patches->defaultPatch()->getParameter(2));
    }

    void anEmptyStepStillAnnouncesUndo()
    {
        IPatchManager* patches = manager();
        QSignalSpy undone(patches, &IPatchManager::doneUndo);
        QSignalSpy redone(patches, &IPatchManager::doneRedo);
        const QVariant before = m_controller->kernel()->getParameter(1);
        patches->pushUndoAction({});
        // Even a step without any parts takes a place on the stack.
        QCOMPARE(patches->undoStack()->count(), 1);
        patches->undo();
        // The first undo uses up the only step and this one finds nothing left, yet doneUndo comes
        // both times. Redo behaves the same way, which gives the counts of 2 below.
        patches->undo();
        patches->redo();
        patches->redo();
        QCOMPARE(undone.count(), 2);
        QCOMPARE(redone.count(), 2);
        QCOMPARE(m_controller->kernel()->getParameter(1), before);
    }

    void aModelChangeIsPartOfTheStep()
    {
        IPatchManager* patches = manager();
        IPatch* current = patches->patch();
        const QJsonObject before{{"view", 1}};
        const QJsonObject after{{"view", 2}};
        // Both parts form a single step, so one undo takes back the model and the parameter
        // together.
        patches->pushUndoAction(steps({{1, 0.35, 0.8}}), before, after);
        QCOMPARE(current->model(), after);
        QCOMPARE(m_controller->kernel()->getParameter(1), QVariant(0.8f));
        patches->undo();
        QCOMPARE(current->model(), before);
        QCOMPARE(m_controller->kernel()->getParameter(1), QVariant(0.35f));

        // Without both objects there is no model change.
        patches->pushUndoAction({}, before);
        // The undo above brought the model back to this object. Had the missing second object
        // counted as a change to an empty model, it would be empty now.
        QCOMPARE(current->model(), before);
    }
};

// No GUI application is needed, since the QML test creates a plain QtObject; the core application
// supplies the event loop that the waiting tests need.
QTEST_GUILESS_MAIN(PatchManagerTest)
#include "PatchManagerTest.moc"
