// Writes that fail for real: a file system filled to its last page, a
// read-only folder, a name or a path past the system's limit. Whatever
// fails, the file that was there stays byte for byte, the failure is said
// once in the log with the file and the reason, and the next save with room
// writes everything held in memory.

#include "IFileWriter.h"
#include "ISettings.h"
#include "ISettingsFile.h"
#include "MemoryCredentialStore.h"
#include "SmallFileSystem.h"
#include "WarningLog.h"
#include "ZMSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

using test_support::errorText;
using test_support::readBytes;
using test_support::ReadOnlyFolder;
using test_support::SmallFileSystem;
using test_support::WarningLog;
using test_support::writeBytes;

namespace {

// Every entry of folder, hidden ones too.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QString configFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Corvessa");
}

QString settingsFile()
{
    return configFolder() + QStringLiteral("/ZELM.conf");
}

QByteArray hashed(const char* key)
{
    return ISettings::hash(QLatin1String(key)).toLatin1();
}

// One start of the product's settings, in a process of its own (QSettings
// keeps what it read for the process's life): what they read, then a save.
struct Start
{
    // Empty when the start ran to its end.
    QString error;
    QString favorite;
    bool fullscreen = false;
    QStringList warnings;
};

constexpr char kStartArgument[] = "--settings-start";

Start startSettings()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kStartArgument)});
    Start start;
    if (!child.waitForFinished(60000) || child.exitCode() != 0) {
        start.error = QStringLiteral("the start failed: ") + child.readAllStandardError();
        return start;
    }
    const QJsonObject answer = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    start.favorite = answer.value(QStringLiteral("favorite")).toString();
    start.fullscreen = answer.value(QStringLiteral("fullscreen")).toBool();
    for (const QJsonValue& line : answer.value(QStringLiteral("warnings")).toArray())
        start.warnings.append(line.toString());
    return start;
}

// How a write is kept from the disk.
enum class Block
{
    FullDisk,
    OnePageFree,
    ReadOnlyFolder,
    NameTooLong,
};

} // namespace

Q_DECLARE_METATYPE(Block)
Q_DECLARE_METATYPE(QList<int>)

class FullDiskTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<MemoryCredentialStore> m_credentials;

    QString root() const { return qEnvironmentVariable("ZELM_TEST_ROOT"); }

    // A settings file as earlier sessions left it: a favourite, and enough
    // add-on keys to take a few pages.
    static QByteArray storedSettings()
    {
        QByteArray text = "[General]\n" + hashed("favorite") + "=stored\n";
        for (int i = 0; i < 200; ++i)
            text += hashed(QByteArray("addon/pack" + QByteArray::number(i)).constData()) + "=true\n";
        return text;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        QVERIFY2(!root().isEmpty(), "run through tests/isolate.sh");
    }

    void init()
    {
        // QSettings keeps what it could not write while the process lives:
        // an empty store on disk and in memory.
        QDir(configFolder()).removeRecursively();
        QSettings store(settingsFile(), ISettingsFile::format());
        store.clear();
        store.sync();
        QCOMPARE(store.status(), QSettings::NoError);
        QFile::remove(settingsFile());
        QVERIFY(!QFileInfo::exists(settingsFile()));
        m_credentials = std::make_shared<MemoryCredentialStore>();
    }

    // The writer itself ------------------------------------------------------------

    void aFileIsWrittenWholeOrLeftAsItWas_data()
    {
        QTest::addColumn<Block>("block");
        QTest::addColumn<bool>("createNew");
        QTest::addColumn<QList<int>>("chunks"); // the writes, in bytes
        QTest::addColumn<int>("error");
        // What QSaveFile loses: a write it buffers, then fails to flush.
        QTest::newRow("full disk, one small write") << Block::FullDisk << false << QList<int>{100} << ENOSPC;
        QTest::newRow("one page free, small writes past it")
            << Block::OnePageFree << false << QList<int>{3000, 3000, 3000} << ENOSPC;
        QTest::newRow("one page free, a large write, then a small one")
            << Block::OnePageFree << false << QList<int>{300000, 10} << ENOSPC;
        QTest::newRow("one page free, a new file")
            << Block::OnePageFree << true << QList<int>{6000} << ENOSPC;
        QTest::newRow("read-only folder") << Block::ReadOnlyFolder << false << QList<int>{100} << EROFS;
        QTest::newRow("read-only folder, a new file")
            << Block::ReadOnlyFolder << true << QList<int>{100} << EROFS;
        QTest::newRow("a name past the limit, a new file")
            << Block::NameTooLong << true << QList<int>{100} << ENAMETOOLONG;
    }

    void aFileIsWrittenWholeOrLeftAsItWas()
    {
        QFETCH(Block, block);
        QFETCH(bool, createNew);
        QFETCH(QList<int>, chunks);
        QFETCH(int, error);
        const QString folder = root() + QStringLiteral("/small");
        SmallFileSystem disk(folder, 128 * SmallFileSystem::pageSize());
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        const IFileWriter::Mode mode = createNew ? IFileWriter::Mode::CreateNew : IFileWriter::Mode::Replace;
        const QString target =
            folder + QLatin1Char('/') +
            (block == Block::NameTooLong ? QString(NAME_MAX + 1, 'n') : QStringLiteral("file"));
        const QByteArray old(5000, 'o');
        if (!createNew)
            QVERIFY(writeBytes(target, old));
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (block == Block::FullDisk || block == Block::OnePageFree) {
            QVERIFY(disk.fill(block == Block::OnePageFree ? 1 : 0));
        } else if (block == Block::ReadOnlyFolder) {
            readOnly = std::make_unique<ReadOnlyFolder>(folder);
            QVERIFY2(readOnly->error().isEmpty(), qPrintable(readOnly->error()));
        }
        const QStringList before = entries(folder);

        QByteArray fresh;
        {
            IFileWriter writer(target, mode);
            bool failed = !writer.open();
            for (const int size : qAsConst(chunks)) {
                if (!writer.isOpen())
                    break;
                const QByteArray bytes(size, char('a' + fresh.size() % 26));
                fresh += bytes;
                const qint64 written = writer.write(bytes);
                // A failure sticks.
                QVERIFY(written == bytes.size() ? !failed : written == -1);
                failed = failed || written == -1;
            }
            QVERIFY(!writer.commit());
            QCOMPARE(writer.errorString(), errorText(error));
        }
        QCOMPARE(entries(folder), before);
        if (!createNew)
            QVERIFY(readBytes(target) == old);

        // With room, every byte.
        readOnly.reset();
        if (block != Block::ReadOnlyFolder && block != Block::NameTooLong)
            QVERIFY(disk.makeRoom());
        const QString next =
            block == Block::NameTooLong ? folder + QLatin1Char('/') + QString(NAME_MAX, 'n') : target;
        QString reason;
        QVERIFY2(createNew ? IFileWriter::createNew(next, fresh, &reason)
                           : IFileWriter::replace(next, fresh, &reason),
                 qPrintable(reason));
        QVERIFY(readBytes(next) == fresh);
    }

    // Settings -----------------------------------------------------------------------

    void aSettingsSaveThatFailsLeavesTheFileAsItWas_data()
    {
        QTest::addColumn<Block>("block");
        QTest::addColumn<bool>("pastACap");
        QTest::addColumn<int>("error");
        QTest::newRow("full disk") << Block::FullDisk << false << ENOSPC;
        QTest::newRow("one page free") << Block::OnePageFree << false << ENOSPC;
        QTest::newRow("read-only folder") << Block::ReadOnlyFolder << false << EROFS;
        // The save would keep the file beside it and write one within the caps.
        QTest::newRow("past a cap, one page free") << Block::OnePageFree << true << ENOSPC;
    }

    void aSettingsSaveThatFailsLeavesTheFileAsItWas()
    {
        QFETCH(Block, block);
        QFETCH(bool, pastACap);
        QFETCH(int, error);
        SmallFileSystem disk(configFolder(), 4 << 20);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        QByteArray text = storedSettings();
        // At the cap once the settings add their two keys (the count of
        // starts and the scheme); the sensitivity takes it past.
        for (int i = 0; pastACap && i < ISettingsFile::kMaxKeys - 203; ++i)
            text += "k" + QByteArray::number(i) + "=1\n";
        QVERIFY(writeBytes(settingsFile(), text));

        auto settings = std::make_unique<ZMSettings>(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(settings->favorite(), QStringLiteral("stored"));
        const QByteArray before = readBytes(settingsFile());
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (block == Block::ReadOnlyFolder) {
            readOnly = std::make_unique<ReadOnlyFolder>(configFolder());
            QVERIFY2(readOnly->error().isEmpty(), qPrintable(readOnly->error()));
        } else {
            QVERIFY(disk.fill(block == Block::OnePageFree ? 1 : 0));
        }
        const QStringList entriesBefore = entries(configFolder());

        {
            WarningLog log;
            settings->setFavorite(QStringLiteral("while full"));
            settings->setKnobsSensitivity(0.9);
            // Once for the run of failures, with the file and the reason.
            QVERIFY2(log.lines().size() == 1, qPrintable(log.lines().join('\n')));
            QVERIFY2(log.lines().first().contains(settingsFile()) &&
                         log.lines().first().contains(errorText(error)),
                     qPrintable(log.lines().first()));
        }
        QVERIFY(readBytes(settingsFile()) == before);
        QCOMPARE(entries(configFolder()), entriesBefore);
        QCOMPARE(settings->favorite(), QStringLiteral("while full"));

        // The next save with room writes all the settings hold.
        if (readOnly)
            readOnly.reset();
        else
            QVERIFY(disk.makeRoom());
        settings->setFullscreen(true);
        settings.reset();
        ZMSettings next(nullptr, QString(), QString(), m_credentials);
        QCOMPARE(next.favorite(), QStringLiteral("while full"));
        QCOMPARE(next.knobsSensitivity(), 0.9);
        QVERIFY(next.fullscreen());
        QCOMPARE(next.accessesCount(), 2);
        const QStringList copies =
            QDir(configFolder()).entryList({QStringLiteral("ZELM.conf.full-*")}, QDir::Files);
        QCOMPARE(copies.size(), pastACap ? 1 : 0);
        if (pastACap)
            QVERIFY(readBytes(configFolder() + QLatin1Char('/') + copies.first()) == before);
    }

    // A file the settings would keep a copy of before writing over it (one
    // with a value they cannot read): without room for the copy it is left
    // as it is and read by no start, and failed copies never pile up.
    void aFileNoCopyCanBeKeptOfIsLeftAsItIs_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Block>("block");
        const QByteArray damaged = storedSettings() + "x=@Variant(\\0\\0\\0GGGGG)\n";
        QTest::newRow("full disk") << damaged << Block::FullDisk;
        QTest::newRow("read-only folder") << damaged << Block::ReadOnlyFolder;
    }

    void aFileNoCopyCanBeKeptOfIsLeftAsItIs()
    {
        QFETCH(QByteArray, text);
        QFETCH(Block, block);
        SmallFileSystem disk(configFolder(), 1 << 20);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        QVERIFY(writeBytes(settingsFile(), text));
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (block == Block::ReadOnlyFolder) {
            readOnly = std::make_unique<ReadOnlyFolder>(configFolder());
            QVERIFY2(readOnly->error().isEmpty(), qPrintable(readOnly->error()));
        } else {
            QVERIFY(disk.fill());
        }
        const QStringList entriesBefore = entries(configFolder());
        for (int start = 0; start < 3; ++start) {
            const Start session = startSettings();
            QVERIFY2(session.error.isEmpty(), qPrintable(session.error));
            QCOMPARE(session.favorite, QString());
            QVERIFY2(session.warnings.size() == 1, qPrintable(session.warnings.join('\n')));
            QVERIFY2(session.warnings.first().contains(settingsFile()), qPrintable(session.warnings.first()));
            QVERIFY(readBytes(settingsFile()) == text);
            QCOMPARE(entries(configFolder()), entriesBefore);
        }

        // With room the copy is kept, whole, once; the next start reads what
        // the one before saved.
        if (readOnly)
            readOnly.reset();
        else
            QVERIFY(disk.makeRoom());
        const Start withRoom = startSettings();
        QVERIFY2(withRoom.error.isEmpty(), qPrintable(withRoom.error));
        QVERIFY2(withRoom.warnings.size() == 1, qPrintable(withRoom.warnings.join('\n')));
        QCOMPARE(startSettings().favorite, QStringLiteral("session"));
        const QStringList copies =
            QDir(configFolder()).entryList({QStringLiteral("ZELM.conf.unreadable-*")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY(readBytes(configFolder() + QLatin1Char('/') + copies.first()) == text);
    }

    // What must be set aside before the settings open their file (what is no
    // settings text) and cannot be: it stays where it is, as it is, never
    // opened, and the settings run on their defaults.
    void anEntryThatCannotBeSetAsideStaysAsItIs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Block>("block");
        QTest::newRow("property list, read-only folder") << "plist" << Block::ReadOnlyFolder;
        QTest::newRow("UTF-16 text, read-only folder") << "wide" << Block::ReadOnlyFolder;
        QTest::newRow("FIFO, read-only folder") << "fifo" << Block::ReadOnlyFolder;
        QTest::newRow("UTF-16 text, its kept name past the path limit") << "wide" << Block::NameTooLong;
        QTest::newRow("FIFO, its kept name past the path limit") << "fifo" << Block::NameTooLong;
    }

    void anEntryThatCannotBeSetAsideStaysAsItIs()
    {
        QFETCH(QString, kind);
        QFETCH(Block, block);
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", savedConfig); });
        std::unique_ptr<SmallFileSystem> disk;
        if (block == Block::NameTooLong) {
            // The settings file's path a few bytes short of the limit: its
            // name as kept (".unreadable-" and the time) goes past it.
            QString config = root() + QStringLiteral("/long");
            const int length = PATH_MAX - 16 - int(QStringLiteral("/Corvessa/ZELM.conf").size());
            while (config.size() < length)
                config += QLatin1Char('/') + QString(qMin(200, length - int(config.size()) - 1), 'd');
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
            QCOMPARE(settingsFile().size(), PATH_MAX - 16);
            QVERIFY(QDir().mkpath(configFolder()));
        } else {
            disk = std::make_unique<SmallFileSystem>(configFolder(), 1 << 20);
            QVERIFY2(disk->error().isEmpty(), qPrintable(disk->error()));
        }
        QByteArray text;
        if (kind == "plist") {
            text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>" +
                   hashed("fullscreen") + "</key>\n\t<true/>\n</dict>\n</plist>\n";
        } else if (kind == "wide") {
            text = "\xff\xfe";
            for (const char c : storedSettings())
                text += QByteArray(1, c) + QByteArray(1, '\0');
        }
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(settingsFile()).constData(), 0600), 0);
        else
            QVERIFY(writeBytes(settingsFile(), text));
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (block == Block::ReadOnlyFolder) {
            readOnly = std::make_unique<ReadOnlyFolder>(configFolder());
            QVERIFY2(readOnly->error().isEmpty(), qPrintable(readOnly->error()));
        }
        const QStringList entriesBefore = entries(configFolder());

        for (int start = 0; start < 2; ++start) {
            const Start session = startSettings();
            QVERIFY2(session.error.isEmpty(), qPrintable(session.error));
            QCOMPARE(session.favorite, QString());
            QVERIFY(!session.fullscreen);
            QVERIFY2(session.warnings.size() == 1, qPrintable(session.warnings.join('\n')));
            QVERIFY2(session.warnings.first().contains(settingsFile()), qPrintable(session.warnings.first()));
        }
        // Within a process, the settings go on in memory.
        {
            ZMSettings settings(nullptr, QString(), QString(), m_credentials);
            settings.setFavorite(QStringLiteral("session"));
            QCOMPARE(settings.favorite(), QStringLiteral("session"));
        }
        QCOMPARE(entries(configFolder()), entriesBefore);
        if (kind == "fifo") {
            struct stat status
            {
            };
            QCOMPARE(::lstat(QFile::encodeName(settingsFile()).constData(), &status), 0);
            QVERIFY(S_ISFIFO(status.st_mode));
        } else {
            QVERIFY(readBytes(settingsFile()) == text);
        }
        readOnly.reset();
        if (block == Block::NameTooLong)
            QVERIFY(QDir(root() + QStringLiteral("/long")).removeRecursively());
    }
};

// A start of the settings for startSettings(): read, save the favourite
// "session" and the sensitivity 0.9, say what was read and warned.
int settingsStart(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    WarningLog log;
    ZMSettings settings(nullptr, QString(), QString(), std::make_shared<MemoryCredentialStore>());
    QJsonObject answer{{QStringLiteral("favorite"), settings.favorite()},
                       {QStringLiteral("fullscreen"), settings.fullscreen()}};
    settings.setFavorite(QStringLiteral("session"));
    settings.setKnobsSensitivity(0.9);
    answer.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(log.lines()));
    std::fputs(QJsonDocument(answer).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], kStartArgument) == 0)
        return settingsStart(argc, argv);
    if (!test_support::enterMountNamespaceOrSkip())
        return test_support::kSkipReturnCode;
    QCoreApplication app(argc, argv);
    FullDiskTest test;
    // Exit code 77 means skipped: a run with failures ends with 1.
    return QTest::qExec(&test, argc, argv) == 0 ? 0 : 1;
}

#include "FullDiskTest.moc"
