// update() on a render thread against the GUI thread's setters. Run under
// ThreadSanitizer (label "concurrency"), it shows that the two sides share
// no plain field.
#include "IAudioHost.h"
#include "IMidiClockOutput.h"

#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Drives one host from two threads: a render loop calls update() and the metronome while the main
// thread cycles through the setters. CountingOutput is the MIDI clock output that the main thread
// keeps attaching and detaching. The loops share the host and two atomics of the test, done and
// blocks. The main thread decides when enough blocks have run, sets done and joins before the
// final checks.
class CountingOutput : public IMidiClockOutput
{
public:
    void sendMidiClockMessage(const std::uint8_t*, int) noexcept override
    {
        // Relaxed order is enough for a tally that guards no other data.
        count.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int> count{0};
};

} // namespace

class TestTransportConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void renderThreadAgainstGuiSetters();
};

void TestTransportConcurrency::renderThreadAgainstGuiSetters()
{
    IAudioHost host;
    // Hosted keeps Link off under every clock source: nothing reaches the network.
    host.setType(IAudioHost::Hosted);
    host.setSampleRate(44100);
    CountingOutput output;
    QSignalSpy playing(&host, &IAudioHost::playingChanged);

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread render([&] {
        std::vector<float> left(256), right(256);
        // Five tempos against a play state with a period of 14 blocks give every pairing within 70
        // blocks, including the unusable tempos 0 and -1.
        const double tempos[] = {120.0, 0.0, 90.0, -1.0, 174.0};
        for (int n = 0; !done.load(std::memory_order_relaxed); ++n) {
            _IAudioHostTransportInfo info;
            // Blocks 0 to 6 play, 7 to 13 stand stopped, and so on, so play edges keep coming.
            info.isPlaying = (n / 7) % 2 == 0;
            info.tempo = tempos[n % 5];
            info.ppqPosition = n * 0.01;
            info.samplePosition = n * 256.0;
            info.frames = 256;
            host.update(info);
            host.metronome()->processSplit(left.data(), right.data(), nullptr, nullptr, 256);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    QElapsedTimer timer;
    timer.start();
    // Both conditions must be met: at least 1.5 seconds and at least 2000 blocks, however slowly
    // the render thread runs.
    for (int i = 0; timer.elapsed() < 1500 || blocks.load() < 2000; ++i) {
        host.setTempo(60.0 + i % 100);
        // Four sources against five actions meet in every combination within 20 steps.
        host.setClockSource(i % 4);
        switch (i % 5) {
        case 0:
            host.play();
            break;
        case 1:
            host.stop();
            break;
        case 2:
            host.reset();
            break;
        case 3:
            host.setSyncedWithHost(i % 2 == 0);
            break;
        default:
            host.midiTempoChanged(100.0 + i % 50);
            break;
        }
        host.setMidiClockOut(i % 3 != 0);
        host.setMidiClockOutput(i % 2 ? &output : nullptr);
        host.metronome()->setEnabled(i % 2 == 0);
        host.metronome()->setVolume(0.25f + 0.001f * (i % 100));
        host.metronome()->setSignatureNumerator(1 + i % 7);
        host.metronome()->setSignatureDenominator(i % 2 ? 4 : 8);
        (void)host.playing();
        (void)host.tempo();
        (void)host.beatTime();
        // No event loop runs here, so the host's timer ticks and queued signals are delivered only
        // by this call.
        QCoreApplication::processEvents();
        // Ends a stalled run after 20 seconds; the block count check below then reports it.
        if (timer.elapsed() > 20000)
            break;
    }
    // This must come before join(), since the render loop ends only on this flag.
    done.store(true);
    render.join();

    QVERIFY(blocks.load() >= 2000);
    QVERIFY(std::isfinite(host.beatTime()));
    // The exact count depends on how the threads interleave, so only its presence is checked.
    QVERIFY(playing.count() > 0);
}

QTEST_GUILESS_MAIN(TestTransportConcurrency)
#include "test_transport_concurrency.moc"
