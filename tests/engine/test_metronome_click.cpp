// The metronome's clicks: where they start, their pitch and their length.
#include "IAudioHost.h"
#include "IMetronome.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 512;
constexpr int kClickFrames = 5512; // 44,100 / 8

struct Click
{
    int onset = 0;
    int crossings = 0; // sign changes over the first 1000 frames
};

// A hosted audio host that the test drives block by block, as a host's
// render call would, and the metronome it owns.
class Rig
{
public:
    Rig()
    {
        host.setType(IAudioHost::Hosted);
        host.setSampleRate(kRate);
    }

    // Runs blocks from the given beat position while the host plays; the
    // position advances by the block length. Returns the left channel and
    // checks that the right one is the same.
    std::vector<float> play(double startBeat, int blocks, double tempo = 120.0, int frames = kFrames)
    {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            _IAudioHostTransportInfo info;
            info.isPlaying = true;
            info.tempo = tempo;
            info.ppqPosition = startBeat;
            if (host.samplesPerBeat() > 0)
                info.ppqPosition += double(b) * frames / host.samplesPerBeat();
            info.frames = frames;
            host.update(info);
            processInto(out, frames);
        }
        return out;
    }

    // Runs blocks with whatever the host's update gives for the record.
    std::vector<float> run(const _IAudioHostTransportInfo& info, int blocks)
    {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            host.update(info);
            processInto(out, info.frames);
        }
        return out;
    }

    void processInto(std::vector<float>& out, int frames)
    {
        std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
        metronome().processSplit(left.data(), right.data(), nullptr, nullptr, frames);
        QVERIFY(left == right);
        out.insert(out.end(), left.begin(), left.end());
    }

    IMetronome& metronome() { return *host.metronome(); }

    IAudioHost host;
};

// The clicks in a signal: a click starts at a non-zero frame after at
// least 1000 silent frames.
std::vector<Click> clicks(const std::vector<float>& out)
{
    std::vector<Click> found;
    int silent = 1000;
    for (int i = 0; i < int(out.size()); ++i) {
        if (out[i] == 0.0f) {
            ++silent;
            continue;
        }
        if (silent >= 1000) {
            Click click;
            click.onset = i;
            for (int j = i + 1; j < std::min<int>(i + 1000, int(out.size())); ++j)
                click.crossings += (out[j - 1] < 0.0f) != (out[j] < 0.0f);
            found.push_back(click);
        }
        silent = 0;
    }
    return found;
}

std::vector<int> onsets(const std::vector<float>& out)
{
    std::vector<int> result;
    for (const Click& click : clicks(out))
        result.push_back(click.onset);
    return result;
}

// 880 Hz crosses zero about 40 times in 1000 frames, 440 Hz about 20 times.
std::vector<int> pitches(const std::vector<float>& out)
{
    std::vector<int> result;
    for (const Click& click : clicks(out))
        result.push_back(click.crossings > 30 ? 880 : 440);
    return result;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<int>)

class TestMetronomeClick : public QObject
{
    Q_OBJECT

private slots:
    void onsets_data();
    void onsets();
    void accents_data();
    void accents();
    void clickLengthAndDecay();
    void standingBeatClockClicksOnce_data();
    void standingBeatClockClicksOnce();
    void noBeatClockNoClick();
    void zeroFramesLeaveBuffers();
    void setEnabledCutsClick();
    void interleavedMatchesSplit();
    void zeroSampleRateLeavesBuffers();
};

void TestMetronomeClick::onsets_data()
{
    QTest::addColumn<double>("startBeat");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<std::vector<int>>("expected");
    QTest::newRow("on a boundary") << 0.0 << 4 << std::vector<int>{0, 22050, 44100};
    // 5,512.5 frames to the next beat: the click starts in block 10 at frame 392.
    QTest::newRow("0.75 past a boundary") << 0.75 << 4 << std::vector<int>{5512, 27562, 49612};
    QTest::newRow("eighth notes") << 0.0 << 8 << std::vector<int>{0, 11025, 22050, 33075, 44100};
    QTest::newRow("negative beat time") << -0.49 << 4 << std::vector<int>{10804, 32854};
}

void TestMetronomeClick::onsets()
{
    QFETCH(double, startBeat);
    QFETCH(int, denominator);
    QFETCH(std::vector<int>, expected);
    Rig rig;
    rig.metronome().setSignatureDenominator(denominator);
    const std::vector<float> out = rig.play(startBeat, 100); // 51,200 frames
    // A beat that falls on a whole frame may start its click a frame early:
    // the position comes from a beat time in floating point.
    const std::vector<int> got = ::onsets(out);
    QCOMPARE(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        QVERIFY2(std::abs(got[i] - expected[i]) <= 1,
                 qPrintable(QString("click %1 at %2").arg(i).arg(got[i])));
    QCOMPARE(got.front(), expected.front());
}

void TestMetronomeClick::accents_data()
{
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<std::vector<int>>("expected");
    QTest::newRow("4/4") << 4 << 4 << std::vector<int>{880, 440, 440, 440, 880, 440};
    QTest::newRow("3/4") << 3 << 4 << std::vector<int>{880, 440, 440, 880, 440, 440};
    QTest::newRow("6/8") << 6 << 8
                         << std::vector<int>{880, 440, 440, 440, 440, 440, 880, 440, 440, 440, 440, 440};
    QTest::newRow("numerator 0 refused") << 0 << 4 << std::vector<int>{880, 440, 440, 440, 880, 440};
    QTest::newRow("denominator -2 refused") << 4 << -2 << std::vector<int>{880, 440, 440, 440, 880, 440};
}

void TestMetronomeClick::accents()
{
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(std::vector<int>, expected);
    Rig rig;
    rig.metronome().setSignatureNumerator(numerator);
    rig.metronome().setSignatureDenominator(denominator);
    const std::vector<float> out = rig.play(0.0, 255); // 130,560 frames: 5.9 beats
    QCOMPARE(pitches(out), expected);
}

void TestMetronomeClick::clickLengthAndDecay()
{
    Rig rig;
    const std::vector<float> out = rig.play(0.0, 40);
    // The last frame of a click has level 0, the one before it does not.
    QVERIFY(out[kClickFrames - 2] != 0.0f);
    for (int i = kClickFrames - 1; i < 22050; ++i)
        QCOMPARE(out[i], 0.0f);

    auto peak = [&](int from, int to) {
        float level = 0.0f;
        for (int i = from; i < to; ++i)
            level = std::max(level, std::fabs(out[i]));
        return level;
    };
    QVERIFY(std::fabs(peak(0, 100) - 0.5f) < 0.01f); // volume 0.5
    // A linear decay: half the level at half the click.
    QVERIFY(std::fabs(peak(2706, 2806) - 0.25f) < 0.01f);
}

void TestMetronomeClick::standingBeatClockClicksOnce_data()
{
    QTest::addColumn<double>("beat");
    QTest::addColumn<int>("expectedOnset");
    QTest::newRow("on a boundary") << 0.0 << 0;
    QTest::newRow("just before a beat") << 0.99 << 220;
}

void TestMetronomeClick::standingBeatClockClicksOnce()
{
    QFETCH(double, beat);
    QFETCH(int, expectedOnset);
    Rig rig;
    rig.host.setSyncedWithHost(true);
    // The host stops at the beat; with syncedWithHost the position stands.
    _IAudioHostTransportInfo info;
    info.isPlaying = true;
    info.tempo = 120.0;
    info.ppqPosition = beat;
    info.frames = 0;
    rig.host.update(info);
    info.isPlaying = false;
    info.frames = kFrames;
    const std::vector<float> out = rig.run(info, 60);
    QCOMPARE(rig.host.beatTime(), beat);
    QCOMPARE(::onsets(out), std::vector<int>{expectedOnset});
    for (int i = expectedOnset + kClickFrames; i < int(out.size()); ++i)
        QCOMPARE(out[i], 0.0f);
}

void TestMetronomeClick::noBeatClockNoClick()
{
    Rig rig; // tempo 0: samples per beat 0
    const std::vector<float> out = rig.play(0.5, 20, 0.0);
    QCOMPARE(rig.host.samplesPerBeat(), 0);
    QCOMPARE(::onsets(out), std::vector<int>{});
}

void TestMetronomeClick::zeroFramesLeaveBuffers()
{
    Rig rig;
    _IAudioHostTransportInfo info;
    info.isPlaying = true;
    info.tempo = 120.0;
    info.ppqPosition = 0.75;
    info.frames = 0;
    rig.host.update(info);
    float left[4] = {7, 7, 7, 7}, right[4] = {7, 7, 7, 7};
    rig.metronome().processSplit(left, right, nullptr, nullptr, 0);
    rig.metronome().processInterleaved(left, nullptr, -5);
    for (int i = 0; i < 4; ++i)
        QVERIFY(left[i] == 7.0f && right[i] == 7.0f);
    QCOMPARE(rig.metronome().samplesToNextBeat(), 5512);
    QCOMPARE(rig.metronome().nextBeatOffset(), -1);
}

void TestMetronomeClick::setEnabledCutsClick()
{
    Rig rig;
    QSignalSpy spy(&rig.metronome(), &IMetronome::enabledChanged);
    std::vector<float> out = rig.play(0.0, 1);
    QVERIFY(out[kFrames - 1] != 0.0f);
    rig.metronome().setEnabled(true);
    rig.metronome().setEnabled(true);
    QCOMPARE(spy.count(), 2);
    QVERIFY(rig.metronome().enabled());
    out = rig.play(double(kFrames) / 22050, 1);
    for (float v : out)
        QCOMPARE(v, 0.0f);
}

void TestMetronomeClick::interleavedMatchesSplit()
{
    Rig split, interleaved;
    const std::vector<float> expected = split.play(0.9, 10);
    std::vector<float> got;
    for (int b = 0; b < 10; ++b) {
        _IAudioHostTransportInfo info;
        info.isPlaying = true;
        info.tempo = 120.0;
        info.ppqPosition = 0.9 + double(b) * kFrames / 22050;
        info.frames = kFrames;
        interleaved.host.update(info);
        std::vector<float> block(2 * kFrames, 0.0f);
        interleaved.metronome().processInterleaved(block.data(), nullptr, kFrames);
        for (int i = 0; i < kFrames; ++i) {
            QCOMPARE(block[2 * i], block[2 * i + 1]);
            got.push_back(block[2 * i]);
        }
    }
    QCOMPARE(got, expected);
    QVERIFY(!::onsets(got).empty());
}

void TestMetronomeClick::zeroSampleRateLeavesBuffers()
{
    Rig rig;
    rig.metronome().setSampleRate(0);
    const std::vector<float> out = rig.play(0.0, 4);
    QCOMPARE(::onsets(out), std::vector<int>{});
}

QTEST_GUILESS_MAIN(TestMetronomeClick)
#include "test_metronome_click.moc"
