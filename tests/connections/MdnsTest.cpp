// Discovery over real multicast DNS, inside the private network namespace
// that mdns-namespace.sh makes (its own D-Bus and avahi-daemon, loopback
// only): one connection manager publishes its remote server, another finds
// it, connects and is greeted, and loses it again when it is withdrawn; a
// companion on a host of its own, announced after a flood of other services
// or among services that keep coming and never resolve, is found all the
// same.

#include "IConnectionManager.h"
#include "IServiceDiscovery.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
const QString kType = QStringLiteral("_zelmtest._tcp");
const QString kFloodType = QStringLiteral("_zelmflood._tcp");
// A host of its own for the companion, at an address of its own.
const QString kCompanionHost = QStringLiteral("companion-host.local");
constexpr int kDiscoveryTimeoutMs = 20000;

// Services published by avahi-publish, one process each, withdrawn when it goes.
class Publishers
{
public:
    // host: where the service says it resides (empty: this machine).
    bool publish(const QString& name, const QString& type, int port, const QString& host = QString())
    {
        QStringList arguments{QStringLiteral("-s")};
        if (!host.isEmpty())
            arguments << QStringLiteral("-H") << host;
        return run(arguments << name << type << QString::number(port));
    }

    // Publishes an address record: host resolves to address.
    bool publishAddress(const QString& host, const QString& address)
    {
        return run({QStringLiteral("-a"), QStringLiteral("-R"), host, address});
    }

    ~Publishers()
    {
        for (const auto& process : m_processes) {
            process->terminate();
            process->waitForFinished(5000);
        }
    }

private:
    bool run(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral("avahi-publish"), arguments);
        const bool started = process->waitForStarted(10000);
        m_processes.push_back(std::move(process));
        return started;
    }

    std::vector<std::unique_ptr<QProcess>> m_processes;
};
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

    // Services that fill the list, then services whose host never answers
    // (each holds a resolve until it times out), then a companion: it is
    // listed while those that never answer still wait, not after all of them.
    void findsACompanionAnnouncedAfterAFlood()
    {
        constexpr int kFillers = IConnectionManager::kMaxDiscoveredConnections;
        constexpr int kSilent = 20;
        // Before the manager, so that they outlive its signals.
        QSet<QString> silentSeen;
        int silentWaiting = -1;
        IConnectionManager browser;
        browser.startServiceBrowser(kFloodType);
        Publishers publishers;
        for (int i = 0; i < kFillers; ++i)
            QVERIFY(publishers.publish(QStringLiteral("Filler %1").arg(i), kFloodType, 1000 + i));
        QTRY_VERIFY_WITH_TIMEOUT(browser.connections().size() == kFillers, 3 * kDiscoveryTimeoutMs);

        connect(browser.bridgeManager()->discovery(), &IServiceDiscovery::recordAdded, this,
                [&silentSeen](const BonjourRecord& found) {
                    if (found.serviceName.startsWith(QStringLiteral("Silent")))
                        silentSeen.insert(found.serviceName);
                });
        for (int i = 0; i < kSilent; ++i)
            QVERIFY(publishers.publish(QStringLiteral("Silent %1").arg(i), kFloodType, 2000 + i,
                                       QStringLiteral("nowhere-%1.local").arg(i)));
        QTRY_VERIFY_WITH_TIMEOUT(silentSeen.size() == kSilent, kDiscoveryTimeoutMs);

        // On a host of its own: services of the fillers' host displace none of theirs.
        const QString companion = QStringLiteral("Companion");
        QVERIFY(publishers.publishAddress(kCompanionHost, QStringLiteral("127.0.0.2")));
        connect(&browser, &IConnectionManager::connectionsChanged, this, [&] {
            if (silentWaiting < 0 && browser.findConnectionWithName(companion)) {
                const QStringList pending = browser.bridgeManager()->pendingNames();
                silentWaiting = int(std::count_if(pending.cbegin(), pending.cend(), [](const QString& name) {
                    return name.startsWith(QStringLiteral("Silent"));
                }));
            }
        });
        QVERIFY(publishers.publish(companion, kFloodType, 3000, kCompanionHost));
        QTRY_VERIFY_WITH_TIMEOUT(silentWaiting >= 0, 3 * kDiscoveryTimeoutMs);
        QVERIFY2(silentWaiting > 0, "the companion waited for every service that never answers");
        QCOMPARE(browser.connections().size(), kFillers);
        QCOMPARE(browser.findConnectionWithName(companion)->port(), 3000);
        QCOMPARE(browser.findConnectionWithName(companion)->address(), QStringLiteral("127.0.0.2"));
        browser.stopServiceBrowser();
    }

    // Services whose host never answers keep coming, four a second, each
    // from a host of its own or all from one; a companion announced among
    // them is listed within 10 s and is still listed once all have come.
    // With one host the first slices are made long: the host rule alone
    // must do it, which needs the responder to tell each service's host
    // before its address.
    void findsACompanionDuringATrickleOfSilentServices_data()
    {
        QTest::addColumn<bool>("oneHost");
        QTest::newRow("a host each") << false;
        QTest::newRow("one host") << true;
    }

    void findsACompanionDuringATrickleOfSilentServices()
    {
        QFETCH(bool, oneHost);
        const QString type = QStringLiteral("_zelmtrickle%1._tcp").arg(oneHost ? 1 : 2);
        constexpr int kSilent = 48;
        constexpr int kCompanionAfter = 12;
        // Before the manager, so that they outlive its signals.
        QSet<QString> silentSeen;
        IConnectionManager browser;
        if (oneHost)
            browser.bridgeManager()->setResolveSlice(60 * 60 * 1000);
        browser.startServiceBrowser(type);
        connect(browser.bridgeManager()->discovery(), &IServiceDiscovery::recordAdded, this,
                [&silentSeen](const BonjourRecord& found) {
                    if (found.serviceName.startsWith(QStringLiteral("Silent")))
                        silentSeen.insert(found.serviceName);
                });
        Publishers publishers;
        QVERIFY(publishers.publishAddress(kCompanionHost, QStringLiteral("127.0.0.2")));

        int published = 0;
        bool publishFailed = false;
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&] {
            const QString host =
                oneHost ? QStringLiteral("nowhere.local") : QStringLiteral("nowhere-%1.local").arg(published);
            publishFailed |=
                !publishers.publish(QStringLiteral("Silent %1").arg(published), type, 2000 + published, host);
            if (++published == kSilent)
                trickle.stop();
        });
        trickle.start(250);
        QTRY_VERIFY_WITH_TIMEOUT(published >= kCompanionAfter, kDiscoveryTimeoutMs);
        const QString companion = QStringLiteral("Companion");
        QVERIFY(publishers.publish(companion, type, 3000, kCompanionHost));
        QTRY_VERIFY_WITH_TIMEOUT(browser.findConnectionWithName(companion), 10000);
        QVERIFY2(published < kSilent, "listed only once the trickle had ended");

        QTRY_VERIFY_WITH_TIMEOUT(published == kSilent && silentSeen.size() == kSilent,
                                 3 * kDiscoveryTimeoutMs);
        QVERIFY(!publishFailed);
        QVERIFY(browser.findConnectionWithName(companion));
        QCOMPARE(browser.connections().size(), 1);
        browser.stopServiceBrowser();
    }
};

QTEST_GUILESS_MAIN(MdnsTest)
#include "MdnsTest.moc"
