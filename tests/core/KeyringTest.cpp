// Runs against a real Secret Service (see run-with-keyring.sh).

#include "KeychainCredentialStore.h"
#include "ZMSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

QByteArray settingsText()
{
    const QString path = QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvessa"),
                                   QStringLiteral("ZELM"))
                             .fileName();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
        QCOMPARE(store.write(QStringLiteral("probe"), QStringLiteral("1")), ICredentialStore::Status::Ok);
        QCOMPARE(store.remove(QStringLiteral("probe")), ICredentialStore::Status::Ok);
    }

    void legacyTokenMovesIntoTheKeyring()
    {
        const QString token = QStringLiteral("keyring-token-%1").arg(QDateTime::currentMSecsSinceEpoch());
        {
            ZMSettings settings(nullptr, QString(), QString());
            settings.setValue(QStringLiteral("userToken"), token);
            QVERIFY(settingsText().contains(token.toUtf8()));

            QCOMPARE(settings.userToken(), token);
            QVERIFY(!settings.value(QStringLiteral("userToken")).isValid());
            QVERIFY(!settingsText().contains(token.toUtf8()));
        }

        // A later instance finds it in the keyring, under the names the
        // platform's own tools see.
        ZMSettings later(nullptr, QString(), QString());
        QCOMPARE(later.userToken(), token);
        const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
        if (!secretTool.isEmpty()) {
            QProcess lookup;
            lookup.start(secretTool, {"lookup", "server", "ZELM", "user", "token"});
            QVERIFY(lookup.waitForFinished(10000));
            QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed(), token);
        }

        later.setUserToken(QString());
        QCOMPARE(later.userToken(), QString());
        QString left;
        QCOMPARE(KeychainCredentialStore(QStringLiteral("ZELM")).read(QStringLiteral("token"), &left),
                 ICredentialStore::Status::NotFound);
    }

    void anAnswerAfterTheTimeOutIsHarmless()
    {
        // With no time to wait the call gives up before the Secret Service
        // answers; the answer arrives later, to a job that is still alive.
        KeychainCredentialStore impatient(QStringLiteral("ZELM"), 0);
        QCOMPARE(impatient.write(QStringLiteral("late"), QStringLiteral("value")),
                 ICredentialStore::Status::Failed);

        // The write lands after all; its answer meets the job meanwhile.
        KeychainCredentialStore store(QStringLiteral("ZELM"));
        QString value;
        QTRY_COMPARE_WITH_TIMEOUT(store.read(QStringLiteral("late"), &value), ICredentialStore::Status::Ok, 30000);
        QCOMPARE(value, QStringLiteral("value"));
        QCOMPARE(store.remove(QStringLiteral("late")), ICredentialStore::Status::Ok);
    }

    void aNewTokenNeverReachesTheSettingsFile()
    {
        const QString token = QStringLiteral("fresh-token-%1").arg(QDateTime::currentMSecsSinceEpoch());
        ZMSettings settings(nullptr, QString(), QString());
        settings.setUserToken(token);
        QCOMPARE(settings.userToken(), token);
        QVERIFY(!settingsText().isEmpty());
        QVERIFY(!settingsText().contains(token.toUtf8()));
        settings.setUserToken(QString());
    }
};

QTEST_GUILESS_MAIN(KeyringTest)
#include "KeyringTest.moc"
