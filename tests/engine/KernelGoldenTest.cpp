// The product kernel against the frozen scalar copy of its per-frame loop
// (FrozenChorus.h): scripts of parameter, tempo, mute and sample-rate changes
// over a few seconds of input, block sizes from 1 to 4096, stereo and mono
// configurations, in place and with the oscilloscope attached. Outputs,
// levels and scope samples must match bit for bit.

#include "FrozenChorus.h"
#include "IAudioBuffer.h"
#include "ZMDisplay.h"
#include "ZMKernel.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

struct Scenario
{
    const char* name;
    int sampleRate; // 0: the kernel's rate is never set (empty delay lines)
    int frames;
    std::vector<int> blocks;
    bool mono = false;    // the kernel's mono flag
    bool noInR = false;   // a null right input
    bool noOutR = false;  // a null right output
    bool inPlace = false; // outputs written over the inputs
    bool scope = false;   // an oscilloscope attached
    bool toggles = false; // mute toggles and a sample-rate change on the way
};

// A fixed pseudo-random sequence in [0, 1).
struct Lcg
{
    unsigned seed;
    float next()
    {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    }
};

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

int firstDifference(const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!sameBits(a[i], b[i]))
            return i;
    return -1;
}

} // namespace

Q_DECLARE_METATYPE(Scenario)

class KernelGoldenTest : public QObject
{
    Q_OBJECT

private slots:
    void matchesTheFrozenLoop_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const std::vector<int> mixed{1, 7, 32, 64, 333, 512, 4096};
        const auto add = [](const Scenario& s) { QTest::newRow(s.name) << s; };
        add({"stereo, mixed blocks", 44100, 3 * 44100, mixed});
        add({"stereo, toggles and a rate change",
             44100,
             2 * 44100,
             {256, 31},
             false,
             false,
             false,
             false,
             false,
             true});
        add({"mono flag", 48000, 48000, {128}, true});
        add({"null right input", 44100, 44100, {100, 1}, false, true});
        add({"null right output, toggles", 44100, 44100, {512}, false, false, true, false, false, true});
        add({"in place", 44100, 44100, {32, 480}, false, false, false, true});
        add({"oscilloscope attached", 44100, 30000, {512, 3}, false, false, false, false, true});
        add({"oscilloscope attached, in place", 44100, 30000, {64, 5}, false, false, false, true, true});
        add({"rate never set", 0, 20000, {64}});
    }

    void matchesTheFrozenLoop()
    {
        QFETCH(Scenario, scenario);
        const Scenario& s = scenario;

        ZMKernel kernel;
        frozen::Kernel reference;
        if (s.sampleRate > 0) {
            kernel.setSampleRate(s.sampleRate);
            reference.setSampleRate(s.sampleRate);
        }
        kernel.setMono(s.mono);
        std::unique_ptr<ZMDisplay> display;
        std::vector<float> scopeIn, scopeOut;
        if (s.scope) {
            display = std::make_unique<ZMDisplay>();
            kernel.setDisplay(display.get());
        }

        // The input: two tones and a little noise.
        Lcg random{12345};
        std::vector<float> inL(s.frames), inR(s.frames);
        for (int n = 0; n < s.frames; ++n) {
            inL[n] = 0.5f * std::sin(0.011f * n) + 0.2f * (random.next() - 0.5f);
            inR[n] = 0.4f * std::cos(0.017f * n) + 0.2f * (random.next() - 0.5f);
        }
        std::vector<float> outL(s.frames), outR(s.frames), refL(s.frames), refR(s.frames);
        if (s.inPlace) {
            outL = inL;
            outR = inR;
        }

        bool muted = false;
        int waveform = 0;
        int blockIndex = 0;
        int nextChange = 0;
        std::map<int, float> lastGiven;
        for (int start = 0; start < s.frames;) {
            if (start >= nextChange) {
                // One to three parameters change, applied by the kernel at the
                // start of the next block in id order, then the tempo.
                std::map<int, float> changes;
                const int count = 1 + int(random.next() * 3.0f);
                for (int c = 0; c < count; ++c) {
                    const int id = int(random.next() * ZMKernel::NumParameters);
                    float v = random.next();
                    if (id == ZMKernel::Mode || id == ZMKernel::Sync)
                        v = v < 0.5f ? 0.0f : 1.0f;
                    else if (id == ZMKernel::Waveform)
                        v = (waveform++ % 6) * 0.2f + 0.01f;
                    else if (random.next() < 0.05f)
                        v = random.next() < 0.5f ? std::numeric_limits<float>::quiet_NaN() : 1.5f;
                    kernel.setParameter(id, v);
                    // The kernel drops a value equal to the last one its
                    // parameter was given (a NaN never equals).
                    if (lastGiven.count(id) && lastGiven[id] == v)
                        continue;
                    lastGiven[id] = v;
                    changes[id] = v;
                }
                for (const auto& [id, v] : changes)
                    reference.apply(id, v);
                if (random.next() < 0.3f) {
                    const double tempo = 30.0 + 300.0 * random.next();
                    kernel.setTempo(tempo);
                    reference.setTempo(tempo);
                }
                if (s.toggles && random.next() < 0.3f) {
                    muted = !muted;
                    kernel.setMuted(muted);
                }
                nextChange = start + 1500;
            } else if (s.toggles && start >= s.frames / 2 && kernel.sampleRate() == s.sampleRate) {
                // Alone between two blocks: the kernel plays the current
                // values again from the next block on.
                kernel.setSampleRate(96000);
                reference.setSampleRate(96000);
            }

            const int frames = std::min(s.blocks[blockIndex++ % s.blocks.size()], s.frames - start);
            float* l = s.inPlace ? &outL[start] : &inL[start];
            float* r = s.noInR ? nullptr : (s.inPlace ? &outR[start] : &inR[start]);
            reference.processSplit(&refL[start], s.noOutR ? nullptr : &refR[start], &inL[start],
                                   s.noInR ? nullptr : &inR[start], frames, s.mono, muted,
                                   s.scope ? &scopeIn : nullptr, s.scope ? &scopeOut : nullptr);
            kernel.processSplit(&outL[start], s.noOutR ? nullptr : &outR[start], l, r, frames);

            const int atL = firstDifference(&refL[start], &outL[start], frames);
            const int atR = s.noOutR ? -1 : firstDifference(&refR[start], &outR[start], frames);
            if (atL >= 0 || atR >= 0)
                QFAIL(qPrintable(QStringLiteral("block at frame %1: first difference at frame %2")
                                     .arg(start)
                                     .arg(start + std::max(atL, atR))));
            QVERIFY(sameBits(kernel.leftDisplay(), reference.leftDisplay()));
            QVERIFY(sameBits(kernel.rightDisplay(), reference.rightDisplay()));
            start += frames;
        }

        float level = 0.0f;
        for (float v : refL)
            level = std::max(level, std::fabs(v));
        QVERIFY2(level > 0.05f, "the scenario should produce sound");

        if (s.scope) {
            // The rings hold the latest frames: the same samples in the same order.
            const int n = ZMDisplay::kFrames;
            for (int i = 0; i < n; ++i) {
                float in = 0.0f, out = 0.0f, unused = 0.0f;
                display->inBuffer()->read(i, &in, &unused);
                display->outBuffer()->read(i, &out, &unused);
                QVERIFY(sameBits(in, scopeIn[scopeIn.size() - n + i]));
                QVERIFY(sameBits(out, scopeOut[scopeOut.size() - n + i]));
            }
            kernel.setDisplay(nullptr);
        }
    }
};

QTEST_MAIN(KernelGoldenTest)
#include "KernelGoldenTest.moc"
