// The signed-in user against the HTTPS stand-in: the refresh cadence and its
// back-off, readiness, the cloud figures, the usage report and profile edits.

#include "IUser.h"
#include "OnlineTestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>

// Checks a signed-in user object against a local web service that records requests and returns
// scripted answers. Each test starts from a reset client and one account, builds its own IUser and
// gives it a token, which sends a first refresh at once. The answers come back through signals and
// getters, while the service's record shows what was sent and in which order. Answers are scripted
// before the call that triggers them. Checks that something did not happen come after a round
// trip, so late traffic has had its chance to show.
class UserTest : public OnlineTest
{
    Q_OBJECT

    const QString kToken = "tok-user";

private slots:
    // A failed check here makes Qt Test skip every test function, so none of them runs without the
    // service.
    void initTestCase() { QVERIFY2(startService(), "the web API stand-in did not start"); }
    void cleanup() { endTest(); }
    // Runs before each test function and again before each data row, so requests, scripts and
    // profile edits do not carry over.
    void init()
    {
        resetClient();
        service.addAccount(
            "ann@example.com", "pw", kToken,
            {{"id", "u-1"},
             {"meta", QJsonObject{{"name", "Ann"}}},
             {"cloud", QJsonObject{{"max_docs", 10}, {"total_docs", 3}, {"status", "active"}}}});
        // This is the client's token, not the user's. Tests call setToken on the IUser themselves,
        // and one leaves it out to show that the user then sends nothing.
        client->setToken(kToken);
    }

    void refreshesAtOnceThenAfterOneSecondAndBecomesReady()
    {
        IUser user;
        QSignalSpy ready(&user, &IUser::ready);
        QSignalSpy cloud(&user, &IUser::cloudSyncChanged);
        QCOMPARE(user.maxDocs(), 0);
        QCOMPARE(user.totalDocs(), 0);
        QElapsedTimer clock;
        qint64 readyAt = -1;
        connect(&user, &IUser::ready, this, [&] { readyAt = clock.elapsed(); });

        // Started before setToken, so readyAt covers the whole wait from the first refresh to the
        // one that announces readiness.
        clock.start();
        user.setToken(kToken);
        // The refresh made inside setToken has already doubled the interval, so 1000 is the wait
        // before the second refresh. That one doubles it again to the 2000 checked below.
        QCOMPARE(user.interval(), 1000);
        QVERIFY(cloud.wait(30000));
        QCOMPARE(user.id(), QString("u-1"));
        QCOMPARE(user.email(), QString("ann@example.com"));
        QCOMPARE(user.meta()["name"].toString(), QString("Ann"));
        QCOMPARE(user.maxDocs(), 10);
        QCOMPARE(user.totalDocs(), 3);
        QCOMPARE(ready.count(), 0); // announced by the next refresh, not by the answer

        QVERIFY(ready.wait(30000));
        // The refresh that announced it was the one-second one: no earlier
        // than a (coarse) second after the first, and it doubled the interval
        // once more.
        QVERIFY2(readyAt >= 950, qPrintable(QString::number(readyAt)));
        QCOMPARE(user.interval(), 2000);
        // Readiness is announced as the refresh starts, so its request may not have reached the
        // service yet; hence a wait and not a plain compare.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("GET", "/me").size(), 2, 30000);
        for (const QJsonValue& record : service.requests())
            QCOMPARE(record["bearer_ok"].toBool(), true);
    }

    void withoutATokenATickSendsNothingAndBacksOffToTheCap()
    {
        IUser user;
        QSignalSpy ready(&user, &IUser::ready);
        int previous = user.interval();
        // Forty doublings take any positive 32-bit value past its range, so a missing cap would
        // show up as a negative or zero interval.
        for (int i = 0; i < 40; ++i) {
            user.updateMe();
            QVERIFY(user.interval() > 0);
            QVERIFY(user.interval() <= IUser::kMaximumInterval);
            QCOMPARE(user.interval(), std::min(previous * 2, int(IUser::kMaximumInterval)));
            previous = user.interval();
        }
        QCOMPARE(user.interval(), int(IUser::kMaximumInterval));
        // A zero count means something only once a stray request has had time to arrive. The round
        // trip gives that time and leaves no record of its own.
        QVERIFY(roundTrip());
        QCOMPARE(service.requests().size(), 0);
        QCOMPARE(ready.count(), 0);
    }

    void neverReadyWhileTheProfileFails()
    {
        // The count of -1 keeps the failure in force for every request; without a count the script
        // answers one.
        service.script("GET", "/me", {{"status", 500}}, -1);
        // The short first interval makes retries quick: one refresh at once, the next after about
        // 40 ms and the third about 80 ms later.
        IUser user(nullptr, 20);
        QSignalSpy ready(&user, &IUser::ready);
        user.setToken(kToken);
        // The timer's refreshes run, and fail again.
        QTRY_VERIFY_WITH_TIMEOUT(service.requests("GET", "/me").size() >= 3, 30000);
        QVERIFY(roundTrip());
        user.updateMe(); // would announce readiness after any profile answer
        QCOMPARE(ready.count(), 0);
        QCOMPARE(user.id(), QString());
    }

    void cloudSyncAnswers_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<int>("maxDocs");
        QTest::addColumn<int>("totalDocs");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("hasCloudSync");

        // Qt Test stores a string literal in a row as a QString, which is why it fits the QString
        // column. The other values must match their column types exactly.
        QTest::newRow("figures")
            << QJsonObject{{"zelm", QJsonObject{{"max_docs", 50}, {"total_docs", 7}, {"status", "active"}}}}
            << 50 << 7 << "active" << true;
        // With total_docs absent, the count reads as 0, while the status is passed on unchanged
        // and the user still counts as having cloud sync.
        QTest::newRow("suspended") << QJsonObject{{"zelm",
                                                   QJsonObject{{"max_docs", 5}, {"status", "suspended"}}}}
                                   << 5 << 0 << "suspended" << true;
        QTest::newRow("another product only")
            << QJsonObject{{"other", QJsonObject{{"max_docs", 9}}}} << 0 << 0 << "" << false;
        // A member of the wrong type is treated like a missing one. The answer is still a success,
        // so cloudSyncChanged is emitted with zero figures.
        QTest::newRow("member not an object") << QJsonObject{{"zelm", 12}} << 0 << 0 << "" << false;
    }

    void cloudSyncAnswers()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(int, maxDocs);
        QFETCH(int, totalDocs);
        QFETCH(QString, status);
        QFETCH(bool, hasCloudSync);

        service.script("GET", "/me/cloud_sync", {{"status", 200}, {"json", answer}});
        IUser user;
        QSignalSpy cloud(&user, &IUser::cloudSyncChanged);
        user.setToken(kToken);
        QVERIFY(cloud.wait(30000));
        QCOMPARE(user.maxDocs(), maxDocs);
        QCOMPARE(user.totalDocs(), totalDocs);
        QCOMPARE(user.cloudSyncStatus(), status);
        QCOMPARE(user.hasCloudSync(), hasCloudSync);
    }

    void aFailedCloudSyncAnswerKeepsTheFigures()
    {
        IUser user(nullptr, IUser::kMaximumInterval); // refreshes only when told
        QSignalSpy cloud(&user, &IUser::cloudSyncChanged);
        user.setToken(kToken);
        QVERIFY(cloud.wait(30000));
        // The error body carries an empty product object on purpose: if it were read despite the
        // 503, the figures would drop to 0 and not stay at 10.
        service.script("GET", "/me/cloud_sync",
                       {{"status", 503}, {"json", QJsonObject{{"zelm", QJsonObject()}}}});
        user.updateMe();
        // The count rises when the request reaches the service, before the user has handled the
        // answer. The round trip after it covers that gap.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("GET", "/me/cloud_sync").size(), 2, 30000);
        QVERIFY(roundTrip());
        QCOMPARE(cloud.count(), 1);
        QCOMPARE(user.maxDocs(), 10);
    }

    // An error answer's body reaches the log only as a short excerpt.
    void errorBodiesAreLoggedAsAnExcerpt()
    {
        // A Qt message handler is a plain function pointer, so its lambda cannot capture and needs
        // a static list. The list outlives the call and is therefore cleared first.
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
                if (message.startsWith(QStringLiteral("Failed to")))
                    logged.append(message);
            });
        IUser user;
        // Two failures are set up, one for the refresh's cloud request and one for the usage
        // report, which gives the two messages awaited below.
        service.script("GET", "/me/cloud_sync", {{"status", 500}, {"filler_bytes", 100000}});
        service.script("PUT", "/me/cloud_sync/zelm", {{"status", 500}, {"filler_bytes", 100000}});
        user.setToken(kToken);
        user.setUsage("ZELM", 1, 1);
        QTRY_COMPARE(logged.size(), 2);
        qInstallMessageHandler(previous);
        for (const QString& message : logged) {
            QVERIFY2(message.size() < 400, qPrintable(QString::number(message.size())));
            QVERIFY(message.contains(QStringLiteral("more bytes")));
        }
    }

    // An edit the server refuses is not left on show as if it were saved:
    // the profile goes back to the last one the server confirmed.
    void aRefusedEditIsNotShownAsSaved()
    {
        IUser user;
        QSignalSpy meta(&user, &IUser::metaChanged);
        user.setToken(kToken);
        // The edit has to wait for the server's profile, since that is the copy the refusal falls
        // back to.
        QTRY_COMPARE(user.meta().value("name").toString(), QString("Ann"));
        service.script("PATCH", "/me", {{"status", 401}, {"json", QJsonObject{{"error", "token refused"}}}});
        // Refreshes are refused for good as well, so the return to Ann can come only from the copy
        // the user kept and not from a new answer.
        service.script("GET", "/me", {{"status", 401}, {"json", QJsonObject{{"error", "token refused"}}}},
                       -1);
        user.setMeta(QJsonObject{{"name", "Zed"}}, true);
        // The edit shows at once, before the server has answered.
        QCOMPARE(user.meta().value("name").toString(), QString("Zed"));
        QTRY_COMPARE(service.requests("PATCH", "/me").size(), 1);
        QTRY_COMPARE(user.meta().value("name").toString(), QString("Ann"));
    }

    void setUsageSendsASignedPutAndRefreshes()
    {
        const int first = 60 * 1000; // no timer refresh during the test
        IUser user(nullptr, first);
        user.setToken(kToken);
        // The first refresh must be on record before the report goes out, or the second GET could
        // not be put down to setUsage.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("GET", "/me").size(), 1, 30000);
        user.setUsage("ZELM", 3, 1024);
        // The refresh after the answer, which restarted the back-off.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("GET", "/me").size(), 2, 30000);
        // One doubling from a fresh start gives 120000. Without the restart this second refresh
        // would have doubled the interval again.
        QCOMPARE(user.interval(), 2 * first);

        const QJsonArray all = service.requests();
        int putAt = -1, lastGetAt = -1;
        for (int i = 0; i < all.size(); ++i) {
            if (all[i]["method"] == "PUT")
                putAt = i;
            if (all[i]["method"] == "GET" && all[i]["path"] == "/me")
                lastGetAt = i;
        }
        QVERIFY(putAt >= 0 && putAt < lastGetAt);
        const QJsonArray puts = service.requests("PUT", "/me/cloud_sync/zelm");
        QCOMPARE(puts.size(), 1);
        const QJsonObject put = puts[0].toObject();
        // The body is compared byte for byte, in compact form with sorted keys. The product name
        // was given in capitals but appears in lower case in the path.
        QCOMPARE(ApiTestService::body(put), QByteArray(R"({"total_docs":3,"total_size":1024})"));
        QCOMPARE(put["signature_ok"].toBool(), true);
        QCOMPARE(put["bearer_ok"].toBool(), true);
    }

    void theSameProfileSendsNothing()
    {
        IUser user;
        QSignalSpy meta(&user, &IUser::metaChanged);
        // A new user's profile is already empty, so this edit changes nothing: the signal is still
        // emitted, but no request goes out.
        user.setMeta(QJsonObject(), true);
        QCOMPARE(meta.count(), 1);
        QVERIFY(roundTrip());
        QCOMPARE(service.requests().size(), 0);
    }

    // An edit is sent first; a refresh that left before the server took it
    // brings the old profile, which must not replace the edit.
    void aProfileEditSurvivesARefreshInFlight()
    {
        IUser user(nullptr, IUser::kMaximumInterval); // refreshes only when told
        // idChanged is emitted for each profile answer even when the id is the same, so its count
        // serves as a count of answers handled.
        QSignalSpy profile(&user, &IUser::idChanged);
        user.setToken(kToken);
        QVERIFY(profile.wait(30000));
        QCOMPARE(user.meta()["name"].toString(), QString("Ann"));

        service.script("PATCH", "/me", {{"action", "hold"}}); // answered when released
        const QJsonObject edited{{"name", "Annie"}, {"country", "DE"}};
        user.setMeta(edited, true);
        QCOMPARE(user.meta(), edited);
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("PATCH", "/me").size(), 1, 30000);
        user.updateMe();                                      // a refresh while the edit is on its way
        QTRY_COMPARE_WITH_TIMEOUT(profile.count(), 2, 30000); // its answer, the old profile
        QCOMPARE(user.meta(), edited);

        service.release(); // the edit's answer brings a refresh
        QTRY_COMPARE_WITH_TIMEOUT(profile.count(), 3, 30000);
        QCOMPARE(user.meta(), edited);
        // The three are the one from setToken, the explicit updateMe and the refresh that follows
        // the edit's answer.
        QCOMPARE(service.requests("GET", "/me").size(), 3);
        const QJsonArray all = service.requests();
        int patchAt = -1, lastGetAt = -1;
        for (int i = 0; i < all.size(); ++i) {
            if (all[i]["method"] == "PATCH")
                patchAt = i;
            if (all[i]["method"] == "GET" && all[i]["path"] == "/me")
                lastGetAt = i;
        }
        QVERIFY(patchAt >= 0 && patchAt < lastGetAt);
        // QJsonObject keeps its keys sorted, so country comes before name although the edit was
        // built the other way round.
        QCOMPARE(ApiTestService::body(all[patchAt].toObject()),
                 QByteArray(R"({"meta":{"country":"DE","name":"Annie"}})"));
    }
};

// A core application without a GUI is enough for timers, signals and network traffic, so no
// display is needed.
QTEST_GUILESS_MAIN(UserTest)
#include "UserTest.moc"
