// The audio host's transport: clock sources, tempo, play state and position.
#include "IAudioHost.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Feeds hand-made transport records to update() and checks the tempo, beat time, sample time and
// signals that result for each clock source. Most tests make the host Hosted first, then choose a
// stored clock source, which update() follows even though clockSource() keeps reporting Host.
// Setters act at once on the calling thread, whereas play edges found by update() wait for a timer
// tick. Tests of such edges therefore have to let the event loop run before they count signals.
constexpr int kRate = 44100;
constexpr int kFrames = 512;
// 120 beats per minute at 44,100 Hz are 22,050 samples per beat, so one block advances about
// 0.0232 beats.
constexpr double kBeatsPerBlockAt120 = 512.0 / 22050.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The defaults describe a block of 512 frames at position zero; tests pass a position only where
// the record's own position matters.
_IAudioHostTransportInfo record(bool playing, double tempo, double ppq = 0.0, double samplePosition = 0.0,
                                int frames = kFrames)
{
    _IAudioHostTransportInfo info;
    info.isPlaying = playing;
    info.tempo = tempo;
    info.ppqPosition = ppq;
    info.samplePosition = samplePosition;
    info.frames = frames;
    return info;
}

// Waits until the 16 ms tick has run twice more, so that everything the
// render side handed over has been delivered.
void waitForTicks(IAudioHost& host, int ticks = 2)
{
    // The spy is new, so earlier emissions do not count towards the ticks awaited.
    QSignalSpy spy(&host, &IAudioHost::updateState);
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= ticks, 2000);
}

} // namespace

// A host whose clock source is set without ever enabling Link: the type is
// Hosted first, which keeps Link off whatever the stored clock source is.
class TestTransportHost : public QObject
{
    Q_OBJECT

private slots:
    void freshHost();
    void hostedFixesClockSourceButUpdateFollowsStored();
    void updateBySource_data();
    void updateBySource();
    void setTempoBySource_data();
    void setTempoBySource();
    void midiTempoChangedBySource_data();
    void midiTempoChangedBySource();
    void hostPlayEdgeReachesGuiOnce();
    void playStopSignals();
    void playAndResetRestartPosition();
    void syncedWithHostStopsOwnTransport();
    void hostSamplePositionTo32Bits_data();
    void hostSamplePositionTo32Bits();
    void runningCounterWraps();
    void updateStateTicks();
};

void TestTransportHost::freshHost()
{
    IAudioHost host;
    QCOMPARE(host.tempo(), 0.0);
    QCOMPARE(host.beatTime(), 0.0);
    QCOMPARE(host.playing(), false);
    QCOMPARE(host.clockSource(), int(IAudioHost::Internal));
    // The requested tempo is stored apart from tempo(), which stays 0 until an update or a
    // followed source sets it.
    QCOMPARE(host.requestedTempo(), 120.0);
    QCOMPARE(host.syncedWithHost(), false);
    QCOMPARE(host.midiClockOut(), false);
    QVERIFY(host.link());
    QVERIFY(host.metronome());
    QCOMPARE(host.metronome()->host(), &host);
    QCOMPARE(host.link()->enabled(), false);
    QCOMPARE(host.property("tempo").toFloat(), 0.0f);
}

void TestTransportHost::hostedFixesClockSourceButUpdateFollowsStored()
{
    IAudioHost host;
    QSignalSpy typeSpy(&host, &IAudioHost::typeChanged);
    QSignalSpy sourceSpy(&host, &IAudioHost::clockSourceChanged);
    host.setType(IAudioHost::Hosted);
    QCOMPARE(typeSpy.count(), 1);
    // Becoming Hosted changes the reported source from Internal to Host, hence a source signal as
    // well.
    QCOMPARE(sourceSpy.count(), 1);
    QCOMPARE(host.clockSource(), int(IAudioHost::Host));

    host.setClockSource(IAudioHost::Internal);
    // The signal follows the stored source, so it is emitted although the reported one stays Host.
    QCOMPARE(sourceSpy.count(), 2);
    QCOMPARE(host.clockSource(), int(IAudioHost::Host));
    QCOMPARE(host.storedClockSource(), int(IAudioHost::Internal));

    host.setSampleRate(kRate);
    host.update(record(true, 90.0, 7.0));
    QCOMPARE(host.tempo(), 120.0); // the Internal clock's tempo, not the record's
    // The record's beat 7 is ignored too: the position runs from 0 by one block.
    QCOMPARE(host.beatTime(), kBeatsPerBlockAt120);
}

// Every row runs a single update with the record at beat 8 and sample 1000. A result of 8 and 1000
// means the position came from the record, one block and 512 means the host counted by itself, and
// 0 and 0 means it stood still.
void TestTransportHost::updateBySource_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<bool>("synced");
    QTest::addColumn<bool>("recordPlaying");
    QTest::addColumn<double>("recordTempo");
    QTest::addColumn<double>("expectedTempo");
    QTest::addColumn<int>("expectedSamplesPerBeat");
    QTest::addColumn<double>("expectedBeatTime"); // NaN: not checked
    QTest::addColumn<int>("expectedSampleTime");

    const int internal = IAudioHost::Internal, midi = IAudioHost::MidiClock, link = IAudioHost::AbletonLink,
              host = IAudioHost::Host;
    // clang-format off
    QTest::newRow("internal takes its own tempo") << internal << kRate << false << true << 90.0 << 120.0 << 22050 << kBeatsPerBlockAt120 << 512;
    // 44,100 * 60 / 90 = 29,400 samples per beat.
    QTest::newRow("host playing takes the record") << host << kRate << false << true << 90.0 << 90.0 << 29400 << 8.0 << 1000;
    QTest::newRow("host stopped runs on") << host << kRate << false << false << 120.0 << 120.0 << 22050 << kBeatsPerBlockAt120 << 512;
    QTest::newRow("host stopped synced stands") << host << kRate << true << false << 120.0 << 120.0 << 22050 << 0.0 << 0;
    // 44,100 * 60 / 140 = 18,900; the 140 comes from midiTempoChanged(), not from the record.
    QTest::newRow("midi clock keeps its tempo and stands") << midi << kRate << false << true << 90.0 << 140.0 << 18900 << 0.0 << 0;
    // Link is off and the record's tempo is not used, so the tempo stays at its initial 0.
    QTest::newRow("link keeps its tempo") << link << kRate << false << true << 90.0 << 0.0 << 0 << kNaN << 512;
    // Without a usable beat length the beat time stays put, but the sample counter still advances.
    QTest::newRow("host tempo 0") << host << kRate << false << false << 0.0 << 0.0 << 0 << 0.0 << 512;
    // A negative tempo is reported unchanged yet gives no beat length, unlike NaN and infinity,
    // which are reported as 0.
    QTest::newRow("host tempo negative") << host << kRate << false << false << -120.0 << -120.0 << 0 << 0.0 << 512;
    QTest::newRow("host tempo NaN") << host << kRate << false << false << kNaN << 0.0 << 0 << 0.0 << 512;
    QTest::newRow("host tempo infinite") << host << kRate << false << false << kInf << 0.0 << 0 << 0.0 << 512;
    // The beat length would be about 2.6e306 samples, so it is held at the largest int and the
    // beat time barely moves.
    QTest::newRow("host tempo tiny") << host << kRate << false << false << 1e-300 << 1e-300 << std::numeric_limits<int>::max() << 512.0 / std::numeric_limits<int>::max() << 512;
    QTest::newRow("sample rate 0") << internal << 0 << false << false << 0.0 << 120.0 << 0 << 0.0 << 512;
    // clang-format on
}

void TestTransportHost::updateBySource()
{
    QFETCH(int, source);
    QFETCH(int, sampleRate);
    QFETCH(bool, synced);
    QFETCH(bool, recordPlaying);
    QFETCH(double, recordTempo);
    QFETCH(double, expectedTempo);
    QFETCH(int, expectedSamplesPerBeat);
    QFETCH(double, expectedBeatTime);
    QFETCH(int, expectedSampleTime);

    IAudioHost host;
    host.setType(IAudioHost::Hosted);
    host.setSampleRate(sampleRate);
    host.setClockSource(source);
    host.setSyncedWithHost(synced);
    // This has to follow setClockSource(), because a MIDI tempo is taken up only while MidiClock
    // is the source.
    host.midiTempoChanged(140.0);

    host.update(record(recordPlaying, recordTempo, 8.0, 1000.0));
    QCOMPARE(host.link()->enabled(), false);
    if (std::isnan(expectedTempo))
        QVERIFY(std::isnan(host.tempo()));
    else
        QCOMPARE(host.tempo(), expectedTempo);
    QCOMPARE(host.samplesPerBeat(), expectedSamplesPerBeat);
    if (!std::isnan(expectedBeatTime))
        QCOMPARE(host.beatTime(), expectedBeatTime);
    // This also covers the Link row, whose exact beat time is not compared.
    QVERIFY(std::isfinite(host.beatTime()));
    QCOMPARE(host.sampleTime(), expectedSampleTime);
}

// A new tempo is applied at once under Internal, passed on as a proposal under Link, and only
// remembered as the requested tempo under the other two sources.
void TestTransportHost::setTempoBySource_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<double>("expectedTempo");
    QTest::addColumn<double>("proposedToLink");
    QTest::newRow("internal") << int(IAudioHost::Internal) << 133.0 << 0.0;
    QTest::newRow("midi clock") << int(IAudioHost::MidiClock) << 140.0 << 0.0;
    QTest::newRow("ableton link") << int(IAudioHost::AbletonLink) << 0.0 << 133.0;
    QTest::newRow("host") << int(IAudioHost::Host) << 0.0 << 0.0;
}

void TestTransportHost::setTempoBySource()
{
    QFETCH(int, source);
    QFETCH(double, expectedTempo);
    QFETCH(double, proposedToLink);

    IAudioHost host;
    host.setType(IAudioHost::Hosted);
    host.setClockSource(source);
    host.midiTempoChanged(140.0);
    // Created after midiTempoChanged(), which emits updateState itself under MidiClock.
    QSignalSpy spy(&host, &IAudioHost::updateState);
    host.setTempo(133.0);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(host.requestedTempo(), 133.0);
    QCOMPARE(host.tempo(), expectedTempo);
    // Pulling the request shows what reached Link; 0.0 means nothing was proposed.
    QCOMPARE(host.link()->pullEngineData().tempo, proposedToLink);
}

void TestTransportHost::midiTempoChangedBySource_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<bool>("follows");
    QTest::newRow("internal") << int(IAudioHost::Internal) << false;
    QTest::newRow("midi clock") << int(IAudioHost::MidiClock) << true;
    QTest::newRow("ableton link") << int(IAudioHost::AbletonLink) << false;
    QTest::newRow("host") << int(IAudioHost::Host) << false;
}

void TestTransportHost::midiTempoChangedBySource()
{
    QFETCH(int, source);
    QFETCH(bool, follows);

    IAudioHost host;
    host.setType(IAudioHost::Hosted);
    host.setClockSource(source);
    QSignalSpy spy(&host, &IAudioHost::updateState);
    host.midiTempoChanged(140.0);
    // No event loop runs before this check, so timer ticks cannot add to the count.
    QCOMPARE(spy.count(), follows ? 1 : 0);
    QCOMPARE(host.tempo(), follows ? 140.0 : 0.0);
}

// An edge is a change of the record's play flag between updates. The state getters show it
// straight away, while playingChanged follows on a later tick, once for each edge.
void TestTransportHost::hostPlayEdgeReachesGuiOnce()
{
    IAudioHost host;
    host.setType(IAudioHost::Hosted);
    host.setSampleRate(kRate);
    QSignalSpy spy(&host, &IAudioHost::playingChanged);

    host.update(record(true, 120.0, 4.0, 88200.0));
    QCOMPARE(spy.count(), 0); // never emitted on the render thread
    QCOMPARE(host.beatTime(), 4.0);
    QCOMPARE(host.playing(), true);
    QCOMPARE(host.state(), int(IAudioHost::Playing));
    // QTRY_COMPARE runs the event loop, which lets the tick deliver the edge.
    QTRY_COMPARE(spy.count(), 1);

    // The record is still playing, so this update has no edge to deliver.
    host.update(record(true, 120.0, 4.1, 90000.0));
    waitForTicks(host);
    QCOMPARE(spy.count(), 1);

    // Two edges within one tick are both delivered.
    host.update(record(false, 120.0));
    host.update(record(true, 120.0, 5.0));
    QCOMPARE(spy.count(), 1);
    waitForTicks(host);
    // One signal from before plus the stop and the start; merging the two edges would lose both,
    // as the state ends where it began.
    QCOMPARE(spy.count(), 3);
    QCOMPARE(host.beatTime(), 5.0);
}

void TestTransportHost::playStopSignals()
{
    IAudioHost host;
    QSignalSpy spy(&host, &IAudioHost::playingChanged);
    host.play();
    host.play();
    // The second play() changes nothing and stays silent.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(host.playing(), true);
    host.stop();
    host.stop();
    // Unlike play(), stop() signals on every call, even when already stopped: 1 + 2 = 3.
    QCOMPARE(spy.count(), 3);
    QCOMPARE(host.playing(), false);
}

void TestTransportHost::playAndResetRestartPosition()
{
    IAudioHost host;
    host.setSampleRate(kRate);
    // The sample counter runs on while stopped, 10 * 512 = 5120, which gives play() a position to
    // rewind.
    for (int i = 0; i < 10; ++i)
        host.update(record(false, 0.0));
    QCOMPARE(host.sampleTime(), 5120);

    host.play();
    // The rewind shows before the next update, so the GUI does not see the old position.
    QCOMPARE(host.beatTime(), 0.0);
    QCOMPARE(host.sampleTime(), 0);
    host.update(record(false, 0.0));
    QCOMPARE(host.beatTime(), kBeatsPerBlockAt120);
    QCOMPARE(host.sampleTime(), 512);
    // The record says stopped, so this state comes from the host's own play().
    QCOMPARE(host.externalPlaying(), true);

    host.update(record(false, 0.0));
    host.reset();
    QCOMPARE(host.beatTime(), 0.0);
    host.update(record(false, 0.0));
    // Counting restarts from the reset: 512, where going on from the two blocks since play() would
    // give 1536.
    QCOMPARE(host.sampleTime(), 512);
}

void TestTransportHost::syncedWithHostStopsOwnTransport()
{
    IAudioHost host;
    host.setType(IAudioHost::Hosted);
    host.play();
    // The spies start after play(), so its signal is not counted.
    QSignalSpy playing(&host, &IAudioHost::playingChanged);
    QSignalSpy synced(&host, &IAudioHost::syncedWithHostChanged);
    host.setSyncedWithHost(true);
    QCOMPARE(playing.count(), 1);
    QCOMPARE(synced.count(), 1);
    QCOMPARE(host.state(), int(IAudioHost::Stopped));
    QCOMPARE(host.playing(), false);

    host.setSyncedWithHost(true);
    // The transport has already stopped, so only the synced signal repeats.
    QCOMPARE(playing.count(), 1);
    QCOMPARE(synced.count(), 2);
}

// Finite positions drop their fraction towards zero and then wrap modulo 2^32 into a signed int.
void TestTransportHost::hostSamplePositionTo32Bits_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << 1000.0 << 1000;
    QTest::newRow("fraction truncates") << 1000.9 << 1000;
    QTest::newRow("negative") << -1.5 << -1;
    // 2^31 is one more than the largest int and lands on the smallest.
    QTest::newRow("2^31 wraps") << 2147483648.0 << std::numeric_limits<int>::min();
    QTest::newRow("2^32 + 5 wraps") << 4294967301.0 << 5;
    // Positions far out of range, NaN and infinity all give 0.
    QTest::newRow("huge") << 1e300 << 0;
    QTest::newRow("NaN") << kNaN << 0;
    QTest::newRow("infinite") << kInf << 0;
}

void TestTransportHost::hostSamplePositionTo32Bits()
{
    QFETCH(double, position);
    QFETCH(int, expected);
    IAudioHost host;
    host.setType(IAudioHost::Hosted);
    host.setSampleRate(kRate);
    // The record must be playing, or the host would count by itself and ignore the position.
    host.update(record(true, 120.0, 1.0, position));
    QCOMPARE(host.sampleTime(), expected);
}

void TestTransportHost::runningCounterWraps()
{
    IAudioHost host;
    host.setType(IAudioHost::Hosted);
    host.setSampleRate(kRate);
    // This position is 47 below the largest int, so the next block of 512 frames passes the limit.
    host.update(record(true, 120.0, 1.0, 2147483600.0));
    // A stopped record makes the host go on counting from the position it last took.
    host.update(record(false, 120.0));
    QCOMPARE(host.sampleTime(), -2147483184); // 2147483600 + 512 - 2^32
}

void TestTransportHost::updateStateTicks()
{
    IAudioHost host;
    QSignalSpy spy(&host, &IAudioHost::updateState);
    QElapsedTimer elapsed;
    elapsed.start();
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 5, 2000);
    // Five ticks enclose four full intervals; the wait before the first one can be shorter,
    // because the host's timer started before this clock.
    QVERIFY(elapsed.elapsed() >= 4 * IAudioHost::kUpdateStateInterval);
}

QTEST_GUILESS_MAIN(TestTransportHost)
#include "test_transport_host.moc"
