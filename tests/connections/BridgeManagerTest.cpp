// The bridge manager over a fake discovery back end: found services are
// resolved one at a time and each answer carries its own service's name,
// also when resolves fail, time out or their service goes away.

#include "FakeDiscovery.h"
#include "IBridgeManager.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

class BridgeManagerTest : public QObject
{
    Q_OBJECT

private:
    struct Fixture
    {
        IBridgeManager bridge;
        FakeDiscovery* discovery = new FakeDiscovery;
        QSignalSpy added{&bridge, &IBridgeManager::bridgeAdded};
        QSignalSpy removed{&bridge, &IBridgeManager::bridgeRemoved};

        Fixture()
        {
            bridge.setDiscovery(discovery);
            bridge.startBrowser(QStringLiteral("_zelm._tcp"));
        }
        QStringList addedNames() const
        {
            QStringList names;
            for (const QList<QVariant>& arguments : added)
                names << arguments.at(0).toString();
            return names;
        }
    };

private slots:

    void resolvesInOrderWithTheirOwnNames()
    {
        Fixture f;
        QCOMPARE(f.discovery->browseTypes, QStringList{QStringLiteral("_zelm._tcp")});
        emit f.discovery->recordAdded(record("Tablet"));
        emit f.discovery->recordAdded(record("Phone"));
        emit f.discovery->recordAdded(record("Tablet")); // reported again: no second resolve
        QCOMPARE(f.discovery->resolving.size(), 1);
        QCOMPARE(f.bridge.pendingNames(), (QStringList{"Tablet", "Phone"}));

        // An IPv4 address is preferred to an IPv6 one given first.
        emit f.discovery->resolved(hostInfo({QHostAddress("fe80::1"), QHostAddress("192.0.2.7")}), 5000);
        QCOMPARE(f.added.count(), 1);
        QCOMPARE(f.added.at(0), (QList<QVariant>{"Tablet", "192.0.2.7", 5000}));
        QCOMPARE(f.discovery->resolving.size(), 2);
        QCOMPARE(f.discovery->resolving.at(1), record("Phone"));

        emit f.discovery->resolved(hostInfo({QHostAddress("::1")}), 6000);
        QCOMPARE(f.added.at(1), (QList<QVariant>{"Phone", "::1", 6000}));
        QVERIFY(f.bridge.pendingNames().isEmpty());

        // A late answer with nothing being resolved names nobody.
        emit f.discovery->resolved(hostInfo({QHostAddress("192.0.2.9")}), 7000);
        QCOMPARE(f.added.count(), 2);
    }

    void dropsFailedAndUnusableResolves()
    {
        Fixture f;
        emit f.discovery->recordAdded(record("Broken"));
        emit f.discovery->recordAdded(record("Empty"));
        emit f.discovery->recordAdded(record("Good"));

        emit f.discovery->resolveFailed(-65537);
        QCOMPARE(f.bridge.pendingNames(), (QStringList{"Empty", "Good"}));
        QCOMPARE(f.discovery->resolving.last(), record("Empty"));

        emit f.discovery->resolved(hostInfo({}), 5000); // no address
        QCOMPARE(f.discovery->resolving.last(), record("Good"));
        emit f.discovery->resolved(hostInfo({QHostAddress("192.0.2.1")}), 5000);
        QCOMPARE(f.addedNames(), QStringList{"Good"});
        QVERIFY(f.bridge.pendingNames().isEmpty());
    }

    void givesUpAResolveThatNeverAnswers()
    {
        Fixture f;
        f.bridge.setResolveTimeout(50);
        // Only the first resolve is given up: the next one has all the time
        // it needs, however slow the machine.
        f.discovery->onResolve = [&f](const BonjourRecord& started) {
            if (started == record("Next"))
                f.bridge.setResolveTimeout(60 * 60 * 1000);
        };
        emit f.discovery->recordAdded(record("Silent"));
        emit f.discovery->recordAdded(record("Next"));
        QTRY_COMPARE(f.discovery->resolving.size(), 2);
        QCOMPARE(f.discovery->cancelled, 1);
        QCOMPARE(f.bridge.pendingNames(), QStringList{"Next"});
        emit f.discovery->resolved(hostInfo({QHostAddress("192.0.2.2")}), 5000);
        QCOMPARE(f.addedNames(), QStringList{"Next"});
    }

    void serviceGoingAwayLeavesTheQueue()
    {
        Fixture f;
        emit f.discovery->recordAdded(record("First"));
        emit f.discovery->recordAdded(record("Second"));
        emit f.discovery->recordAdded(record("Third"));

        emit f.discovery->recordRemoved(record("Second"));
        QCOMPARE(f.bridge.pendingNames(), (QStringList{"First", "Third"}));
        // The one being resolved: cancelled, and the next one starts.
        emit f.discovery->recordRemoved(record("First"));
        QCOMPARE(f.discovery->cancelled, 1);
        QCOMPARE(f.discovery->resolving.last(), record("Third"));
        QCOMPARE(f.removed.count(), 2);
        QCOMPARE(f.removed.at(1).at(0).toString(), QStringLiteral("First"));

        emit f.discovery->resolved(hostInfo({QHostAddress("192.0.2.3")}), 5000);
        QCOMPARE(f.addedNames(), QStringList{"Third"});
    }

    void stoppingTheBrowserForgetsPendingNames()
    {
        Fixture f;
        emit f.discovery->recordAdded(record("First"));
        emit f.discovery->recordAdded(record("Second"));
        f.bridge.stopBrowser();
        QVERIFY(!f.discovery->browsing);
        QCOMPARE(f.discovery->cancelled, 1);
        QVERIFY(f.bridge.pendingNames().isEmpty());
        emit f.discovery->resolved(hostInfo({QHostAddress("192.0.2.4")}), 5000);
        QCOMPARE(f.added.count(), 0);
    }

    void publishesOnlyUsablePorts()
    {
        Fixture f;
        f.bridge.startService(QStringLiteral("HOST"), QStringLiteral("_zelm._tcp"), 0);
        f.bridge.startService(QStringLiteral("HOST"), QStringLiteral("_zelm._tcp"), 70000);
        QVERIFY(f.discovery->published.isEmpty());
        f.bridge.startService(QStringLiteral("HOST"), QStringLiteral("_zelm._tcp"), 19002);
        QCOMPARE(f.discovery->published.size(), 1);
        f.bridge.stopService();
        QVERIFY(!f.discovery->publishing);
    }

    void instanceIsTheLatestLivingOne()
    {
        auto first = std::make_unique<IBridgeManager>();
        QCOMPARE(IBridgeManager::instance(), first.get());
        {
            IBridgeManager second;
            QCOMPARE(IBridgeManager::instance(), &second);
        }
        QCOMPARE(IBridgeManager::instance(), nullptr);
        first.reset();
        QCOMPARE(IBridgeManager::instance(), nullptr);
    }
};

QTEST_GUILESS_MAIN(BridgeManagerTest)
#include "BridgeManagerTest.moc"
