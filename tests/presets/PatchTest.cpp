/*
 * Checks a single patch: its JSON form, parameters, tags, saved state and attached resources, and
 * its use as a QML type. Most tests create a manager first and give it to the patch, because
 * reading JSON fills missing parameters from that manager's default patch. Tests that need this
 * use a prepared manager, and others use a bare one to see the text taken as it is. The resource
 * tests write real files, so the run depends on an isolated environment that is checked before the
 * first test.
 */
#include "IPatch.h"
#include "IPatchManager.h"
#include "IPatchTag.h"
#include "ISystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// Fixed and equal to the id inside the preset text, so a patch built in code can be compared with
// that text byte for byte.
const QString kId = QStringLiteral("0b9f1c3e-5d7a-4c11-9e2b-3f4a5b6c7d8e");

// A preset as the system writes it: keys sorted, four-space indentation,
// parameter values as 32-bit floats widened to double.
const char kPresetText[] = R"({
    "app_version": "2.0.3",
    "attached": [
    ],
    "channels": [
    ],
    "id": "0b9f1c3e-5d7a-4c11-9e2b-3f4a5b6c7d8e",
    "model": {
    },
    "name": "Warm Chorus",
    "owner": "",
    "parameters": {
        "0": 0,
        "1": 0.3199999928474426,
        "10": 0.25,
        "7": 1
    },
    "resources": {
    },
    "resourcesDeleted": [
    ],
    "tags": [
        "chorus",
        "stereo"
    ]
}
)";

// Table defaults of the Default patch, ids 0 to 9.
constexpr float kDefaults[] = {0.0f, 0.3f, 0.2f, 0.5f, 0.0f, 0.5f, 0.4f, 0.5f, 0.0f, 0.0f};

// Text that does not parse gives an empty object without an error, so a typo in a literal shows up
// later as missing members.
QJsonObject parse(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// QJsonObject keeps its keys sorted and the indented form uses four spaces, which is what makes a
// comparison with the preset text possible.
QByteArray indented(const QJsonObject& json)
{
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

// Replaces any earlier content. The file is closed when the function returns, so the bytes can be
// read back at once.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class PatchTest : public QObject
{
    Q_OBJECT

private:
    // A patch manager holding a Default patch with the table defaults, saved.
    std::unique_ptr<IPatchManager> managerWithDefault()
    {
        auto manager = std::make_unique<IPatchManager>();
        // The manager is the parent and deletes the patch, so handing back the manager carries
        // both.
        auto* reference = new IPatch(manager.get());
        reference->setName(QStringLiteral("Default"));
        for (int id = 0; id < 10; ++id)
            reference->setParameter(id, kDefaults[id], true);
        reference->save(false);
        // From here on, patches read with this manager are completed from these ten values, so
        // this must happen before a test calls fromJson.
        manager->setDefaultPatch(reference);
        return manager;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        // Written JSON carries this version, so it has to equal the "app_version" in the preset
        // text.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.3"));
        // A failure in initTestCase keeps QtTest from running the test functions, so without the
        // variable none of them gets to write files.
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZELM_TEST_ROOT"), "run through tests/isolate.sh");
    }

    // Construction and JSON -----------------------------------------------------

    void idIsANewUuidUnlessGiven()
    {
        IPatchManager manager;
        IPatch fresh(&manager);
        QVERIFY(ISystem::isUuid(fresh.id()));
        QCOMPARE(fresh.id(), fresh.id().toLower());
        QCOMPARE(fresh.parent(), &manager);

        // A given id is taken as it is, even when it is not a UUID.
        IPatch given(&manager, QStringLiteral("my-own-id"));
        QCOMPARE(given.id(), QStringLiteral("my-own-id"));
        QVERIFY(!fresh.modified());
        QVERIFY(fresh.enabled());
        QVERIFY(!fresh.readOnly());
        QVERIFY(fresh.appVersion().isNull());
    }

    void writesThePresetText()
    {
        IPatchManager manager;
        IPatch patch(&manager, kId);
        patch.setName(QStringLiteral("Warm Chorus"));
        patch.setTags({QStringLiteral("chorus"), QStringLiteral("stereo")});
        patch.setParameter(0, 0.0);
        // Kept as a 32-bit float, 0.32 becomes 0.3199999928474426 when widened to double for the
        // JSON, while 0.25 is exact. Keys sort as text, so "10" stands before "7".
        patch.setParameter(1, 0.32);
        patch.setParameter(7, 1);
        patch.setParameter(10, 0.25f);

        QCOMPARE(indented(patch.toJsonObject()), QByteArray(kPresetText));
        QCOMPARE(patch.toJsonString().toUtf8(),
                 QJsonDocument(patch.toJsonObject()).toJson(QJsonDocument::Compact));
    }

    void readingAndWritingKeepsTheTextButNotTheStoredVersion()
    {
        IPatchManager manager;
        QJsonObject json = parse(kPresetText);
        // The stored version differs from the running one to tell them apart: the patch and its
        // last saved state report 1.4.0 as read, while writing puts in the application's 2.0.3.
        json.insert(QStringLiteral("app_version"), QStringLiteral("1.4.0"));

        std::unique_ptr<IPatch> patch(IPatch::fromJson(&manager, json, true));
        QCOMPARE(patch->id(), kId);
        QCOMPARE(patch->appVersion(), QStringLiteral("1.4.0"));
        QCOMPARE(patch->lastSavedState(), json);
        QCOMPARE(indented(patch->toJsonObject()), QByteArray(kPresetText));
    }

    void readingCompletesAgainstTheDefaultPatch()
    {
        // Id 1 is in the defaults table and 42 is not, which separates the two cases below.
        const QJsonObject json = parse(R"({"parameters": {"1": 0.5, "42": 1}})");

        auto manager = managerWithDefault();
        std::unique_ptr<IPatch> completed(IPatch::fromJson(manager.get(), json, true));
        // With a default patch the result has exactly its ids 0 to 9: 1 comes from the text, the
        // other nine from the defaults, and 42 is dropped.
        QCOMPARE(completed->getParameterIds().size(), 10);
        QCOMPARE(completed->getParameter(1), QVariant(0.5f));
        for (int id : {0, 2, 3, 4, 5, 6, 7, 8, 9})
            QCOMPARE(completed->getParameter(id), QVariant(kDefaults[id]));
        QCOMPARE(completed->getParameter(42), QVariant(-1));

        // Without a default patch there is nothing to complete or check against, so both ids from
        // the text stay, 42 included.
        IPatchManager bare;
        std::unique_ptr<IPatch> kept(IPatch::fromJson(&bare, json, true));
        QList<int> ids = kept->getParameterIds();
        // Sorted first so that the comparison does not depend on the order in which the ids are
        // returned.
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (QList<int>{1, 42}));
        QCOMPARE(kept->getParameter(42), QVariant(1.0f));
    }

    void theDefaultPatchReadsItselfWhole()
    {
        auto manager = managerWithDefault();
        IPatch* reference = manager->defaultPatch();
        // The default patch is its own reference here. Reading one parameter must not lose the
        // other nine: 3 becomes 0.9 and 5 keeps its 0.5.
        reference->fromJsonObject(parse(R"({"parameters": {"3": 0.9}})"));
        QCOMPARE(reference->getParameterIds().size(), 10);
        QCOMPARE(reference->getParameter(3), QVariant(0.9f));
        QCOMPARE(reference->getParameter(5), QVariant(kDefaults[5]));
    }

    void keysThatAreNotIdsAreSkipped()
    {
        IPatchManager bare;
        // A key counts only when it is the plain decimal form of an id. "01" and " 2" could pass a
        // lenient conversion as 1 and 2, but must not be taken for those ids.
        std::unique_ptr<IPatch> patch(IPatch::fromJson(
            &bare, parse(R"({"parameters": {"1": 0.5, "mix": 0.9, "01": 0.2, " 2": 0.3, "3x": 0.4}})"),
            true));
        QCOMPARE(patch->getParameterIds(), QList<int>{1});
        // A failed QString::toInt gives 0, so this shows that "mix" and "3x" were not stored under
        // id 0.
        QCOMPARE(patch->getParameter(0), QVariant(-1));
    }

    void mistypedMembersReadAsEmpty()
    {
        IPatchManager bare;
        std::unique_ptr<IPatch> patch(IPatch::fromJson(&bare, parse(R"({
            "name": 5, "owner": [], "model": [1], "resources": "x", "tags": [1, "b", null],
            "attached": {}, "app_version": 2, "parameters": [0.5]
        })"),
                                                       true));
        // The text has no id, and with the id to be kept that reads as an empty string, not as a
        // new UUID.
        QCOMPARE(patch->id(), QString());
        QCOMPARE(patch->name(), QString());
        QCOMPARE(patch->owner(), QString());
        QCOMPARE(patch->model(), QJsonObject());
        QCOMPARE(patch->resources(), QJsonObject());
        // Entries that are not strings turn into empty ones instead of being dropped, so three
        // entries in give three out.
        QCOMPARE(patch->tags(), (QStringList{QString(), QStringLiteral("b"), QString()}));
        QCOMPARE(patch->appVersion(), QString());
        QVERIFY(patch->getParameterIds().isEmpty());
        // The object given for "attached" is written back as an empty array, so the output has the
        // right type again.
        QCOMPARE(patch->toJsonObject().value(QStringLiteral("attached")), QJsonValue(QJsonArray()));
    }

    void fromJsonWithoutKeepIdGivesANewId()
    {
        IPatchManager manager;
        std::unique_ptr<IPatch> copy(IPatch::fromJson(&manager, parse(kPresetText), false));
        QVERIFY(copy->id() != kId);
        QVERIFY(ISystem::isUuid(copy->id()));
        // The saved state must carry the new id as well, or it would describe the patch under the
        // id from the text.
        QCOMPARE(copy->lastSavedState().value(QStringLiteral("id")).toString(), copy->id());
        QCOMPARE(copy->name(), QStringLiteral("Warm Chorus"));
    }

    // Parameters, modified and revert --------------------------------------------

    void userChangesMarkThePatchModifiedAutomationDoesNot()
    {
        IPatchManager manager;
        IPatch patch(&manager);
        patch.setName(QStringLiteral("Wide"));
        QSignalSpy modified(&patch, &IPatch::modifiedChanged);
        QSignalSpy name(&patch, &IPatch::nameChanged);

        // With false as the third argument, the way automation sets it, the value is stored but
        // the patch stays unmodified. The check also shows that setName above did not mark it.
        patch.setParameter(3, 0.7, false);
        QVERIFY(!patch.modified());
        QCOMPARE(modified.count(), 0);
        QCOMPARE(patch.getParameter(3), QVariant(0.7f));

        patch.setParameter(3, 0.6);
        QVERIFY(patch.modified());
        QCOMPARE(modified.count(), 1);
        // The name itself is the same, but the label built from it gains " *", so nameChanged is
        // emitted for whoever displays it.
        QCOMPARE(name.count(), 1);
        QCOMPARE(patch.nameLabel(), QStringLiteral("Wide *"));

        // Already modified, so a further change emits no second modifiedChanged.
        patch.setParameter(4, 0.1);
        QCOMPARE(modified.count(), 1);
    }

    // Values are limited to 0 to 1, so 1.5 is kept as 1 and -0.25 as 0. 1e39 is finite as a double
    // but beyond the float maximum of about 3.4e38, and is kept as 1 like infinity. NaN has no
    // nearest value and takes the default of the parameter, 0.5 for id 3.
    void valuesAreKeptAsTheKernelPlaysThem_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<float>("kept");
        QTest::newRow("in range") << 0.3 << 0.3f;
        QTest::newRow("above") << 1.5 << 1.0f;
        QTest::newRow("below") << -0.25 << 0.0f;
        QTest::newRow("beyond float") << 1e39 << 1.0f;
        QTest::newRow("infinity") << double(INFINITY) << 1.0f;
        QTest::newRow("minus infinity") << double(-INFINITY) << 0.0f;
        QTest::newRow("NaN") << double(NAN) << kDefaults[3];
    }

    // The JSON never holds null or a non-finite number, and a value that
    // comes back from it is the one the kernel played.
    void valuesAreKeptAsTheKernelPlaysThem()
    {
        QFETCH(double, value);
        QFETCH(float, kept);
        auto manager = managerWithDefault();
        IPatch patch(manager.get());
        patch.setParameter(3, value);
        QCOMPARE(patch.getParameter(3).toFloat(), kept);
        const QByteArray text = indented(patch.toJsonObject());
        // Qt writes a non-finite double as null in JSON, so a null here would mean that such a
        // value got through.
        QVERIFY2(!text.contains("null"), text.constData());
        // A second patch does the reading. Its manager would supply 0.5 for a missing id 3, so the
        // kept values other than 0.5 can only have come from the text.
        IPatch read(manager.get());
        read.fromJsonObject(parse(text));
        QCOMPARE(read.getParameter(3).toFloat(), kept);
    }

    void getParameterOfAMissingIdIsTheIntegerMinusOne()
    {
        IPatchManager manager;
        IPatch patch(&manager);
        const QVariant missing = patch.getParameter(5);
        // The type matters as much as the value: stored parameters are floats, so an integer -1
        // marks an id that has no value.
        QCOMPARE(missing.userType(), int(QMetaType::Int));
        QCOMPARE(missing.toInt(), -1);

        // A value that is not a number is ignored: nothing is stored and the patch is not marked
        // modified.
        patch.setParameter(5, QStringLiteral("not a number"));
        QCOMPARE(patch.getParameter(5), QVariant(-1));
        QVERIFY(!patch.modified());

        // Negative ids are accepted like others; -1 means "missing" as a returned value, not as an
        // id.
        patch.setParameter(-1, 0.5);
        QCOMPARE(patch.getParameter(-1), QVariant(0.5f));
    }

    void revertGoesBackToTheLastSave()
    {
        auto manager = managerWithDefault();
        std::unique_ptr<IPatch> patch(IPatch::fromJson(manager.get(), parse(kPresetText), true));
        patch->setName(QStringLiteral("Changed"));
        patch->addTag(QStringLiteral("mono"));
        patch->setParameter(1, 0.9);
        QVERIFY(patch->modified());

        QSignalSpy reverted(patch.get(), &IPatch::reverted);
        QSignalSpy tags(patch.get(), &IPatch::tagsChanged);
        patch->revert();
        QCOMPARE(reverted.count(), 1);
        // Revert restores the tags without emitting tagsChanged, so a listener has to react to
        // reverted instead.
        QCOMPARE(tags.count(), 0);
        QVERIFY(!patch->modified());
        QCOMPARE(patch->name(), QStringLiteral("Warm Chorus"));
        QCOMPARE(patch->tags(), (QStringList{QStringLiteral("chorus"), QStringLiteral("stereo")}));
        QCOMPARE(patch->getParameter(1), QVariant(0.32f));
        // The saved text has no id 2, so reverting completes it from the default patch just as
        // reading does. Id 10 is in the text but not in the default patch, and so it is missing.
        QCOMPARE(patch->getParameter(2), QVariant(kDefaults[2]));
        QCOMPARE(patch->getParameter(10), QVariant(-1));

        patch->setParameter(1, 0.9);
        // With false the values go back in the same way, but reverted is not emitted and the count
        // stays at 1.
        patch->revert(false);
        QCOMPARE(reverted.count(), 1);
        QVERIFY(!patch->modified());
        QCOMPARE(patch->getParameter(1), QVariant(0.32f));
    }

    void saveMakesTheCurrentStateTheSavedOne()
    {
        IPatchManager manager;
        std::unique_ptr<IPatch> patch(IPatch::fromJson(&manager, parse(kPresetText), true));
        patch->setParameter(1, 0.75);
        patch->setName(QStringLiteral("Saved"));
        // Created after the edit, so the one signal counted is the change from modified to
        // unmodified made by the save.
        QSignalSpy modified(patch.get(), &IPatch::modifiedChanged);

        patch->save(true);
        QCOMPARE(modified.count(), 1);
        QVERIFY(!patch->modified());
        QCOMPARE(patch->lastSavedState(), patch->toJsonObject());

        // The later revert must stop at 0.75, the value at the save, and not go back to the 0.32
        // that was first read.
        patch->setParameter(1, 0.1);
        patch->revert(false);
        QCOMPARE(patch->getParameter(1), QVariant(0.75f));
        QCOMPARE(patch->name(), QStringLiteral("Saved"));
    }

    // Tags ------------------------------------------------------------------------

    void tagRules()
    {
        IPatchManager manager;
        IPatch patch(&manager);
        QSignalSpy tags(&patch, &IPatch::tagsChanged);

        // A repeated tag is dropped and the first occurrence keeps its place.
        patch.setTags({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")});
        QCOMPARE(patch.tags(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(tags.count(), 1);
        QVERIFY(patch.modified());

        patch.setModified(false);
        // An equal list changes nothing: no signal and no modified mark.
        patch.setTags({QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(tags.count(), 1);
        QVERIFY(!patch.modified());

        // Unlike setTags, adding a tag that is already there still signals and marks the patch
        // modified, though the list stays the same.
        patch.addTag(QStringLiteral("a"));
        QCOMPARE(patch.tags(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(tags.count(), 2);
        QVERIFY(patch.modified());

        // Tags differ by case, so "A" joins "a" as a third entry.
        patch.addTag(QStringLiteral("A"));
        QCOMPARE(patch.tags().size(), 3);

        patch.setModified(false);
        // Removing an absent tag also signals and marks modified. It is the fourth signal, after
        // one from setTags and two from addTag.
        patch.removeTag(QStringLiteral("missing"));
        QCOMPARE(tags.count(), 4);
        QVERIFY(patch.modified());
        patch.removeTag(QStringLiteral("a"));
        QCOMPARE(patch.tags(), (QStringList{QStringLiteral("b"), QStringLiteral("A")}));
    }

    void setModelMarksModifiedAndBankAlwaysAnnounces()
    {
        IPatchManager manager;
        IPatch patch(&manager);
        QSignalSpy model(&patch, &IPatch::modelChanged);
        QSignalSpy bank(&patch, &IPatch::bankChanged);
        QSignalSpy enabled(&patch, &IPatch::enabledChanged);

        patch.setModel(QJsonObject{{QStringLiteral("view"), 2}});
        QCOMPARE(model.count(), 1);
        QVERIFY(patch.modified());

        // A new patch is already enabled, yet setting the same state is announced all the same.
        // Code connected to these signals cannot take them as proof of a change.
        patch.setBank(nullptr);
        patch.setEnabled(true);
        QCOMPARE(bank.count(), 1);
        QCOMPARE(enabled.count(), 1);
    }

    // Resources -----------------------------------------------------------------

    void attachedResourcesAreStoredUnderTheirUuid()
    {
        const QString source = QDir::temp().filePath(QStringLiteral("impulse.wav"));
        writeFile(source, "RIFF-data");

        IPatchManager manager;
        IPatch patch(&manager);
        patch.attachResource(QStringLiteral("ir"), source);
        QVERIFY(patch.modified());
        // The UUID is assigned on attaching, before any save, and it names the stored file later
        // on.
        const QString uuid =
            patch.resources().value(QStringLiteral("ir")).toObject().value(QStringLiteral("uuid")).toString();
        QVERIFY(ISystem::isUuid(uuid));

        patch.save(false);
        // The record holds the bare file name, while the content lies under the UUID, so two
        // sources with the same name do not collide.
        const QJsonObject record = patch.resources().value(QStringLiteral("ir")).toObject();
        QCOMPARE(record.value(QStringLiteral("filename")).toString(), QStringLiteral("impulse.wav"));
        QCOMPARE(readFile(ISystem::path(QStringLiteral("Resources/") + uuid)), QByteArray("RIFF-data"));
        QCOMPARE(patch.getResource(QStringLiteral("ir")), QByteArray("RIFF-data"));

        // Detaching comes first and the following save removes the stored file. The list of
        // deleted resources is empty afterwards, so the same removal is not asked for again.
        patch.detachResource(QStringLiteral("ir"));
        patch.save(true);
        QVERIFY(!QFile::exists(ISystem::path(QStringLiteral("Resources/") + uuid)));
        QCOMPARE(patch.toJsonObject().value(QStringLiteral("resourcesDeleted")), QJsonValue(QJsonArray()));
    }

    void aResourceUuidThatIsNotAUuidNeverBecomesAPath_data()
    {
        QTest::addColumn<bool>("overwrite");
        // Both ways of saving are run, since each has to leave the file outside the resource
        // folder alone.
        QTest::newRow("save in place") << true;
        QTest::newRow("save as") << false;
    }

    void aResourceUuidThatIsNotAUuidNeverBecomesAPath()
    {
        QFETCH(bool, overwrite);
        // Resources/../local.json is the bank file itself.
        const QString bankFile = ISystem::path(QStringLiteral("local.json"));
        writeFile(bankFile, "[]");
        const QString source = QDir::temp().filePath(QStringLiteral("payload"));
        writeFile(source, "payload");

        const QJsonObject hostile{{QStringLiteral("uuid"), QStringLiteral("../local.json")},
                                  {QStringLiteral("filename"), source}};
        QJsonObject json = parse(kPresetText);
        json.insert(QStringLiteral("resources"), QJsonObject{{QStringLiteral("ir"), hostile}});
        // The same value also stands in the list of deleted resources, so the save is tested for
        // removing a file as well as for writing one.
        json.insert(QStringLiteral("resourcesDeleted"),
                    QJsonArray{QJsonObject{{QStringLiteral("uuid"), QStringLiteral("../local.json")}}});

        IPatchManager manager;
        std::unique_ptr<IPatch> patch(IPatch::fromJson(&manager, json, true));
        QCOMPARE(patch->getResource(QStringLiteral("missing")), QByteArray());
        patch->save(overwrite);

        QCOMPARE(readFile(bankFile), QByteArray("[]"));
        // The record stays in the patch exactly as it was read; it is just not acted on.
        QCOMPARE(patch->resources().value(QStringLiteral("ir")).toObject(), hostile);
        QDir resources(ISystem::path(QStringLiteral("Resources")));
        // This also relies on the earlier resource test having removed its own file; one left
        // behind would fail the check here.
        QVERIFY(resources.isEmpty(QDir::Files));

        // Without the source file, reading must not fall back to the bank file.
        QFile::remove(source);
        QCOMPARE(patch->getResource(QStringLiteral("ir")), QByteArray());
    }

    // QML -----------------------------------------------------------------------

    void patchAndTagAreQmlTypes()
    {
        IPatchTag tag(nullptr, QStringLiteral("chorus"));
        QCOMPARE(tag.tag(), QStringLiteral("chorus"));
        IPatch patch;

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Corvessa 1.0\nimport QtQml 2.15\nQtObject {\n"
                          "  property var tag: PatchTag {}\n"
                          "  property var patch: Patch { name: \"From QML\" }\n}",
                          QUrl());
        // The caller owns the object that create() returns, hence the unique_ptr. It is null when
        // the QML does not load, and the component then holds the reason.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        // The var property hands back a plain QObject, and the cast is null unless QML really
        // created the C++ class.
        auto* created = qobject_cast<IPatch*>(root->property("patch").value<QObject*>());
        QVERIFY(created);
        QCOMPARE(created->name(), QStringLiteral("From QML"));
        // Created from QML without a manager or an id, the patch still gets its own UUID.
        QVERIFY(ISystem::isUuid(created->id()));
    }
};

// The QML used here has no visual items, so the engine runs with a core application.
QTEST_GUILESS_MAIN(PatchTest)
#include "PatchTest.moc"
