// Every writer of the product with the last steps of its write failing: the
// sync of its temporary file, or its close (as a disk that loses a write, or
// a network file system that reports one only at the close, would). Neither
// ever fails on the test machine's file systems by itself: the calls are
// made to fail for the files the writer writes alone (FailingCalls). Then
// the writer's file stays byte for byte as it was, no temporary file is
// left, the failure is reported (by the result where the writer returns one,
// and by a log line with the file and the system's words for the reason),
// and the next save, with the calls working again, writes all the product
// holds.

#include "FailingCalls.h"
#include "IAudioHost.h"
#include "IMappingManager.h"
#include "IPatch.h"
#include "IPatchBank.h"
#include "ISettings.h"
#include "ISettingsFile.h"
#include "ISystem.h"
#include "SignOutRecord.h"
#include "SmallFileSystem.h"
#include "WarningLog.h"
#include "ZMController.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <memory>

using test_support::errorText;
using test_support::readBytes;
using test_support::WarningLog;
using test_support::writeBytes;

namespace {

// The writers, each as the product drives it.
enum class Writer
{
    // IPatchManager on the local bank's file.
    SaveAs,
    Save,
    Remove,
    // The favourites' file (the framework's patch manager: the product has
    // no favourites).
    Favorite,
    // The copy a save keeps of a bank file it cannot read, before it
    // replaces the file.
    UnreadableBankCopy,
    Mapping,
    State,
    Archive,
    // The two files that count the sign-outs: one failing, the other takes
    // the count.
    SignOutBesideSettings,
    SignOutInDataFolder,
    Settings,
};

// Every entry of folder, hidden ones too.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QStringList arrayNames(const QByteArray& text)
{
    QStringList names;
    for (const QJsonValue& entry : QJsonDocument::fromJson(text).array())
        names.append(entry[QStringLiteral("name")].toString());
    return names;
}

// What chooses the files a writer of target writes: the temporary file
// IFileWriter writes first, and the target, which that file becomes.
std::vector<std::string> writtenFiles(const QString& target)
{
    const QString name = QFileInfo(target).fileName();
    return {QFile::encodeName(QStringLiteral("/.%1.part").arg(name)).toStdString(),
            QFile::encodeName(QLatin1Char('/') + name).toStdString()};
}

} // namespace

Q_DECLARE_METATYPE(Writer)

class FailingSyncTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZMController> m_controller;
    // The framework's own patch manager, for the favourites (the product
    // takes their bank out of its list).
    std::unique_ptr<IPatchManager> m_frameworkManager;

    IPatchManager* manager() const
    {
        return m_frameworkManager ? m_frameworkManager.get() : m_controller->patchManager();
    }
    IPatchBank* local() const { return manager()->bankWithName(QStringLiteral("Local")); }
    ISettings* settings() const { return m_controller->settings(); }
    static QString dataPath(const QString& name) { return ISystem::path(name); }
    static QString exportsFolder() { return dataPath(QStringLiteral("exports")); }
    QString signOutBesideSettings() const
    {
        return QFileInfo(settings()->fileName()).path() + QStringLiteral("/ZELM.sign-outs");
    }
    static QString signOutInDataFolder() { return dataPath(QStringLiteral(".sign-outs")); }

    // Saves the current patch (for the framework's manager, which has none
    // at first, a new one) as name in the local bank.
    bool create(const QString& name)
    {
        IPatch fresh(manager());
        IPatch* patch = manager()->patch() ? manager()->patch() : &fresh;
        return manager()->create(patch, name, QStringLiteral("Local"), {});
    }

    // The file the writer replaces (or, for a kept copy, the file whose copy
    // it is).
    QString target(Writer writer) const
    {
        switch (writer) {
        case Writer::SaveAs:
        case Writer::Save:
        case Writer::Remove:
        case Writer::UnreadableBankCopy:
            return dataPath(QStringLiteral("local.json"));
        case Writer::Favorite:
            return dataPath(QStringLiteral("favorites.json"));
        case Writer::Mapping:
            return dataPath(QStringLiteral("mapping.json"));
        case Writer::State:
            return dataPath(QStringLiteral("state.json"));
        case Writer::Archive:
            return exportsFolder() + QStringLiteral("/local.zbe");
        case Writer::SignOutBesideSettings:
            return signOutBesideSettings();
        case Writer::SignOutInDataFolder:
            return signOutInDataFolder();
        case Writer::Settings:
            return settings()->fileName();
        }
        return {};
    }

    std::vector<std::string> writtenFiles(Writer writer) const
    {
        switch (writer) {
        case Writer::UnreadableBankCopy:
            return {"/.local.json.unreadable-", "/local.json.unreadable-"};
        case Writer::Settings:
            // QSaveFile's temporary file: an unnamed one ("#<inode>") where
            // the file system has them, else "ZELM.conf.<random>". Nothing
            // else in the folder is written on a settings save.
            return {QFile::encodeName(QFileInfo(target(writer)).path() + QLatin1Char('/')).toStdString()};
        default:
            return ::writtenFiles(target(writer));
        }
    }

    // The writer's file in place, as the product wrote it.
    void setUp(Writer writer)
    {
        switch (writer) {
        case Writer::SaveAs:
        case Writer::Save:
            QVERIFY(create(QStringLiteral("First")));
            return;
        case Writer::Remove:
            QVERIFY(create(QStringLiteral("First")));
            QVERIFY(create(QStringLiteral("Second")));
            return;
        case Writer::Favorite:
            // (Saved before the favourites fail: a change to another bank
            // reloads them from their file.)
            QVERIFY(create(QStringLiteral("First")));
            manager()->addToFavorites(manager()->patch());
            QVERIFY(create(QStringLiteral("Second")));
            QVERIFY(create(QStringLiteral("Third")));
            return;
        case Writer::UnreadableBankCopy:
            // (Written before the controller read its banks.)
            return;
        case Writer::Mapping:
            m_controller->mappingManager()->set(1, 20);
            return;
        case Writer::State:
            m_controller->saveState();
            // What the failing save would write is not what is there.
            QVERIFY(create(QStringLiteral("First")));
            return;
        case Writer::Archive:
            QVERIFY(create(QStringLiteral("First")));
            QVERIFY(QDir().mkpath(exportsFolder()));
            QVERIFY(manager()->exportBank(local(), exportsFolder()));
            QVERIFY(create(QStringLiteral("Second")));
            return;
        case Writer::SignOutBesideSettings:
        case Writer::SignOutInDataFolder:
            settings()->signOut();
            return;
        case Writer::Settings:
            settings()->setFavorite(QStringLiteral("stored"));
            return;
        }
    }

    // The save that fails, and what it reports by its result (a writer that
    // returns nothing reports by the log alone).
    void failingSave(Writer writer)
    {
        switch (writer) {
        case Writer::SaveAs:
        case Writer::UnreadableBankCopy:
            QVERIFY(!create(QStringLiteral("Lost")));
            QCOMPARE(local()->patchWithName(QStringLiteral("Lost")), nullptr);
            return;
        case Writer::Save: {
            IPatch* patch = manager()->patch();
            QVERIFY(!manager()->overwrite(patch, QStringLiteral("Renamed"), {}));
            QCOMPARE(patch->name(), QStringLiteral("First"));
            return;
        }
        case Writer::Remove: {
            IPatch* first = local()->patchWithName(QStringLiteral("First"));
            QVERIFY(first);
            QVERIFY(!manager()->remove(first));
            QVERIFY(local()->contains(first));
            return;
        }
        case Writer::Favorite:
            manager()->addToFavorites(local()->patchWithName(QStringLiteral("Second")));
            return;
        case Writer::Mapping:
            m_controller->mappingManager()->set(2, 30);
            return;
        case Writer::State:
            m_controller->saveState();
            return;
        case Writer::Archive:
            QVERIFY(!manager()->exportBank(local(), exportsFolder()));
            return;
        case Writer::SignOutBesideSettings:
        case Writer::SignOutInDataFolder: {
            // The other file holds the sign-out.
            const qint64 epoch = settings()->signOut();
            const QString other =
                writer == Writer::SignOutBesideSettings ? signOutInDataFolder() : signOutBesideSettings();
            QCOMPARE(readBytes(other), SignOutRecord::text(epoch));
            return;
        }
        case Writer::Settings:
            settings()->setFavorite(QStringLiteral("failing"));
            return;
        }
    }

    // The next save, with the calls working: everything the product holds.
    void saveAgain(Writer writer)
    {
        const QString file = target(writer);
        switch (writer) {
        case Writer::SaveAs:
            QVERIFY(create(QStringLiteral("Third")));
            QCOMPARE(arrayNames(readBytes(file)), (QStringList{"First", "Third"}));
            return;
        case Writer::Save:
            QVERIFY(manager()->overwrite(manager()->patch(), QStringLiteral("Renamed"), {}));
            QCOMPARE(arrayNames(readBytes(file)), QStringList{"Renamed"});
            return;
        case Writer::Remove:
            QVERIFY(manager()->remove(local()->patchWithName(QStringLiteral("First"))));
            QCOMPARE(arrayNames(readBytes(file)), QStringList{"Second"});
            return;
        case Writer::Favorite:
            manager()->addToFavorites(local()->patchWithName(QStringLiteral("Third")));
            QCOMPARE(arrayNames(readBytes(file)), (QStringList{"First", "Second", "Third"}));
            return;
        case Writer::UnreadableBankCopy: {
            QVERIFY(create(QStringLiteral("Saved")));
            QCOMPARE(arrayNames(readBytes(file)), QStringList{"Saved"});
            const QStringList copies =
                QDir(dataPath(QString())).entryList({QStringLiteral("local.json.unreadable-*")}, QDir::Files);
            QCOMPARE(copies.size(), 1);
            QCOMPARE(readBytes(dataPath(copies.first())), QByteArray("no bank"));
            return;
        }
        case Writer::Mapping:
            m_controller->mappingManager()->set(3, 40);
            QCOMPARE(QJsonDocument::fromJson(readBytes(file)).array(),
                     (QJsonArray{QJsonObject{{"1", 20}}, QJsonObject{{"2", 30}}, QJsonObject{{"3", 40}}}));
            return;
        case Writer::State:
            m_controller->saveState();
            QCOMPARE(QJsonDocument::fromJson(readBytes(file)).object(), m_controller->getState());
            return;
        case Writer::Archive: {
            const QByteArray before = readBytes(file);
            QVERIFY(manager()->exportBank(local(), exportsFolder()));
            QVERIFY(readBytes(file) != before);
            return;
        }
        case Writer::SignOutBesideSettings:
        case Writer::SignOutInDataFolder: {
            const qint64 epoch = settings()->signOut();
            QCOMPARE(readBytes(signOutBesideSettings()), SignOutRecord::text(epoch));
            QCOMPARE(readBytes(signOutInDataFolder()), SignOutRecord::text(epoch));
            return;
        }
        case Writer::Settings: {
            settings()->setKnobsSensitivity(0.9);
            QSettings::SettingsMap stored;
            QCOMPARE(ISettingsFile::parse(readBytes(file), stored), ISettingsFile::Result::Read);
            QCOMPARE(stored.value(ISettings::hash(QStringLiteral("favorite"))).toString(),
                     QStringLiteral("failing"));
            return;
        }
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZELM_TEST_ROOT"), "run through tests/isolate.sh");
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    }

    void init()
    {
        QVERIFY(QDir(dataPath(QString())).removeRecursively());
        QVERIFY(QDir().mkpath(dataPath(QString())));
    }

    void cleanup()
    {
        failing_calls::disarm();
        m_frameworkManager.reset();
        m_controller.reset();
    }

    void aWriterWhoseSyncOrCloseFailsLeavesItsFileAsItWas_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<unsigned>("calls");
        const QList<QPair<const char*, Writer>> writers{
            {"bank, save as", Writer::SaveAs},
            {"bank, save", Writer::Save},
            {"bank, remove", Writer::Remove},
            {"favourites", Writer::Favorite},
            {"kept copy of an unreadable bank", Writer::UnreadableBankCopy},
            {"MIDI mapping", Writer::Mapping},
            {"state", Writer::State},
            {"exported archive", Writer::Archive},
            {"sign-outs beside the settings", Writer::SignOutBesideSettings},
            {"sign-outs in the data folder", Writer::SignOutInDataFolder},
        };
        for (const auto& [name, writer] : writers) {
            QTest::addRow("%s, fsync", name)
                << writer << unsigned(failing_calls::Fsync | failing_calls::Fdatasync);
            QTest::addRow("%s, close", name) << writer << unsigned(failing_calls::Close);
        }
        // QSaveFile writes the settings file: the sync before its rename is
        // the settings' own, the close Qt's, made only once the file is in
        // place (an unnamed temporary file is closed after it got its name),
        // and whatever it returns is not reported. What the settings can
        // answer for is that every byte was synced before that.
        QTest::addRow("settings, fsync")
            << Writer::Settings << unsigned(failing_calls::Fsync | failing_calls::Fdatasync);
    }

    void aWriterWhoseSyncOrCloseFailsLeavesItsFileAsItWas()
    {
        QFETCH(Writer, writer);
        QFETCH(unsigned, calls);
        if (writer == Writer::UnreadableBankCopy)
            QVERIFY(writeBytes(dataPath(QStringLiteral("local.json")), "no bank"));
        m_controller = std::make_unique<ZMController>(qApp, IAudioHost::Standalone);
        if (writer == Writer::Favorite)
            m_frameworkManager = std::make_unique<IPatchManager>();
        setUp(writer);
        if (QTest::currentTestFailed())
            return;
        const QString file = target(writer);
        const QByteArray before = readBytes(file);
        QVERIFY2(!before.isEmpty(), qPrintable(file));
        const QString folder = QFileInfo(file).path();
        const QStringList entriesBefore = entries(folder);

        {
            // (The sign-out says by an information line that one of its
            // files did not take the count.)
            WarningLog log(true);
            failing_calls::arm(calls, writtenFiles(writer));
            failingSave(writer);
            const int failures = failing_calls::failures();
            failing_calls::disarm();
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(failures > 0,
                     "no call failed: the writer neither synced nor closed a file of that name");
            QVERIFY2(log.says(file, errorText(EIO)), qPrintable(log.all()));
        }
        QVERIFY(readBytes(file) == before);
        QCOMPARE(entries(folder), entriesBefore);

        saveAgain(writer);
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    FailingSyncTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FailingSyncTest.moc"
