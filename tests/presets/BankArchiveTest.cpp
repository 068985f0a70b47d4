/*
 * Tests packing a preset bank and its stored files into one archive, unpacking it, and exporting,
 * importing and deleting banks through the patch manager. Small builders assemble archives byte by
 * byte with QDataStream and qCompress, so a test can state exactly which field is wrong. Each test
 * or data row starts with a fresh data folder and its own temporary folder. Files the manager
 * should find at start must be written before manager() is first called, because that call creates
 * it. Refusal tests compare bank names and file lists from before and after, so a partial change
 * shows up as well as a wrong return value.
 */
#include "ISystemDirZip.h"
#include "PresetTestSupport.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace presets_test;

namespace {

// The kId values identify presets; the kUuid values below name files in the Resources folder.
const QString kIdA = QStringLiteral("a0000000-0000-4000-8000-00000000000a");
const QString kIdB = QStringLiteral("b0000000-0000-4000-8000-00000000000b");
// Name order ignoring case puts the lower-case one first; by character code it
// would come second.
const QString kUuidLower = QStringLiteral("0bbbbbbb-0000-4000-8000-000000000001");
const QString kUuidUpper = QStringLiteral("0CCCCCCC-0000-4000-8000-000000000002");
// Named by two banks in the deletion test, so that deleting one of them must leave the file in
// place.
const QString kUuidShared = QStringLiteral("5a5a5a5a-0000-4000-8000-000000000003");

// Reads an archive with nothing but the record layout and prints each record
// as JSON: path, content length, size field, zlib header and content.
const char kPythonReader[] = R"(
import base64, json, struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos, records = 0, []
while pos < len(data):
    (n,) = struct.unpack_from('>I', data, pos); pos += 4
    path = data[pos:pos + n].decode('utf-16-be'); pos += n
    (m,) = struct.unpack_from('>I', data, pos); pos += 4
    content = data[pos:pos + m]; pos += m
    assert len(content) == m
    (size,) = struct.unpack_from('>I', content, 0)
    body = zlib.decompress(content[4:]) if m > 4 else b''
    records.append({'path': path, 'contentLength': m, 'size': size, 'header': content[4:6].hex(),
                    'data': base64.b64encode(body).decode()})
print(json.dumps(records))
)";

// Takes the preset by value, so the caller's object stays as it was. An existing "resources" entry
// is replaced, because insert() overwrites a key.
QJsonObject withResource(QJsonObject preset, const QString& uuid)
{
    preset.insert("resources",
                  QJsonObject{{"ir", QJsonObject{{"uuid", uuid}, {"filename", QStringLiteral("ir.wav")}}}});
    return preset;
}

// Path field of a record: QDataStream writes a big-endian 32-bit byte count, then UTF-16
// big-endian text. "/a" becomes 00 00 00 04 00 2f 00 61. An empty but non-null string gives a
// count of 0; a null one would give ffffffff.
QByteArray stringField(const QString& text)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << text;
    return bytes;
}

// Content field: a big-endian 32-bit byte count followed by the bytes unchanged. Nothing is
// compressed here, so tests can pass damaged or truncated content under a correct outer length.
QByteArray bytesField(const QByteArray& raw)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << raw;
    return bytes;
}

// A bare length or size field, for records whose numbers must disagree with their data;
// QDataStream is big-endian by default.
QByteArray bigEndian(quint32 value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

// One well-formed record, whatever the path says. qCompress puts the uncompressed size in four
// bytes before the zlib stream, and for empty content it returns those four bytes alone. Records
// have no separator, so joining two results gives a valid archive of two.
QByteArray record(const QString& path, const QByteArray& content)
{
    return stringField(path) + bytesField(qCompress(content));
}

// Every file below folder, as paths relative to it.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    // QDirIterator promises no order, so lists are sorted before they can be compared. Folders are
    // not listed: an empty folder left behind does not show in a comparison, and a missing folder
    // gives an empty list.
    files.sort();
    return files;
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one from the slot of the same name ending
// in _data, if there is one. init() and cleanup() surround each data row, so rows share no files.
// The helpers above the slots are not run as tests.
class BankArchiveTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestController> m_controller;
    // Holds archives and unpacked trees, away from the data folder, so that comparing the data
    // folder's files is not disturbed by them.
    std::unique_ptr<QTemporaryDir> m_outside;

    // Creates the controller on first use, which lets a test prepare bank files first. The pointer
    // is good until m_controller is reset, in cleanup() or by the test itself.
    IPatchManager* manager()
    {
        if (!m_controller)
            m_controller = std::make_unique<TestController>();
        return m_controller->manager();
    }

    // Returns the full path, ready for decompressFolder() or importBank().
    QString writeArchive(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_outside->filePath(name);
        writeBytes(path, bytes);
        return path;
    }

    // "Local" with two presets, each naming one stored file (one of them
    // empty), written before the manager reads it.
    void writeLocalBankWithResources()
    {
        // The presets name the two files in the opposite of their name order: A names kUuidUpper,
        // the empty one, and B names kUuidLower. An archive in preset order would therefore differ
        // from one in name order. A failing QVERIFY here returns from this helper, not from the
        // test that called it.
        QDir().mkpath(dataPath("Resources"));
        QVERIFY(writeBytes(dataPath("Resources/" + kUuidLower), "impulse response"));
        QVERIFY(writeBytes(dataPath("Resources/" + kUuidUpper), QByteArray()));
        QVERIFY(writeBytes(dataPath("local.json"),
                           arrayText({withResource(preset(kIdA, "A", {{"1", 0.32}}), kUuidUpper),
                                      withResource(preset(kIdB, "B"), kUuidLower)})));
    }

    // Creates the manager after the files are in place, so a test that needs further banks in the
    // data folder must write them before this call. An empty string means the export failed. The
    // archive takes its name from the bank's file, local.json, not from the bank name "Local".
    QString exportedLocal()
    {
        writeLocalBankWithResources();
        if (!manager()->exportBank(manager()->bankWithName("Local"), m_outside->path()))
            return {};
        return m_outside->filePath("local.zbe");
    }

private slots:
    void initTestCase()
    {
        setApplicationNames();
        // A failure in this slot makes Qt Test skip the tests, so without the isolated root none
        // of them gets to replace a data folder.
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZELM_TEST_ROOT"), "run through tests/isolate.sh");
    }

    void init()
    {
        // No manager exists yet at this point, so the next one starts from this folder's state.
        freshDataFolder();
        m_outside = std::make_unique<QTemporaryDir>();
        QVERIFY(m_outside->isValid());
    }

    void cleanup()
    {
        // The controller goes before the folder that tests exported into, and takes the manager's
        // own temporary export with it.
        m_controller.reset();
        m_outside.reset();
    }

    // The format ----------------------------------------------------------------------

    void anExportedBankReadsWithAnIndependentReader()
    {
        // The reader shares no code with the archive classes, so an error made the same way in
        // packing and unpacking cannot cancel itself out. ZELM_PYTHON is a string macro that must
        // name the interpreter.
        const QString python = QStringLiteral(ZELM_PYTHON);
        const QString archive = exportedLocal();
        QVERIFY(!archive.isEmpty());

        const QString script = m_outside->filePath("reader.py");
        QVERIFY(writeBytes(script, kPythonReader));
        QProcess reader;
        reader.start(python, {script, archive});
        QVERIFY(reader.waitForFinished(30000));
        QCOMPARE(reader.exitCode(), 0);
        const QJsonArray records = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();

        QCOMPARE(records.size(), 3);
        // The two files in Resources come before local.json, although "l" sorts before "R" when
        // case is ignored: the folder's content precedes the file beside it. Within the folder,
        // 0bbb... precedes 0CCC....
        const QStringList paths{"/Resources/" + kUuidLower, "/Resources/" + kUuidUpper, "/local.json"};
        const QByteArray bank = readBytes(dataPath("local.json"));
        const QList<QByteArray> contents{"impulse response", QByteArray(), bank};
        for (int i = 0; i < 3; ++i) {
            const QJsonObject entry = records.at(i).toObject();
            QCOMPARE(entry.value("path").toString(), paths.at(i));
            QCOMPARE(QByteArray::fromBase64(entry.value("data").toString().toLatin1()), contents.at(i));
            QCOMPARE(entry.value("size").toInt(), contents.at(i).size());
        }
        // An empty file: content length 4 (the size field alone).
        QCOMPARE(records.at(1).toObject().value("contentLength").toInt(), 4);
        // Others: one zlib stream at the default level.
        QCOMPARE(records.at(2).toObject().value("header").toString(), QStringLiteral("789c"));
    }

    // Folders get no record of their own, so a tree holding just an empty folder gives an archive
    // of 0 bytes. That archive is valid: unpacking it succeeds and creates the target folder. A
    // missing source folder or archive is a failure instead.
    void anEmptyFolderArchivesToNothing()
    {
        const QString folder = m_outside->filePath("tree");
        QVERIFY(QDir().mkpath(folder + "/empty"));
        const QString archive = m_outside->filePath("empty.zbe");
        ISystemDirZip zip;
        QVERIFY(zip.compressFolder(folder, archive));
        QCOMPARE(QFileInfo(archive).size(), 0);

        const QString unpacked = m_outside->filePath("unpacked");
        QVERIFY(zip.decompressFolder(archive, unpacked));
        QVERIFY(QFileInfo(unpacked).isDir());
        QVERIFY(QDir(unpacked).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));

        QVERIFY(!zip.compressFolder(m_outside->filePath("missing"), archive));
        QVERIFY(!zip.decompressFolder(m_outside->filePath("missing.zbe"), unpacked));
    }

    void aLyingSizeFieldIsOnlyAHint()
    {
        // mid(4) drops the true size field and leaves the bare zlib stream. The false one claims
        // 4294967280 bytes for the five of "hello", so unpacking must neither allocate by it nor
        // refuse because of it.
        QByteArray stream = qCompress(QByteArray("hello")).mid(4);
        const QString archive =
            writeArchive("hint.zbe", stringField("/a.txt") + bytesField(bigEndian(0xfffffff0u) + stream));
        ISystemDirZip zip;
        const QString unpacked = m_outside->filePath("unpacked");
        QVERIFY(zip.decompressFolder(archive, unpacked));
        QCOMPARE(readBytes(unpacked + "/a.txt"), QByteArray("hello"));
    }

    // Hostile archives ----------------------------------------------------------------

    void hostileArchivesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("archive");
        const QByteArray json = "[]";
        // Put before some bad records to show that an archive is refused even when its first
        // record is sound. This record may already be unpacked by then.
        const QByteArray good = record("/good.json", json);

        // Unpacked into deep/unpacked, this path and the next both resolve to deep/evil.json, one
        // level above the target.
        QTest::newRow("parent folder") << record("/../evil.json", json);
        QTest::newRow("parent folder deeper") << good + record("/Resources/../../evil.json", json);
        // Taking off the leading slash leaves "/evil.json", which is still absolute.
        QTest::newRow("absolute path") << record("//evil.json", json);
        // On Windows a backslash separates folders too, which makes this another way to the parent
        // folder.
        QTest::newRow("backslash") << record("/..\\evil.json", json);
        QTest::newRow("NUL") << record(QStringLiteral("/evil") + QChar(0) + QStringLiteral(".json"), json);
        QTest::newRow("current folder") << record("/./evil.json", json);
        // Built from "" to be empty but not null: its length is 0, whereas the "null path" row
        // writes ffffffff, QDataStream's mark for a null string.
        QTest::newRow("empty path") << record(QString(""), json);
        QTest::newRow("only a slash") << record("/", json);
        QTest::newRow("trailing slash") << record("/evil/", json);
        QTest::newRow("null path") << bigEndian(0xffffffffu) + bytesField(qCompress(json));
        // UTF-16 units take two bytes each, so 3 bytes cannot be a path.
        QTest::newRow("odd path length") << bigEndian(3) + QByteArray("abc") + bytesField(qCompress(json));
        // The length promises 1000 bytes and four follow. The explicit 4 is needed because the
        // literal contains NUL bytes, where a plain char pointer would end.
        QTest::newRow("path longer than the file") << bigEndian(1000) + QByteArray("\0/\0a", 4);
        QTest::newRow("cut in a length") << good + QByteArray("\0\0", 2);
        // The length fields are written before the cut, so the content is five bytes shorter than
        // announced.
        QTest::newRow("cut in the content") << record("/cut.json", QByteArray(5000, 'x')).chopped(5);
        // Four bytes of content are right for an empty file, whose size field is 0; here the field
        // says 10 and no stream follows.
        QTest::newRow("content without stream") << stringField("/a.json") + bytesField(bigEndian(10));
        QTest::newRow("content shorter than its size field") << stringField("/a.json") + bytesField("ab");
        QByteArray corrupt = qCompress(QByteArray(5000, 'y'));
        // Bytes 0 to 3 are the size field and 4 to 5 the zlib header. Changing bytes 20 and 21
        // leaves both intact, so the error appears while the stream is being unpacked.
        corrupt[20] = char(corrupt[20] ^ 0x55);
        corrupt[21] = char(corrupt[21] ^ 0x55);
        QTest::newRow("corrupt stream") << stringField("/a.json") + bytesField(corrupt);
        // The outer length includes the four extra bytes, so the record is complete and the fault
        // lies in where the zlib stream ends.
        QTest::newRow("bytes after the stream")
            << stringField("/a.json") + bytesField(qCompress(json) + QByteArray("junk"));
        // Zeros shrink to a small fraction of their size, so a small archive goes one byte over
        // the unpacked limit.
        QTest::newRow("zip bomb") << record("/bomb.json",
                                            QByteArray(int(ISystemDirZip::kMaxUnpackedBytes) + 1, '\0'));
        // Each half fits the limit alone but two exceed it: with a limit of 10, each would be 6
        // and the sum 12. The limit must therefore count across records.
        const QByteArray half(int(ISystemDirZip::kMaxUnpackedBytes / 2) + 1, '\0');
        QTest::newRow("bombs adding up") << record("/one.bin", half) + record("/two.json", half);
        // The second record would replace the first one's file.
        QTest::newRow("the same file twice") << good + record("/good.json", "[1]");
        // Two names by character code, but one file on a file system that ignores case.
        QTest::newRow("the same file in another case") << good + record("/GOOD.json", "[1]");
        // The first path has é as one character, the second as e plus a combining accent. The two
        // are equal after Unicode normalization, and some file systems treat them as one name.
        QTest::newRow("the same file composed otherwise")
            << record(QStringLiteral("/caf\u00e9.json"), json) +
                   record(QStringLiteral("/cafe\u0301.json"), json);
    }

    void hostileArchivesAreRefused()
    {
        QFETCH(QByteArray, archive);
        const QString path = writeArchive("hostile.zbe", archive);
        const QString scratch = m_outside->filePath("scratch");
        // The target lies two levels down so that a path climbing out of it still lands inside
        // scratch, where filesBelow() can see it.
        const QString unpacked = scratch + "/deep/unpacked";

        ISystemDirZip zip;
        QVERIFY(!zip.decompressFolder(path, unpacked));
        // Nothing lands outside the folder; the failing record leaves no file.
        const QStringList outside = filesBelow(scratch);
        for (const QString& file : outside) {
            // Files from records before the bad one may remain, such as good.json or one.bin. The
            // names below mark failing records, so a new row is checked for leftovers when its bad
            // record uses one of them.
            QVERIFY2(file.startsWith("deep/unpacked/"), qPrintable(file));
            QVERIFY2(!file.contains("evil") && !file.contains("cut") && !file.contains("a.json") &&
                         !file.contains("bomb") && !file.contains("two"),
                     qPrintable(file));
        }

        // Imported, the archive changes nothing.
        IPatchManager* patches = manager();
        const QStringList banks = bankNames(patches->banks());
        // Listed after the manager exists, so a file written while it starts is not mistaken for
        // one left by the import.
        const QStringList before = filesBelow(ISystem::path(QString()));
        QVERIFY(!patches->importBank(path, "hostile"));
        QCOMPARE(bankNames(patches->banks()), banks);
        QCOMPARE(filesBelow(ISystem::path(QString())), before);
        const QString temp = QStandardPaths::standardLocations(QStandardPaths::TempLocation).first();
        // These two places lie outside the listed data folder: an evil.json climbing one level
        // would land here from a folder directly in the temporary location, or from the data
        // folder itself.
        QVERIFY(!QFile::exists(temp + "/evil.json"));
        QVERIFY(!QFile::exists(QDir::cleanPath(ISystem::path(QString()) + "/../evil.json")));
    }

    // The size is checked before a byte is read.
    void anArchiveLargerThanItsLimitIsNotRead()
    {
        const QString path = writeArchive("large.zbe", record("/large.json", "[]"));
        QFile file(path);
        // Growing the file keeps the valid record at its start. If reading began before the size
        // check, large.json could appear in the target; the empty list shows that it does not.
        QVERIFY(file.resize(ISystemDirZip::kMaxArchiveBytes + 1));
        ISystemDirZip zip;
        const QString unpacked = m_outside->filePath("unpacked");
        QVERIFY(!zip.decompressFolder(path, unpacked));
        QCOMPARE(filesBelow(unpacked), QStringList{});
    }

    // Export ----------------------------------------------------------------------------

    void exportingReadOnlyBanksWritesNothing()
    {
        // A null bank is refused like a read-only one. The two forms of exportBank() report
        // failure differently: with a folder by false, without one by an empty path.
        IPatchManager* patches = manager();
        IPatchBank* factory = patches->bankWithName("Factory");
        QVERIFY(!patches->exportBank(factory, m_outside->path()));
        QCOMPARE(patches->exportBank(factory), QString());
        QVERIFY(!patches->exportBank(nullptr, m_outside->path()));
        QVERIFY(QDir(m_outside->path()).isEmpty());
    }

    void exportingIntoTheTemporaryLocation()
    {
        writeLocalBankWithResources();
        IPatchManager* patches = manager();
        const QString archive = patches->exportBank(patches->bankWithName("Local"));
        // In a private folder of its own, directly in the temporary location.
        const QFileInfo file(archive);
        QCOMPARE(file.fileName(), QStringLiteral("local.zbe"));
        QVERIFY(file.size() > 0);
        const QFileInfo folder(file.absolutePath());
        QCOMPARE(folder.absolutePath(),
                 QStandardPaths::standardLocations(QStandardPaths::TempLocation).first());
        // The mask keeps the group and other bits, and none may be set: the folder is open to its
        // owner alone.
        QCOMPARE(folder.permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());

        // The folder stays for the archive's taker until the next export to
        // the temporary location, and goes with the manager.
        const QString next = patches->exportBank(patches->bankWithName("Local"));
        QVERIFY(QFileInfo(next).size() > 0);
        QVERIFY(QFileInfo(next).absolutePath() != folder.absoluteFilePath());
        QVERIFY(!QFileInfo::exists(folder.absoluteFilePath()));
        // Destroys the manager, so patches is dangling from here on; the remaining checks use just
        // the saved paths.
        m_controller.reset();
        QVERIFY(!QFileInfo::exists(next));
        QVERIFY(!QFileInfo::exists(QFileInfo(next).absolutePath()));
    }

    void aFailedExportKeepsTheArchiveThere()
    {
        const QByteArray previous = "a good archive from yesterday";
        const QString archive = writeArchive("local.zbe", previous);

        // The bank file is gone ...
        IPatchManager* patches = manager();
        // This test writes no bank file, and the check confirms that starting the manager did not
        // create one.
        QVERIFY(!QFile::exists(dataPath("local.json")));
        QVERIFY(!patches->exportBank(patches->bankWithName("Local"), m_outside->path()));
        QCOMPARE(readBytes(archive), previous);
        QCOMPARE(patches->exportBank(patches->bankWithName("Local")), QString());

        // ... or the tree is too large to carry: the write stops half-way.
        const QString folder = m_outside->filePath("tree");
        QDir().mkpath(folder);
        QVERIFY(writeBytes(folder + "/a.json", "[]"));
        // Named to sort after a.json, so the failure comes once a record has been written.
        // resize() gives it one byte more than the limit without the test having to write that
        // much data.
        QFile huge(folder + "/z.bin");
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(ISystemDirZip::kMaxUnpackedBytes + 1));
        huge.close();
        ISystemDirZip zip;
        QVERIFY(!zip.compressFolder(folder, archive));
        QCOMPARE(readBytes(archive), previous);
        // The trailing * also matches a partly written file named after the archive, so a count of
        // 1 means that just the old archive is there.
        QCOMPARE(QDir(m_outside->path()).entryList({"local.zbe*"}, QDir::Files | QDir::Hidden).size(), 1);
    }

    // Import ----------------------------------------------------------------------------

    void roundTripThroughAnArchive()
    {
        const QString archive = exportedLocal();
        QVERIFY(!archive.isEmpty());
        const QByteArray bank = readBytes(dataPath("local.json"));
        // With both stored files gone, finding them again after the import proves that they came
        // from the archive. local.json stays, since the import uses another name.
        QVERIFY(QFile::remove(dataPath("Resources/" + kUuidLower)));
        QVERIFY(QFile::remove(dataPath("Resources/" + kUuidUpper)));

        IPatchManager* patches = manager();
        // Attached after the export, so the count covers the import alone: one signal for the bank
        // and its files together.
        QSignalSpy banks(patches, &IPatchManager::banksChanged);
        QVERIFY(patches->importBank(archive, "Imported"));
        QCOMPARE(banks.count(), 1);
        QCOMPARE(bankNames(patches->banks()).last(), QStringLiteral("Imported"));
        // The bank record is called local.json in the archive; the file takes the import name and
        // keeps its bytes.
        QCOMPARE(readBytes(dataPath("Imported.json")), bank);
        QCOMPARE(readBytes(dataPath("Resources/" + kUuidLower)), QByteArray("impulse response"));
        QVERIFY(QFile::exists(dataPath("Resources/" + kUuidUpper)));
        QCOMPARE(names(patches->bankWithName("Imported")->patches()), (QStringList{"A", "B"}));
        QVERIFY(patches->writableBanks().contains("Imported"));
    }

    // The full name goes into the file name and the part before the first dot becomes the bank
    // name: "my.bank" gives my.bank.json and "my".
    void aDottedImportNameNamesTheBankByItsFirstPart()
    {
        const QString archive = exportedLocal();
        IPatchManager* patches = manager();
        QVERIFY(patches->importBank(archive, "my.bank"));
        QVERIFY(QFile::exists(dataPath("my.bank.json")));
        QCOMPARE(patches->bankWithName("my")->filename(), QStringLiteral("my.bank.json"));
    }

    void importNamesThatAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        // The names cover an empty one, paths and hidden files, reserved names and names in use.
        // "taken.too" would have a free file name, but its bank name would be "taken", which
        // exists; "local.backup" meets "local" in the same way. "LOCAL" shows that case does not
        // get round the check.
        for (const char* name :
             {"", ".", "..", ".hidden", "a/b", "a\\b", "local", "LOCAL", "State", "mapping", "Favorites",
              "local.backup", "Factory", "Cloud", "taken", "taken.too"})
            QTest::newRow(*name ? name : "empty") << QString::fromLatin1(name);
        // Kept out of the list because fromLatin1() on a char pointer stops at the first NUL and
        // would pass just "a".
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    }

    void importNamesThatAreRefused()
    {
        QFETCH(QString, name);
        const QByteArray taken = arrayText({preset(kIdA, "Mine")});
        // Must come before exportedLocal(), which creates the manager; otherwise the bank might
        // not be listed when the import is tried.
        QVERIFY(writeBytes(dataPath("taken.json"), taken));
        const QString archive = exportedLocal();
        QVERIFY(!archive.isEmpty());
        IPatchManager* patches = manager();
        const QStringList banks = bankNames(patches->banks());
        const QStringList before = filesBelow(ISystem::path(QString()));

        QVERIFY(!patches->importBank(archive, name));
        QCOMPARE(bankNames(patches->banks()), banks);
        QCOMPARE(filesBelow(ISystem::path(QString())), before);
        // The file lists compare names, so the content is checked separately for an overwrite.
        QCOMPARE(readBytes(dataPath("taken.json")), taken);
    }

    void importNeedsASoundBankFile()
    {
        IPatchManager* patches = manager();
        ISystemDirZip zip;
        const QString folder = m_outside->filePath("tree");
        QDir().mkpath(folder);
        QVERIFY(writeBytes(folder + "/readme.txt", "no bank here"));
        QVERIFY(zip.compressFolder(folder, m_outside->filePath("nobank.zbe")));
        QVERIFY(!patches->importBank(m_outside->filePath("nobank.zbe"), "nobank"));

        // Valid JSON, but an object where a bank is an array. readme.txt is still in the tree and
        // is packed along with it.
        QVERIFY(writeBytes(folder + "/broken.json", "{\"not\": \"an array\"}"));
        QVERIFY(zip.compressFolder(folder, m_outside->filePath("broken.zbe")));
        QVERIFY(!patches->importBank(m_outside->filePath("broken.zbe"), "broken"));
        QVERIFY(!QFile::exists(dataPath("broken.json")));
        QVERIFY(!patches->importBank(m_outside->filePath("missing.zbe"), "missing"));
    }

    // The bank record must be a bank of presets that loads in the data folder
    // as it is: within the limits of a bank file, and not empty. A second
    // record of it never replaces the first.
    void importRefusesBanksThatWouldNotLoad_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("imported");
        const QByteArray bank = arrayText({preset(kIdA, "A")});
        QJsonArray most;
        // The <= makes one preset more than the maximum. Each has a name and parameters, so the
        // row depends on the count and not on malformed entries.
        for (int i = 0; i <= IBankFile::kMaxBankPresets; ++i)
            most.append(QJsonObject{{"name", QString::number(i)}, {"parameters", QJsonObject{}}});
        const QByteArray over = QJsonDocument(most).toJson(QJsonDocument::Compact);
        // JSON allows trailing spaces, so padding brings the file to exactly kMaxBankBytes and
        // leaves the bank unchanged. That size is accepted, and one more space is refused.
        const QByteArray padded = bank + QByteArray(int(IBankFile::kMaxBankBytes - bank.size()), ' ');

        QTest::newRow("a bank") << record("/Mine.json", bank) << true;
        QTest::newRow("the most bytes") << record("/Mine.json", padded) << true;
        QTest::newRow("an empty array") << record("/Mine.json", "[]") << false;
        QTest::newRow("an empty file") << record("/Mine.json", "") << false;
        QTest::newRow("an array of numbers") << record("/Mine.json", "[1, 2, 3]") << false;
        QTest::newRow("objects that are no presets") << record("/Mine.json", "[{\"a\": 1}]") << false;
        // One element that is no preset refuses the whole bank; the good preset is not imported by
        // itself.
        QTest::newRow("a preset and a number")
            << record("/Mine.json", arrayText({preset(kIdA, "A"), 1})) << false;
        QTest::newRow("one preset more than a bank holds") << record("/Mine.json", over) << false;
        QTest::newRow("one byte more than a bank holds") << record("/Mine.json", padded + ' ') << false;
        QTest::newRow("a second record of the bank")
            << record("/Mine.json", bank) + record("/Mine.json", "[1, 2, 3]") << false;
        QTest::newRow("a second record in another case")
            << record("/Mine.json", bank) + record("/mine.json", "[]") << false;
    }

    void importRefusesBanksThatWouldNotLoad()
    {
        QFETCH(QByteArray, archive);
        QFETCH(bool, imported);
        const QString path = writeArchive("incoming.zbe", archive);
        IPatchManager* patches = manager();
        const QStringList banks = bankNames(patches->banks());
        const QStringList before = filesBelow(ISystem::path(QString()));

        QCOMPARE(patches->importBank(path, "incoming"), imported);
        if (imported) {
            // The record is Mine.json, yet the bank is found under the import name. The expected
            // preset A also shows that the bank loaded, not just that its file was copied.
            QCOMPARE(names(patches->bankWithName("incoming")->patches()), QStringList{"A"});
        } else {
            QCOMPARE(bankNames(patches->banks()), banks);
            QCOMPARE(filesBelow(ISystem::path(QString())), before);
        }
    }

    // Delete ----------------------------------------------------------------------------

    void deletingABankKeepsFilesOtherBanksName()
    {
        QDir().mkpath(dataPath("Resources"));
        for (const QString& uuid : {kUuidLower, kUuidShared})
            QVERIFY(writeBytes(dataPath("Resources/" + uuid), "data"));
        // doomed names both files and local names the shared one. Deleting doomed must therefore
        // remove kUuidLower and keep kUuidShared.
        QVERIFY(
            writeBytes(dataPath("doomed.json"), arrayText({withResource(preset(kIdA, "A"), kUuidLower),
                                                           withResource(preset(kIdB, "B"), kUuidShared)})));
        QVERIFY(
            writeBytes(dataPath("local.json"), arrayText({withResource(preset(kIdB, "B"), kUuidShared)})));

        IPatchManager* patches = manager();
        IPatchBank* doomed = patches->bankWithName("doomed");
        // Makes the bank current, the harder case: the manager and its model still refer to it
        // when it is deleted.
        patches->setBank(doomed);
        QSignalSpy banks(patches, &IPatchManager::banksChanged);
        patches->deleteBank(doomed);

        QVERIFY(!QFile::exists(dataPath("doomed.json")));
        QVERIFY(!QFile::exists(dataPath("Resources/" + kUuidLower)));
        QVERIFY(QFile::exists(dataPath("Resources/" + kUuidShared)));
        QCOMPARE(banks.count(), 1);
        QVERIFY(!patches->banks().contains(doomed));
        // The deleted bank leaves the list but stays current with no rows, so its object must
        // outlive the deletion. The second deleteBank() call below passes the same pointer and
        // relies on that.
        QCOMPARE(patches->bank(), doomed);
        QCOMPARE(patches->model()->rowCount(), 0);

        // Nothing more happens for a bank whose file is gone, or a read-only one.
        patches->deleteBank(doomed);
        patches->deleteBank(patches->bankWithName("Factory"));
        patches->deleteBank(nullptr);
        QCOMPARE(banks.count(), 1);
        QVERIFY(patches->bankWithName("Factory"));
    }

    // The name of a deleted bank is free again for an import.
    void aDeletedBanksNameCanBeImportedAgain()
    {
        const QString archive = exportedLocal();
        IPatchManager* patches = manager();
        QVERIFY(patches->importBank(archive, "Again"));
        patches->deleteBank(patches->bankWithName("Again"));
        QCOMPARE(patches->bankWithName("Again"), nullptr);
        QVERIFY(patches->importBank(archive, "Again"));
        // Exactly one entry: the deleted bank must not reappear beside the new one. Local still
        // names both stored files, so the import also has to succeed when they are already in
        // Resources.
        QCOMPARE(bankNames(patches->banks()).count(QStringLiteral("Again")), 1);
        QCOMPARE(names(patches->bankWithName("Again")->patches()), (QStringList{"A", "B"}));
    }

    // The bank is called "my" but its file is my.bank.json, so a path built from the bank name
    // would miss it. Deletion has to use the file name kept from listing.
    void deletingABankDeletesTheFileItWasListedFrom()
    {
        QVERIFY(writeBytes(dataPath("my.bank.json"), arrayText({preset(kIdA, "A")})));
        IPatchManager* patches = manager();
        patches->deleteBank(patches->bankWithName("my"));
        QVERIFY(!QFile::exists(dataPath("my.bank.json")));
        QCOMPARE(patches->bankWithName("my"), nullptr);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include must follow
// the class because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(BankArchiveTest)
#include "BankArchiveTest.moc"
