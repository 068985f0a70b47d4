// Discovery over real multicast DNS, inside the private network namespace
// that mdns-namespace.sh makes (its own D-Bus and avahi-daemon, loopback
// only): one connection manager publishes its remote server, another finds
// it, connects and is greeted, and loses it again when it is withdrawn.

#include "IConnectionManager.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QString kType = QStringLiteral("_zelmtest._tcp");
constexpr int kDiscoveryTimeoutMs = 20000;
} // namespace

class MdnsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(qgetenv("ZELM_MDNS_NAMESPACE") == "1",
                 "runs only inside the private network namespace of mdns-namespace.sh (CTest runs it there)");
        QCoreApplication::setApplicationName(QStringLiteral("MdnsTest"));
    }

    void findsConnectsToAndLosesAPublishedServer()
    {
        IConnectionManager publisher;
        publisher.setRemoteServerEndpoint(QHostAddress::LocalHost, 0);
        publisher.startServiceServer(kType);
        QVERIFY(publisher.remoteServerPort() != 0);

        IConnectionManager browser;
        browser.startServiceBrowser(kType);
        const QString name = publisher.hostname();
        QTRY_VERIFY_WITH_TIMEOUT(browser.findConnectionWithName(name), kDiscoveryTimeoutMs);
        IConnection* found = browser.findConnectionWithName(name);
        QCOMPARE(found->type(), int(IConnection::Wireless));
        QCOMPARE(found->address(), QStringLiteral("127.0.0.1"));
        QCOMPARE(found->port(), int(publisher.remoteServerPort()));
        QCOMPARE(browser.connections().size(), 1);

        QSignalSpy masterSpy(&publisher, &IConnectionManager::incomingMasterConnection);
        QSignalSpy nameSpy(found, &IConnection::nameChanged);
        browser.setActiveConnection(found);
        QTRY_COMPARE(masterSpy.count(), 1);
        // The greeting carries the publisher's name.
        QTRY_VERIFY(nameSpy.count() >= 1);
        QCOMPARE(found->name(), name);

        publisher.stopServiceServer();
        QTRY_VERIFY_WITH_TIMEOUT(browser.connections().isEmpty(), kDiscoveryTimeoutMs);
        QVERIFY(!browser.activeConnection());
        browser.stopServiceBrowser();
    }
};

QTEST_GUILESS_MAIN(MdnsTest)
#include "MdnsTest.moc"
