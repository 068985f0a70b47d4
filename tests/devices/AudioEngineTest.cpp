// The stand-alone engine against a private JACK server with the dummy
// driver (tests/isolate.sh starts it; AudioEngineNoServerTest.cpp holds what
// needs none): device lists, streams on devices
// that a small JACK client of the test provides, what reaches the kernel
// and what comes back, restarts, refused rates and block sizes, and no
// allocation on the audio thread.

#include "AllocationCounter.h"
#include "IAudioDevice.h"
#include "IAudioEngineRtAudio.h"
#include "IAudioHost.h"
#include "IAudioManager.h"
#include "IPatch.h"
#include "IPatchManager.h"
#include "JackProbe.h"
#include "ZMKernel.h"

#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {
constexpr int kDuplex = IAudioManager::AudioOutput | IAudioManager::AudioInput | IAudioManager::Effect;

// The manager's input node in these tests: hands each block to the kernel
// and keeps what the kernel got and gave. It has no interleaved form of its
// own, like the kernel, so the engine falls back to the split form.
class Tap : public IAudioObject
{
public:
    static constexpr int kCapacity = 1 << 17;

    explicit Tap(ZMKernel* kernel) : m_kernel(kernel)
    {
        for (auto* buffer : {&inL, &inR, &outL, &outR})
            buffer->assign(kCapacity, 0.0f);
    }

    void setSampleRate(int sampleRate) override
    {
        IAudioObject::setSampleRate(sampleRate);
        m_kernel->setSampleRate(sampleRate);
    }
    void setHost(IAudioHost* host) override
    {
        IAudioObject::setHost(host);
        m_kernel->setHost(host);
    }

    void processSplit(float* oL, float* oR, float* iL, float* iR, int frames) override
    {
        allocation_counter::watchThisThread(true);
        m_kernel->processSplit(oL, oR, iL, iR, frames);
        const int start = m_frames.load(std::memory_order_relaxed);
        const int n = std::min(frames, kCapacity - start);
        if (n > 0) {
            std::copy_n(iL, n, inL.data() + start);
            std::copy_n(oL, n, outL.data() + start);
            if (oR)
                std::copy_n(oR, n, outR.data() + start);
            if (iR)
                std::copy_n(iR, n, inR.data() + start);
            else
                rightInputAbsent.store(true, std::memory_order_relaxed);
            m_frames.store(start + n, std::memory_order_release);
        }
        blocks.fetch_add(1, std::memory_order_release);
    }

    int frames() const { return m_frames.load(std::memory_order_acquire); }

    std::vector<float> inL, inR, outL, outR;
    std::atomic<int> blocks{0};
    std::atomic<bool> rightInputAbsent{false};

private:
    ZMKernel* m_kernel;
    std::atomic<int> m_frames{0};
};

// The engine's block in these tests: the server's period.
constexpr int kBlock = 512;

QString describe(const BlockMatch& match, int xruns)
{
    return QStringLiteral("%1 blocks found, %2 missing, %3 shifts, %4, with %5 xruns of the server")
        .arg(match.found)
        .arg(match.missing)
        .arg(match.breaks)
        .arg(match.ordered ? "in order" : "out of order")
        .arg(xruns);
}

IAudioDevice* deviceNamed(const QList<IAudioDevice*>& devices, const QString& name)
{
    for (IAudioDevice* device : devices)
        if (device->name() == name)
            return device;
    return nullptr;
}

QList<IAudioDevice*> outputsOf(IAudioManager& manager)
{
    return manager.engine()->outputDevices();
}

QList<IAudioDevice*> inputsOf(IAudioManager& manager)
{
    return manager.engine()->inputDevices();
}
} // namespace

class AudioEngineTest : public QObject
{
    Q_OBJECT

private:
    // A stand-alone manager on the stand-alone engine, with the kernel
    // behind a tap as its input node.
    struct Rig
    {
        IPatchManager patches;
        ZMKernel kernel;
        Tap tap{&kernel};
        IAudioManager manager{nullptr, IAudioHost::Standalone, 44100, 512};

        explicit Rig(int capabilities, float dryWet = 1.0f)
        {
            auto* patch = new IPatch(&patches);
            for (int id = 0; id < ZMKernel::NumParameters; ++id)
                patch->setParameter(id, kernel.parameterDefault(id), false);
            patch->setParameter(ZMKernel::DryWet, dryWet, false);
            patch->setParameter(ZMKernel::Depth, 0.8f, false);
            kernel.setPatch(patch);
            manager.initialize(capabilities);
            manager.setInput(&tap);
        }
        ~Rig() { manager.stop(); }

        // False when the engine never listed the device.
        bool choose(const QString& device, const QString& inputEntry)
        {
            // A probe of a loaded server can come back empty: wait until the
            // engine lists the device.
            const bool listed = QTest::qWaitFor(
                [&] {
                    if (deviceNamed(outputsOf(manager), device) || deviceNamed(inputsOf(manager), device))
                        return true;
                    manager.updateAudioDevices();
                    return false;
                },
                30000);
            manager.setOutputDevice(deviceNamed(outputsOf(manager), device));
            // On the device itself: the manager's setInputChannel() also
            // (re)activates the engine.
            IAudioDevice* input = deviceNamed(inputsOf(manager), device);
            if (input)
                input->setInputChannel(input->inputChannels().indexOf(inputEntry));
            manager.setInputDevice(input);
            return listed;
        }
        bool runFor(int blocks)
        {
            const int target = tap.blocks.load() + blocks;
            return QTest::qWaitFor([&] { return tap.blocks.load() >= target; }, 60000);
        }
    };

private slots:
    // Without a JACK server tests/isolate.sh skips this test before it starts.
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER"), "run through tests/isolate.sh with JACK");
        IAudioManager::setStandaloneEngineFactory(&IAudioEngineRtAudio::create);
    }

    void listsDevicesByDirectionAndDropsGoneOnes()
    {
        JackProbe sinkOnly("zelm-sink", 0, 2);
        JackProbe sourceOnly("zelm-source", 1, 0);
        QVERIFY(sinkOnly.isOpen() && sourceOnly.isOpen());
        IAudioManager manager(nullptr, IAudioHost::Standalone);
        QVERIFY(qobject_cast<IAudioEngineRtAudio*>(manager.engine()));
        manager.initialize(kDuplex);

        IAudioDevice* system = deviceNamed(outputsOf(manager), "system");
        QVERIFY(system);
        QCOMPARE(deviceNamed(inputsOf(manager), "system"), system);
        QCOMPARE(manager.defaultOutputDevice(), system);
        QCOMPARE(manager.defaultInputDevice(), system);
        QCOMPARE(system->sampleRates(), QStringList{"44100"});

        IAudioDevice* sink = deviceNamed(outputsOf(manager), "zelm-sink");
        QVERIFY(sink);
        QVERIFY(!deviceNamed(inputsOf(manager), "zelm-sink"));
        IAudioDevice* source = deviceNamed(inputsOf(manager), "zelm-source");
        QVERIFY(source);
        QVERIFY(!deviceNamed(outputsOf(manager), "zelm-source"));
        QCOMPARE(source->inputChannels(), QStringList{"1"});

        manager.setOutputDevice(sink);
        QCOMPARE(manager.outputDevice(), sink);
        QSignalSpy outputChanged(&manager, &IAudioManager::outputDeviceChanged);
        sinkOnly.close();
        manager.updateAudioDevices();
        QVERIFY(!deviceNamed(outputsOf(manager), "zelm-sink"));
        QCOMPARE(manager.outputDevice(), nullptr);
        QCOMPARE(outputChanged.count(), 1);
        // Devices that are still there keep their objects.
        QCOMPARE(deviceNamed(outputsOf(manager), "system"), system);
        QCOMPARE(deviceNamed(inputsOf(manager), "zelm-source"), source);
    }

    void streamCarriesTheKernelsOutput()
    {
        JackProbe probe("zelm-io", 2, 2);
        QVERIFY(probe.isOpen());
        Rig rig(kDuplex);
        QVERIFY(rig.choose("zelm-io", "1/2"));
        QVERIFY(rig.manager.start());
        QVERIFY(rig.manager.start()); // already running: no second stream
        QCOMPARE(probe.portsOf("^RtApiJack:outport"), 2);
        QCOMPARE(probe.portsOf("^RtApiJack:inport"), 2);

        QVERIFY(rig.runFor(20));
        allocation_counter::reset();
        allocation_counter::setCounting(true);
        QVERIFY(rig.runFor(100));
        allocation_counter::setCounting(false);
        if (allocation_counter::available)
            QCOMPARE(allocation_counter::count(), 0);
        rig.manager.stop();
        QCOMPARE(probe.portsOf("^RtApiJack:"), 0);

        // The kernel got the probe's two tones, left and right, block for
        // block and in order. A period the server dropped (an xrun) may
        // spoil a block or shift the later ones.
        const int xruns = probe.xruns();
        const int got = rig.tap.frames();
        const int sent = probe.frames();
        QVERIFY(got >= 100 * kBlock);
        const std::vector<int> inputL = blockPositions(rig.tap.inL, 4096, got, probe.sent(0), sent, kBlock);
        const std::vector<int> inputR = blockPositions(rig.tap.inR, 4096, got, probe.sent(1), sent, kBlock);
        const BlockMatch input = matchOf(inputL, kBlock);
        QVERIFY2(input.found >= 20, "the kernel's left input is not the probe's first tone");
        QVERIFY2(input.ordered && input.missing + input.breaks <= 2 * xruns,
                 qPrintable(describe(input, xruns)));
        for (std::size_t i = 0; i < inputL.size(); ++i)
            if (inputL[i] >= 0 && inputR[i] >= 0)
                QCOMPARE(inputR[i], inputL[i]);
        QVERIFY(matchOf(inputR, kBlock).found >= input.found - 2 * xruns);

        // ...and changed them: a modulated wet signal, different per side.
        double difference = 0.0;
        double sides = 0.0;
        for (int i = 4096; i < got; ++i) {
            difference += std::fabs(rig.tap.outL[i] - rig.tap.inL[i]);
            sides += std::fabs(rig.tap.outL[i] - rig.tap.outR[i]);
        }
        QVERIFY(difference / (got - 4096) > 0.01);
        QVERIFY(sides / (got - 4096) > 0.01);

        // What the kernel made is what reached the device, sample for sample,
        // block for block (the last blocks may not have left before the stop).
        const int until = got - 4 * kBlock;
        const std::vector<int> outputL =
            blockPositions(rig.tap.outL, 8192, until, probe.received(0), probe.frames(), kBlock);
        const std::vector<int> outputR =
            blockPositions(rig.tap.outR, 8192, until, probe.received(1), probe.frames(), kBlock);
        const BlockMatch output = matchOf(outputL, kBlock);
        QVERIFY2(output.found >= 20, "the kernel's left output did not reach the device");
        QVERIFY2(output.ordered && output.missing + output.breaks <= 2 * xruns,
                 qPrintable(describe(output, xruns)));
        for (std::size_t i = 0; i < outputL.size(); ++i)
            if (outputL[i] >= 0 && outputR[i] >= 0)
                QCOMPARE(outputR[i], outputL[i]);
        QVERIFY(matchOf(outputR, kBlock).found >= output.found - 2 * xruns);
    }

    void streamSidesFollowChoices_data()
    {
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<int>("deviceOutputs");
        QTest::addColumn<QString>("inputEntry");
        QTest::addColumn<int>("inports");
        QTest::addColumn<int>("outports");
        QTest::addColumn<int>("leftInputTone"); // -1: silence

        QTest::newRow("stereo input") << kDuplex << 2 << "1/2" << 2 << 2 << 0;
        QTest::newRow("second input channel alone") << kDuplex << 2 << "2" << 1 << 2 << 1;
        QTest::newRow("no input capability") << int(IAudioManager::AudioOutput) << 2 << "1/2" << 0 << 2 << -1;
        QTest::newRow("input only") << int(IAudioManager::AudioInput) << 2 << "1/2" << 2 << 0 << 0;
        QTest::newRow("mono output device") << kDuplex << 1 << "1/2" << 2 << 1 << 0;
    }
    void streamSidesFollowChoices()
    {
        QFETCH(int, capabilities);
        QFETCH(int, deviceOutputs);
        QFETCH(QString, inputEntry);
        QFETCH(int, inports);
        QFETCH(int, outports);
        QFETCH(int, leftInputTone);

        JackProbe probe("zelm-io", 2, deviceOutputs);
        QVERIFY(probe.isOpen());
        Rig rig(capabilities);
        QVERIFY(rig.choose("zelm-io", inputEntry));
        QVERIFY(rig.manager.start());
        QCOMPARE(probe.portsOf("^RtApiJack:inport"), inports);
        QCOMPARE(probe.portsOf("^RtApiJack:outport"), outports);
        QVERIFY(rig.runFor(20));
        rig.manager.stop();

        QCOMPARE(rig.tap.rightInputAbsent.load(), inports < 2);
        const float* heard = rig.tap.inL.data() + 2048;
        if (leftInputTone < 0) {
            QVERIFY(std::all_of(heard, heard + 4096, [](float v) { return v == 0.0f; }));
            // Silence in, silence out, and every output sample written.
            for (int i = 0; i < 2; ++i) {
                const auto& received = probe.received(i);
                QVERIFY(std::all_of(received.begin() + 8192, received.begin() + probe.frames(),
                                    [](float v) { return v == 0.0f; }));
            }
        } else {
            const int xruns = probe.xruns();
            const BlockMatch input =
                matchOf(blockPositions(rig.tap.inL, 2048, rig.tap.frames(), probe.sent(leftInputTone),
                                       probe.frames(), kBlock),
                        kBlock);
            QVERIFY2(input.found >= 8 && input.ordered && input.missing + input.breaks <= 2 * xruns,
                     qPrintable(describe(input, xruns)));
            // The kernel's sound reaches every output channel there is.
            for (int i = 0; i < outports; ++i) {
                const auto& received = probe.received(i);
                QVERIFY(std::any_of(received.begin() + 8192, received.begin() + probe.frames(),
                                    [](float v) { return std::fabs(v) > 0.05f; }));
            }
        }
    }

    // A node with an interleaved form of its own is rendered through it; an
    // output sample it leaves unwritten goes out as silence, never as junk.
    void interleavedFormIsUsedWhereANodeHasOne()
    {
        struct HalfWriter : IAudioObject
        {
            std::atomic<int> interleavedBlocks{0};
            std::atomic<int> splitBlocks{0};
            void processInterleaved(float* out, float*, int frames) override
            {
                std::fill_n(out, frames, 0.25f); // the first half of the frames, both sides
                interleavedBlocks.fetch_add(1);
            }
            void processSplit(float*, float*, float*, float*, int) override { splitBlocks.fetch_add(1); }
        } node;

        JackProbe probe("zelm-io", 2, 2);
        QVERIFY(probe.isOpen());
        IAudioManager manager(nullptr, IAudioHost::Standalone, 44100, 512);
        manager.initialize(kDuplex);
        manager.setOutputDevice(deviceNamed(outputsOf(manager), "zelm-io"));
        manager.setInput(&node);
        QVERIFY(manager.start());
        QVERIFY(QTest::qWaitFor([&] { return node.interleavedBlocks.load() >= 20; }, 60000));
        manager.stop();
        QCOMPARE(node.splitBlocks.load(), 0);

        const auto& left = probe.received(0);
        const auto& right = probe.received(1);
        int written = 0;
        int silent = 0;
        for (int i = 2048; i < probe.frames(); ++i) {
            QCOMPARE(left[i], right[i]);
            written += left[i] == 0.25f;
            silent += left[i] == 0.0f;
        }
        QCOMPARE(written + silent, probe.frames() - 2048);
        QVERIFY(written > 5 * 256 && silent > 5 * 256);
    }

    void restartsAndFollowsWhatTheDeviceAccepts()
    {
        JackProbe probe("zelm-io", 2, 2);
        QVERIFY(probe.isOpen());
        Rig rig(kDuplex);
        QVERIFY(rig.choose("zelm-io", "1/2"));
        QVERIFY(rig.manager.start());
        QVERIFY(rig.runFor(5));

        rig.manager.stop();
        QVERIFY(!rig.manager.engine()->running());
        QVERIFY(rig.manager.start());
        QVERIFY(rig.runFor(5));

        // The server runs at 44100 Hz: 48000 is refused, and the stream and
        // the graph stay at the server's rate.
        QSignalSpy rateChanged(&rig.manager, &IAudioManager::sampleRateChanged);
        rig.manager.setSampleRate(48000);
        QVERIFY(rig.manager.engine()->running());
        QCOMPARE(rig.manager.sampleRate(), 44100);
        QCOMPARE(rig.manager.engine()->sampleRate(), 44100);
        QCOMPARE(rig.kernel.sampleRate(), 44100);
        QVERIFY(rateChanged.count() >= 1);
        QVERIFY(rig.runFor(5));

        // The server's period is 512 frames: the stream keeps it.
        QSignalSpy sizeChanged(&rig.manager, &IAudioManager::bufferSizeChanged);
        rig.manager.setBufferSize(256);
        QVERIFY(rig.manager.engine()->running());
        QCOMPARE(rig.manager.bufferSize(), 512);
        QVERIFY(sizeChanged.count() >= 1);
        QVERIFY(rig.runFor(5));
    }

    void failedStartLeavesTheEngineStoppedAndRestartable()
    {
        auto probe = std::make_unique<JackProbe>("zelm-io", 2, 2);
        QVERIFY(probe->isOpen());
        Rig rig(kDuplex);
        QVERIFY(rig.choose("zelm-io", "1/2"));
        QVERIFY(rig.manager.outputDevice());
        probe.reset(); // the chosen device goes away before the stream opens

        QVERIFY(!rig.manager.start());
        QVERIFY(!rig.manager.engine()->running());

        rig.manager.updateAudioDevices();
        QCOMPARE(rig.manager.outputDevice(), nullptr);
        QVERIFY(rig.choose("system", "1/2"));
        QVERIFY(rig.manager.start());
        QVERIFY(rig.runFor(5));
    }
};

QTEST_MAIN(AudioEngineTest)
#include "AudioEngineTest.moc"
