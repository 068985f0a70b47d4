// Runs against a real Secret Service (see run-with-keyring.sh).

#include "KeychainCredentialStore.h"
#include "ZMSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <optional>

namespace {

using Status = ICredentialStore::Status;

QByteArray settingsText()
{
    const QString path = QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvessa"),
                                   QStringLiteral("ZELM"))
                             .fileName();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Answer
{
    Status status = Status::Failed;
    QString secret;
};

// Collects the answer of one operation, which never comes before the call
// returns: the store only starts a job, and its answer comes through the
// event loop.
class Waiter
{
public:
    ICredentialStore::Handler handler()
    {
        return [this](Status status, const QString& secret) { m_answer = Answer{status, secret}; };
    }
    bool answered() const { return m_answer.has_value(); }
    // Runs the event loop until the answer is there.
    Answer wait()
    {
        if (!QTest::qWaitFor([this] { return answered(); }, 20000))
            return Answer{Status::Failed, QStringLiteral("(no answer)")};
        return *m_answer;
    }

private:
    std::optional<Answer> m_answer;
};

Answer readEntry(ICredentialStore& store, const QString& key)
{
    Waiter waiter;
    store.read(key, nullptr, waiter.handler());
    return waiter.wait();
}

QString tokenOf(ISettings& settings)
{
    std::optional<QString> token;
    settings.userToken(nullptr, [&token](const QString& value) { token = value; });
    (void)QTest::qWaitFor([&token] { return token.has_value(); }, 20000);
    return token.value_or(QStringLiteral("(no answer)"));
}

} // namespace

class KeyringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Corvessa"));
        QCoreApplication::setApplicationName(QStringLiteral("ZELM"));
        QVERIFY2(qEnvironmentVariableIsEmpty("DISPLAY"), "a display could make the keyring prompt");

        KeychainCredentialStore store(QStringLiteral("ZELM"));
        Waiter written, removed;
        store.write(QStringLiteral("probe"), QStringLiteral("1"), nullptr, written.handler());
        store.remove(QStringLiteral("probe"), nullptr, removed.handler());
        QCOMPARE(written.wait().status, Status::Ok);
        QCOMPARE(removed.wait().status, Status::Ok);
    }

    // Operations made one after another without waiting are carried out in
    // that order, and none answers before its call has returned.
    void operationsKeepTheirOrder()
    {
        KeychainCredentialStore store(QStringLiteral("ZELM"));
        Waiter first, second, read, removed, gone;
        store.write(QStringLiteral("order"), QStringLiteral("one"), nullptr, first.handler());
        store.write(QStringLiteral("order"), QStringLiteral("two"), nullptr, second.handler());
        store.read(QStringLiteral("order"), nullptr, read.handler());
        store.remove(QStringLiteral("order"), nullptr, removed.handler());
        store.read(QStringLiteral("order"), nullptr, gone.handler());
        QVERIFY(!first.answered());

        QCOMPARE(gone.wait().status, Status::NotFound);
        QVERIFY(first.answered() && second.answered() && read.answered() && removed.answered());
        QCOMPARE(read.wait().status, Status::Ok);
        QCOMPARE(read.wait().secret, QStringLiteral("two"));
        QCOMPARE(removed.wait().status, Status::Ok);
    }

    void aHandlerWhoseContextIsGoneIsNotCalled()
    {
        KeychainCredentialStore store(QStringLiteral("ZELM"));
        bool called = false;
        {
            QObject context;
            store.read(QStringLiteral("order"), &context,
                       [&called](Status, const QString&) { called = true; });
        }
        // The next operation's answer comes after the first one's.
        QCOMPARE(readEntry(store, QStringLiteral("order")).status, Status::NotFound);
        QVERIFY(!called);
    }

    void legacyTokenMovesIntoTheKeyring()
    {
        const QString token = QStringLiteral("keyring-token-%1").arg(QDateTime::currentMSecsSinceEpoch());
        {
            ZMSettings settings(nullptr, QString(), QString());
            settings.setValue(QStringLiteral("userToken"), token);
            QVERIFY(settingsText().contains(token.toUtf8()));

            QCOMPARE(tokenOf(settings), token);
            QTRY_VERIFY(!settings.value(QStringLiteral("userToken")).isValid());
            QVERIFY(!settingsText().contains(token.toUtf8()));
        }

        // A later instance finds it in the keyring, under the names the
        // platform's own tools see.
        ZMSettings later(nullptr, QString(), QString());
        QCOMPARE(tokenOf(later), token);
        const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
        if (!secretTool.isEmpty()) {
            QProcess lookup;
            lookup.start(secretTool, {"lookup", "server", "ZELM", "user", "token"});
            QVERIFY(lookup.waitForFinished(10000));
            QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed(),
                     QStringLiteral("epoch=0 length=%1 token=%2").arg(token.size()).arg(token));
        }

        later.setUserToken(QString());
        QCOMPARE(tokenOf(later), QString());
        KeychainCredentialStore store(QStringLiteral("ZELM"));
        QCOMPARE(readEntry(store, QStringLiteral("token")).status, Status::NotFound);
    }

    void anAnswerAfterTheTimeOutIsHarmless()
    {
        // With no time to wait the callers are answered before the Secret
        // Service answers; the next job waits for the first one's real end.
        KeychainCredentialStore impatient(QStringLiteral("ZELM"), 0);
        Waiter late, next;
        impatient.write(QStringLiteral("late"), QStringLiteral("value"), nullptr, late.handler());
        impatient.read(QStringLiteral("other"), nullptr, next.handler());
        QCOMPARE(late.wait().status, Status::Failed);
        QCOMPARE(next.wait().status, Status::Failed);

        // The write lands after all; its answer meets the job meanwhile.
        KeychainCredentialStore store(QStringLiteral("ZELM"));
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(store, QStringLiteral("late")).secret, QStringLiteral("value"),
                                  30000);
        Waiter removed;
        store.remove(QStringLiteral("late"), nullptr, removed.handler());
        QCOMPARE(removed.wait().status, Status::Ok);
    }

    // Blanks and all, as the keyring gives it back to a later start.
    void aTokenWithBlanksReadsBackExactly()
    {
        const QString token = QStringLiteral(" 7 tok with blanks ");
        {
            ZMSettings settings(nullptr, QString(), QString());
            settings.setUserToken(token);
        }
        ZMSettings later(nullptr, QString(), QString());
        QCOMPARE(tokenOf(later), token);
        later.setUserToken(QString());
        QCOMPARE(tokenOf(later), QString());
    }

    void aNewTokenNeverReachesTheSettingsFile()
    {
        const QString token = QStringLiteral("fresh-token-%1").arg(QDateTime::currentMSecsSinceEpoch());
        ZMSettings settings(nullptr, QString(), QString());
        settings.setUserToken(token);
        QCOMPARE(tokenOf(settings), token);
        QVERIFY(!settingsText().isEmpty());
        QVERIFY(!settingsText().contains(token.toUtf8()));
        settings.setUserToken(QString());
        QCOMPARE(tokenOf(settings), QString());
    }
};

QTEST_GUILESS_MAIN(KeyringTest)
#include "KeyringTest.moc"
