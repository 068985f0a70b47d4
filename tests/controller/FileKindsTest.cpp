// What stands where the product writes a file and is not one: a FIFO, a
// socket, a folder, a device, a link that leads nowhere or to any of these.
// No writer (a bank save, the MIDI mapping, the state file, an exported
// archive, the sign-out count files) replaces it, follows it or writes into
// it: each reports failure or says why in the log, and leaves it as it is. A
// link to a regular file is written through: the file it points to takes the
// new content, and the link stays.
//
// Everything the links point to is made in the test's own folder (the device
// is a node of numbers 0, 0, made in a user namespace where the test itself
// may not make one): a writer that got it wrong would replace these, never
// the machine's own.

#include "IAudioHost.h"
#include "IMappingManager.h"
#include "IPatch.h"
#include "IPatchBank.h"
#include "ISettings.h"
#include "ISystem.h"
#include "SmallFileSystem.h"
#include "WarningLog.h"
#include "ZMController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using test_support::readBytes;
using test_support::WarningLog;
using test_support::writeBytes;

namespace {

enum class Kind
{
    Fifo,
    Socket,
    Folder,
    Device,
    Dangling,
    LinkToFifo,
    LinkToSocket,
    LinkToFolder,
    LinkToDevice,
    LinkToFile,
};

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// What stands at path, without following a link: its type, where a link
// points, and a device's number.
struct Entry
{
    bool exists = false;
    mode_t type = 0;
    QByteArray pointsTo;
    dev_t device = 0;

    bool operator==(const Entry& other) const
    {
        return exists == other.exists && type == other.type && pointsTo == other.pointsTo &&
               device == other.device;
    }
};

Entry entryAt(const QString& path)
{
    Entry entry;
    struct stat status
    {
    };
    if (::lstat(native(path).constData(), &status) != 0)
        return entry;
    entry.exists = true;
    entry.type = status.st_mode & S_IFMT;
    entry.device = S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? status.st_rdev : 0;
    if (S_ISLNK(status.st_mode))
        entry.pointsTo = QFile::symLinkTarget(path).toUtf8();
    return entry;
}

// Makes the thing of a kind that is no link at path; an empty string, or why
// it cannot be made here.
QString makeThing(Kind kind, const QString& path)
{
    const QByteArray name = native(path);
    switch (kind) {
    case Kind::Fifo:
    case Kind::LinkToFifo:
        return ::mkfifo(name.constData(), 0600) == 0 ? QString()
                                                     : QString::fromLocal8Bit(std::strerror(errno));
    case Kind::Socket:
    case Kind::LinkToSocket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return QStringLiteral("no socket");
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    }
    case Kind::Folder:
    case Kind::LinkToFolder:
        return QDir().mkpath(path) ? QString() : QStringLiteral("no folder");
    case Kind::Device:
    case Kind::LinkToDevice: {
        // A character device of numbers 0, 0 (no device of the machine's),
        // which anyone may make in a user namespace of their own: the
        // system's unshare makes one there where the test itself may not.
        if (::mknod(name.constData(), S_IFCHR | 0600, makedev(0, 0)) == 0)
            return {};
        QProcess maker;
        maker.start(QStringLiteral("unshare"),
                    {QStringLiteral("--map-root-user"), QStringLiteral("mknod"), QStringLiteral("--mode=600"),
                     path, QStringLiteral("c"), QStringLiteral("0"), QStringLiteral("0")});
        if (maker.waitForFinished(30000) && maker.exitStatus() == QProcess::NormalExit &&
            maker.exitCode() == 0)
            return {};
        return QString::fromLocal8Bit(maker.readAllStandardError()).trimmed();
    }
    case Kind::Dangling:
    case Kind::LinkToFile:
        return {};
    }
    return {};
}

bool isLink(Kind kind)
{
    return kind >= Kind::Dangling;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class FileKindsTest : public QObject
{
    Q_OBJECT

    QString thingsFolder() const
    {
        return qEnvironmentVariable("ZELM_TEST_ROOT") + QStringLiteral("/things");
    }
    static QString dataPath(const QString& name) { return ISystem::path(name); }
    static QString configFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/Corvessa");
    }

    // A custom bank of its own, for the export.
    static QByteArray customBank()
    {
        return QJsonDocument(QJsonArray{QJsonObject{{"id", "b0000000-0000-4000-8000-00000000000b"},
                                                    {"name", "Mine"},
                                                    {"parameters", QJsonObject{{"1", 0.25}}},
                                                    {"tags", QJsonArray{}}}})
            .toJson();
    }

    // Where each writer writes, with what a linked file holds before.
    struct Place
    {
        QString name;
        QString path;
        QByteArray linked;
    };
    QList<Place> places() const
    {
        const QByteArray bank =
            QJsonDocument(QJsonArray{QJsonObject{{"id", "a0000000-0000-4000-8000-00000000000a"},
                                                 {"name", "Linked"},
                                                 {"parameters", QJsonObject{{"1", 0.5}}},
                                                 {"tags", QJsonArray{}}}})
                .toJson();
        return {
            {QStringLiteral("local.json"), dataPath("local.json"), bank},
            {QStringLiteral("mapping.json"), dataPath("mapping.json"), "[]\n"},
            {QStringLiteral("state.json"), dataPath("state.json"), "{}\n"},
            {QStringLiteral("mine.zbe"), dataPath("exports/mine.zbe"), "an older archive"},
            {QStringLiteral(".sign-outs"), dataPath(".sign-outs"), "0\n"},
            {QStringLiteral("ZELM.sign-outs"), configFolder() + QStringLiteral("/ZELM.sign-outs"), "0\n"}};
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZELM_TEST_ROOT"), "run through tests/isolate.sh");
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.3"));
    }

    void init()
    {
        QDir(ISystem::path(QString())).removeRecursively();
        QDir(configFolder()).removeRecursively();
        QDir(thingsFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(ISystem::path(QStringLiteral("exports"))));
        QVERIFY(QDir().mkpath(configFolder()));
        QVERIFY(QDir().mkpath(thingsFolder()));
        QVERIFY(writeBytes(dataPath("mine.json"), customBank()));
    }

    void noWriterReplacesWhatIsNoFile_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << Kind::Fifo << "it is a FIFO, not a regular file";
        QTest::newRow("socket") << Kind::Socket << "it is a socket, not a regular file";
        QTest::newRow("folder") << Kind::Folder << "it is a folder, not a regular file";
        QTest::newRow("device") << Kind::Device << "it is a character device, not a regular file";
        QTest::newRow("dangling link") << Kind::Dangling << "which does not exist";
        QTest::newRow("link to a FIFO") << Kind::LinkToFifo << ", a FIFO";
        QTest::newRow("link to a socket") << Kind::LinkToSocket << ", a socket";
        QTest::newRow("link to a folder") << Kind::LinkToFolder << ", a folder";
        QTest::newRow("link to a device") << Kind::LinkToDevice << ", a character device";
    }

    void noWriterReplacesWhatIsNoFile()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, reason);
        QMap<QString, Entry> before;
        for (const Place& place : places()) {
            const QString thing = isLink(kind) ? thingsFolder() + QLatin1Char('/') + place.name : place.path;
            const QString made = makeThing(kind, thing);
            if (!made.isEmpty())
                QSKIP(qPrintable(QStringLiteral("cannot make one here: %1").arg(made)));
            if (isLink(kind))
                QVERIFY(QFile::link(thing, place.path));
            before.insert(place.path, entryAt(place.path));
            before.insert(thing, entryAt(thing));
        }

        WarningLog log;
        {
            ZMController controller(qApp, IAudioHost::Standalone);
            IPatchManager* manager = controller.patchManager();
            QVERIFY(!manager->create(manager->patch(), QStringLiteral("New"), QStringLiteral("Local"), {}));
            controller.mappingManager()->set(1, 20);
            controller.saveState();
            QVERIFY(!manager->exportBank(manager->bankWithName(QStringLiteral("mine")), dataPath("exports")));
            controller.settings()->signOut();
        }
        for (const Place& place : places())
            QVERIFY2(log.says(place.name, reason), qPrintable(place.name + " unsaid in:\n" + log.all()));
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(entryAt(it.key()) == it.value(), qPrintable(it.key()));
    }

    // A link to a regular file: the file takes the new content, the link
    // stays, and nothing is left beside either.
    void everyWriterWritesThroughALinkToAFile()
    {
        QMap<QString, QString> linked;
        for (const Place& place : places()) {
            const QString file = thingsFolder() + QLatin1Char('/') + place.name;
            QVERIFY(writeBytes(file, place.linked));
            QVERIFY(QFile::link(file, place.path));
            linked.insert(place.path, file);
        }
        {
            ZMController controller(qApp, IAudioHost::Standalone);
            IPatchManager* manager = controller.patchManager();
            QVERIFY(manager->create(manager->patch(), QStringLiteral("New"), QStringLiteral("Local"), {}));
            controller.mappingManager()->set(1, 20);
            controller.saveState();
            QVERIFY(manager->exportBank(manager->bankWithName(QStringLiteral("mine")), dataPath("exports")));
            QCOMPARE(controller.settings()->signOut(), qint64(1));
        }
        for (const Place& place : places()) {
            const QString file = linked.value(place.path);
            QCOMPARE(QFile::symLinkTarget(place.path), file);
            QVERIFY2(readBytes(file) != place.linked, qPrintable(place.name));
        }
        QStringList names;
        for (const QJsonValue& entry :
             QJsonDocument::fromJson(readBytes(linked.value(dataPath("local.json")))).array())
            names.append(entry[QStringLiteral("name")].toString());
        QCOMPARE(names, (QStringList{"Linked", "New"}));
        QCOMPARE(readBytes(linked.value(dataPath(".sign-outs"))), QByteArray("1\n"));
        QCOMPARE(QDir(thingsFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
                 places().size());
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    FileKindsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FileKindsTest.moc"
