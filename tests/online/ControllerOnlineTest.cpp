// The controller's online managers against the HTTPS stand-in: what the
// usage report reads from the controller, and the signed-in user reaching
// the report through the controller's wiring.

#include "IAudioHost.h"
#include "IScreenManager.h"
#include "OnlineTestSupport.h"
#include "ZMController.h"

#include <QGuiApplication>
#include <QSignalSpy>

class ControllerOnlineTest : public OnlineTest
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(startService(), "the web API stand-in did not start"); }
    void init() { resetClient(); }
    void cleanup() { endTest(); }

    void theOnlineManagersTakeTheirPlaces()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        const QList<QObject*> expected{controller.audioManager(),   controller.userManager(),
                                       controller.mailManager(),    controller.analyticsManager(),
                                       controller.mappingManager(), controller.resourcesManager()};
        QList<QObject*> order;
        for (QObject* child : controller.children())
            if (expected.contains(child))
                order << child;
        QCOMPARE(order, expected);
        // The QML reaches them by these names.
        for (const char* name : {"userManager", "mailManager", "analyticsManager", "resourcesManager"})
            QVERIFY2(controller.property(name).value<QObject*>(), name);
    }

    void theReportDescribesThisInstance()
    {
        ZMController controller(qApp, IAudioHost::Hosted);
        controller.setDeviceToken("SERIAL-1");
        controller.analyticsManager()->track(IAnalyticsManager::AAX);
        QTRY_COMPARE(service.requests("POST", "/accesses/enter").size(), 1);
        const QJsonObject report =
            QJsonDocument::fromJson(ApiTestService::body(service.requests()[0].toObject())).object();
        const QSize screen = controller.screenManager()->geometry().size();
        QCOMPARE(report["machine_identifier"].toString(), QString("SERIAL-1"));
        QCOMPARE(report["product_version"].toString(), QString("2.0.3"));
        QCOMPARE(report["screen_resolution"].toString(),
                 QString("%1x%2").arg(screen.width()).arg(screen.height()));
        QCOMPARE(report.size(), 9);
    }

    // The first activation signs in with the stored token; later ones do not.
    void activationSignsInWithTheStoredToken()
    {
        service.addAccount("ann@example.com", "pw", "tok-stored");
        ZMController controller(qApp, IAudioHost::Hosted);
        // Without a credential store here, a token left in the settings by an
        // earlier version is the stored one.
        controller.settings()->setValue("userToken", "tok-stored");
        controller.userManager()->setUserFirstInterval(IUser::kMaximumInterval); // one refresh, at once
        QSignalSpy succeeded(controller.userManager(), &IUserManager::loginSucceeded);
        controller.setLoaded(true);
        controller.setLoaded(true);
        QVERIFY(succeeded.wait(30000));
        // The manager's, then the new user's first refresh.
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("GET", "/me").size(), 2, 30000);
        QVERIFY(roundTrip());
        QCOMPARE(service.requests("GET", "/me").size(), 2);
        QCOMPARE(service.requests("GET", "/me")[0].toObject()["bearer"].toString(), QString("tok-stored"));
    }

    void aSignedInUserReachesTheReport()
    {
        service.addAccount("ann@example.com", "pw", "tok-ann");
        ZMController controller(qApp, IAudioHost::Hosted);
        controller.analyticsManager()->track(IAnalyticsManager::AAX);
        QTRY_COMPARE(controller.analyticsManager()->accessId(), QString("42"));

        // Without a credential store here the token is not kept; that is all.
        QTest::ignoreMessage(QtWarningMsg,
                             "The credential store did not take the account token; it is not kept");
        QSignalSpy changed(controller.userManager(), &IUserManager::userChanged);
        controller.userManager()->signin("ann@example.com", "pw");
        QVERIFY(changed.wait(30000));
        QTRY_COMPARE(service.requests("PATCH", "/accesses/42/user_token/tok-ann").size(), 1);
    }
};

QTEST_MAIN(ControllerOnlineTest)
#include "ControllerOnlineTest.moc"
