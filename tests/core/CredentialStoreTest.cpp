// The credential store's order of operations against a platform store the
// test plays (ScriptedKeychain): callers are answered at the time-out, but a
// job that answers late still comes before every job asked after it.

#include "KeychainCredentialStore.h"
#include "ScriptedKeychain.h"

#include <QtTest>

#include <optional>

namespace {

using Status = ICredentialStore::Status;
const QString kKey = QStringLiteral("token");

// Collects the answer of one operation.
struct Answer
{
    std::optional<Status> status;
    QString secret;

    ICredentialStore::Handler handler()
    {
        return [this](Status answered, const QString& value) {
            QVERIFY2(!status, "answered twice");
            status = answered;
            secret = value;
        };
    }
};

} // namespace

class CredentialStoreTest : public QObject
{
    Q_OBJECT

private slots:
    // A write whose platform job answers only after its time-out, then a
    // second operation: the second job waits for the first one's real end,
    // so the last operation asked decides what is stored, whichever job the
    // platform store would have finished first.
    void aLateJobCannotOvertakeALaterOne_data()
    {
        QTest::addColumn<bool>("secondIsRemoval");
        QTest::addColumn<QString>("stored"); // empty: no entry
        QTest::newRow("sign-out after a sign-in") << true << QString();
        QTest::newRow("a newer sign-in") << false << QStringLiteral("second");
    }

    void aLateJobCannotOvertakeALaterOne()
    {
        QFETCH(bool, secondIsRemoval);
        QFETCH(QString, stored);
        ScriptedKeychain keychain;
        KeychainCredentialStore store(QStringLiteral("ZELM"), 20, keychain.runner());

        Answer first;
        QTest::ignoreMessage(QtWarningMsg,
                             "Credential store: write of \"token\" failed: no answer within 20 ms");
        store.write(kKey, QStringLiteral("first"), nullptr, first.handler());
        QTRY_VERIFY(first.status.has_value());
        QCOMPARE(*first.status, Status::Failed);
        QCOMPARE(keychain.running(), 1);

        Answer second;
        if (secondIsRemoval)
            store.remove(kKey, nullptr, second.handler());
        else
            store.write(kKey, QStringLiteral("second"), nullptr, second.handler());

        // The store ends whatever job it holds, newest first (without the
        // event loop running, so the second one's time-out cannot pass).
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression("the write of \"token\" that timed out has ended"));
        while (keychain.running() > 0)
            keychain.endNewest();
        QCOMPARE(keychain.entries.contains(kKey), !stored.isEmpty());
        QCOMPARE(keychain.entries.value(kKey), stored);
        QCOMPARE(keychain.started, 2);
        QCOMPARE(keychain.mostAtOnce, 1);
        QCOMPARE(second.status, std::optional<Status>(Status::Ok));
    }

    // Everything asked while a job hangs is answered at its own time-out, in
    // call order; the writes still run once the hanging job ends, the reads
    // (which would change nothing) do not.
    void callersAreAnsweredWhileAJobHangs()
    {
        ScriptedKeychain keychain;
        keychain.entries.insert(kKey, QStringLiteral("old"));
        KeychainCredentialStore store(QStringLiteral("ZELM"), 10, keychain.runner());

        QList<int> order;
        const auto note = [&order](int index) {
            return [&order, index](Status status, const QString&) {
                QCOMPARE(status, Status::Failed);
                order.append(index);
            };
        };
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("write of \"token\" failed: no answer"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("read of \"token\" failed: no answer"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("write of \"token\" failed: no answer"));
        store.write(kKey, QStringLiteral("hanging"), nullptr, note(0));
        store.read(kKey, nullptr, note(1));
        store.write(kKey, QStringLiteral("queued"), nullptr, note(2));
        QTRY_COMPARE(order, (QList<int>{0, 1, 2}));
        QCOMPARE(keychain.running(), 1);
        QCOMPARE(keychain.entries.value(kKey), QStringLiteral("old"));

        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("that timed out has ended"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("that timed out has ended"));
        keychain.endOldest();
        QCOMPARE(keychain.entries.value(kKey), QStringLiteral("hanging"));
        QCOMPARE(keychain.running(), 1);
        keychain.endOldest();
        QCOMPARE(keychain.entries.value(kKey), QStringLiteral("queued"));
        QCOMPARE(keychain.started, 2);

        // Back to normal: the next read answers with what the last write stored.
        Answer read;
        store.read(kKey, nullptr, read.handler());
        keychain.endOldest();
        QCOMPARE(read.status, std::optional<Status>(Status::Ok));
        QCOMPARE(read.secret, QStringLiteral("queued"));
    }

    // A job that ends after its store is gone answers into nothing.
    void aJobOutlivingItsStoreIsHarmless()
    {
        ScriptedKeychain keychain;
        bool called = false;
        {
            KeychainCredentialStore store(QStringLiteral("ZELM"), 60000, keychain.runner());
            store.write(kKey, QStringLiteral("value"), nullptr,
                        [&called](Status, const QString&) { called = true; });
        }
        keychain.endOldest();
        QVERIFY(!called);
        QCOMPARE(keychain.entries.value(kKey), QStringLiteral("value"));
    }
};

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "CredentialStoreTest.moc"
