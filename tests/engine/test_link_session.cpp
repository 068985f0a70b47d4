// The Link wrapper with Link enabled, inside a network namespace of its own
// (see test_link_netns.h): enabling, tempo clamping, start and stop.
#include "IAudioHost.h"
#include "Polling.h"
#include "test_link_netns.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

constexpr int kRate = 44100;

// A stand-alone host under the AbletonLink clock source, which enables Link.
struct LinkHost
{
    LinkHost()
    {
        host.setSampleRate(kRate);
        host.setClockSource(IAudioHost::AbletonLink);
    }

    // Runs blocks, as an audio callback would, and the GUI thread's events
    // between them until done() holds or the time-out passes. Link's
    // application-side state lags behind what a block commits.
    template <typename Done> bool runUntil(Done done, int timeoutMs = 5000)
    {
        return test_support::pollUntil(done, timeoutMs, [this] { block(); });
    }

    void block()
    {
        _IAudioHostTransportInfo info;
        info.frames = 512;
        host.update(info);
    }

    IAudioHost host;
    IAbletonLink& link = *host.link();
};

} // namespace

class TestLinkSession : public QObject
{
    Q_OBJECT

private slots:
    void enabledOnlyForStandaloneHosts();
    void tempoIsClamped_data();
    void tempoIsClamped();
    void unusableTempoIsNoRequest_data();
    void unusableTempoIsNoRequest();
    void startAndStopTogetherEndStopped();
    void startPutsBeatZeroOnceEachTime();
};

void TestLinkSession::enabledOnlyForStandaloneHosts()
{
    IAudioHost standalone;
    QSignalSpy spy(standalone.link(), &IAbletonLink::enabledChanged);
    standalone.link()->setEnabled(true);
    QCOMPARE(standalone.link()->enabled(), true);
    QCOMPARE(spy.count(), 1);
    standalone.setType(IAudioHost::Hosted); // switches Link off
    QCOMPARE(standalone.link()->enabled(), false);

    IAudioHost hosted;
    hosted.setType(IAudioHost::Hosted);
    QSignalSpy hostedSpy(hosted.link(), &IAbletonLink::enabledChanged);
    hosted.link()->setEnabled(true);
    QCOMPARE(hosted.link()->enabled(), false);
    QCOMPARE(hostedSpy.count(), 1);
    hosted.setClockSource(IAudioHost::AbletonLink);
    QCOMPARE(hosted.link()->enabled(), false);

    LinkHost rig;
    QCOMPARE(rig.link.enabled(), true);
    rig.host.setClockSource(IAudioHost::Internal);
    QCOMPARE(rig.link.enabled(), false);
}

void TestLinkSession::tempoIsClamped_data()
{
    QTest::addColumn<double>("proposed");
    QTest::addColumn<double>("expected");
    QTest::newRow("below the range") << 10.0 << 20.0;
    QTest::newRow("above the range") << 2000.0 << 999.0;
    QTest::newRow("inside the range") << 133.0 << 133.0;
}

void TestLinkSession::tempoIsClamped()
{
    QFETCH(double, proposed);
    QFETCH(double, expected);
    LinkHost rig;
    QSignalSpy spy(&rig.link, &IAbletonLink::tempoChanged);
    rig.host.setTempo(proposed);
    QVERIFY(rig.runUntil([&] { return rig.host.tempo() == expected; }));
    for (const QList<QVariant>& arguments : spy)
        QCOMPARE(arguments.at(0).toDouble(), expected);
    rig.block();
    QCOMPARE(rig.host.samplesPerBeat(), int(60.0 / expected * kRate));
}

void TestLinkSession::unusableTempoIsNoRequest_data()
{
    QTest::addColumn<double>("proposed");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -5.0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
}

void TestLinkSession::unusableTempoIsNoRequest()
{
    QFETCH(double, proposed);
    LinkHost rig;
    QSignalSpy spy(&rig.link, &IAbletonLink::tempoChanged);
    rig.link.proposeTempo(proposed);
    for (int i = 0; i < 20; ++i)
        rig.block();
    // A later request comes through alone: nothing came before it.
    rig.link.proposeTempo(133.0);
    QVERIFY(rig.runUntil([&] { return !spy.isEmpty(); }));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toDouble(), 133.0);
}

void TestLinkSession::startAndStopTogetherEndStopped()
{
    LinkHost rig;
    QSignalSpy spy(&rig.link, &IAbletonLink::playingChanged);
    rig.link.play();
    rig.link.stop();
    rig.block();
    QCOMPARE(rig.link.capturedPlaying(), false);
    QCOMPARE(rig.host.externalPlaying(), false);

    // A start alone afterwards is the first change Link reports.
    rig.link.play();
    rig.block();
    QCOMPARE(rig.link.capturedPlaying(), true);
    QVERIFY(rig.runUntil([&] { return rig.link.playing() && !spy.isEmpty(); }));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
}

void TestLinkSession::startPutsBeatZeroOnceEachTime()
{
    LinkHost rig;
    QSignalSpy hostSpy(&rig.host, &IAudioHost::playingChanged);
    for (int round = 0; round < 2; ++round) {
        rig.host.play();
        rig.block();
        QVERIFY2(std::fabs(rig.host.beatTime()) < 1e-3, qPrintable(QString::number(rig.host.beatTime())));
        QCOMPARE(rig.host.externalPlaying(), true);
        // Later blocks go on from there: the beat is not put back to 0.
        QVERIFY(rig.runUntil([&] { return rig.host.beatTime() > 0.2; }));
        QVERIFY(rig.runUntil([&] { return rig.host.playing(); })); // Link's application side

        rig.host.stop();
        rig.block();
        QCOMPARE(rig.host.externalPlaying(), false);
        QVERIFY(rig.runUntil([&] { return !rig.host.playing(); }));
    }
    // play() and stop() emit at once; Link's own reports come on top.
    QVERIFY(hostSpy.count() >= 4);
}

int main(int argc, char** argv)
{
    const QString why = linktest::enterPrivateNetwork();
    if (!why.isEmpty()) {
        std::fprintf(stderr,
                     "SKIP: these tests enable Ableton Link, which needs a network namespace of "
                     "their own with only loopback, and none could be made (%s)\n",
                     qPrintable(why));
        return linktest::kSkipReturnCode;
    }
    QCoreApplication app(argc, argv);
    TestLinkSession test;
    // Exit code 77 means skipped: a run with failures ends with 1.
    return QTest::qExec(&test, argc, argv) == 0 ? 0 : 1;
}

#include "test_link_session.moc"
