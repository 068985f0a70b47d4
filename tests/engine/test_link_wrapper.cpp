// The Link wrapper's request hand-over, with Link disabled (no network).
#include "IAudioHost.h"

#include <QtTest>

#include <future>
#include <limits>
#include <mutex>
#include <thread>

// Checks how tempo, start, stop and quantum requests pass from the GUI-side setters to
// pullEngineData(), the render side's call. Each test builds its own IAudioHost and uses the link
// that host owns, so no state carries over between tests. Tempo, start and stop are handed over
// once and then cleared, while the quantum is a setting that each later pull repeats. The
// hand-over goes through a mutex that the render side must not wait for.
class TestLinkWrapper : public QObject
{
    Q_OBJECT

private slots:
    void freshWrapper();
    void requestsAreTakenOnce();
    void busyMutexTakesNothing();
    void unusableQuantumRefused_data();
    void unusableQuantumRefused();
};

void TestLinkWrapper::freshWrapper()
{
    IAudioHost host;
    IAbletonLink* link = host.link();
    QCOMPARE(link->parent(), &host);
    QCOMPARE(link->quantum(), 4.0);
    QCOMPARE(link->peersCount(), 0);
    QCOMPARE(link->enabled(), false);
    QCOMPARE(link->sync(), false);
    QCOMPARE(link->requestedStart(), false);
    QCOMPARE(link->playing(), false);
    QVERIFY(link->phase() >= 0.0 && link->phase() < 4.0);
}

void TestLinkWrapper::requestsAreTakenOnce()
{
    IAudioHost host;
    IAbletonLink* link = host.link();
    link->proposeTempo(130.0);
    link->play();
    link->setQuantum(8.0);
    QCOMPARE(link->requestedStart(), true);

    ILinkRequests::Taken taken = link->pullEngineData();
    QCOMPARE(taken.tempo, 130.0);
    QCOMPARE(taken.start, true);
    QCOMPARE(taken.stop, false);
    QCOMPARE(taken.quantum, 8.0);
    QCOMPARE(link->requestedStart(), false);

    // A tempo of 0.0 stands for no request, so the second pull finds the tempo and start cleared
    // but still reports quantum 8.
    taken = link->pullEngineData();
    QCOMPARE(taken.tempo, 0.0);
    QCOMPARE(taken.start, false);
    QCOMPARE(taken.quantum, 8.0);

    link->stop();
    QCOMPARE(link->pullEngineData().stop, true);
}

void TestLinkWrapper::busyMutexTakesNothing()
{
    IAudioHost host;
    IAbletonLink* link = host.link();
    link->setQuantum(3.0);
    // This pull makes 3.0 the render side's last known quantum, the value it must fall back on
    // while the mutex is busy.
    QCOMPARE(link->pullEngineData().quantum, 3.0);

    link->setQuantum(6.0);
    link->proposeTempo(100.0);
    link->play();
    {
        // The render side never waits: while the GUI side holds the mutex
        // it keeps its previous quantum and takes no request.
        std::promise<void> locked, release;
        std::thread gui([&] {
            std::lock_guard<std::mutex> lock(link->requests().mutex());
            locked.set_value();
            release.get_future().wait();
        });
        // Without this wait the pull could run before the thread has the lock and take the
        // requests.
        locked.get_future().wait();
        const ILinkRequests::Taken taken = link->pullEngineData();
        link->update(std::chrono::microseconds(1000000)); // must not block either
        // Had either call above blocked, this line would not be reached and the test would hang.
        release.set_value();
        gui.join();
        // The checks follow join() because a failing QCOMPARE returns at once, and destroying a
        // joinable std::thread ends the program.
        QCOMPARE(taken.tempo, 0.0);
        QCOMPARE(taken.start, false);
        QCOMPARE(taken.quantum, 3.0);
    }
    // The busy pull left the requests pending, so they arrive here.
    const ILinkRequests::Taken taken = link->pullEngineData();
    QCOMPARE(taken.tempo, 100.0);
    QCOMPARE(taken.start, true);
    QCOMPARE(taken.quantum, 6.0);
}

void TestLinkWrapper::unusableQuantumRefused_data()
{
    QTest::addColumn<double>("quantum");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -4.0;
    // Link counts beats in whole microbeats, and 1e-9 beats is only 0.001 of one.
    QTest::newRow("below a microbeat") << 1e-9;
    // 1e13 beats are 1e19 microbeats, beyond the 64-bit limit of about 9.2e18.
    QTest::newRow("huge") << 1e13;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
}

void TestLinkWrapper::unusableQuantumRefused()
{
    QFETCH(double, quantum);
    IAudioHost host;
    IAbletonLink* link = host.link();
    link->setQuantum(quantum);
    // A refused value leaves the default of 4 in place.
    QCOMPARE(link->quantum(), 4.0);
    QVERIFY(std::isfinite(link->beatTime()));
}

QTEST_GUILESS_MAIN(TestLinkWrapper)
#include "test_link_wrapper.moc"
