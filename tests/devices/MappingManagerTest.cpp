// The MIDI learn table: mapping.json, its reading rules and the dispatch of
// controller changes and learned notes.

#include "IMappingManager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtQml/qqml.h>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Replaces the whole file, so a test states its complete content in one call. A failed QVERIFY
// returns from this helper only: the calling test counts as failed but runs on.
void writeFile(const QByteArray& content)
{
    QFile file(IMappingManager::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bytes are complete on disk once the QFile is destroyed at the end of the function, so a
    // manager constructed afterwards reads all of them.
    file.write(content);
}

// A missing file and an empty one both give an empty array. Tests that must tell them apart ask
// QFile::exists().
QByteArray readFile()
{
    QFile file(IMappingManager::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Compares by meaning, so spacing does not matter here; the exact layout is checked once, through
// readFile(). Content that does not parse gives an empty array and fails a comparison with
// expected entries.
QJsonArray fileArray()
{
    return QJsonDocument::fromJson(readFile()).array();
}

} // namespace

// Each test builds its own manager after init() has cleared the path, so only the file on disk
// could carry state from one test to the next. The path is shared, so two runs that resolve to the
// same one must not overlap.
class MappingManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The path is pinned down before anything else because init() deletes what lies there. If
        // this check fails, QtTest runs none of the test functions.
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        QVERIFY(
            IMappingManager::filePath().endsWith(QStringLiteral("/Documents/Corvessa/ZELM/mapping.json")));
    }

    void init()
    {
        // Runs before every test and every data row. QFile::remove() does not delete a folder,
        // which one test leaves at this path, hence the two branches. A link to a device is no
        // folder, so the link itself is removed and not its target.
        const QString path = IMappingManager::filePath();
        QFileInfo info(path);
        if (info.isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }

    void setGetAndFile()
    {
        IMappingManager manager;
        // -1 means that the id has no number. Neither constructing a manager nor asking it creates
        // the file.
        QCOMPARE(manager.get(3), -1);
        QVERIFY(!QFile::exists(IMappingManager::filePath()));

        manager.set(3, 74);
        QCOMPARE(manager.get(3), 74);
        QCOMPARE(fileArray(), (QJsonArray{QJsonObject{{"3", 74}}}));
        // Indented with four spaces, one member per line, a final newline.
        QCOMPARE(readFile(), QByteArray("[\n    {\n        \"3\": 74\n    }\n]\n"));

        // A second mapping of the same id replaces the number: one object.
        manager.set(3, 75);
        // Id 1 is learned after id 3 but comes first in the file: the entries are ordered by id
        // and not by the time of learning.
        manager.set(1, 71);
        QCOMPARE(fileArray(), (QJsonArray{QJsonObject{{"1", 71}}, QJsonObject{{"3", 75}}}));

        // Another instance reads what this one wrote.
        IMappingManager other;
        // The first manager is still alive here, so set() must have finished the file before
        // returning and cannot leave it to the destructor.
        QCOMPARE(other.get(3), 75);
        QCOMPARE(other.get(1), 71);

        manager.clear(3);
        QCOMPARE(manager.get(3), -1);
        QCOMPARE(fileArray(), (QJsonArray{QJsonObject{{"1", 71}}}));
    }

    void clearOfUnmappedIdRewritesTheFile()
    {
        IMappingManager manager;
        manager.set(2, 20);
        // Without the removal, the file saved by set() would satisfy the comparison even if
        // clear() wrote nothing.
        QVERIFY(QFile::remove(IMappingManager::filePath()));
        manager.clear(9);
        QCOMPARE(fileArray(), (QJsonArray{QJsonObject{{"2", 20}}}));
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The ids are text because QVariantMap has string keys. Ids below 10 that a row does not
        // name are expected to be unmapped.
        QTest::addColumn<QVariantMap>("expected"); // id -> cc

        QTest::newRow("two mappings")
            << QByteArray(R"([{"3": 74}, {"1": 71}])") << QVariantMap{{"3", 74}, {"1", 71}};
        QTest::newRow("object with several members")
            << QByteArray(R"([{"3": 74, "4": 75}])") << QVariantMap{{"3", 74}, {"4", 75}};
        QTest::newRow("later entry wins")
            << QByteArray(R"([{"3": 74}, {"3": 10}])") << QVariantMap{{"3", 10}};
        // The entry is kept and lands on id 0, an id like the others, instead of being dropped.
        QTest::newRow("name that is no number is id 0")
            << QByteArray(R"([{"x": 5}])") << QVariantMap{{"0", 5}};
        // Id 2 counts as mapped, to number 0; it does not fall back to -1.
        QTest::newRow("value that is no number is 0")
            << QByteArray(R"([{"2": "a"}])") << QVariantMap{{"2", 0}};
        // The 7 is skipped without giving up the elements after it.
        QTest::newRow("element that is no object") << QByteArray(R"([7, {"2": 9}])") << QVariantMap{{"2", 9}};
        QTest::newRow("top level object") << QByteArray(R"({"3": 74})") << QVariantMap{};
        QTest::newRow("empty file") << QByteArray() << QVariantMap{};
        // A parse error loses the whole document, even the pair that looks complete before the
        // text breaks off.
        QTest::newRow("not JSON") << QByteArray("[{\"3\": 74") << QVariantMap{};
    }

    void load()
    {
        QFETCH(QByteArray, content);
        QFETCH(QVariantMap, expected);
        writeFile(content);
        IMappingManager manager;
        // Asking for all ten ids also catches entries that should not exist. For the row with "x",
        // id 0 must give 5 and ids 1 to 9 must give -1.
        for (int id = 0; id < 10; ++id)
            QCOMPARE(manager.get(id), expected.value(QString::number(id), -1).toInt());
    }

    void unreadableFileGivesEmptyTableAndIsLeftAlone()
    {
        // A folder named mapping.json makes opening fail for reading and for writing, whatever
        // rights the user running the test has.
        QVERIFY(QDir().mkpath(IMappingManager::filePath()));
        IMappingManager manager;
        QCOMPARE(manager.get(0), -1);
        manager.set(1, 2); // cannot be written: nothing happens to the folder
        QVERIFY(QFileInfo(IMappingManager::filePath()).isDir());
        // The failed save does not undo the learn: the table in memory still has the new number.
        QCOMPARE(manager.get(1), 2);
    }

    // Only a regular file is read: a FIFO in its place would block the
    // construction for good (the test's time-out), a link to an endless
    // device would be read without end.
    void aFileThatIsNoRegularFileLoadsAsAnEmptyTable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
    }

    void aFileThatIsNoRegularFileLoadsAsAnEmptyTable()
    {
        QFETCH(QString, kind);
        const QString path = IMappingManager::filePath();
        // Nothing ever opens the other end of the FIFO, so a plain blocking open for reading would
        // wait forever.
        if (kind == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        IMappingManager manager;
        for (int id = 0; id < 10; ++id)
            QCOMPARE(manager.get(id), -1);
    }

    void aFileOverTheLimitsIsLeftAsItIs_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("loaded");
        const int most = IMappingManager::kMaxEntries;
        const QByteArray one = R"([{"3": 74}])";
        // The JSON text is 11 bytes long, so kMaxFileBytes - 11 spaces bring it exactly to the
        // limit. Trailing spaces are valid JSON, so size is the only thing that decides this row
        // and the next.
        const QByteArray padded = one + QByteArray(int(IMappingManager::kMaxFileBytes) - one.size(), ' ');
        QJsonArray objects;
        QJsonObject members;
        // Builds the same table twice, as one object per id and as one object with all ids. Every
        // number is 74, which lets the test ask for id 3 whichever form it loads.
        for (int id = 0; id < most; ++id) {
            objects.append(QJsonObject{{QString::number(id), 74}});
            members.insert(QString::number(id), 74);
        }
        // Must be taken before the append below, which takes the array over the limit.
        const QByteArray mostObjects = QJsonDocument(objects).toJson(QJsonDocument::Compact);
        // Id 3 is already present, so the number of different ids stays at the limit while the
        // objects exceed it: the limit counts entries as written.
        objects.append(QJsonObject{{"3", 74}});
        // The array around this object has a single element, so its refusal shows that members are
        // counted and not just objects.
        members.insert("x", 74);

        QTest::newRow("the most bytes") << padded << true;
        QTest::newRow("one byte more") << padded + ' ' << false;
        QTest::newRow("the most entries") << mostObjects << true;
        QTest::newRow("one object more") << QJsonDocument(objects).toJson(QJsonDocument::Compact) << false;
        QTest::newRow("one member more")
            << QJsonDocument(QJsonArray{members}).toJson(QJsonDocument::Compact) << false;
    }

    // A table no learn ever writes is not parsed and gives an empty table;
    // a later learn changes the table in memory but never the file.
    void aFileOverTheLimitsIsLeftAsItIs()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, loaded);
        writeFile(content);
        IMappingManager manager;
        QCOMPARE(manager.get(3), loaded ? 74 : -1);

        manager.set(9, 99);
        // Clearing an unmapped id normally rewrites the file too, so both ways of saving are tried
        // against a refused file.
        manager.clear(8);
        QCOMPARE(manager.get(9), 99);
        if (loaded)
            QCOMPARE(IMappingManager().get(9), 99);
        else
            QVERIFY(readFile() == content);
    }

    // A refused file stays as it is only while it is unchanged: once it is
    // put right, the next learn reads it again and saves it with what was
    // learned and cleared meanwhile; a file that changed but is still over
    // the limits stays refused.
    void aRefusedFileIsAcceptedAgainOnceItChanges()
    {
        // Valid JSON that is 11 bytes over the limit, so size is the reason for the refusal.
        const QByteArray overLimit = R"([{"3": 74}])" + QByteArray(int(IMappingManager::kMaxFileBytes), ' ');
        writeFile(overLimit);
        IMappingManager manager;
        QCOMPARE(manager.get(3), -1);
        manager.set(9, 99);
        manager.clear(4);
        QVERIFY(readFile() == overLimit);

        // One more space makes the file differ from the refused one while it stays too large.
        const QByteArray stillOver = overLimit + ' ';
        writeFile(stillOver);
        manager.set(8, 88);
        QVERIFY(readFile() == stillOver);

        writeFile(R"([{"3": 74}, {"4": 40}, {"9": 1}])");
        // This learn merges the file with the changes held in memory: 3 comes from the file, 4 is
        // dropped because it was cleared, 9 becomes 99 instead of the file's 1, and 8 and 5 are
        // added.
        manager.set(5, 55);
        QCOMPARE(manager.get(3), 74);
        QCOMPARE(manager.get(4), -1);
        QCOMPARE(fileArray(), (QJsonArray{QJsonObject{{"3", 74}}, QJsonObject{{"5", 55}},
                                          QJsonObject{{"8", 88}}, QJsonObject{{"9", 99}}}));

        // From now on every learn reaches the file.
        manager.set(6, 66);
        // Fresh managers know only what is on disk, so these values were really saved.
        QCOMPARE(IMappingManager().get(6), 66);
        QCOMPARE(IMappingManager().get(3), 74);
    }

    void controlChange()
    {
        IMappingManager manager;
        manager.set(1, 74);
        manager.set(3, 74);
        manager.set(5, 10);
        QSignalSpy spy(&manager, &IMappingManager::parameterChanged);

        // Ids 1 and 3 share number 74, so one message gives two signals; id 5 must stay silent.
        // The value is scaled by 127, so 127 arrives as 1.0.
        manager.controlChange(74, 127);
        QCOMPARE(spy.count(), 2);
        QList<int> ids;
        for (const QList<QVariant>& call : spy) {
            ids << call.at(0).toInt();
            QCOMPARE(call.at(1).toFloat(), 1.0f);
            QCOMPARE(call.at(2).toBool(), false);
        }
        // The order of the signals is left open, hence the sorting. operators() is compared
        // unsorted and must return ascending ids.
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (QList<int>{1, 3}));
        QCOMPARE(manager.operators(74), (QList<int>{1, 3}));

        spy.clear();
        // Value 0 is passed on here, whereas midiIn() drops it for learned data.
        manager.controlChange(74, 0);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(1).toFloat(), 0.0f);

        spy.clear();
        manager.controlChange(11, 64);
        QCOMPARE(spy.count(), 0);
    }

    void midiIn_data()
    {
        QTest::addColumn<QJsonObject>("learned");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("data1");
        QTest::addColumn<int>("data2");
        QTest::addColumn<bool>("dispatched");

        // The channel is compared with the low four bits of the status byte, counted from 0: 0x91
        // is a note on for channel 1. The member a learned entry does not use holds -1.
        const QJsonObject note{{"channel", 1}, {"note", 60}, {"cc", -1}};
        const QJsonObject cc{{"channel", 0}, {"note", -1}, {"cc", 7}};
        QTest::newRow("note on, channel 1") << note << 0x91 << 60 << 100 << true;
        // In MIDI a note on with velocity 0 means note off, so it must not trigger anything.
        QTest::newRow("note on, velocity 0") << note << 0x91 << 60 << 0 << false;
        QTest::newRow("note off") << note << 0x81 << 60 << 64 << false;
        QTest::newRow("other note") << note << 0x91 << 61 << 100 << false;
        QTest::newRow("other channel") << note << 0x92 << 60 << 100 << false;
        QTest::newRow("control change") << cc << 0xB0 << 7 << 127 << true;
        QTest::newRow("control change value 0") << cc << 0xB0 << 7 << 0 << false;
        QTest::newRow("control change, other number") << cc << 0xB0 << 8 << 127 << false;
        // Text is not converted to a number, so "7" does not match controller 7.
        QTest::newRow("number stored as text")
            << QJsonObject{{"channel", 0}, {"cc", "7"}} << 0xB0 << 7 << 9 << false;
        // A missing channel is not taken for channel 0, although 0xB0 is a message on channel 0.
        QTest::newRow("no channel member") << QJsonObject{{"cc", 7}} << 0xB0 << 7 << 9 << false;
    }

    void midiIn()
    {
        QFETCH(QJsonObject, learned);
        QFETCH(int, status);
        QFETCH(int, data1);
        QFETCH(int, data2);
        QFETCH(bool, dispatched);

        IMappingManager manager;
        // write() fills the learn data, which is separate from the numbers stored by set(). The id
        // 2 must come back as the first argument of the signal.
        manager.write(2, learned);
        QSignalSpy spy(&manager, &IMappingManager::parameterChanged);
        manager.midiIn(status, data1, data2);
        QCOMPARE(spy.count(), dispatched ? 1 : 0);
        if (dispatched) {
            QCOMPARE(spy.at(0).at(0).toInt(), 2);
            // Velocity 100, for example, arrives as 100 / 127, about 0.787.
            QCOMPARE(spy.at(0).at(1).toFloat(), float(data2) / 127.0f);
            QCOMPARE(spy.at(0).at(2).toBool(), false);
        }
    }

    void learnDataState()
    {
        IMappingManager manager;
        const QJsonObject empty{{"channel", -1}, {"note", -1}, {"cc", -1}};
        // An id without data reads as three times -1, but getState() does not list it.
        QCOMPARE(manager.read(4), empty);
        QCOMPARE(manager.getState(), QJsonArray());

        QSignalSpy stateSpy(&manager, &IMappingManager::stateChanged);
        const QJsonObject learned{{"channel", 2}, {"note", 64}, {"cc", -1}};
        manager.write(1, QJsonObject{{"cc", 3}});
        manager.setState(QJsonArray{QJsonObject{{"4", learned}}});
        // setState() announces once, and the write() before it adds no signal. The state is
        // merged: id 1 is still there below, with its missing members not filled in.
        QCOMPARE(stateSpy.count(), 1);
        QCOMPARE(manager.read(4), learned);
        QCOMPARE(manager.getState(),
                 (QJsonArray{QJsonObject{{"1", QJsonObject{{"cc", 3}}}}, QJsonObject{{"4", learned}}}));

        // The learn data is never saved; clear removes it from memory too.
        QVERIFY(!QFile::exists(IMappingManager::filePath()));
        manager.clear(4);
        QCOMPARE(manager.read(4), empty);
    }

    // One manager per plug-in instance: the QML type must not be registered
    // again with each (Qt's registry would grow with every instance).
    void theQmlTypeIsRegisteredOnce()
    {
        IMappingManager first;
        const int id = qmlTypeId("Corvessa", 1, 0, "MappingManager");
        // qmlTypeId() gives a negative value for an unknown type, so a manager must exist before
        // the first query. The id must not move when the second one is constructed.
        QVERIFY(id >= 0);
        IMappingManager second;
        QCOMPARE(qmlTypeId("Corvessa", 1, 0, "MappingManager"), id);
    }

    void focusIdIsAlwaysAnnounced()
    {
        IMappingManager manager;
        QSignalSpy spy(&manager, &IMappingManager::focusIdChanged);
        manager.setFocusId(3);
        // Setting the same id again still emits the signal, unlike a usual property setter.
        manager.setFocusId(3);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(manager.focusId(), 3);
    }
};

QTEST_GUILESS_MAIN(MappingManagerTest)
#include "MappingManagerTest.moc"
