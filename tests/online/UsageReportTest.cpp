// The usage report against the HTTPS stand-in: the record's nine values, the
// record id, and the token attached when a user becomes ready.

#include "IAnalyticsManager.h"
#include "IUser.h"
#include "OnlineTestSupport.h"

#include <QSysInfo>

class UsageReportTest : public OnlineTest
{
    Q_OBJECT

    IOnlineContext context()
    {
        IOnlineContext online;
        ISettings* store = settings.get();
        // The lambda copies the raw pointer, so the settings object must outlive the managers
        // built from this context.
        online.settings = [store] { return store; };
        online.deviceToken = [] { return QString("C02XK0ABCDEF"); };
        online.version = [] { return QString("2.0.3"); };
        online.screenSize = [] { return QSize(1440, 900); };
        return online;
    }

    // A report whose record the server has answered, or null when no
    // answer came.
    std::unique_ptr<IAnalyticsManager> trackedReport()
    {
        auto report = std::make_unique<IAnalyticsManager>(nullptr, context());
        report->track(IAnalyticsManager::AAX);
        // A QTRY macro leaves the function with a bare return on failure, which a function
        // returning a value can't use. Callers therefore check the pointer themselves.
        if (!QTest::qWaitFor([&report] { return !report->accessId().isEmpty(); }, 30000))
            report.reset();
        return report;
    }

private slots:
    // A failure here makes Qt Test skip the test functions altogether.
    void initTestCase() { QVERIFY2(startService(), "the web API stand-in did not start"); }
    void init() { resetClient(); }
    void cleanup() { endTest(); }

    void theReportHoldsNineValues_data()
    {
        QTest::addColumn<QString>("storedToken");
        // A null QString still becomes a JSON string, so this row expects user_token to be present
        // as "".
        QTest::newRow("signed out") << QString();
        QTest::newRow("with a stored token") << QString("tok-stored");
    }

    void theReportHoldsNineValues()
    {
        QFETCH(QString, storedToken);
        settings->setUserToken(storedToken);
        IAnalyticsManager report(nullptr, context());
        report.track(IAnalyticsManager::AAX);
        QTRY_COMPARE(report.accessId(), QString("42"));

        const QJsonArray records = service.requests("POST", "/accesses/enter");
        QCOMPARE(records.size(), 1);
        const QJsonObject record = records[0].toObject();
        // Holds for the stored-token row too: the token travels in the body, not in a header.
        QVERIFY(!record["headers"].toObject().contains("authorization"));
        QVERIFY(!record["headers"].toObject().contains("x-signature"));
        const QJsonObject expected{
            {"format", "AAX"},
            {"operating_system", "linux"},
            {"operating_system_version", QSysInfo::productVersion()},
            {"screen_resolution", "1440x900"},
            {"architecture", QSysInfo::currentCpuArchitecture()},
            {"machine_identifier", "C02XK0ABCDEF"},
            {"product", "ZELM"},
            {"product_version", "2.0.3"},
            {"user_token", storedToken},
        };
        // Compares bytes, so a missing or additional key fails as well. QJsonObject sorts its
        // keys, so the order they are listed in above has no effect.
        QCOMPARE(ApiTestService::body(record), IApiClient::compactJson(expected));
    }

    void aReadyUserIsAttachedToTheRecord()
    {
        const auto report = trackedReport();
        QVERIFY(report);
        QCOMPARE(report->accessId(), QString("42"));
        IUser user(nullptr, IUser::kMaximumInterval); // one refresh, at once
        user.setToken("tok/one two");
        report->userChanged(&user);
        // Subtracting one discounts the POST from trackedReport(), so four requests are expected
        // in total.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests().size() - 1, 1 + 2,
                                  30000); // the PATCH, and the user's own refresh
        // The wait above ends as soon as the count reaches three; counting again after another
        // exchange catches a surplus request.
        QVERIFY(roundTrip());
        QCOMPARE(service.requests().size() - 1, 1 + 2);
        // The slash must arrive as %2F, or the token would split into two path segments.
        const QJsonArray patches = service.requests("PATCH", "/accesses/42/user_token/tok%2Fone%20two");
        QCOMPARE(patches.size(), 1);
        QCOMPARE(ApiTestService::body(patches[0].toObject()), QByteArray("{}"));
        QVERIFY(!patches[0].toObject()["headers"].toObject().contains("authorization"));
    }

    void nothingIsAttachedWithoutAUserOrAToken()
    {
        const auto report = trackedReport();
        QVERIFY(report);
        // With the id known to be set, its absence can't be why no PATCH follows.
        QCOMPARE(report->accessId(), QString("42"));
        IUser withoutToken;
        report->userChanged(nullptr);
        report->userChanged(&withoutToken);
        QVERIFY(roundTrip());
        QCOMPARE(service.requests().size(), 1);
    }

    void nothingIsAttachedBeforeTheRecordHasAnId_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("answer still on its way") << QJsonObject{{"action", "hold"}};
        // Carries a usable id, so the status alone has to rule it out.
        QTest::newRow("refused") << QJsonObject{{"status", 500}, {"json", QJsonObject{{"id", 7}}}};
        QTest::newRow("id is text") << QJsonObject{{"status", 200}, {"json", QJsonObject{{"id", "7/../x"}}}};
        // Cutting 7.5 down to 7 would address a different record.
        QTest::newRow("id is a fraction") << QJsonObject{{"status", 200}, {"json", QJsonObject{{"id", 7.5}}}};
        QTest::newRow("no id") << QJsonObject{{"status", 200}, {"json", QJsonObject()}};
    }

    void nothingIsAttachedBeforeTheRecordHasAnId()
    {
        QFETCH(QJsonObject, answer);
        service.script("POST", "/accesses/enter", answer);
        const bool held = answer["action"] == "hold";
        IAnalyticsManager report(nullptr, context());
        report.track(IAnalyticsManager::AAX);
        IUser user(nullptr, IUser::kMaximumInterval);
        user.setToken("tok-late");
        // No events have been processed since track(), so the id is still unset in every row.
        report.userChanged(&user);
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("POST", "/accesses/enter").size(), 1, 30000);
        if (held) {
            service.release();
            QTRY_COMPARE_WITH_TIMEOUT(report.accessId(), QString("42"), 30000);
        } else {
            QVERIFY(roundTrip()); // the answer has been handled
        }
        report.userChanged(&user);
        if (held)
            QTRY_COMPARE_WITH_TIMEOUT(service.requests("PATCH", "/accesses/42/user_token/tok-late").size(), 1,
                                      30000);
        QVERIFY(roundTrip());
        if (held)
            QCOMPARE(report.accessId(), QString("42")); // a later user is attached, the early one is not
        else
            QCOMPARE(report.accessId(), QString());
        // In the held row userChanged() ran twice, yet one PATCH is expected; had the early call
        // been queued, there would be two.
        QCOMPARE(service.requests("PATCH", "/accesses/42/user_token/tok-late").size(), held ? 1 : 0);
    }

    void everyInstanceSendsItsOwnReport()
    {
        service.script("POST", "/accesses/enter", {{"action", "hold"}}, 4);
        std::vector<std::unique_ptr<IAnalyticsManager>> reports;
        for (int i = 0; i < 4; ++i) {
            reports.push_back(std::make_unique<IAnalyticsManager>(nullptr, context()));
            reports.back()->track(IAnalyticsManager::AAX);
        }
        // All four requests must have arrived before one manager is destroyed, so that its answer
        // is truly outstanding.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("POST", "/accesses/enter").size(), 4, 30000);
        reports[1].reset(); // gone before its answer
        service.release();
        QStringList ids;
        for (const auto& report : reports)
            if (report) {
                QTRY_VERIFY_WITH_TIMEOUT(!report->accessId().isEmpty(), 30000);
                ids << report->accessId();
            }
        // Had two of the three surviving managers received the same id, fewer than three would
        // remain.
        ids.removeDuplicates();
        QCOMPARE(ids.size(), 3);
    }
};

QTEST_GUILESS_MAIN(UsageReportTest)
#include "UsageReportTest.moc"
