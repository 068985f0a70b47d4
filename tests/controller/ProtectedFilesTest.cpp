// Files the user protected against writing (mode 0444) are the user's word:
// no writer replaces them. The test runs as a plain user (it gives up every
// privilege in a user namespace of its own first: root would write anyway).
// A save into a read-only bank file, a mapping learned over a read-only
// mapping file, the state file and an archive exported over a read-only one
// each leave their file byte for byte and say why; the save and the export
// report failure. A file that may be written keeps its mode when it is
// replaced. The sign-out count files are the product's own record: written
// whatever their mode was, and readable at the next start.

#include "IAudioHost.h"
#include "IBankFile.h"
#include "IMappingManager.h"
#include "IPatch.h"
#include "IPatchBank.h"
#include "ISystem.h"
#include "MemoryCredentialStore.h"
#include "SmallFileSystem.h"
#include "WarningLog.h"
#include "ZMController.h"
#include "ZMSettings.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUuid>
#include <QtTest>

#include <cerrno>
#include <memory>

using test_support::errorText;
using test_support::readBytes;
using test_support::WarningLog;
using test_support::writeBytes;

namespace {

constexpr QFileDevice::Permissions kReadOnly =
    QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

QByteArray bank(const QString& id, const QString& name)
{
    return QJsonDocument(QJsonArray{QJsonObject{{"id", id},
                                                {"name", name},
                                                {"parameters", QJsonObject{{"1", 0.5}}},
                                                {"tags", QJsonArray{}}}})
        .toJson();
}

QString dataPath(const QString& name)
{
    return ISystem::path(name);
}

} // namespace

class ProtectedFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.3"));
    }

    void init()
    {
        QDir(ISystem::path(QString())).removeRecursively();
        QVERIFY(QDir().mkpath(dataPath("exports")));
    }

    void noWriterReplacesAFileTheUserMayNotWrite()
    {
        const QMap<QString, QByteArray> files{
            {"local.json", bank("a0000000-0000-4000-8000-00000000000a", "Kept")},
            {"mine.json", bank("b0000000-0000-4000-8000-00000000000b", "Mine")},
            {"mapping.json", "[\n    {\n        \"1\": 20\n    }\n]\n"},
            {"state.json", "{\n}\n"},
            {"exports/mine.zbe", "an older archive"}};
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QVERIFY(writeBytes(dataPath(it.key()), it.value()));
            QVERIFY(QFile::setPermissions(dataPath(it.key()), kReadOnly));
        }
        // (The bank the archive is made of may be read, not written.)
        {
            WarningLog log;
            ZMController controller(qApp, IAudioHost::Standalone);
            IPatchManager* manager = controller.patchManager();
            QCOMPARE(manager->bankWithName(QStringLiteral("Local"))->patches().size(), 1);
            QVERIFY(!manager->create(manager->patch(), QStringLiteral("New"), QStringLiteral("Local"), {}));
            QVERIFY(!manager->create(manager->patch(), QStringLiteral("New"), QStringLiteral("mine"), {}));
            controller.mappingManager()->set(2, 30);
            controller.saveState();
            QVERIFY(!manager->exportBank(manager->bankWithName(QStringLiteral("mine")), dataPath("exports")));
            for (const QString& file : files.keys()) {
                const QString name = QFileInfo(file).fileName();
                QVERIFY2(log.says(name, errorText(EACCES)), qPrintable(name + " unsaid in:\n" + log.all()));
            }
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QVERIFY2(readBytes(dataPath(it.key())) == it.value(), qPrintable(it.key()));
            QCOMPARE(QFile::permissions(dataPath(it.key())), kReadOnly);
        }
        QStringList left = QDir(dataPath(QString())).entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.removeAll(QStringLiteral(".sign-outs"));
        QCOMPARE(left, (QStringList{"local.json", "mapping.json", "mine.json", "state.json"}));
        QCOMPARE(QDir(dataPath("exports")).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"mine.zbe"});
    }

    // A save into a full bank keeps what it lets go in a copy first; when
    // the bank's file then cannot be written, the copy goes again, and
    // nothing in the log names it as kept.
    void aCopyRemovedAfterAFailedSaveIsNotNamedAsKept()
    {
        QJsonArray full;
        for (int i = 0; i < IBankFile::kMaxBankPresets; ++i) {
            full.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                    {"name", QStringLiteral("P%1").arg(i)},
                                    {"parameters", QJsonObject{{"1", 0.5}}},
                                    {"tags", QJsonArray{}}});
        }
        const QByteArray text = IBankFile::text(full);
        QVERIFY(writeBytes(dataPath("local.json"), text));
        QVERIFY(QFile::setPermissions(dataPath("local.json"), kReadOnly));
        ZMController controller(qApp, IAudioHost::Hosted);
        IPatchManager* manager = controller.patchManager();
        {
            WarningLog log;
            QVERIFY(!manager->create(manager->patch(), QStringLiteral("New"), QStringLiteral("Local"), {}));
            QVERIFY2(log.says(QStringLiteral("local.json"), errorText(EACCES)), qPrintable(log.all()));
            QVERIFY2(!log.all().contains(QLatin1String("kept"), Qt::CaseInsensitive), qPrintable(log.all()));
        }
        QVERIFY(readBytes(dataPath("local.json")) == text);
        QCOMPARE(QDir(dataPath(QString())).entryList({"local.json*"}, QDir::Files | QDir::Hidden),
                 QStringList{"local.json"});
    }

    void aReplacedFileKeepsItsMode()
    {
        const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadUser | QFileDevice::WriteUser |
                                              QFileDevice::ReadGroup;
        QVERIFY(writeBytes(dataPath("local.json"), bank("a0000000-0000-4000-8000-00000000000a", "Kept")));
        QVERIFY(QFile::setPermissions(dataPath("local.json"), mode));
        ZMController controller(qApp, IAudioHost::Hosted);
        IPatchManager* manager = controller.patchManager();
        QVERIFY(manager->create(manager->patch(), QStringLiteral("New"), QStringLiteral("Local"), {}));
        QCOMPARE(QFile::permissions(dataPath("local.json")), mode);
        QCOMPARE(QJsonDocument::fromJson(readBytes(dataPath("local.json"))).array().size(), 2);
    }

    // Count files left at mode 000 could be read by no later start, which
    // would then sign the user out every time.
    void countFilesAreWrittenReadableWhateverTheirMode()
    {
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.plain-user-token");
        const QStringList counts{QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                     QStringLiteral("/Corvessa/ZELM.sign-outs"),
                                 dataPath(".sign-outs")};
        auto credentials = std::make_shared<MemoryCredentialStore>();
        {
            ZMSettings settings(nullptr, QString(), QString(), credentials);
            QCOMPARE(settings.signOut(), qint64(1));
            for (const QString& count : counts)
                QVERIFY(QFile::setPermissions(count, {}));
            QCOMPARE(settings.signOut(), qint64(2));
            for (const QString& count : counts)
                QCOMPARE(readBytes(count), QByteArray("2\n"));
            settings.setUserToken(token);
        }
        ZMSettings next(nullptr, QString(), QString(), credentials);
        QString delivered = QStringLiteral("(no answer)");
        next.userToken(nullptr, [&delivered](const QString& value) { delivered = value; });
        QCOMPARE(delivered, token);
    }
};

int main(int argc, char** argv)
{
    if (!test_support::becomeUnprivilegedOrSkip())
        return test_support::kSkipReturnCode;
    QGuiApplication app(argc, argv);
    ProtectedFilesTest test;
    // Exit code 77 means skipped: a run with failures ends with 1.
    return QTest::qExec(&test, argc, argv) == 0 ? 0 : 1;
}

#include "ProtectedFilesTest.moc"
