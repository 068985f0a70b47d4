#include "DeviceToken.h"
#include "IFile.h"
#include "ISystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

namespace {

// Qt lists the writable location first, so this is the folder where the product's data is
// expected.
QString documents()
{
    return QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).first();
}

QString temporaryLocation()
{
    return QStandardPaths::standardLocations(QStandardPaths::TempLocation).first();
}

// A failed QVERIFY returns from this helper only, so the calling test runs on, already marked as
// failed. The bytes reach the disk when the QFile is destroyed on return.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class SystemTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        // Qt Test skips the test functions when initTestCase() fails. That keeps
        // dataPathCreatesTheFolderButNotTheEntry() from deleting a Corvessa folder in somebody's
        // real Documents.
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZELM_TEST_ROOT"), "run through tests/isolate.sh");
    }

    // A regular file is read whole up to the limit, in pieces of any size
    // (the buffer follows the file, never the limit), and refused above it.
    void readRegularFileUpToTheLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("read");
        // The sizes sit on both sides of 64 KiB (65536), and 200000 is exactly the limit the test
        // passes, so the limit itself is still accepted.
        for (int size : {0, 1, 65535, 65536, 65537, 200000})
            QTest::addRow("%d bytes", size) << size << true;
        QTest::newRow("one byte over the limit") << 200001 << false;
    }

    void readRegularFileUpToTheLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const QString path = dir.filePath("file");
        QByteArray content(size, '\0');
        // Neighbouring bytes differ, so content shifted by a few bytes is noticed: the values run
        // 3, 10, 17, and at i = 37 the sum 262 wraps to 6.
        for (int i = 0; i < size; ++i)
            content[i] = char(i * 7 + 3);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(size));
        // Closing flushes QFile's buffer; the read below goes through the path and could otherwise
        // see a shorter file.
        file.close();
        // Starts non-empty to show that old content is replaced, by nothing when the file is empty
        // or refused.
        QByteArray data("left over");
        QCOMPARE(IFile::readRegularFile(path, data, 200000), read);
        QCOMPARE(data, read ? content : QByteArray());
    }

    void dataPathCreatesTheFolderButNotTheEntry()
    {
        const QString folder = documents() + QStringLiteral("/Corvessa/ZELM");
        // Removing the parent as well makes path() create both folder levels.
        QDir(documents() + QStringLiteral("/Corvessa")).removeRecursively();

        QCOMPARE(ISystem::path(QStringLiteral("local.json")), folder + QStringLiteral("/local.json"));
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/local.json")));

        QCOMPARE(ISystem::path(QString()), folder + QLatin1Char('/'));
        QCOMPARE(IFile::path(QStringLiteral("mapping.json")), folder + QStringLiteral("/mapping.json"));
    }

    void dataPathStaysInsideTheDataFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("file") << "local.json" << true;
        QTest::newRow("file in a folder") << "Resources/0b9f1c3e-5d7a-4c11-9e2b-3f4a5b6c7d8e" << true;
        QTest::newRow("dot-dot that stays inside") << "Resources/../local.json" << true;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("parent's file") << "../other.json" << false;
        // Addons uses up the first dot-dot; the other two climb out of ZELM and Corvessa, ending
        // at etc/passwd under Documents.
        QTest::newRow("climbing out of a folder") << "Addons/../../../etc/passwd" << false;
    }

    void dataPathStaysInsideTheDataFolder()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        const QString folder = documents() + QStringLiteral("/Corvessa/ZELM");

        const QString path = ISystem::path(name);
        QCOMPARE(!path.isEmpty(), accepted);
        QCOMPARE(IFile::path(name), path);
        // The returned path may still contain dot-dot, so it is resolved textually before the
        // prefix is compared. The slash at the end of the prefix rules out a sibling such as
        // ZELM2.
        if (accepted)
            QVERIFY(QDir::cleanPath(path).startsWith(folder + QLatin1Char('/')));
    }

    void tmpPathHandsOutAnEmptyFolderEachTime()
    {
        const QString first = ISystem::tmpPath(QStringLiteral("Local"));
        QCOMPARE(first, temporaryLocation() + QStringLiteral("/Local"));
        QVERIFY(QFileInfo(first).isDir());
        // The nested folder means that a removal which is not recursive would fail here.
        QVERIFY(QDir().mkpath(first + QStringLiteral("/sub")));
        writeFile(first + QStringLiteral("/sub/file.json"), "x");

        const QString second = ISystem::tmpPath(QStringLiteral("Local"));
        QCOMPARE(second, first);
        QVERIFY(QFileInfo(second).isDir());
        // Hidden entries count as leftovers too; the dot entries are excluded because every folder
        // has them.
        QVERIFY(QDir(second).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void tmpPathRefusesWhatIsNotAFolderName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot-dot") << "..";
        QTest::newRow("absolute") << "/tmp";
        QTest::newRow("with separator") << "a/b";
        QTest::newRow("climbing out") << "../x";
    }

    void tmpPathRefusesWhatIsNotAFolderName()
    {
        QFETCH(QString, name);
        // The canary lies directly in the temporary location, which is what an empty name or a
        // single dot would resolve to; clearing that folder would delete it.
        const QString canary = temporaryLocation() + QStringLiteral("/canary");
        writeFile(canary, "alive");

        QCOMPARE(ISystem::tmpPath(name), QString());
        QVERIFY(QFile::exists(canary));
    }

    void tmpPathRemovesALinkWithoutFollowingIt()
    {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        writeFile(elsewhere.filePath(QStringLiteral("precious")), "keep");
        const QString link = temporaryLocation() + QStringLiteral("/Linked");
        // QFile::link() fails if the name is taken, so the temporary location must not already
        // hold an entry called Linked.
        QVERIFY(QFile::link(elsewhere.path(), link));

        const QString folder = ISystem::tmpPath(QStringLiteral("Linked"));
        QCOMPARE(folder, link);
        // isDir() follows links and would also be true for a link left in place, hence this
        // separate check.
        QVERIFY(!QFileInfo(folder).isSymLink());
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(QFile::exists(elsewhere.filePath(QStringLiteral("precious"))));
    }

    void uuidHasThePlainForm()
    {
        const QString a = ISystem::uuid();
        const QString b = ISystem::uuid();
        QCOMPARE(a.size(), 36);
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23, and 32 digits
        // plus 4 dashes make 36.
        for (int position : {8, 13, 18, 23})
            QCOMPARE(a.at(position), QLatin1Char('-'));
        QCOMPARE(a, a.toLower());
        QVERIFY(!a.contains(QLatin1Char('{')) && !a.contains(QLatin1Char('}')));
        QVERIFY(ISystem::isUuid(a));
        QVERIFY(a != b);
    }

    void isUuidAcceptsOnlyThePlainForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("lower case") << "0b9f1c3e-5d7a-4c11-9e2b-3f4a5b6c7d8e" << true;
        QTest::newRow("upper case") << "0B9F1C3E-5D7A-4C11-9E2B-3F4A5B6C7D8E" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("braces") << "{0b9f1c3e-5d7a-4c11-9e2b-3f4a5b6c7d8e}" << false;
        QTest::newRow("path") << "../local.json" << false;
        QTest::newRow("uuid and more") << "0b9f1c3e-5d7a-4c11-9e2b-3f4a5b6c7d8e/../x" << false;
        QTest::newRow("trailing newline") << "0b9f1c3e-5d7a-4c11-9e2b-3f4a5b6c7d8e\n" << false;
        QTest::newRow("not hex") << "0b9f1c3e-5d7a-4c11-9e2b-3f4a5b6c7d8g" << false;
        // Still 36 characters with four dashes, but the first dash is at 9 instead of 8, so
        // counting alone would accept it.
        QTest::newRow("groups moved") << "0b9f1c3e5-d7a-4c11-9e2b-3f4a5b6c7d8e" << false;
    }

    void isUuidAcceptsOnlyThePlainForm()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(ISystem::isUuid(text), expected);
    }

    void deviceTokenComesFromItsSource()
    {
        ISystem::setDeviceTokenSource([] { return QString(); });
        QCOMPARE(ISystem::deviceToken(), QString());
        ISystem::setDeviceTokenSource([] { return QStringLiteral("C02XK1ZJJG5J"); });
        QCOMPARE(ISystem::deviceToken(), QStringLiteral("C02XK1ZJJG5J"));
        // The source is shared by the whole process; a null one brings back the product serial.
        // Comparing with readProductSerial() works on any machine, even where the serial is empty.
        ISystem::setDeviceTokenSource(nullptr);
        QCOMPARE(ISystem::deviceToken(), readProductSerial());
    }

#ifndef ZELM_SANITIZER_BUILD
    // A small file is read with a buffer its own size: the default limit (a
    // gigabyte) is not reserved for it, which an address space of the
    // process plus a little could not hold. (The sanitizers' shadow memory
    // needs an unlimited address space: not in those builds.)
    void readingASmallFileDoesNotReserveTheLimit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("small.json"));
        writeFile(path, QByteArray(1000, 'x'));
        QFile status(QStringLiteral("/proc/self/status"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        qint64 used = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            // The line gives kilobytes after its label: "VmSize: 12345 kB" becomes 12345 * 1024 =
            // 12641280 bytes.
            if (line.startsWith("VmSize:"))
                used = line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
        }
        QVERIFY(used > 0);

        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_AS, &before), 0);
        // A limit tighter still that the process runs under already stays.
        rlimit tight = before;
        // Only the soft limit is lowered, so an unprivileged process can raise it again. The extra
        // 256 MiB leaves room for ordinary work but not for a buffer of a gigabyte.
        tight.rlim_cur = rlim_t(used + (256 << 20));
        if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < tight.rlim_cur)
            tight.rlim_cur = before.rlim_cur;
        QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
        QByteArray data;
        bool read = false;
        // Nothing between lowering and restoring the limit may leave the function, or later tests
        // would run under it. A failed allocation is therefore caught, leaves read false and is
        // reported by the QVERIFY after the restore.
        try {
            read = IFile::readRegularFile(path, data);
        } catch (const std::bad_alloc&) {
        }
        ::setrlimit(RLIMIT_AS, &before);
        QVERIFY(read);
        QCOMPARE(data, QByteArray(1000, 'x'));
    }
#endif

    void productSerialIsTrimmedAndEmptyWhenUnreadable()
    {
        QTemporaryDir dir;
        const QString serial = dir.filePath(QStringLiteral("product_serial"));
        writeFile(serial, "  PF2ABCDE\n");
        QCOMPARE(readProductSerial(serial), QStringLiteral("PF2ABCDE"));
        QCOMPARE(readProductSerial(dir.filePath(QStringLiteral("missing"))), QString());
    }
};

// Creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(SystemTest)
#include "SystemTest.moc"
