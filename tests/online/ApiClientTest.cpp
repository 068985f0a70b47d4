// The web API client against the HTTPS stand-in: the bytes of each request
// kind, the bearer and signature headers, path values, the configuration
// with its environment overrides, and what happens without a server.

#include "OnlineTestSupport.h"

#include <QMessageAuthenticationCode>
#include <QNetworkReply>
#include <QSignalSpy>

namespace {
// Sends one request and waits until it has finished.
void finish(QNetworkReply* reply)
{
    QVERIFY(reply);
    // A reply that has already finished does not emit finished() again, so waiting for it would
    // run into the time-out.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // wait() runs the event loop, which the network access needs to make progress. The reply
        // is left to the caller to delete.
        QVERIFY(finished.wait(15000));
    }
}
} // namespace

// The service is started once for the whole class, and the client is set up anew for each test or
// data row. Most tests send a request, let it finish, then check two sides: what the client says
// about the reply, and what the service recorded of the request. Tests that count all recorded
// requests depend on starting with an empty record.
class ApiClientTest : public OnlineTest
{
    Q_OBJECT

private slots:
    // When initTestCase() fails, Qt Test runs none of the test functions, so a service that did
    // not start is reported once.
    void initTestCase() { QVERIFY2(startService(), "the web API stand-in did not start"); }
    // Gives each row a client with default settings; a row that needs another configuration calls
    // resetClient() again itself.
    void init() { resetClient(); }
    void cleanup() { endTest(); }

    void requestKinds_data()
    {
        // The kinds are written as numbers, 0 to 3 for GET, POST, PATCH and PUT, so a change to
        // their values fails here.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("hasContentType");

        // QJsonObject keeps its keys sorted, so total_docs is sent first although total_size is
        // given first.
        const QJsonObject usage{{"total_size", 5}, {"total_docs", 3}};
        // A body given to a GET is dropped without an error, and no content type is announced for
        // it.
        QTest::newRow("GET drops the body") << 0 << usage << "GET" << QByteArray() << false;
        QTest::newRow("POST sorted compact")
            << 1 << usage << "POST" << QByteArray(R"({"total_docs":3,"total_size":5})") << true;
        // An empty object is still a body: two bytes are sent, with their content type.
        QTest::newRow("PATCH empty object") << 2 << QJsonObject() << "PATCH" << QByteArray("{}") << true;
        QTest::newRow("PUT nested, UTF-8")
            << 3
            << QJsonObject{{"meta", QJsonObject{{"name", QString::fromUtf8("Zoë")}, {"b", 1}}}, {"a", true}}
            << "PUT" << QByteArray(R"({"a":true,"meta":{"b":1,"name":"Zoë"}})") << true;
    }

    void requestKinds()
    {
        QFETCH(int, kind);
        QFETCH(QJsonObject, body);
        QFETCH(QString, method);
        QFETCH(QByteArray, sent);
        QFETCH(bool, hasContentType);

        // The arguments left out stand for no bearer token and no signature; the last two checks
        // rely on that.
        QNetworkReply* reply = client->request(kind, "/echo", body);
        finish(reply);
        delete reply;
        // Filtered by method as well as path, so a request sent with the wrong verb leaves the
        // list empty and fails the count.
        const QJsonArray records = service.requests(method, "/echo");
        QCOMPARE(records.size(), 1);
        const QJsonObject record = records[0].toObject();
        // Compares bytes, not parsed JSON: a signature covers the exact bytes, so their order and
        // spacing matter.
        QCOMPARE(ApiTestService::body(record), sent);
        const QJsonObject headers = record["headers"].toObject();
        QCOMPARE(headers.contains("content-type"), hasContentType);
        if (hasContentType)
            QCOMPARE(headers["content-type"].toString(), QString("application/json"));
        QVERIFY(!headers.contains("authorization"));
        QVERIFY(!headers.contains("x-signature"));
    }

    void bearerAndSignatureHeaders()
    {
        // No token yet: nobody is signed in, and no header is sent.
        QNetworkReply* reply = client->request(IApiClient::Get, "/echo", {}, true);
        // This request asks for the bearer header before any token is set; it has to go out
        // without one rather than fail.
        finish(reply);
        delete reply;

        client->setToken("tok-123");
        const QJsonObject body{{"total_size", 1024}, {"total_docs", 3}};
        // The signature is made from the object before the request exists. It holds only if sign()
        // and request() turn the same object into the same bytes.
        const QString signature = client->sign(body);
        reply = client->request(IApiClient::Put, "/signed", body, true, signature);
        finish(reply);
        delete reply;

        const QJsonObject unsigned_ = service.requests("GET", "/echo")[0].toObject();
        QVERIFY(!unsigned_["headers"].toObject().contains("authorization"));
        // Null means that the request had no signature to check, which is different from false, a
        // signature that did not match.
        QCOMPARE(unsigned_["signature_ok"].isNull(), true);

        const QJsonObject signed_ = service.requests("PUT", "/signed")[0].toObject();
        QCOMPARE(ApiTestService::header(signed_, "authorization"), QString("Bearer tok-123"));
        // The service checks the HMAC over the bytes it received.
        QCOMPARE(signed_["signature_ok"].toBool(), true);
        // Computed again here from the recorded body and the signing key, so the client's
        // signature is checked independently of the service's own verdict.
        const QByteArray expected =
            QMessageAuthenticationCode::hash(ApiTestService::body(signed_), ApiTestService::kSigningKey,
                                             QCryptographicHash::Sha256)
                .toHex();
        QCOMPARE(signature.toLatin1(), expected);
        // SHA-256 gives 32 bytes, written as 64 hexadecimal digits.
        QCOMPARE(signature.size(), 64);
    }

    void headerValuesCannotCarryLineBreaks()
    {
        // Both values carry a line break followed by what would be a header of its own. The
        // request is still sent, but without either header.
        client->setToken("tok\r\nX-Injected: 1");
        QNetworkReply* reply = client->request(IApiClient::Get, "/echo", {}, true, "sig\r\nX-Other: 2");
        finish(reply);
        delete reply;
        const QJsonObject record = service.requests("GET", "/echo")[0].toObject();
        const QJsonObject headers = record["headers"].toObject();
        QVERIFY(!headers.contains("x-injected"));
        QVERIFY(!headers.contains("x-other"));
        // The header is left out whole: cutting the value at the line break would send a signature
        // that nobody made.
        QVERIFY(!headers.contains("x-signature"));
        QVERIFY(!headers.contains("authorization"));
    }

    void unknownKindSendsNothing()
    {
        // 4 is one past the last kind and -1 is below the first. Both give a null pointer, so
        // there is no reply to wait for or delete.
        QCOMPARE(client->request(4, "/echo", {{"a", 1}}), nullptr);
        QCOMPARE(client->request(-1, "/echo"), nullptr);
        // Gives a request sent by mistake the time to arrive before the count. The count of 0
        // after it also shows that the round trip itself is not recorded.
        QVERIFY(roundTrip());
        QCOMPARE(service.requests().size(), 0);
    }

    void pathValuesAreOneSegment()
    {
        // The blank becomes %20, the slash %2F, the question mark %3F, the hash %23 and the
        // percent sign %25, so none of them can end the segment or start a query.
        const QString path = "/accesses/" + IApiClient::pathSegment("4 2") + "/user_token/" +
                             IApiClient::pathSegment("a/b?c#d%e");
        QCOMPARE(path, QString("/accesses/4%202/user_token/a%2Fb%3Fc%23d%25e"));
        QNetworkReply* reply = client->request(IApiClient::Patch, path);
        finish(reply);
        delete reply;
        const QJsonArray records = service.requests();
        QCOMPARE(records.size(), 1);
        // The path has to arrive as it was built: encoding it a second time would turn %2F into
        // %252F, and decoding it would split the segment.
        QCOMPARE(records[0]["path"].toString(), path);

        // A blank in a path given as it is reaches the server encoded.
        reply = client->request(IApiClient::Get, "/a b");
        finish(reply);
        delete reply;
        // Asked for by its encoded form, which shows that the blank was encoded on the way and not
        // rejected.
        QCOMPARE(service.requests("GET", "/a%20b").size(), 1);
    }

    // A failure's text says what happened: a redirect is named as one (not
    // "Unknown error"), an error status by its number.
    void onlyTwoHundredsSucceed_data()
    {
        // The text is compared only for failures, so the rows that succeed leave it empty.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("text");
        QTest::newRow("200") << 200 << true << "";
        QTest::newRow("204") << 204 << true << "";
        QTest::newRow("302 is not followed")
            << 302 << false << "The service answered with a redirect (302), which is not followed";
        QTest::newRow("301 is not followed")
            << 301 << false << "The service answered with a redirect (301), which is not followed";
        QTest::newRow("401") << 401 << false << "The service answered with status 401";
        QTest::newRow("404") << 404 << false << "The service answered with status 404";
        QTest::newRow("500") << 500 << false << "The service answered with status 500";
        QTest::newRow("503") << 503 << false << "The service answered with status 503";
    }

    void onlyTwoHundredsSucceed()
    {
        QFETCH(int, status);
        QFETCH(bool, success);
        QFETCH(QString, text);
        // The same JSON body is scripted for each status, so success has to be decided by the
        // status and not by whether a body came.
        QJsonObject answer{{"status", status}, {"json", QJsonObject{{"id", 1}}}};
        service.script("GET", "/status", answer);
        QNetworkReply* reply = client->request(IApiClient::Get, "/status");
        finish(reply);
        // The status can be read from failed replies too, a redirect included.
        QCOMPARE(IApiClient::status(reply), status);
        QCOMPARE(IApiClient::succeeded(reply), success);
        if (!success) {
            const QString shown = IApiClient::errorText(reply);
            QCOMPARE(shown, text);
        }
        delete reply;
    }

    // Answers read whole are capped: one announced larger, one that keeps
    // coming without a length, or an endless chunked one fails at the cap;
    // one of exactly the cap is read.
    void answersAreCapped_data()
    {
        // In the scripts a filler of -1 bytes never ends. "dropped" says whether the client has to
        // give up on the answer.
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("dropped");
        const qint64 cap = IApiClient::kMaxAnswerBytes;
        // The length announced is 64 times the cap, so this answer can be refused before its body
        // has come.
        QTest::newRow("announced larger") << QJsonObject{{"filler_bytes", 64 * cap}} << true;
        QTest::newRow("no length") << QJsonObject{{"filler_bytes", 64 * cap}, {"no_length", true}} << true;
        QTest::newRow("endless chunks") << QJsonObject{{"filler_bytes", -1}, {"chunked", true}} << true;
        // An error answer is capped as well, and its text then names the size instead of status
        // 500.
        QTest::newRow("error status, endless")
            << QJsonObject{{"status", 500}, {"filler_bytes", -1}, {"chunked", true}} << true;
        // The cap itself is allowed: the limit is passed only by a byte more.
        QTest::newRow("the cap exactly") << QJsonObject{{"filler_bytes", cap}, {"chunked", true}} << false;
        // Compressed answers count their inflated bytes: 1 GiB from 1 MB.
        const double bomb = 1 << 30;
        // On the wire this is far smaller than what it inflates to, so a check of the received or
        // announced length alone would miss it.
        QTest::newRow("gzip bomb") << QJsonObject{{"encoded", "gzip"}, {"inflated_bytes", bomb}} << true;
        QTest::newRow("deflate bomb")
            << QJsonObject{{"encoded", "deflate"}, {"inflated_bytes", bomb}} << true;
        QTest::newRow("bare deflate bomb")
            << QJsonObject{{"encoded", "deflate-raw"}, {"inflated_bytes", bomb}} << true;
        QTest::newRow("gzip bomb, no length")
            << QJsonObject{{"encoded", "gzip"}, {"inflated_bytes", bomb}, {"no_length", true}} << true;
        QTest::newRow("gzip, the cap exactly")
            << QJsonObject{{"encoded", "gzip"}, {"inflated_bytes", double(cap)}} << false;
        // With the row before it this pins the edge for inflated bytes: the cap is read, cap + 1
        // is refused.
        QTest::newRow("deflate, one byte over the cap")
            << QJsonObject{{"encoded", "deflate"}, {"inflated_bytes", double(cap + 1)}} << true;
        // Nothing inflated, without end on the wire.
        QTest::newRow("endless empty gzip members")
            << QJsonObject{{"filler_bytes", -1}, {"chunked", true}, {"empty_gzip_members", true}} << true;
    }

    void answersAreCapped()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, dropped);
        service.script("GET", "/big", answer);
        QObject owner;
        bool handled = false;
        bool succeeded = false;
        bool tooLarge = false;
        QString text;
        // -1 tells a body that was never read from one that was empty.
        qint64 size = -1;
        // Has to be set before the request is sent. Qt Test also fails the row if the announced
        // warning does not come, so this checks that the drop is logged.
        if (dropped)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the answer to \\S*/big is larger than"));
        // onFinished() ties the reply to the owner, so unlike the tests that use finish(), this
        // one does not delete the reply.
        IApiClient::onFinished(client->request(IApiClient::Get, "/big"), &owner, [&](QNetworkReply* reply) {
            handled = true;
            succeeded = IApiClient::succeeded(reply);
            tooLarge = IApiClient::answerTooLarge(reply);
            text = IApiClient::errorText(reply);
            // The body is asked for only when the answer was kept; a dropped one has no complete
            // body to measure.
            if (!tooLarge)
                size = IApiClient::answerBody(reply).size();
        });
        QTRY_VERIFY_WITH_TIMEOUT(handled, 15000);
        QCOMPARE(tooLarge, dropped);
        QCOMPARE(succeeded, !dropped);
        if (dropped)
            QCOMPARE(text, QString("The service's answer is too large"));
        if (!dropped)
            QCOMPARE(size, IApiClient::kMaxAnswerBytes);
    }

    void ownerGoneBeforeTheAnswer()
    {
        // The service keeps this answer back until release() is called, which fixes the order of
        // events below.
        service.script("GET", "/slow", {{"action", "hold"}});
        int handled = 0;
        auto owner = std::make_unique<QObject>();
        QNetworkReply* reply = client->request(IApiClient::Get, "/slow");
        // Turns null when the reply is destroyed, so the test can ask about it without touching a
        // deleted object.
        QPointer<QNetworkReply> guard(reply);
        IApiClient::onFinished(reply, owner.get(), [&handled](QNetworkReply*) { ++handled; });
        // The request has to be at the service before the owner goes; otherwise the test would
        // cover a request that was never under way.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("GET", "/slow").size(), 1, 30000);
        owner.reset();
        // No event loop runs between the reset and this check, so the reply has to be destroyed
        // together with its owner and not by a deferred delete.
        QVERIFY(guard.isNull());
        service.release(); // the answer comes after the owner is gone
        // Runs the event loop after the release, so that a handler still connected would be called
        // before the count is checked.
        QVERIFY(roundTrip());
        QCOMPARE(handled, 0);
    }

    // A request ends, and says the service did not answer in time, when no
    // data moves for the inactivity time-out, or when an answer that keeps
    // moving (a byte at a time) is not complete by the deadline. Each row
    // leaves the other limit far out of reach.
    void aRequestNeverAnsweredEnds_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<int>("inactivity");
        QTest::addColumn<int>("deadline");
        QTest::addColumn<int>("reason");
        // A deadline of 0 means none here: taken as a limit it would end the request at once, and
        // the reason would not be inactivity.
        QTest::newRow("nothing comes")
            << QJsonObject{{"action", "hang"}} << 300 << 0 << int(IApiClient::TimeOut::Inactivity);
        // The status line says 200, yet the request has to count as failed, because the body never
        // comes.
        QTest::newRow("the head, then nothing")
            << QJsonObject{{"status", 200}, {"json", QJsonObject{{"access", "t"}}}, {"hold_after_bytes", 0}}
            << 300 << 0 << int(IApiClient::TimeOut::Inactivity);
        // A byte every 20 ms keeps restarting the inactivity limit of ten minutes, so only the
        // deadline can end this: at 300 ms, after about 15 bytes.
        QTest::newRow("a drip without a length")
            << QJsonObject{{"filler_bytes", -1}, {"no_length", true}, {"drip_ms", 20}} << 600000 << 300
            << int(IApiClient::TimeOut::Deadline);
        QTest::newRow("a chunked drip")
            << QJsonObject{{"filler_bytes", -1}, {"chunked", true}, {"drip_ms", 20}} << 600000 << 300
            << int(IApiClient::TimeOut::Deadline);
    }

    void aRequestNeverAnsweredEnds()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(int, inactivity);
        QFETCH(int, deadline);
        QFETCH(int, reason);
        // Checks the defaults before changing them, and with that also that the limits of the
        // previous row did not carry over.
        QCOMPARE(client->transferTimeout(), IApiClient::kDefaultTransferTimeoutMs);
        QCOMPARE(client->requestDeadline(), IApiClient::kDefaultRequestDeadlineMs);
        // Both limits are set before the request is made, so that they apply to it from its start.
        client->setTransferTimeout(inactivity);
        client->setRequestDeadline(deadline);
        service.script("POST", "/auth/signin", answer);
        QNetworkReply* reply = client->request(IApiClient::Post, "/auth/signin");
        QString error;
        IApiClient::TimeOut timedOut = IApiClient::TimeOut::None;
        bool ended = false;
        // Starts as true, so the check below passes only if the handler ran and found a failure.
        bool succeeded = true;
        IApiClient::onFinished(reply, this, [&](QNetworkReply* done) {
            ended = true;
            error = IApiClient::errorText(done);
            timedOut = IApiClient::timedOut(done);
            succeeded = IApiClient::succeeded(done);
        });
        QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);
        QVERIFY(!succeeded);
        QCOMPARE(int(timedOut), reason);
        QCOMPARE(error, QStringLiteral("The service did not answer in time"));
        service.release();
    }

    // A compressed answer within the cap reads as the plain one.
    void compressedAnswersAreInflated_data()
    {
        // "deflate" is zlib data with its header and check value, "deflate-raw" the bare stream.
        // Both are in use under the name deflate, so the client has to tell them apart by their
        // bytes.
        QTest::addColumn<QString>("encoding");
        QTest::newRow("gzip") << "gzip";
        QTest::newRow("deflate") << "deflate";
        QTest::newRow("bare deflate") << "deflate-raw";
    }

    void compressedAnswersAreInflated()
    {
        QFETCH(QString, encoding);
        // 3 << 16 is 196,608 bytes, three times 64 KiB, while zeros pack into a tiny fraction of
        // that: the inflated answer does not fit one 64 KiB step.
        service.script("GET", "/zeros", {{"encoded", encoding}, {"inflated_bytes", 3 << 16}});
        QNetworkReply* reply = client->request(IApiClient::Get, "/zeros");
        QObject owner;
        QByteArray body;
        bool handled = false;
        IApiClient::onFinished(reply, &owner, [&](QNetworkReply* done) {
            // Set before the check below: when that fails it leaves only the handler, and the wait
            // should still end at once.
            handled = true;
            QVERIFY(IApiClient::succeeded(done));
            body = IApiClient::answerBody(done);
        });
        QTRY_VERIFY_WITH_TIMEOUT(handled, 15000);
        QCOMPARE(body, QByteArray(3 << 16, '\0'));
        const QJsonObject request = service.requests("GET", "/zeros")[0].toObject();
        // The client names the encodings itself. Qt then leaves the body compressed, so inflating
        // it and counting its size are up to the client.
        QCOMPARE(request["headers"].toObject()["accept-encoding"].toString(), QString("gzip, deflate"));
    }

    // A compressed answer counts only once its data has ended whole: every
    // gzip member with its trailer (check value and length), zlib data with
    // its check value, bare deflate data with its last block. One cut short
    // is damaged, never an empty or partial answer.
    void compressedAnswersEndWhole_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("whole");
        // Builds one row. "cut" and "no_length" are added to the script only when used, so a plain
        // row is served whole and with its length.
        auto row = [](const char* name, const QString& format, const QString& cut, int members, bool whole,
                      bool withLength = true) {
            QJsonObject answer{{"compress", format}, {"members", members}};
            if (!cut.isEmpty())
                answer.insert("cut", cut);
            if (!withLength)
                answer.insert("no_length", true);
            QTest::newRow(name) << answer << whole;
        };
        row("gzip", "gzip", "", 1, true);
        row("gzip in three members", "gzip", "", 3, true);
        row("gzip without its trailer", "gzip", "trailer", 1, false);
        // Without a length the end of the connection looks like a normal end of the answer; only
        // the missing trailer shows that it was cut.
        row("gzip without its trailer, no length", "gzip", "trailer", 1, false, false);
        row("gzip cut in half", "gzip", "half", 1, false);
        // Two members arrive whole and could be read, but the answer is refused as one: no part of
        // it is handed on.
        row("gzip, the last of three members cut", "gzip", "last member half", 3, false);
        row("zlib without its check value", "deflate", "trailer", 1, false);
        // Bare deflate data has no check value, so the missing last block is the only sign of the
        // cut.
        row("bare deflate cut in half", "deflate-raw", "half", 1, false);
    }

    void compressedAnswersEndWhole()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, whole);
        // "tok-" 50 times makes a value of 200 characters, which gives the compressor something to
        // pack.
        const QJsonObject json{{"access", QString("tok-").repeated(50)}, {"id", 7}};
        answer.insert("status", 200);
        answer.insert("json", json);
        service.script("GET", "/packed", answer);
        QObject owner;
        bool handled = false;
        bool succeeded = false;
        QString text;
        QJsonObject read;
        IApiClient::onFinished(client->request(IApiClient::Get, "/packed"), &owner,
                               [&](QNetworkReply* reply) {
                                   handled = true;
                                   succeeded = IApiClient::succeeded(reply);
                                   text = IApiClient::errorText(reply);
                                   // Asked for whatever the outcome: for a damaged answer it has
                                   // to give an empty object, not the fields that could be read.
                                   read = IApiClient::answer(reply);
                               });
        QTRY_VERIFY_WITH_TIMEOUT(handled, 15000);
        QCOMPARE(succeeded, whole);
        QCOMPARE(read, whole ? json : QJsonObject());
        if (!whole)
            QCOMPARE(text, QString("The service's answer is damaged"));
    }

    // What a failure without an answer tells the user: the fault, never
    // Qt's text with the service's address.
    void transportFailuresInTheUsersWords_data()
    {
        // "no CA", "closed" and "closes" are handled by name in the test; any other word picks a
        // listener of the service that has its own certificate and port.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("text");
        QTest::newRow("untrusted certificate") << "untrusted"
                                               << "The service's certificate is not trusted";
        QTest::newRow("expired certificate") << "expired"
                                             << "The service's certificate has expired";
        QTest::newRow("certificate for another host") << "other_host"
                                                      << "The service's certificate is for another host";
        // The server is the usual one here; the client is missing the extra CA file that makes it
        // trust that server.
        QTest::newRow("our own certificate not trusted") << "no CA"
                                                         << "The service's certificate is not trusted";
        // Nobody listens on this port, so connecting fails. In the next row the connection is made
        // and then closed without an answer.
        QTest::newRow("nothing listening") << "closed"
                                           << "The service could not be reached: the connection was refused";
        QTest::newRow("closed without an answer") << "closes"
                                                  << "The service closed the connection before it answered";
    }

    void transportFailuresInTheUsersWords()
    {
        QFETCH(QString, server);
        QFETCH(QString, text);
        IOnlineConfiguration configuration = service.configuration();
        // Each branch changes one thing in a working configuration, so the fault reported can come
        // only from that change. The last one swaps just the port, matched with its colon and
        // slash so that no other digits of the address are touched.
        if (server == "no CA")
            configuration.extraCaFile.clear();
        else if (server == "closed")
            configuration.apiUrl = QString("https://127.0.0.1:%1").arg(closedPort());
        else if (server == "closes")
            service.script("POST", "/accesses/enter", {{"action", "close"}, {"times", -1}});
        else
            configuration.apiUrl.replace(QString(":%1/").arg(service.port()),
                                         QString(":%1/").arg(service.tlsPort(server)));
        QVERIFY(server != "untrusted" || service.tlsPort(server) > 0);
        // Replaces the client made by init(), which has the unchanged configuration.
        resetClient(configuration);
        QNetworkReply* reply = client->request(IApiClient::Post, "/accesses/enter", {{"a", 1}});
        finish(reply);
        QVERIFY(!IApiClient::succeeded(reply));
        // Compared in full, so extra words such as the address or Qt's own description would fail
        // the row.
        QCOMPARE(IApiClient::errorText(reply), text);
        delete reply;
        // A refused certificate or connection ends the attempt before any HTTP is sent, so the
        // service records nothing. "closes" is the exception: there the service gets the request
        // before it hangs up.
        if (server != "closes")
            QCOMPARE(service.requests().size(), 0);
    }

    void withoutAnAddressNothingIsSent()
    {
        // Announced before resetClient(), because the message is logged while the client is set
        // up.
        QTest::ignoreMessage(QtInfoMsg, "Online services are off: no web API address is configured");
        resetClient(IOnlineConfiguration());
        QVERIFY(!client->isConfigured());
        QNetworkReply* reply = client->request(IApiClient::Post, "/accesses/enter", {{"a", 1}}, true, "sig");
        // Unlike an unknown kind, a missing address still gives a reply, one that fails, so
        // callers can handle it like any other failure.
        QVERIFY(reply);
        finish(reply);
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QVERIFY(!IApiClient::succeeded(reply));
        delete reply;
        QCOMPARE(service.requests().size(), 0);
    }

    void configuration_data()
    {
        // The environment is a list of NAME=value entries, which the test turns into variables.
        QTest::addColumn<QJsonObject>("file");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("apiUrl");
        QTest::addColumn<QString>("dashboardUrl");
        QTest::addColumn<QByteArray>("signingKey");

        // BASE_URL is a bare host name: the https scheme and the "api." and "dashboard." prefixes
        // are added to it.
        const QJsonObject file{{"BASE_URL", "example.com"}, {"API_SIGNING_KEY", "abcdefghijk"}};
        // There are no built-in defaults: without a file and variables all three values stay
        // empty.
        QTest::newRow("nothing configured") << QJsonObject() << QStringList() << ""
                                            << "" << QByteArray();
        QTest::newRow("the file") << file << QStringList() << "https://api.example.com"
                                  << "https://dashboard.example.com" << QByteArray("abcdefghijk");
        // The slash at the end of the API address is dropped, so that paths beginning with a slash
        // can be appended.
        QTest::newRow("environment wins")
            << file
            << QStringList{"ZELM_API_URL=https://127.0.0.1:8443/", "ZELM_API_SIGNING_KEY=other",
                           "ZELM_DASHBOARD_URL=https://127.0.0.1:9443"}
            << "https://127.0.0.1:8443"
            << "https://127.0.0.1:9443" << QByteArray("other");
        // A refused override does not fall back to the file's address: the API address stays
        // empty. The other two values still come from the file, as each is overridden on its own.
        QTest::newRow("plain http is refused")
            << file << QStringList{"ZELM_API_URL=http://127.0.0.1:8080"} << ""
            << "https://dashboard.example.com" << QByteArray("abcdefghijk");
        // A variable that is set but empty counts as an override, unlike one that is not set at
        // all.
        QTest::newRow("an empty override turns it off")
            << file << QStringList{"ZELM_API_URL="} << ""
            << "https://dashboard.example.com" << QByteArray("abcdefghijk");
    }

    void configuration()
    {
        QFETCH(QJsonObject, file);
        QFETCH(QStringList, environment);
        QFETCH(QString, apiUrl);
        QFETCH(QString, dashboardUrl);
        QFETCH(QByteArray, signingKey);

        // Starts empty instead of copying the process's environment, so variables set on the
        // machine cannot change the result.
        QProcessEnvironment variables;
        // Split at the first "=" only: the name is the part before it and the value all the rest,
        // which is empty for "ZELM_API_URL=".
        for (const QString& entry : environment)
            variables.insert(entry.section('=', 0, 0), entry.section('=', 1));
        // Expected for this row alone, since a message that is announced but does not come fails
        // the test.
        if (QByteArray(QTest::currentDataTag()) == "plain http is refused")
            QTest::ignoreMessage(QtWarningMsg, "The web API address is not an https address; it is not used");
        const IOnlineConfiguration configuration = IOnlineConfiguration::fromValues(file, variables);
        QCOMPARE(configuration.apiUrl, apiUrl);
        QCOMPARE(configuration.dashboardUrl, dashboardUrl);
        QCOMPARE(configuration.signingKey, signingKey);
    }

    // The test program does not run from an application bundle, so there is no bundled file to
    // name and the path is empty.
    void noBundleOutsideABundle() { QCOMPARE(IOnlineConfiguration::bundledFilePath(), QString()); }
};

// No GUI is needed, but the core application is: its event loop drives the network replies and the
// waits.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "ApiClientTest.moc"
