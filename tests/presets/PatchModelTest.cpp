/*
 * Exercises the list model of patches and the sort and filter proxy over it, without any view.
 * Patches are built by hand, appended to the source model and read back through the proxy as a
 * list of row names, so one comparison covers both which rows pass and their order. Signal spies
 * count announcements beside the values. The last test leaves the hand-built patches and reads the
 * model that a patch manager supplies.
 */
#include "IPatch.h"
#include "IPatchBank.h"
#include "IPatchManager.h"
#include "IPatchManagerModel.h"
#include "IPatchManagerModelFilter.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The owner deletes the patch through QObject parentage, so callers keep no pointer to free.
// Clearing the modified flag has to come last: setting tags marks a patch modified, and a modified
// patch would be listed with " *" after its name.
IPatch* makePatch(QObject* owner, const QString& name, const QStringList& tags = {})
{
    auto* patch = new IPatch(nullptr);
    patch->setParent(owner);
    patch->setName(name);
    patch->setTags(tags);
    patch->setModified(false);
    return patch;
}

// Reads the name role in row order, so the result is what a view would list: for a modified patch
// that is the label with " *", not the bare name.
QStringList rowNames(const QAbstractItemModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.index(row, 0).data(IPatchManagerModel::NameRole).toString());
    return names;
}

// A list model and its filter over a handful of patches.
struct Browser
{
    QObject owner;
    // Declared before the filter and therefore destroyed after it, so the proxy does not outlive
    // its source model.
    IPatchManagerModel model;
    IPatchManagerModelFilter filter;

    explicit Browser(const QList<IPatch*>& patches)
    {
        filter.setSourceModel(&model);
        filter.setSortRole(IPatchManagerModel::NameRole);
        model.append(patches);
        // Makes the proxy drop its mapping and work out order and filter again over the rows just
        // appended.
        filter.invalidate();
    }
};

} // namespace

class PatchModelTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt derives per-application locations and settings from these two names, so they are set
    // before any test creates an object that may ask for them.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    }

    // List model ----------------------------------------------------------------

    void rolesGiveThePatchesValues()
    {
        QObject owner;
        IPatch* patch = makePatch(&owner, QStringLiteral("Wide"), {QStringLiteral("chorus")});
        IPatchManagerModel model;
        model.append({patch});

        const QHash<int, QByteArray> roles = model.roleNames();
        // The roles are written as plain numbers on purpose of comparison: they start at
        // Qt::UserRole + 1, which is 257, and renumbering the enum makes this test fail even if
        // the names still match.
        QCOMPARE(roles.value(257), QByteArray("id"));
        QCOMPARE(roles.value(258), QByteArray("name"));
        QCOMPARE(roles.value(259), QByteArray("modified"));
        QCOMPARE(roles.value(260), QByteArray("tags"));
        QCOMPARE(roles.value(261), QByteArray("modelData"));
        QCOMPARE(roles.size(), 5);

        const QModelIndex row = model.index(0, 0);
        QCOMPARE(row.data(257).toString(), patch->id());
        QCOMPARE(row.data(258).toString(), QStringLiteral("Wide"));
        QCOMPARE(row.data(259).toBool(), false);
        QCOMPARE(row.data(260).toStringList(), QStringList{QStringLiteral("chorus")});
        QCOMPARE(qvariant_cast<QObject*>(row.data(261)), static_cast<QObject*>(patch));

        // A parameter change marks the patch modified. The index taken earlier stays valid because
        // no row moved, and it reads the live patch: the label gains " *" and the flag turns true.
        patch->setParameter(1, 0.5);
        QCOMPARE(row.data(258).toString(), QStringLiteral("Wide *"));
        QCOMPARE(row.data(259).toBool(), true);

        // 256 and 262 lie just outside the role range 257 to 261, and row 1 is past the single
        // row. Each must give an invalid variant rather than a neighbour's value.
        QVERIFY(!row.data(256).isValid());
        QVERIFY(!row.data(262).isValid());
        QVERIFY(!model.index(1, 0).data(257).isValid());
    }

    void appendAnnouncesExactlyTheNewRows()
    {
        QObject owner;
        IPatchManagerModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        // An empty list has no rows to announce; from row 0 its range would run from 0 to -1, so
        // no insertion may be signalled.
        model.append({});
        QCOMPARE(inserted.count(), 0);

        model.append({makePatch(&owner, "a"), makePatch(&owner, "b")});
        model.append({makePatch(&owner, "c")});
        QCOMPARE(inserted.count(), 2);
        // Arguments 1 and 2 of rowsInserted are the first and last new row, both inclusive. Two
        // patches into an empty model give 0 to 1, and the third patch then gives 2 to 2.
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 1);
        QCOMPARE(inserted.at(1).at(1).toInt(), 2);
        QCOMPARE(inserted.at(1).at(2).toInt(), 2);
        QCOMPARE(model.rowCount(), 3);

        // Clearing is announced as one model reset.
        model.clear();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
    }

    // Order ---------------------------------------------------------------------

    void defaultFirstThenByCharacterCode()
    {
        // The owner is declared before the browser, so the patches are still alive when the models
        // that list them are destroyed.
        QObject owner;
        Browser browser({makePatch(&owner, "beta"), makePatch(&owner, "Zed"), makePatch(&owner, "Default"),
                         makePatch(&owner, "alpha"), makePatch(&owner, "Alpha")});
        // By character code capitals come before small letters (Z is 90, a is 97), hence "Zed"
        // before "alpha". "Default" would fall between "Alpha" and "Zed" on code alone; its first
        // place is a special rule.
        QCOMPARE(rowNames(browser.filter), (QStringList{"Default", "Alpha", "Zed", "alpha", "beta"}));

        QSignalSpy order(&browser.filter, &IPatchManagerModelFilter::sortOrderChanged);
        browser.filter.setSortOrder(Qt::DescendingOrder);
        QCOMPARE(rowNames(browser.filter), (QStringList{"beta", "alpha", "Zed", "Alpha", "Default"}));
        // Setting the order it already has still emits the signal, so the count is 2 after two
        // calls.
        browser.filter.setSortOrder(Qt::DescendingOrder);
        QCOMPARE(order.count(), 2);
        QCOMPARE(browser.filter.sortOrder(), Qt::DescendingOrder);
    }

    void twoDefaultPatchesSortConsistently()
    {
        // Both orders put the two "Default" rows together at their end of the
        // list: the comparison never says each comes before the other.
        QObject owner;
        // The two equal rows start apart, with other names between and around them, so the sort
        // has to bring them together. Sorting needs a strict ordering: two equal items must each
        // compare as not less than the other.
        Browser browser({makePatch(&owner, "m"), makePatch(&owner, "Default"), makePatch(&owner, "a"),
                         makePatch(&owner, "Default"), makePatch(&owner, "z")});
        QCOMPARE(rowNames(browser.filter), (QStringList{"Default", "Default", "a", "m", "z"}));
        browser.filter.setSortOrder(Qt::DescendingOrder);
        QCOMPARE(rowNames(browser.filter), (QStringList{"z", "m", "a", "Default", "Default"}));
    }

    void anEditedDefaultPatchSortsByItsLabel()
    {
        QObject owner;
        IPatch* reference = makePatch(&owner, "Default");
        Browser browser({makePatch(&owner, "Zed"), reference, makePatch(&owner, "Echo")});
        // The special first place belongs to the label "Default". Once edited, the label is
        // "Default *" and sorts like any other; it still leads here just because D precedes E and
        // Z.
        reference->setParameter(0, 1.0);
        browser.filter.invalidate();
        QCOMPARE(rowNames(browser.filter), (QStringList{"Default *", "Echo", "Zed"}));

        // "Ahead" tells the two rules apart: it sorts before "Default *" by its letters, but would
        // come second if the edited patch kept its special place.
        auto* late = makePatch(&owner, "Ahead");
        browser.model.append({late});
        QCOMPARE(rowNames(browser.filter), (QStringList{"Ahead", "Default *", "Echo", "Zed"}));
    }

    // Filter --------------------------------------------------------------------

    void tagSelectionTogglesAndMatchesAnyTag()
    {
        QObject owner;
        Browser browser({makePatch(&owner, "A", {"chorus", "stereo"}), makePatch(&owner, "B", {"flanger"}),
                         makePatch(&owner, "C", {"phaser", "analog"}), makePatch(&owner, "D", {"dimesion"}),
                         makePatch(&owner, "E")});
        QSignalSpy changed(&browser.filter, &IPatchManagerModelFilter::searchTagsChanged);

        browser.filter.setSearchTag("chorus");
        browser.filter.setSearchTag("flanger");
        QCOMPARE(browser.filter.searchTags(), (QStringList{"chorus", "flanger"}));
        QCOMPARE(rowNames(browser.filter), (QStringList{"A", "B"}));

        // Selecting a tag that is already selected takes it out again, leaving "flanger" alone.
        browser.filter.setSearchTag("chorus");
        QCOMPARE(browser.filter.searchTags(), QStringList{"flanger"});
        QCOMPARE(rowNames(browser.filter), QStringList{"B"});

        // A selected tag also matches inside a longer word, case-sensitively.
        browser.filter.clearSearchTags();
        browser.filter.setSearchTag("ana");
        QCOMPARE(rowNames(browser.filter), QStringList{"C"});
        browser.filter.clearSearchTags();
        // D carries "dimesion", which does not contain the selected text, so no row passes.
        browser.filter.setSearchTag("dimension");
        QCOMPARE(rowNames(browser.filter), QStringList());
        // The second call toggles the tag off. With nothing selected the filter lets all five rows
        // through, including E, which has no tags.
        browser.filter.setSearchTag("dimension");
        QCOMPARE(rowNames(browser.filter), (QStringList{"A", "B", "C", "D", "E"}));
        // Each call counts once: three toggles, a clear, "ana", a clear, and "dimension" on and
        // off make 8.
        QCOMPARE(changed.count(), 8);
    }

    // The search text acts as a regular expression, matched anywhere in the label without regard
    // to case. Text that is not a valid expression lists nothing. The expected names are in sorted
    // order, not in the order the patches are added.
    void nameSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("anywhere, any case")
            << "ring" << QStringList{"Mad Springs", "Slow Ringer", "Springy Flange"};
        QTest::newRow("a dot is any character") << "m.d" << QStringList{"Mad Springs", "Mad Tape"};
        QTest::newRow("unbalanced parenthesis") << "(ring" << QStringList{};
        QTest::newRow("unbalanced bracket") << "[a" << QStringList{};
        QTest::newRow("no match") << "xyz" << QStringList{};
        QTest::newRow("empty lists all")
            << "" << QStringList{"Mad Springs", "Mad Tape", "Slow Ringer", "Springy Flange"};
    }

    void nameSearch()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, listed);
        QObject owner;
        Browser browser({makePatch(&owner, "Slow Ringer"), makePatch(&owner, "Springy Flange"),
                         makePatch(&owner, "Mad Tape"), makePatch(&owner, "Mad Springs")});
        QSignalSpy changed(&browser.filter, &IPatchManagerModelFilter::searchNameChanged);
        browser.filter.setSearchName(text);
        QCOMPARE(browser.filter.searchName(), text);
        QCOMPARE(rowNames(browser.filter), listed);

        browser.filter.clearSearchName();
        QVERIFY(browser.filter.searchName().isNull());
        QCOMPARE(browser.filter.rowCount(), 4);
        // One signal for setting and one for clearing, also in the row whose text is empty.
        QCOMPARE(changed.count(), 2);
    }

    void aModifiedPatchIsSearchedByItsLabel()
    {
        QObject owner;
        IPatch* edited = makePatch(&owner, "Wide");
        Browser browser({edited, makePatch(&owner, "Narrow")});
        edited->setParameter(2, 0.1);
        // The escaped asterisk matches a literal star. The name itself is just "Wide", so a match
        // shows that the search looks at the label with its modified mark.
        browser.filter.setSearchName(QStringLiteral("\\*"));
        QCOMPARE(rowNames(browser.filter), QStringList{"Wide *"});
    }

    void theManagersModelShowsTheFactoryBank()
    {
        IPatchManager manager;
        IPatchManagerModelFilter* filter = manager.model();
        // This count, and the 4 below, depend on the contents of the factory bank; adding patches
        // or changing their tags there means updating them here.
        QCOMPARE(filter->rowCount(), 26);
        filter->setSearchName(QStringLiteral("ring"));
        QCOMPARE(rowNames(*filter), (QStringList{"Mad Springs", "Slow Ringer", "Springy Flange"}));
        filter->clearSearchName();
        filter->setSearchTag(QStringLiteral("dimension"));
        QCOMPARE(filter->rowCount(), 4);
    }
};

// A core application is enough, since the models are read directly and nothing is drawn. The
// include after it brings in the meta-object code that a Q_OBJECT class defined in a .cpp file
// needs.
QTEST_GUILESS_MAIN(PatchModelTest)
#include "PatchModelTest.moc"
