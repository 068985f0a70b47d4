// A sign-out across a restart, against a real Secret Service (see
// run-with-keyring.sh) that stalls (SIGSTOP) while the user signs out and
// the host quits: the removal of the token never happens, and the next start
// finds the token. Whatever state the settings file is in, that start must
// not sign the user in again. Each start is a process of its own (QSettings
// keeps what it read for the process's life); the file states come from file
// systems of the test's own, in a mount namespace of its own.

#include "ISettings.h"
#include "ISettingsFile.h"
#include "KeychainCredentialStore.h"
#include "SmallFileSystem.h"
#include "ZMSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <signal.h>

using test_support::readBytes;
using test_support::ReadOnlyFolder;
using test_support::SmallFileSystem;
using test_support::writeBytes;

namespace {

const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.restart-token");
constexpr char kStartArgument[] = "--start";

QString configFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Corvessa");
}

QString settingsFile()
{
    return configFolder() + QStringLiteral("/ZELM.conf");
}

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/Corvessa/ZELM");
}

qint64 keyringPid()
{
    return qEnvironmentVariable("ZELM_KEYRING_PID").toLongLong();
}

// What one start of the product's settings saw.
struct Start
{
    // Empty when the start ran to its end.
    QString error;
    // The token the settings delivered.
    QString token;
    // Whether the credential store still held an entry when the start ended.
    bool stored = false;
    // What it logged.
    QString log;
};

// Runs one start: "sign-in" stores the token, "sign-out" reads the token,
// stalls the keyring and signs out, "read" reads the token; each then quits.
Start runStart(const QString& phase)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kStartArgument), phase});
    Start start;
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        child.kill();
        child.waitForFinished();
        start.error = QStringLiteral("the %1 start failed: %2").arg(phase, child.readAllStandardError());
        return start;
    }
    const QJsonObject answer = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    start.token = answer.value(QStringLiteral("token")).toString();
    start.log = QString::fromLocal8Bit(child.readAllStandardError());
    start.stored = answer.value(QStringLiteral("stored")).toBool();
    return start;
}

// The raw entry of the token in the keyring, read by the test itself.
std::optional<QString> keyringEntry()
{
    KeychainCredentialStore store(QStringLiteral("ZELM"));
    std::optional<QString> entry;
    bool answered = false;
    store.read(QStringLiteral("token"), nullptr, [&](ICredentialStore::Status status, const QString& secret) {
        answered = true;
        if (status == ICredentialStore::Status::Ok)
            entry = secret;
    });
    if (!QTest::qWaitFor([&answered] { return answered; }, 20000))
        return QStringLiteral("(no answer)");
    return entry;
}

// What is done to the settings file, and when.
enum class State
{
    OverTheCap,
    SetAside,
    ReadOnly,
    // Neither folder takes a byte: no file can record the sign-out.
    NothingRecorded,
    // Neither folder may be written: no count can be recorded, nor any
    // file removed.
    BothReadOnly,
};

} // namespace

Q_DECLARE_METATYPE(State)

class SignOutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        QVERIFY2(qEnvironmentVariableIsEmpty("DISPLAY"), "a display could make the keyring prompt");
        QVERIFY2(keyringPid() > 0, "run through run-with-keyring.sh");
    }

    void aSignOutHoldsAcrossARestart_data()
    {
        QTest::addColumn<State>("state");
        QTest::newRow("settings file over the cap") << State::OverTheCap;
        QTest::newRow("settings file set aside before the next start") << State::SetAside;
        QTest::newRow("settings folder read-only") << State::ReadOnly;
        QTest::newRow("no room for a byte anywhere") << State::NothingRecorded;
        QTest::newRow("both folders read-only") << State::BothReadOnly;
    }

    // Sign in; the next start in the given state finds the token (the
    // sign-in holds across a restart); the keyring stalls, the user signs
    // out and the host quits, so the token stays in the keyring; the start
    // after that refuses it and removes it. Where nothing at all can be
    // written or removed, nothing can keep the token from the next start:
    // the log says that the sign-out may not hold, and no more.
    void aSignOutHoldsAcrossARestart()
    {
        QFETCH(State, state);
        const auto resume = qScopeGuard([] { ::kill(pid_t(keyringPid()), SIGCONT); });
        SmallFileSystem config(configFolder(), 4 << 20);
        SmallFileSystem data(dataFolder(), 1 << 20);
        QVERIFY2(config.error().isEmpty(), qPrintable(config.error()));
        QVERIFY2(data.error().isEmpty(), qPrintable(data.error()));

        const Start signIn = runStart(QStringLiteral("sign-in"));
        QVERIFY2(signIn.error.isEmpty(), qPrintable(signIn.error));
        QCOMPARE(signIn.token, kToken);

        std::unique_ptr<ReadOnlyFolder> readOnly;
        std::unique_ptr<ReadOnlyFolder> readOnlyData;
        if (state == State::OverTheCap) {
            QByteArray text = readBytes(settingsFile());
            QVERIFY(!text.isEmpty());
            for (int i = 0; i <= ISettingsFile::kMaxKeys; ++i)
                text += "k" + QByteArray::number(i) + "=1\n";
            QVERIFY(writeBytes(settingsFile(), text));
        } else if (state == State::ReadOnly) {
            readOnly = std::make_unique<ReadOnlyFolder>(configFolder());
            QVERIFY2(readOnly->error().isEmpty(), qPrintable(readOnly->error()));
        } else if (state == State::NothingRecorded) {
            QVERIFY(config.fill());
            QVERIFY(data.fill());
        } else if (state == State::BothReadOnly) {
            readOnly = std::make_unique<ReadOnlyFolder>(configFolder());
            readOnlyData = std::make_unique<ReadOnlyFolder>(dataFolder());
            QVERIFY2(readOnly->error().isEmpty(), qPrintable(readOnly->error()));
            QVERIFY2(readOnlyData->error().isEmpty(), qPrintable(readOnlyData->error()));
        }

        const Start signOut = runStart(QStringLiteral("sign-out"));
        QVERIFY2(signOut.error.isEmpty(), qPrintable(signOut.error));
        QCOMPARE(signOut.token, kToken);
        QCOMPARE(::kill(pid_t(keyringPid()), SIGCONT), 0);
        // The removal asked at the sign-out never reached the keyring.
        const std::optional<QString> left = keyringEntry();
        QVERIFY2(left && left->endsWith(kToken), "the keyring no longer holds the token");

        if (state == State::SetAside) {
            // Text in UTF-16: the next start sets the file aside.
            QByteArray wide("\xff\xfe");
            for (const char c : readBytes(settingsFile()))
                wide += QByteArray(1, c) + QByteArray(1, '\0');
            QVERIFY(writeBytes(settingsFile(), wide));
        }

        const bool recorded = state != State::NothingRecorded && state != State::BothReadOnly;
        QCOMPARE(signOut.log.contains(QLatin1String("it may not hold")), !recorded);
        QVERIFY2(!signOut.log.contains(QLatin1String("trusted")), qPrintable(signOut.log));

        // (Only where the count files could not even be removed.)
        const bool holds = state != State::BothReadOnly;
        const Start next = runStart(QStringLiteral("read"));
        QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
        QCOMPARE(next.token, holds ? QString() : kToken);
        QCOMPARE(next.stored, !holds);
        if (state == State::SetAside)
            QVERIFY(!QDir(configFolder()).entryList({QStringLiteral("ZELM.conf.unreadable-*")}).isEmpty());
    }
};

namespace {

// One start of the product's settings in a process of its own, for
// runStart(): it writes what it saw as JSON and quits.
int settingsStart(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
    const QString phase = QString::fromLocal8Bit(argv[2]);
    const auto tokenOf = [](ISettings& settings) {
        std::optional<QString> token;
        settings.userToken(nullptr, [&token](const QString& value) { token = value; });
        (void)QTest::qWaitFor([&token] { return token.has_value(); }, 20000);
        return token.value_or(QStringLiteral("(no answer)"));
    };

    ZMSettings settings(nullptr, QString(), QString());
    QJsonObject answer;
    if (phase == QLatin1String("sign-in"))
        settings.setUserToken(kToken);
    answer.insert(QStringLiteral("token"), tokenOf(settings));
    if (phase == QLatin1String("sign-out")) {
        if (::kill(pid_t(keyringPid()), SIGSTOP) != 0)
            return 2;
        settings.signOut();
        // The removal is under way; the host quits.
        QCoreApplication::processEvents();
    } else {
        // Asked after anything the start did, so answered after it.
        std::optional<bool> stored;
        KeychainCredentialStore::shared(QStringLiteral("ZELM"))
            ->read(QStringLiteral("token"), nullptr,
                   [&stored](ICredentialStore::Status status, const QString&) {
                       stored = status == ICredentialStore::Status::Ok;
                   });
        if (!QTest::qWaitFor([&stored] { return stored.has_value(); }, 20000))
            return 3;
        answer.insert(QStringLiteral("stored"), *stored);
    }
    std::fputs(QJsonDocument(answer).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kStartArgument) == 0)
        return settingsStart(argc, argv);
    if (!test_support::enterMountNamespaceOrSkip())
        return test_support::kSkipReturnCode;
    QCoreApplication app(argc, argv);
    SignOutTest test;
    // Exit code 77 means skipped: a run with failures ends with 1.
    return QTest::qExec(&test, argc, argv) == 0 ? 0 : 1;
}

#include "SignOutTest.moc"
