// MIDI clock out of the audio host, on an injected clock with a recording output.
#include "IAudioHost.h"
#include "IMidiClockOutput.h"

#include <QtTest>

#include <limits>

namespace {

constexpr int kRate = 44100;

class FakeTime : public IClock::Source
{
public:
    std::uint64_t now() const noexcept override { return nanoseconds; }
    void advance(int frames) { nanoseconds += std::uint64_t(frames) * 1000000000ull / kRate; }
    std::uint64_t nanoseconds = 1000000000ull;
};

class RecordingOutput : public IMidiClockOutput
{
public:
    void sendMidiClockMessage(const std::uint8_t* bytes, int size) noexcept override
    {
        ++messages;
        if (size != 1 || bytes[0] != 0xF8)
            ++wrongMessages;
    }
    int messages = 0;
    int wrongMessages = 0;
};

// One host under the Host clock source with MIDI clock out on.
struct Rig
{
    Rig()
    {
        host.setType(IAudioHost::Hosted);
        host.setSampleRate(kRate);
        host.clock().setSource(&time);
        host.setMidiClockOutput(&output);
        host.setMidiClockOut(true);
    }

    // Runs blocks in real time of the fake clock; returns the ticks sent
    // and checks that no block sent more than one.
    int run(int blocks, int frames, double tempo)
    {
        const int before = output.messages;
        for (int i = 0; i < blocks; ++i) {
            const int blockStart = output.messages;
            _IAudioHostTransportInfo info;
            info.isPlaying = true;
            info.tempo = tempo;
            info.frames = frames;
            host.update(info);
            maxPerBlock = std::max(maxPerBlock, output.messages - blockStart);
            time.advance(frames);
        }
        return output.messages - before;
    }

    FakeTime time;
    RecordingOutput output;
    IAudioHost host;
    int maxPerBlock = 0;
};

} // namespace

class TestTransportMidiClock : public QObject
{
    Q_OBJECT

private slots:
    void ticksFollowTheTempo();
    void longBlocksSendOneTickEach();
    void unusableTempoSendsNothing_data();
    void unusableTempoSendsNothing();
    void noBurstAfterChange_data();
    void noBurstAfterChange();
    void switchingOnStartsAfresh();
    void offSendsNothing();
    void withoutOutputNothingBreaks();
};

void TestTransportMidiClock::ticksFollowTheTempo()
{
    Rig rig;
    // 172 blocks of 512 frames are 1.997 s; at 120 bpm one tick lasts 20.83 ms.
    const int ticks = rig.run(172, 512, 120.0);
    QVERIFY2(ticks >= 93 && ticks <= 96, qPrintable(QString::number(ticks)));
    QCOMPARE(rig.maxPerBlock, 1);
    QCOMPARE(rig.output.wrongMessages, 0);
}

void TestTransportMidiClock::longBlocksSendOneTickEach()
{
    Rig rig;
    QCOMPARE(rig.run(1, 4096, 120.0), 0); // the first block only takes the time
    QCOMPARE(rig.run(20, 4096, 120.0), 20);
    QCOMPARE(rig.maxPerBlock, 1);
}

void TestTransportMidiClock::unusableTempoSendsNothing_data()
{
    QTest::addColumn<double>("tempo");
    QTest::addColumn<int>("sampleRate");
    QTest::newRow("tempo 0") << 0.0 << kRate;
    QTest::newRow("negative tempo") << -120.0 << kRate;
    QTest::newRow("NaN tempo") << std::numeric_limits<double>::quiet_NaN() << kRate;
    QTest::newRow("infinite tempo") << std::numeric_limits<double>::infinity() << kRate;
    QTest::newRow("sample rate 0") << 120.0 << 0;
}

void TestTransportMidiClock::unusableTempoSendsNothing()
{
    QFETCH(double, tempo);
    QFETCH(int, sampleRate);
    Rig rig;
    rig.host.setSampleRate(sampleRate);
    QCOMPARE(rig.run(100, 512, tempo), 0);
    // A usable tempo afterwards ticks at its own rate at once, without a burst.
    rig.host.setSampleRate(kRate);
    QVERIFY(rig.run(20, 512, 120.0) <= 12);
    QCOMPARE(rig.maxPerBlock, 1);
}

void TestTransportMidiClock::noBurstAfterChange_data()
{
    QTest::addColumn<int>("laterFrames");
    QTest::addColumn<double>("laterTempo");
    QTest::addColumn<int>("laterBlocks");
    QTest::addColumn<int>("maxTicks");
    // After 50 blocks longer than a tick, the ticks that could not be sent
    // are not sent later: shorter blocks (100 x 1.45 ms) or a slower tempo
    // (100 x 11.6 ms at 60 bpm, 41.7 ms a tick) tick at the tempo's rate.
    QTest::newRow("shorter blocks") << 64 << 120.0 << 100 << 8;
    QTest::newRow("slower tempo") << 512 << 60.0 << 100 << 29;
}

void TestTransportMidiClock::noBurstAfterChange()
{
    QFETCH(int, laterFrames);
    QFETCH(double, laterTempo);
    QFETCH(int, laterBlocks);
    QFETCH(int, maxTicks);
    Rig rig;
    QCOMPARE(rig.run(51, 4096, 120.0), 50);
    const int ticks = rig.run(laterBlocks, laterFrames, laterTempo);
    QVERIFY2(ticks <= maxTicks, qPrintable(QString::number(ticks)));
    QVERIFY(ticks >= maxTicks - 3);
}

void TestTransportMidiClock::switchingOnStartsAfresh()
{
    Rig rig;
    rig.run(10, 512, 120.0);
    rig.host.setMidiClockOut(false);
    rig.run(100, 512, 120.0);
    QSignalSpy spy(&rig.host, &IAudioHost::midiClockOutChanged);
    rig.host.setMidiClockOut(true);
    QCOMPARE(spy.count(), 1);
    // The time while it was off does not count: the first block takes the
    // time, ticks follow from the next blocks.
    QCOMPARE(rig.run(1, 4096, 120.0), 0);
    QCOMPARE(rig.run(3, 4096, 120.0), 3);
}

void TestTransportMidiClock::offSendsNothing()
{
    Rig rig;
    rig.host.setMidiClockOut(false);
    QCOMPARE(rig.run(100, 4096, 120.0), 0);
}

void TestTransportMidiClock::withoutOutputNothingBreaks()
{
    Rig rig;
    rig.host.setMidiClockOutput(nullptr);
    QCOMPARE(rig.run(20, 4096, 120.0), 0);
    rig.host.setMidiClockOutput(&rig.output);
    QCOMPARE(rig.run(2, 4096, 120.0), 2);
}

QTEST_GUILESS_MAIN(TestTransportMidiClock)
#include "test_transport_midiclock.moc"
