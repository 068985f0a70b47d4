// The bridge manager over a fake discovery back end: found services are
// resolved several at a time, the latest first, and each answer carries its
// own service's name, also when resolves fail, time out or their service
// goes away; the slots are shared between hosts and between first and later
// attempts; the queue of found services is capped, keeps the latest and
// asks again for those it set aside.

#include "FakeDiscovery.h"
#include "IBridgeManager.h"

#include <QSignalSpy>
#include <QTimer>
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

    void resolvesSeveralAtOnceWithTheirOwnNames()
    {
        Fixture f;
        QCOMPARE(f.discovery->browseTypes, QStringList{QStringLiteral("_zelm._tcp")});
        f.bridge.setMaxResolves(2);
        emit f.discovery->recordAdded(record("Tablet"));
        emit f.discovery->recordAdded(record("Phone"));
        emit f.discovery->recordAdded(record("Watch"));
        emit f.discovery->recordAdded(record("Tablet")); // reported again: no second resolve
        QCOMPARE(names(f.discovery->resolving), (QStringList{"Tablet", "Phone"}));
        QCOMPARE(f.bridge.pendingNames(), (QStringList{"Tablet", "Phone", "Watch"}));

        // Answers come in any order, each for its own record; a free place
        // goes to the next one waiting.
        emit f.discovery->resolved(record("Phone"), hostInfo({QHostAddress("::1")}), 6000);
        QCOMPARE(f.added.at(0), (QList<QVariant>{"Phone", "::1", 6000}));
        QCOMPARE(names(f.discovery->resolving), (QStringList{"Tablet", "Phone", "Watch"}));

        // An IPv4 address is preferred to an IPv6 one given first.
        emit f.discovery->resolved(record("Tablet"),
                                   hostInfo({QHostAddress("fe80::1"), QHostAddress("192.0.2.7")}), 5000);
        QCOMPARE(f.added.at(1), (QList<QVariant>{"Tablet", "192.0.2.7", 5000}));

        // An answer for a record nobody resolves names nobody; the answer
        // without a record goes to the resolve that has run longest.
        emit f.discovery->resolved(record("Stranger"), hostInfo({QHostAddress("192.0.2.9")}), 7000);
        QCOMPARE(f.added.count(), 2);
        f.bridge.bonjourRecordResolved(hostInfo({QHostAddress("192.0.2.8")}), 7000);
        QCOMPARE(f.addedNames(), (QStringList{"Phone", "Tablet", "Watch"}));
        QVERIFY(f.bridge.pendingNames().isEmpty());
        f.bridge.bonjourRecordResolved(hostInfo({QHostAddress("192.0.2.8")}), 7000);
        QCOMPARE(f.added.count(), 3);
    }

    void dropsFailedAndUnusableResolves()
    {
        Fixture f;
        emit f.discovery->recordAdded(record("Broken"));
        emit f.discovery->recordAdded(record("Empty"));
        emit f.discovery->recordAdded(record("Good"));
        QCOMPARE(f.discovery->resolving.size(), 3);

        emit f.discovery->resolveFailed(record("Broken"), -65537);
        emit f.discovery->resolveFailed(record("Broken"), -65537); // twice: nothing more to drop
        QCOMPARE(f.bridge.pendingNames(), (QStringList{"Empty", "Good"}));
        emit f.discovery->resolved(record("Empty"), hostInfo({}), 5000);                      // no address
        emit f.discovery->resolved(record("Good"), hostInfo({QHostAddress("192.0.2.1")}), 0); // no port
        QVERIFY(f.bridge.pendingNames().isEmpty());
        QCOMPARE(f.added.count(), 0);
        QVERIFY(f.discovery->cancelled.isEmpty());
    }

    // One stalled record holds back nobody: the others are resolved beside
    // it, and it is given up after its own time-out.
    void aStalledResolveHoldsBackNobody()
    {
        Fixture f;
        f.bridge.setMaxResolves(2);
        f.bridge.setResolveTimeout(60 * 60 * 1000);
        emit f.discovery->recordAdded(record("Stalled"));
        emit f.discovery->recordAdded(record("First"));
        emit f.discovery->recordAdded(record("Second"));
        emit f.discovery->resolved(record("First"), hostInfo({QHostAddress("192.0.2.2")}), 5000);
        QCOMPARE(f.discovery->resolving.last(), record("Second"));
        emit f.discovery->resolved(record("Second"), hostInfo({QHostAddress("192.0.2.3")}), 5000);
        QCOMPARE(f.addedNames(), (QStringList{"First", "Second"}));
        QCOMPARE(f.bridge.resolvingNames(), QStringList{"Stalled"});

        // The time-out is the one in force when a resolve starts.
        f.bridge.setResolveTimeout(50);
        emit f.discovery->recordAdded(record("Silent"));
        QTRY_COMPARE(names(f.discovery->cancelled), QStringList{"Silent"});
        QCOMPARE(f.bridge.pendingNames(), QStringList{"Stalled"});
    }

    // Services that never resolve hold their places only for their time-out,
    // and one found after them takes the first place that frees up: it never
    // waits for all of them.
    void aServiceFoundAfterSilentOnesIsResolvedNext()
    {
        Fixture f;
        f.bridge.setResolveTimeout(100);
        int givenUpBeforeIt = -1;
        f.discovery->onResolve = [&f, &givenUpBeforeIt](const BonjourRecord& started) {
            if (started == record("Companion"))
                givenUpBeforeIt = f.discovery->cancelled.size();
        };
        constexpr int kSilent = 20;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("resolving .* timed out"));
        for (int i = 0; i < kSilent; ++i)
            emit f.discovery->recordAdded(record(QStringLiteral("Silent %1").arg(i)));
        QCOMPARE(f.discovery->resolving.size(), IBridgeManager::kMaxResolves);
        emit f.discovery->recordAdded(record("Companion"));
        QTRY_COMPARE(givenUpBeforeIt, 1);
        emit f.discovery->resolved(record("Companion"), hostInfo({QHostAddress("192.0.2.5")}), 5000);
        QCOMPARE(f.addedNames(), QStringList{"Companion"});
        // The rest are given up in their turn.
        QTRY_VERIFY_WITH_TIMEOUT(f.bridge.pendingNames().isEmpty(), 30000);
        QCOMPARE(f.discovery->cancelled.size(), kSilent);
    }

    // However many services are announced, the queue keeps the latest: the
    // one found longest ago gives way, even while it is being resolved.
    void theQueueIsCappedAndKeepsTheLatest()
    {
        Fixture f;
        f.bridge.setMaxResolves(1);
        f.bridge.setMaxPendingRecords(4);
        f.bridge.setResolveTimeout(60 * 60 * 1000);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("found services wait for their address"));
        for (int i = 0; i < 10; ++i)
            emit f.discovery->recordAdded(record(QStringLiteral("S%1").arg(i)));
        QCOMPARE(f.bridge.pendingNames(), (QStringList{"S6", "S7", "S8", "S9"}));
        // S0 and S4 were being resolved when they had to go; the latest waiting is resolved.
        QCOMPARE(names(f.discovery->cancelled), (QStringList{"S0", "S4"}));
        QCOMPARE(f.bridge.resolvingNames(), QStringList{"S8"});

        emit f.discovery->recordAdded(record("Companion"));
        QCOMPARE(f.bridge.pendingNames(), (QStringList{"S7", "S8", "S9", "Companion"}));
        emit f.discovery->resolveFailed(record("S8"), -65537);
        QCOMPARE(f.bridge.resolvingNames(), QStringList{"Companion"});
        emit f.discovery->resolved(record("Companion"), hostInfo({QHostAddress("192.0.2.6")}), 5000);
        QCOMPARE(f.addedNames(), QStringList{"Companion"});

        // A flood stays at the cap (logged once).
        f.bridge.setMaxPendingRecords(IBridgeManager::kMaxPendingRecords);
        for (int i = 0; i < 50000; ++i)
            emit f.discovery->recordAdded(record(QStringLiteral("Flood %1").arg(i)));
        QCOMPARE(f.bridge.pendingNames().size(), IBridgeManager::kMaxPendingRecords);
        QCOMPARE(f.bridge.pendingNames().last(), QStringLiteral("Flood 49999"));
    }

    // One host's services hold at most half of the slots, however the back
    // end writes the host's name: a service of another host is resolved at
    // once, and the host's others wait for its own slots.
    void oneHostCannotTakeEverySlot()
    {
        Fixture f;
        f.bridge.setResolveTimeout(60 * 60 * 1000);
        f.bridge.setResolveSlice(60 * 60 * 1000);
        int hostsTold = 0;
        f.discovery->onResolve = [&f, &hostsTold](const BonjourRecord& started) {
            QTimer::singleShot(0, f.discovery, [&f, &hostsTold, started] {
                ++hostsTold;
                if (started.serviceName == QLatin1String("Companion")) {
                    emit f.discovery->hostFound(started, QStringLiteral("companion.local."));
                    emit f.discovery->resolved(started, hostInfo({QHostAddress("192.0.2.20")}), 5000);
                } else {
                    // Never resolves; its host written this way or that.
                    emit f.discovery->hostFound(started, hostsTold % 2 ? QStringLiteral("Silent.local.")
                                                                       : QStringLiteral("silent.local"));
                }
            });
        };
        constexpr int kSilent = 3 * IBridgeManager::kMaxResolves;
        for (int i = 0; i < kSilent; ++i)
            emit f.discovery->recordAdded(record(QStringLiteral("Silent %1").arg(i)));
        QTRY_COMPARE(hostsTold, f.discovery->resolving.size());
        QCOMPARE(f.bridge.resolvingNames().size(), IBridgeManager::kMaxResolves / 2);

        emit f.discovery->recordAdded(record("Companion"));
        QTRY_COMPARE(f.addedNames(), QStringList{"Companion"});

        // A slot the host gives up goes to another of its services.
        const QString ended = f.bridge.resolvingNames().first();
        emit f.discovery->resolveFailed(record(ended), -65537);
        QTRY_COMPARE(hostsTold, f.discovery->resolving.size());
        QCOMPARE(f.bridge.resolvingNames().size(), IBridgeManager::kMaxResolves / 2);
        QVERIFY(!f.bridge.resolvingNames().contains(ended));
        QCOMPARE(f.bridge.pendingNames().size(), kSilent - 1);
    }

    // Services that never answer and give no host hold a slot only for a
    // first slice while services not tried yet wait; they then wait for a
    // later attempt, and later attempts hold at most half of the slots.
    void firstAttemptsYieldToServicesNotTriedYet()
    {
        Fixture f;
        f.bridge.setMaxResolves(4);
        f.bridge.setResolveTimeout(60 * 60 * 1000);
        f.bridge.setResolveSlice(20);
        f.discovery->onResolve = [&f](const BonjourRecord& started) {
            if (started.serviceName.startsWith(QLatin1String("Companion")))
                QTimer::singleShot(0, f.discovery, [&f, started] {
                    emit f.discovery->resolved(started, hostInfo({QHostAddress("192.0.2.21")}), 5000);
                });
        };
        for (int i = 0; i < 4; ++i)
            emit f.discovery->recordAdded(record(QStringLiteral("Silent %1").arg(i)));
        emit f.discovery->recordAdded(record("Companion"));
        QTRY_COMPARE(f.addedNames(), QStringList{"Companion"});

        QCOMPARE(f.discovery->cancelled.size(), 1);

        // Fresh ones take the slots of first attempts past their slice, not
        // that of the later attempt.
        for (int i = 4; i < 7; ++i)
            emit f.discovery->recordAdded(record(QStringLiteral("Silent %1").arg(i)));
        QTRY_COMPARE(f.bridge.resolvingNames().filter(QRegularExpression("Silent [4-6]")).size(), 3);
        QCOMPARE(f.bridge.resolvingNames().size(), 4);
        QCOMPARE(f.discovery->cancelled.size(), 4);
        // Slots that free up go to later attempts, two of the four at most.
        for (int i = 4; i < 7; ++i)
            emit f.discovery->resolveFailed(record(QStringLiteral("Silent %1").arg(i)), -65537);
        QCOMPARE(f.bridge.resolvingNames().size(), 2);
        QCOMPARE(f.bridge.resolvingNames().filter(QRegularExpression("Silent [0-3]")).size(), 2);
        QCOMPARE(f.bridge.pendingNames().size(), 4);
    }

    // A service set aside from a full queue is asked for again once there is
    // room, unless it has gone away; a crowded host gives way first.
    void aServiceSetAsideIsAskedForAgain()
    {
        Fixture f;
        f.bridge.setMaxPendingRecords(4);
        f.discovery->onResolve = [&f](const BonjourRecord& started) {
            QTimer::singleShot(0, f.discovery, [&f, started] {
                emit f.discovery->resolved(started, hostInfo({QHostAddress("192.0.2.22")}), 5000);
            });
        };
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("found services wait for their address"));
        emit f.discovery->recordAdded(record("Companion"));
        emit f.discovery->recordAdded(record("Gone"));
        for (int i = 0; i < 20; ++i)
            emit f.discovery->recordAdded(record(QStringLiteral("Flood %1").arg(i)));
        QCOMPARE(f.bridge.setAsideCount(), 18);
        emit f.discovery->recordRemoved(record("Gone"));
        emit f.discovery->recordAdded(record("Companion")); // still known: not asked for twice
        QTRY_COMPARE(f.added.count(), 21);
        QVERIFY(f.addedNames().contains(QStringLiteral("Companion")));
        QVERIFY(!f.addedNames().contains(QStringLiteral("Gone")));
        QCOMPARE(f.bridge.setAsideCount(), 0);
    }

    // In a full queue the host with most services waiting gives way, not a
    // service of another host found before them.
    void aCrowdedHostGivesWayInTheQueue()
    {
        Fixture f;
        f.bridge.setMaxResolves(4);
        f.bridge.setMaxPendingRecords(6);
        f.bridge.setResolveTimeout(60 * 60 * 1000);
        f.bridge.setResolveSlice(60 * 60 * 1000);
        int hostsTold = 0;
        f.discovery->onResolve = [&f, &hostsTold](const BonjourRecord& started) {
            if (started.serviceName.startsWith(QLatin1String("Busy")))
                QTimer::singleShot(0, f.discovery, [&f, &hostsTold, started] {
                    ++hostsTold;
                    emit f.discovery->hostFound(started, QStringLiteral("busy.local."));
                });
        };
        emit f.discovery->recordAdded(record("Companion")); // never answers
        for (int i = 0; i < 5; ++i) {
            emit f.discovery->recordAdded(record(QStringLiteral("Busy %1").arg(i)));
            QTRY_COMPARE(hostsTold, i + 1);
        }
        // The host holds two slots; its others wait.
        QCOMPARE(f.bridge.resolvingNames(), (QStringList{"Companion", "Busy 0", "Busy 1"}));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("setting aside .Busy 0."));
        emit f.discovery->recordAdded(record("Busy 5"));
        QCOMPARE(f.bridge.pendingNames(),
                 (QStringList{"Companion", "Busy 1", "Busy 2", "Busy 3", "Busy 4", "Busy 5"}));
    }

    void serviceGoingAwayLeavesTheQueue()
    {
        Fixture f;
        f.bridge.setMaxResolves(1);
        emit f.discovery->recordAdded(record("First"));
        emit f.discovery->recordAdded(record("Second"));
        emit f.discovery->recordAdded(record("Third"));

        emit f.discovery->recordRemoved(record("Second"));
        QCOMPARE(f.bridge.pendingNames(), (QStringList{"First", "Third"}));
        QVERIFY(f.discovery->cancelled.isEmpty());
        // The one being resolved: cancelled, and the next one starts.
        emit f.discovery->recordRemoved(record("First"));
        QCOMPARE(names(f.discovery->cancelled), QStringList{"First"});
        QCOMPARE(f.discovery->resolving.last(), record("Third"));
        QCOMPARE(f.removed.count(), 2);
        QCOMPARE(f.removed.at(1).at(0).toString(), QStringLiteral("First"));

        // A late answer for the cancelled one names nobody.
        emit f.discovery->resolved(record("First"), hostInfo({QHostAddress("192.0.2.3")}), 5000);
        emit f.discovery->resolved(record("Third"), hostInfo({QHostAddress("192.0.2.3")}), 5000);
        QCOMPARE(f.addedNames(), QStringList{"Third"});
    }

    void stoppingTheBrowserForgetsPendingNames()
    {
        Fixture f;
        emit f.discovery->recordAdded(record("First"));
        emit f.discovery->recordAdded(record("Second"));
        f.bridge.stopBrowser();
        QVERIFY(!f.discovery->browsing);
        QCOMPARE(f.discovery->cancelled.size(), 2);
        QVERIFY(f.bridge.pendingNames().isEmpty());
        emit f.discovery->resolved(record("First"), hostInfo({QHostAddress("192.0.2.4")}), 5000);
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
