// The product on a data folder that cannot take a write: a file system
// filled to its last page, a bank file whose kept copy would pass the name
// limit. Every writer it holds (banks, the MIDI mapping, the state file,
// exported archives, copies of full banks) leaves its file byte for byte as
// it was, says so in the log with the file and the reason, reports failure
// where it reports anything, and writes all it holds at the next save with
// room.

#include "IAudioHost.h"
#include "IBankFile.h"
#include "IMappingManager.h"
#include "IPatch.h"
#include "IPatchBank.h"
#include "ISystem.h"
#include "SmallFileSystem.h"
#include "WarningLog.h"
#include "ZMController.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QtTest>

#include <cerrno>
#include <memory>

using test_support::errorText;
using test_support::readBytes;
using test_support::SmallFileSystem;
using test_support::WarningLog;
using test_support::writeBytes;

namespace {

// Every file below folder with its bytes, hidden ones too.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readBytes(path));
    }
    return files;
}

QStringList presetNames(const QJsonArray& array)
{
    QStringList names;
    for (const QJsonValue& entry : array)
        names.append(entry[QStringLiteral("name")].toString());
    return names;
}

// A bank of count presets as the product writes them.
QByteArray bankText(int count)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i) {
        QJsonObject parameters;
        for (int id = 0; id < 10; ++id)
            parameters.insert(QString::number(id), 0.5);
        array.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                 {"name", QStringLiteral("P%1").arg(i)},
                                 {"parameters", parameters},
                                 {"tags", QJsonArray{}}});
    }
    return IBankFile::text(array);
}

} // namespace

class FullDiskTest : public QObject
{
    Q_OBJECT

    QString dataFolder() const { return ISystem::path(QString()); }
    QString dataPath(const QString& name) const { return ISystem::path(name); }

    static bool create(ZMController& controller, const QString& name, const QString& bank)
    {
        IPatchManager* manager = controller.patchManager();
        return manager->create(manager->patch(), name, bank, {});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZELM_TEST_ROOT"), "run through tests/isolate.sh");
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    }

    void everyWriterLeavesItsFileAsItWasOnAFullDisk()
    {
        SmallFileSystem disk(dataFolder(), 1 << 20);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        ZMController controller(qApp, IAudioHost::Standalone);
        IPatchManager* manager = controller.patchManager();
        IMappingManager* mapping = controller.mappingManager();
        IPatchBank* local = manager->bankWithName(QStringLiteral("Local"));
        QVERIFY(create(controller, QStringLiteral("First"), QStringLiteral("Local")));
        QVERIFY(create(controller, QStringLiteral("Second"), QStringLiteral("Local")));
        mapping->set(1, 20);
        controller.saveState();
        const QString exports = dataPath(QStringLiteral("exports"));
        QVERIFY(QDir().mkpath(exports));
        QVERIFY(manager->exportBank(local, exports));
        const QMap<QString, QByteArray> before = filesBelow(dataFolder());
        QVERIFY(before.contains("local.json") && before.contains("mapping.json") &&
                before.contains("state.json") && before.contains("exports/local.zbe"));

        QVERIFY(disk.fill());
        {
            WarningLog log;
            QVERIFY(!create(controller, QStringLiteral("Lost"), QStringLiteral("Local")));
            IPatch* second = manager->patch();
            QVERIFY(!manager->overwrite(second, QStringLiteral("Renamed"), {}));
            QCOMPARE(second->name(), QStringLiteral("Second"));
            mapping->set(2, 30);
            controller.saveState();
            QVERIFY(!manager->exportBank(local, exports));
            for (const char* file : {"local.json", "mapping.json", "state.json", "local.zbe"})
                QVERIFY2(log.says(QLatin1String(file), errorText(ENOSPC)),
                         qPrintable(file + (" unsaid in:\n" + log.all())));
        }
        QMap<QString, QByteArray> after = filesBelow(dataFolder());
        after.remove(QStringLiteral(".filler"));
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));

        // With room, everything the product holds.
        QVERIFY(disk.makeRoom());
        QVERIFY(create(controller, QStringLiteral("Third"), QStringLiteral("Local")));
        QCOMPARE(presetNames(QJsonDocument::fromJson(readBytes(dataPath("local.json"))).array()),
                 (QStringList{"First", "Second", "Third"}));
        mapping->set(3, 40);
        QCOMPARE(QJsonDocument::fromJson(readBytes(dataPath("mapping.json"))).array(),
                 (QJsonArray{QJsonObject{{"1", 20}}, QJsonObject{{"2", 30}}, QJsonObject{{"3", 40}}}));
        controller.saveState();
        QCOMPARE(QJsonDocument::fromJson(readBytes(dataPath("state.json"))).object(), controller.getState());
        QVERIFY(manager->exportBank(local, exports));
        QVERIFY(readBytes(exports + "/local.zbe") != before.value("exports/local.zbe"));
    }

    // What was measured: with one page left, a save cut the bank file to
    // that page, mid-preset.
    void aSaveWithOnePageFreeLeavesTheBankWhole()
    {
        SmallFileSystem disk(dataFolder(), 1 << 20);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        QVERIFY(writeBytes(dataPath("local.json"), bankText(24)));
        const QByteArray before = readBytes(dataPath("local.json"));
        QVERIFY(before.size() > SmallFileSystem::pageSize());
        ZMController controller(qApp, IAudioHost::Hosted);
        QVERIFY(disk.fill(1));
        QVERIFY(!create(controller, QStringLiteral("Lost"), QStringLiteral("Local")));
        QVERIFY(readBytes(dataPath("local.json")) == before);
    }

    // A save into a full bank keeps what it lets go in a copy first; where
    // no copy can be written the bank is not saved at all.
    void aFullBankWhoseCopyCannotBeKeptIsNotSaved_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("fill");
        QTest::addColumn<int>("error");
        QTest::newRow("full disk") << "local.json" << true << ENOSPC;
        // The bank's file name at the limit: its copy's name would pass it.
        QTest::newRow("a name at the limit") << QString(NAME_MAX - 5, 'b') + ".json" << false << ENAMETOOLONG;
    }

    void aFullBankWhoseCopyCannotBeKeptIsNotSaved()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, fill);
        QFETCH(int, error);
        SmallFileSystem disk(dataFolder(), 16 << 20);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        QVERIFY(writeBytes(dataPath(fileName), bankText(IBankFile::kMaxBankPresets)));
        const QString bank =
            fileName == "local.json" ? QStringLiteral("Local") : QFileInfo(fileName).baseName();
        ZMController controller(qApp, IAudioHost::Hosted);
        QCOMPARE(controller.patchManager()->bankWithName(bank)->patches().size(), IBankFile::kMaxBankPresets);
        const QMap<QString, QByteArray> before = filesBelow(dataFolder());
        if (fill)
            QVERIFY(disk.fill());
        {
            WarningLog log;
            QVERIFY(!create(controller, QStringLiteral("Lost"), bank));
            QVERIFY2(log.says(fileName, errorText(error)), qPrintable(log.all()));
        }
        QMap<QString, QByteArray> after = filesBelow(dataFolder());
        after.remove(QStringLiteral(".filler"));
        QVERIFY(after == before);

        if (!fill)
            return;
        // With room, the file as it was is kept beside it.
        QVERIFY(disk.makeRoom());
        QVERIFY(create(controller, QStringLiteral("Saved"), bank));
        const QStringList copies = QDir(dataFolder()).entryList({fileName + ".full-*"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY(readBytes(dataPath(copies.first())) == before.value(fileName));
    }
};

int main(int argc, char** argv)
{
    if (!test_support::enterMountNamespaceOrSkip())
        return test_support::kSkipReturnCode;
    QGuiApplication app(argc, argv);
    FullDiskTest test;
    // Exit code 77 means skipped: a run with failures ends with 1.
    return QTest::qExec(&test, argc, argv) == 0 ? 0 : 1;
}

#include "FullDiskTest.moc"
