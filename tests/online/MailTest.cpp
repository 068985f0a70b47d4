// The mail sender against the HTTPS stand-in: the form as the service
// receives it, what cannot be sent, and the signing-key derivation.

#include "IMailManager.h"
#include "OnlineTestSupport.h"

// Drives IMailManager against the local HTTPS service and compares what arrives there, or that
// nothing does, with the arguments of send(). An accepted send() returns before the request has
// reached the service, so those tests poll the recorded requests with the QTRY macros. Tests that
// expect no request call roundTrip() first and count afterwards. init() opens a new space at the
// service, so the counts start from zero in each test.
class MailTest : public OnlineTest
{
    Q_OBJECT

    const QString kMessages = "/v3/mail.example/messages";

    // Gives an empty array while no request has arrived, so a QTRY_COMPARE can poll its size;
    // after that it holds the form parts of the first message.
    QJsonArray form()
    {
        const QJsonArray records = service.requests("POST", kMessages);
        return records.isEmpty() ? QJsonArray() : records[0].toObject()["form"].toArray();
    }

private slots:
    void initTestCase() { QVERIFY2(startService(), "the web API stand-in did not start"); }
    void init() { resetClient(); }
    void cleanup() { endTest(); }

    void theFormAsTheServiceReceivesIt()
    {
        IMailManager mail(service.configuration(), nullptr);
        QVERIFY(mail.send(QString::fromUtf8("Zoë Sender"), "from@example.com", "Lee, Ann \"AL\"",
                          "to@example.org", QString::fromUtf8("Grüße"),
                          QString::fromUtf8("Hallo\r\nWelt ✓")));
        QTRY_COMPARE(service.requests().size(), 1);
        const QJsonObject record = service.requests()[0].toObject();
        QCOMPARE(record["basic"].toString(), QString("api:") + ApiTestService::kMailKey);
        QVERIFY(ApiTestService::header(record, "content-type").startsWith("multipart/form-data; boundary="));

        const QJsonArray parts = form();
        QCOMPARE(parts.size(), 4);
        // Names and bodies pair up by index. The comma in the recipient's name would end an
        // address in a list, so the name is quoted and its own quotes get a backslash. The line
        // break, refused in a subject, passes unchanged in the text.
        const QStringList names{"from", "to", "subject", "text"};
        const QStringList bodies{QString::fromUtf8("\"Zoë Sender\" <from@example.com>"),
                                 "\"Lee, Ann \\\"AL\\\"\" <to@example.org>", QString::fromUtf8("Grüße"),
                                 QString::fromUtf8("Hallo\r\nWelt ✓")};
        for (int i = 0; i < 4; ++i) {
            const QJsonObject part = parts[i].toObject();
            QCOMPARE(part["disposition"].toString(), QString("form-data; name=\"%1\"").arg(names[i]));
            QCOMPARE(part["body"].toString(), bodies[i]);
        }
    }

    void anEmptyNameLeavesTheAddress()
    {
        // Without a name there are no quotes, but the space before the bracket remains.
        QCOMPARE(IMailManager::mailbox("", "a@b.de"), QString(" <a@b.de>"));
        IMailManager mail(service.configuration(), nullptr);
        QVERIFY(mail.send("", "from@example.com", "", "to@example.org", "", ""));
        // Four parts are sent even when the subject and the text are empty; index 2 is the
        // subject.
        QTRY_COMPARE(form().size(), 4);
        QCOMPARE(form()[0].toObject()["body"].toString(), QString(" <from@example.com>"));
        QCOMPARE(form()[2].toObject()["body"].toString(), QString());
    }

    void nothingThatCouldAddRecipientsOrHeadersIsSent_data()
    {
        QTest::addColumn<QStringList>("fields"); // fromName, fromAddress, toName, toAddress, subject
        QTest::newRow("line break in a name")
            << QStringList{"A\r\nBcc: x@evil.test", "a@b.de", "B", "c@d.de", "s"};
        QTest::newRow("line break in the subject")
            << QStringList{"A", "a@b.de", "B", "c@d.de", "s\nBcc: x@evil.test"};
        // The character is added as a QChar because QString reads a char literal as UTF-8, where a
        // lone 0x85 byte is invalid.
        QTest::newRow("next line (U+0085) in a name")
            << QStringList{QString("A") + QChar(0x85) + "Bcc: x@evil.test", "a@b.de", "B", "c@d.de", "s"};
        QTest::newRow("next line (U+0085) in the subject")
            << QStringList{"A", "a@b.de", "B", "c@d.de", QString("s") + QChar(0x85) + "Bcc: x@evil.test"};
        QTest::newRow("C1 control in a name")
            << QStringList{"A", "a@b.de", QString("B") + QChar(0x9b), "c@d.de", "s"};
        QTest::newRow("line separator in the subject")
            << QStringList{"A", "a@b.de", "B", "c@d.de", QString("s") + QChar(0x2028) + "x"};
        QTest::newRow("paragraph separator in a name")
            << QStringList{QString("A") + QChar(0x2029), "a@b.de", "B", "c@d.de", "s"};
        QTest::newRow("two recipients") << QStringList{"A", "a@b.de", "B", "c@d.de, x@evil.test", "s"};
        QTest::newRow("address with angle brackets")
            << QStringList{"A", "a@b.de", "B", "c@d.de> <x@evil.test", "s"};
        QTest::newRow("no address") << QStringList{"A", "", "B", "c@d.de", "s"};
    }

    void nothingThatCouldAddRecipientsOrHeadersIsSent()
    {
        QFETCH(QStringList, fields);
        IMailManager mail(service.configuration(), nullptr);
        // Has to precede send(): the test also fails if this warning does not come.
        QTest::ignoreMessage(QtWarningMsg,
                             "No mail is sent: a name, an address or the subject is not acceptable");
        QVERIFY(!mail.send(fields[0], fields[1], fields[2], fields[3], fields[4], "text"));
        QVERIFY(roundTrip());
        QCOMPARE(service.requests().size(), 0);
    }

    void withoutAServiceNothingIsSent()
    {
        // The copy loses just its key and still points at the service, so a request sent in spite
        // of that would be counted there.
        IOnlineConfiguration configuration = service.configuration();
        configuration.mailApiKey.clear();
        IMailManager mail(configuration, nullptr);
        QTest::ignoreMessage(QtInfoMsg, "No mail is sent: the mail service is not configured");
        QVERIFY(!mail.send("A", "a@b.de", "B", "c@d.de", "s", "t"));
        QVERIFY(roundTrip());
        QCOMPARE(service.requests().size(), 0);
    }

    void destroyedWhileSending()
    {
        service.script("POST", kMessages, {{"action", "hang"}});
        auto mail = std::make_unique<IMailManager>(service.configuration(), nullptr);
        QVERIFY(mail->send("A", "a@b.de", "B", "c@d.de", "s", "t"));
        // The manager has to go while its message is in flight, so the request must have reached
        // the service first.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests().size(), 1, 30000);
        mail.reset();
        // The held answer is let go after the manager is destroyed; the round trip then runs the
        // event loop, where a late callback into the manager would show.
        service.release();
        QVERIFY(roundTrip());
    }

    // A mail service that never finishes its answer (a byte at a time) does
    // not keep the message's request for ever: it ends at the deadline and
    // is released.
    void anAnswerThatNeverEndsIsReleased()
    {
        service.script("POST", kMessages, {{"filler_bytes", -1}, {"chunked", true}, {"drip_ms", 20}});
        IMailManager mail(service.configuration(), nullptr);
        // 600000 lies far beyond the 30-second waits below, so the limit of 300 is the one that
        // ends this request.
        mail.setTimeLimits({600000, 300, 0, 0});
        QVERIFY(mail.send("A", "a@b.de", "B", "c@d.de", "s", "t"));
        QTRY_COMPARE_WITH_TIMEOUT(service.requests().size(), 1, 30000);
        // The reply is a child of the manager and leaves this list once it is deleted.
        QTRY_COMPARE_WITH_TIMEOUT(mail.findChildren<QNetworkReply*>().size(), 0, 30000);
    }

    // The published AWS Signature Version 4 example.
    void signingKeyMatchesThePublishedExample()
    {
        const QByteArray key = IMailManager::getSignatureKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                                             "20120215", "us-east-1", "iam");
        QCOMPARE(key.toHex(), QByteArray("f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d"));
        // The HMAC-SHA256 of this text under "key" shows that sign() takes the key first and
        // returns raw bytes.
        QCOMPARE(IMailManager::sign("key", "The quick brown fox jumps over the lazy dog").toHex(),
                 QByteArray("f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"));
    }
};

QTEST_GUILESS_MAIN(MailTest)
#include "MailTest.moc"
