// The kernel base's parameter rules and the product kernel's audio and
// signal paths.

#include "IChorus.h"
#include "IConstants.h"
#include "IPatch.h"
#include "IPatchManager.h"
#include "ZMDisplay.h"
#include "ZMKernel.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

using Calls = QList<QPair<int, float>>;

namespace {

// Default block length. Tests that pass bare vectors or divide a ramp by it rely on a Block built
// without an argument having exactly this many frames.
constexpr int kBlock = 512;

// Four channel buffers for one render call. Inputs and outputs are separate, so the input is still
// there to compare after process(). The frame count comes from inL alone, so all four vectors must
// keep the same length; a shorter one would be overrun.
struct Block
{
    std::vector<float> inL, inR, outL, outR;
    explicit Block(int frames = kBlock) : inL(frames), inR(frames), outL(frames), outR(frames) {}
    int frames() const { return int(inL.size()); }
    void process(ZMKernel& kernel)
    {
        kernel.processSplit(outL.data(), outR.data(), inL.data(), inR.data(), frames());
    }
};

// Full-scale noise in [-1, 1). The generator is taken by reference and advances, so filling left
// and then right gives two different signals, while the fixed seeds in the tests make every run
// repeat.
void fillNoise(std::vector<float>& samples, std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& s : samples)
        s = dist(rng);
}

// A patch holding every parameter of the kernel's table at value.
IPatch* uniformPatch(IPatchManager* manager, const ZMKernel& kernel, float value)
{
    auto* patch = new IPatch(manager);
    // Held in a local so that begin and end belong to one container, even if parameters() returns
    // by value.
    const auto table = kernel.parameters();
    // The false keeps the fill from marking the patch as modified. Tests that later expect an
    // unmodified patch, or exactly one modifiedChanged, depend on that.
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        patch->setParameter(it.key(), value, false);
    return patch;
}

// Runs fn on a thread of its own, as the host's render thread would.
template <typename Fn> void onRenderThread(Fn fn)
{
    // The thread a call comes from matters, not just its arguments: a change made here waits for
    // deliverRenderThreadChanges(), while the same call on the test's thread reaches the patch at
    // once. Joining before return keeps locals captured by reference alive and lets the caller
    // read results without locking.
    std::thread render(fn);
    render.join();
}

} // namespace

// Every test builds its own kernels, so nothing carries over from one to the next. The test's
// thread stands for the GUI thread, where signals are emitted and patches written; onRenderThread
// stands for the host. Slots ending in _data feed rows to the slot of the same name.
class KernelTest : public QObject
{
    Q_OBJECT

private slots:
    void table()
    {
        ZMKernel kernel;
        // A name's position in these lists is its parameter id, so reordering the kernel's table
        // fails here just as renaming an entry does. With no patch set, getParameter() answers
        // with the table default.
        const QStringList names{"Mode",   "Time",      "Rate",   "Depth", "Feedback",
                                "Spread", "Crossover", "DryWet", "Sync",  "Waveform"};
        const QList<float> defaults{0.0f, 0.2f, 0.4f, 0.1f, 0.1f, 1.0f, 0.2f, 0.5f, 0.0f, 0.0f};
        QCOMPARE(kernel.parameters().size(), 10);
        for (int id = 0; id < 10; ++id) {
            QCOMPARE(kernel.parameterName(id), names[id]);
            QCOMPARE(kernel.parameterDefault(id), defaults[id]);
            QCOMPARE(kernel.getParameterName(id), names[id]);
            QCOMPARE(kernel.getParameter(id).toFloat(), defaults[id]);
        }
        // Ids outside the table are answered, not rejected: an empty name and a value of 0.
        QCOMPARE(kernel.parameterName(10), QString());
        QCOMPARE(kernel.getParameter(42).toFloat(), 0.0f);
    }

    void repeatRule_data()
    {
        QTest::addColumn<Calls>("calls");
        QTest::addColumn<int>("emitted");
        QTest::newRow("same twice") << Calls{{3, 0.5f}, {3, 0.5f}} << 1;
        // The rule is kept per parameter: another parameter in between does
        // not let the same value of the first through again.
        QTest::newRow("other between") << Calls{{3, 0.5f}, {4, 0.2f}, {3, 0.5f}} << 2;
        // Each value is compared only with the one given just before it for that parameter, so
        // 0.5, 0.2, 0.5 passes three times.
        QTest::newRow("changed and back") << Calls{{3, 0.5f}, {3, 0.2f}, {3, 0.5f}} << 3;
        QTest::newRow("ignored ids") << Calls{{-1, 1.0f}, {-2, 1.0f}} << 0;
        // The first value counts as a change even when it is -1, so "nothing given yet" cannot be
        // represented by such a number.
        QTest::newRow("first call") << Calls{{0, -1.0f}} << 1;
        // NaN compares unequal to itself, so an equality test lets the second one through as well.
        QTest::newRow("nan never repeats") << Calls{{2, NAN}, {2, NAN}} << 2;
    }

    void repeatRule()
    {
        QFETCH(Calls, calls);
        QFETCH(int, emitted);
        ZMKernel kernel;
        QSignalSpy changes(&kernel, &IAudioKernel::parameterChanged);
        for (const auto& call : calls)
            kernel.setParameter(call.first, call.second);
        QCOMPARE(changes.count(), emitted);
    }

    void repeatRuleSpansThreads()
    {
        // The host echoing the value the editor has just set is dropped.
        ZMKernel kernel;
        QSignalSpy changes(&kernel, &IAudioKernel::parameterChanged);
        kernel.setParameter(ZMKernel::Depth, 0.75f, true);
        onRenderThread([&] { kernel.setParameter(ZMKernel::Depth, 0.75f, false); });
        // Delivery has to run before the count is read. Without it an echo wrongly queued on the
        // render thread would go unseen and the test would pass. The one signal left is the
        // editor's, hence the true flag below.
        kernel.deliverRenderThreadChanges();
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(2).toBool(), true);
    }

    void setParametersInKeyOrder()
    {
        ZMKernel kernel;
        QSignalSpy changes(&kernel, &IAudioKernel::parameterChanged);
        // The keys are text and sort as text: "10" comes before "2" because '1' is less than '2'.
        // "mix" is not a number and is skipped, while 10 is announced although the table ends at
        // 9.
        kernel.setParameters({{"2", 0.3}, {"10", 0.7}, {"mix", 0.1}});
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.at(0).at(0).toInt(), 10);
        QCOMPARE(changes.at(1).at(0).toInt(), 2);
    }

    void editorChangesMarkThePatch()
    {
        IPatchManager manager;
        ZMKernel kernel;
        auto* patch = new IPatch(&manager);
        patch->setParameter(ZMKernel::Time, 0.3f, false);
        kernel.setPatch(patch);

        // Rate is not in the patch yet, and the call adds it. With false the value is stored and
        // the patch stays unmodified; with true, as below, it is stored and marked. The two values
        // differ so that the repeat rule cannot drop the second call.
        kernel.setParameter(ZMKernel::Rate, 0.6f, false);
        QVERIFY(!patch->modified());
        QCOMPARE(patch->getParameter(ZMKernel::Rate).toFloat(), 0.6f);

        kernel.setParameter(ZMKernel::Rate, 0.7f, true);
        QVERIFY(patch->modified());
        QCOMPARE(kernel.getParameter(ZMKernel::Rate).toFloat(), 0.7f);
        // An id the patch does not hold reads as the table default.
        QCOMPARE(kernel.getParameter(ZMKernel::Spread).toFloat(), 1.0f);
    }

    void setPatchIsSilentAndReachesTheDsp()
    {
        IPatchManager manager;
        ZMKernel kernel;
        IPatch* patch = uniformPatch(&manager, kernel, 0.5f);
        // DryWet defaults to 0.5, which would mix in the effect. A block that passes unchanged
        // therefore shows that setPatch() gave the patch's 0 to the DSP, although it emitted no
        // parameterChanged.
        patch->setParameter(ZMKernel::DryWet, 0.0f, false);

        QSignalSpy changes(&kernel, &IAudioKernel::parameterChanged);
        QSignalSpy patchChanged(&kernel, &IAudioKernel::patchChanged);
        QSignalSpy modified(&kernel, &IAudioKernel::patchModified);
        kernel.setPatch(patch);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(patchChanged.count(), 1);

        // DryWet 0 from the patch: the block passes through unchanged.
        std::mt19937 rng(1);
        Block block;
        fillNoise(block.inL, rng);
        fillNoise(block.inR, rng);
        block.process(kernel);
        for (int i = 0; i < block.frames(); ++i)
            QVERIFY(std::fabs(block.outL[i] - block.inL[i]) < 1e-5f);

        patch->setModified(true);
        QCOMPARE(modified.count(), 1);
        // A null patch is ignored and the current one stays. Clearing its modified flag afterwards
        // adds no patchModified; only the earlier setModified(true) was reported.
        kernel.setPatch(nullptr);
        QCOMPARE(kernel.patch(), patch);
        patch->setModified(false);
        QCOMPARE(modified.count(), 1);
    }

    void randomizeGrid()
    {
        IPatchManager manager;
        ZMKernel kernel;
        IPatch* patch = uniformPatch(&manager, kernel, 0.5f);
        kernel.setPatch(patch);
        QSignalSpy changes(&kernel, &IAudioKernel::parameterChanged);
        QSignalSpy modified(patch, &IPatch::modifiedChanged);
        for (int round = 0; round < 20; ++round)
            kernel.randomize();
        QVERIFY(changes.count() > 0);
        // Random values lie on a grid of hundredths from 0 to 0.99: 0.37 times 100 rounds to 37
        // and gives 0.37 back. The changes carry false as their editor flag, yet the patch ends up
        // modified, so randomize() marks it by another way than that flag.
        for (const auto& change : changes) {
            const float v = change.at(1).toFloat();
            QVERIFY(v >= 0.0f && v <= 0.99f);
            QCOMPARE(std::round(v * 100.0f) / 100.0f, v);
            QCOMPARE(change.at(2).toBool(), false);
        }
        // Never 1.0, so the mode switch always lands on ANA.
        QVERIFY(patch->getParameter(ZMKernel::Mode).toFloat() < 1.0f);
        QVERIFY(patch->modified());
        // Twenty rounds give one signal, because modifiedChanged reports the flag turning on and
        // not each value written.
        QCOMPARE(modified.count(), 1);
    }

    void tempoClamp_data()
    {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("stored");
        // Tempo is held between 20 and 999, and NaN takes the lower end. NaN fails every ordered
        // comparison, so a clamp written with the comparisons the other way round could let it
        // through.
        QTest::newRow("zero") << 0.0 << 20.0;
        QTest::newRow("high") << 1200.0 << 999.0;
        QTest::newRow("inside") << 90.0 << 90.0;
        QTest::newRow("nan") << double(NAN) << 20.0;
    }

    void tempoClamp()
    {
        QFETCH(double, given);
        QFETCH(double, stored);
        ZMKernel kernel;
        QSignalSpy spy(&kernel, &IAudioKernel::tempoChanged);
        kernel.setTempo(given);
        // Given twice on purpose: the tempo has no repeat rule, so an equal value is announced
        // again and the spy counts two.
        kernel.setTempo(given);
        QCOMPARE(kernel.tempo(), stored);
        QCOMPARE(spy.count(), 2);
    }

    void renderThreadChangesReachTheGuiThread()
    {
        IPatchManager manager;
        ZMKernel kernel;
        IPatch* patch = uniformPatch(&manager, kernel, 0.5f);
        kernel.setPatch(patch);
        QSignalSpy changes(&kernel, &IAudioKernel::parameterChanged);

        onRenderThread([&] { kernel.setParameter(ZMKernel::Feedback, 0.25f, false); });
        // Nothing was emitted or written on the render thread.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(patch->getParameter(ZMKernel::Feedback).toFloat(), 0.5f);

        kernel.deliverRenderThreadChanges();
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toInt(), int(ZMKernel::Feedback));
        QCOMPARE(changes.at(0).at(1).toFloat(), 0.25f);
        QCOMPARE(changes.at(0).at(2).toBool(), false);
        QCOMPARE(patch->getParameter(ZMKernel::Feedback).toFloat(), 0.25f);
        QVERIFY(!patch->modified());

        // The timer delivers as well.
        onRenderThread([&] { kernel.setParameter(ZMKernel::Feedback, 0.3f, false); });
        // QTRY_COMPARE runs the event loop while it waits, which lets the kernel's own timer fire;
        // there is no explicit delivery here. The value moves from 0.25 to 0.3 because a repeat
        // would be dropped and the wait would time out.
        QTRY_COMPARE(changes.count(), 2);
    }

    void renderChangesForAReplacedPatchAreDropped()
    {
        IPatchManager manager;
        ZMKernel kernel;
        IPatch* first = uniformPatch(&manager, kernel, 0.5f);
        IPatch* second = uniformPatch(&manager, kernel, 0.5f);
        kernel.setPatch(first);
        QSignalSpy changes(&kernel, &IAudioKernel::parameterChanged);

        std::atomic<bool> sent{false};
        std::thread render([&] {
            kernel.setParameter(ZMKernel::Spread, 0.1f, false);
            sent = true;
        });
        render.join();
        QVERIFY(sent);
        // The change was delivered to the first patch when the second replaced it.
        kernel.setPatch(second);
        QCOMPARE(first->getParameter(ZMKernel::Spread).toFloat(), 0.1f);
        QCOMPARE(second->getParameter(ZMKernel::Spread).toFloat(), 0.5f);
        // The single signal is the delivery of Spread. Installing the second patch announces none
        // of its values. Had the patches been swapped before the queue was emptied, 0.1 would have
        // landed in the second patch.
        QCOMPARE(changes.count(), 1);
    }

    void hostChangeFollowsEarlierEditorChange()
    {
        // The editor sets DryWet 0, then the host automates it to 1 in the next
        // render call: the block plays the host's value.
        ZMKernel kernel;
        kernel.setParameter(ZMKernel::DryWet, 0.0f, true);
        std::mt19937 rng(5);
        Block block;
        fillNoise(block.inL, rng);
        fillNoise(block.inR, rng);
        // The host sets the value and renders on the same thread, with no delivery in between, so
        // the DSP must take both pending changes in the order they were made.
        onRenderThread([&] {
            kernel.setParameter(ZMKernel::DryWet, 1.0f, false);
            block.process(kernel);
        });
        float difference = 0.0f;
        for (int i = 0; i < block.frames(); ++i)
            difference = std::max(difference, std::fabs(block.outL[i] - block.inL[i]));
        // At DryWet 0 output and input agree to within about 2e-6, so a difference above 1e-3 can
        // only come from the host's value being played.
        QVERIFY(difference > 1e-3f);
    }

    void dryWetZeroPassesTheInput()
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int round = 0; round < 8; ++round) {
            ZMKernel kernel;
            for (int id = 0; id < ZMKernel::NumParameters; ++id)
                kernel.setParameter(id, unit(rng));
            // Set after the loop, which also gives DryWet a random value; the other nine
            // parameters stay random and must not be heard.
            kernel.setParameter(ZMKernel::DryWet, 0.0f);
            for (int b = 0; b < 20; ++b) {
                // The added 1 rules out an empty block: a draw of 0 gives one frame, 0.25 gives
                // 251. Changing lengths also move the block boundaries from one call to the next.
                Block block(int(unit(rng) * 1000) + 1);
                fillNoise(block.inL, rng);
                fillNoise(block.inR, rng);
                block.process(kernel);
                for (int i = 0; i < block.frames(); ++i) {
                    QVERIFY(std::fabs(block.outL[i] - block.inL[i]) <= 2e-6f);
                    QVERIFY(std::fabs(block.outR[i] - block.inR[i]) <= 2e-6f);
                }
            }
        }
    }

    void monoTakesTheLeftInput()
    {
        // Both kernels live through all ten blocks, so their delay lines and filters must stay in
        // step, not just the first block's output. The mono kernel gets unrelated noise on the
        // right, which would show up at once if it were read.
        ZMKernel monoKernel, reference;
        monoKernel.setMono(true);
        std::mt19937 rng(11);
        for (int b = 0; b < 10; ++b) {
            Block a, r;
            fillNoise(a.inL, rng);
            fillNoise(a.inR, rng);
            r.inL = a.inL;
            r.inR = a.inL;
            a.process(monoKernel);
            r.process(reference);
            // Comparing whole vectors uses exact equality, unlike QCOMPARE on two single floats,
            // which allows a small relative error.
            QCOMPARE(a.outL, r.outL);
            QCOMPARE(a.outR, r.outR);
        }
    }

    void monoOutputFoldsAndMutes()
    {
        ZMKernel stereo, single;
        std::mt19937 rng(13);
        Block s;
        fillNoise(s.inL, rng);
        s.inR = s.inL;
        std::vector<float> out(kBlock), in = s.inL;
        s.process(stereo);
        // A null right input must act like a copy of the left, and a null right output asks for
        // the average of both sides: 0.6 and 0.2 give 0.4. Both kernels are fresh, so their inner
        // states match.
        single.processSplit(out.data(), nullptr, in.data(), nullptr, kBlock);
        for (int i = 0; i < kBlock; ++i)
            QVERIFY(std::fabs(out[i] - 0.5f * (s.outL[i] + s.outR[i])) < 1e-6f);

        single.setMuted(true);
        // The buffer still holds sound from the previous call, so finding only zeros shows that a
        // muted kernel writes silence and does not simply leave the output alone.
        single.processSplit(out.data(), nullptr, in.data(), nullptr, kBlock);
        QVERIFY(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    }

    void levelsHoldAndDecay()
    {
        ZMKernel kernel;
        kernel.setParameter(ZMKernel::DryWet, 0.0f);
        QSignalSpy levels(&kernel, &ZMKernel::outputChanged);
        const float amplitude = 0.5f;
        Block block(441); // ten whole periods of a 4410 Hz tone at 44100 Hz
        // One period is 44.1 frames, 1000 Hz at 44100 frames per second, so 441 frames hold
        // exactly ten. With only whole periods the block's RMS is the amplitude over the square
        // root of 2, 0.5 giving about 0.3536, and the waveform joins up when the block repeats.
        for (int i = 0; i < block.frames(); ++i)
            block.inL[i] = block.inR[i] = amplitude * float(std::sin(2.0 * M_PI * i / 44.1));
        for (int b = 0; b < 50; ++b)
            block.process(kernel);
        const float rms = amplitude / std::sqrt(2.0f);
        QVERIFY(std::fabs(kernel.leftDisplay() - rms) < 2e-3f);
        QVERIFY(std::fabs(kernel.rightDisplay() - rms) < 2e-3f);

        // No event loop has run since the spy was made, so the fifty blocks are still waiting and
        // are reported by one signal. The second delivery finds no new block and stays quiet.
        kernel.deliverRenderThreadChanges();
        QCOMPARE(levels.count(), 1);
        kernel.deliverRenderThreadChanges();
        QCOMPARE(levels.count(), 1);

        std::fill(block.inL.begin(), block.inL.end(), 0.0f);
        std::fill(block.inR.begin(), block.inR.end(), 0.0f);
        float previous = kernel.leftDisplay();
        block.process(kernel); // the filters ring out during the first silent block
        previous = kernel.leftDisplay();
        // Each silent block multiplies the shown level by 0.977, so 0.3 becomes 0.2931, and after
        // five blocks about 89 percent is left.
        for (int b = 0; b < 5; ++b) {
            block.process(kernel);
            QVERIFY(std::fabs(kernel.leftDisplay() - 0.977f * previous) < 1e-6f);
            previous = kernel.leftDisplay();
        }

        // A block of no frames changes nothing.
        const float held = kernel.leftDisplay();
        // Treated as a silent block, this call would lower the level by another step; an empty one
        // must leave it as it is.
        kernel.processSplit(block.outL.data(), block.outR.data(), block.inL.data(), block.inR.data(), 0);
        QCOMPARE(kernel.leftDisplay(), held);
    }

    void sampleRateChangeKeepsThePatchValues()
    {
        // After the host's rate arrives, the DSP plays what was set before.
        ZMKernel changed, fresh;
        fresh.setSampleRate(48000);
        const Calls values{{ZMKernel::Time, 0.8f},
                           {ZMKernel::Feedback, 0.7f},
                           {ZMKernel::Crossover, 0.05f},
                           {ZMKernel::DryWet, 1.0f},
                           {ZMKernel::Depth, 0.3f}};
        for (const auto& v : values) {
            changed.setParameter(v.first, v.second);
            fresh.setParameter(v.first, v.second);
        }
        // Must come after the values, the reverse of the order used for fresh. If the rate change
        // left the DSP at its defaults, the two outputs would part.
        changed.setSampleRate(48000);

        std::mt19937 rng(17);
        for (int b = 0; b < 30; ++b) {
            Block a, f;
            fillNoise(a.inL, rng);
            fillNoise(a.inR, rng);
            f.inL = a.inL;
            f.inR = a.inR;
            a.process(changed);
            f.process(fresh);
            QCOMPARE(a.outL, f.outL);
            QCOMPARE(a.outR, f.outR);
        }
    }

    void outOfRangeParametersKeepTheOutputFinite()
    {
        const float hostile[] = {NAN, INFINITY, -INFINITY, 5.0f, -3.0f, 1e30f, -1e-30f, 1.0f, 0.0f};
        std::mt19937 rng(19);
        // The distribution includes both ends, so the upper bound is the size minus one.
        std::uniform_int_distribution<int> pick(0, int(std::size(hostile)) - 1);
        // One kernel serves all 200 blocks, so a NaN that got into a delay line or filter could
        // keep circulating and be caught in a later block.
        ZMKernel kernel;
        for (int b = 0; b < 200; ++b) {
            for (int id = 0; id < ZMKernel::NumParameters; ++id)
                kernel.setParameter(id, hostile[pick(rng)]);
            kernel.setTempo(b % 2 ? 0.0 : double(INFINITY));
            Block block(64);
            fillNoise(block.inL, rng);
            fillNoise(block.inR, rng);
            block.process(kernel);
            for (int i = 0; i < block.frames(); ++i)
                QVERIFY2(std::isfinite(block.outL[i]) && std::isfinite(block.outR[i]), "non-finite output");
        }
    }

    // The loudest input the kernel takes as sound, at the settings with the
    // most gain, in long blocks: every output sample and both levels stay
    // finite (no sum inside the DSP, nor a block's sum of squares, overflows).
    void loudestInputKeepsOutputAndLevelsFinite_data()
    {
        QTest::addColumn<float>("mode");
        QTest::addColumn<float>("spread");
        QTest::addColumn<float>("time");
        QTest::addColumn<float>("crossover");
        QTest::addColumn<bool>("mono");
        QTest::newRow("DIM, mono blend, shortest delay") << 1.0f << 0.0f << 0.0f << 1.0f << false;
        QTest::newRow("DIM, full stereo, longest delay") << 1.0f << 1.0f << 1.0f << 0.0f << false;
        QTest::newRow("ANA, full stereo, shortest delay") << 0.0f << 1.0f << 0.0f << 0.5f << false;
        QTest::newRow("DIM, mono input") << 1.0f << 0.5f << 0.0f << 1.0f << true;
    }

    void loudestInputKeepsOutputAndLevelsFinite()
    {
        QFETCH(float, mode);
        QFETCH(float, spread);
        QFETCH(float, time);
        QFETCH(float, crossover);
        QFETCH(bool, mono);
        constexpr float kCeiling = IChorus::kSampleCeiling;
        ZMKernel kernel;
        kernel.setSampleRate(44100);
        kernel.setMono(mono);
        const Calls settings{{ZMKernel::Mode, mode},           {ZMKernel::Time, time},
                             {ZMKernel::Rate, 1.0f},           {ZMKernel::Depth, 1.0f},
                             {ZMKernel::Feedback, 1.0f},       {ZMKernel::Spread, spread},
                             {ZMKernel::Crossover, crossover}, {ZMKernel::DryWet, 1.0f}};
        for (const auto& s : settings)
            kernel.setParameter(s.first, s.second);
        std::mt19937 rng(23);
        std::uniform_int_distribution<int> sign(0, 1);
        for (int b = 0; b < 24; ++b) {
            Block block(4096);
            for (int i = 0; i < block.frames(); ++i) {
                // Alternating, random and steady signs at the ceiling, with
                // a few subnormal samples in between.
                const float r = b % 3 == 0   ? (i % 2 ? kCeiling : -kCeiling)
                                : b % 3 == 1 ? (sign(rng) ? kCeiling : -kCeiling)
                                             : kCeiling;
                // Flipping odd frames gives the two channels different patterns. When b % 3 is 0
                // the right alternates and the left is a steady negative; when it is 2 the right
                // is steady and the left alternates. Mono uses only the left, which still meets
                // both. Every 101st left frame is 1e-40, below the smallest normal float.
                block.inL[std::size_t(i)] = i % 101 == 0 ? 1e-40f : (i % 2 ? -r : r);
                block.inR[std::size_t(i)] = r;
            }
            onRenderThread([&] { block.process(kernel); });
            for (int i = 0; i < block.frames(); ++i)
                QVERIFY2(std::isfinite(block.outL[std::size_t(i)]) &&
                             std::isfinite(block.outR[std::size_t(i)]),
                         qPrintable(QStringLiteral("block %1, frame %2").arg(b).arg(i)));
            QVERIFY(std::isfinite(kernel.leftDisplay()) && std::isfinite(kernel.rightDisplay()));
        }
    }

    // What the kernel tells the editor about a value: the value the DSP is
    // given, and the division and waveform it then plays.
    void editorValues_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<float>("played");
        QTest::newRow("in range") << int(ZMKernel::Depth) << QVariant(0.25) << 0.25f;
        // Rate is chosen because its default, 0.4, is neither end of the range, so falling back to
        // the default cannot be mistaken for clamping.
        QTest::newRow("NaN plays the default") << int(ZMKernel::Rate) << QVariant(double(NAN)) << 0.4f;
        QTest::newRow("below") << int(ZMKernel::Time) << QVariant(-3.0) << 0.0f;
        QTest::newRow("above") << int(ZMKernel::Sync) << QVariant(7.5) << 1.0f;
        QTest::newRow("infinite") << int(ZMKernel::Mode) << QVariant(double(INFINITY)) << 1.0f;
        QTest::newRow("text") << int(ZMKernel::Waveform) << QVariant(QStringLiteral("0.6")) << 0.6f;
    }

    void editorValues()
    {
        QFETCH(int, id);
        QFETCH(QVariant, value);
        QFETCH(float, played);
        ZMKernel kernel;
        QCOMPARE(kernel.engineValue(id, value), played);
    }

    void divisionAndWaveformLabels()
    {
        ZMKernel kernel;
        // The Rate knob runs from long to short: 0 is two whole notes, 1 is a 128th. Values beyond
        // the range take the nearest end, and NaN reads as Rate's default of 0.4.
        QCOMPARE(kernel.syncDivisionLabel(1.0), QStringLiteral("1/128"));
        QCOMPARE(kernel.syncDivisionLabel(0.5), QStringLiteral("1/8"));
        QCOMPARE(kernel.syncDivisionLabel(0.0), QStringLiteral("2"));
        QCOMPARE(kernel.syncDivisionLabel(-4.0), QStringLiteral("2"));
        QCOMPARE(kernel.syncDivisionLabel(double(NAN)), kernel.syncDivisionLabel(0.4));
        QCOMPARE(kernel.waveformIndex(1.0), int(ILFOscillator::FilteredSampleAndHold));
        QCOMPARE(kernel.waveformIndex(0.39), int(ILFOscillator::Square));
        QCOMPARE(kernel.waveformIndex(9.0), int(ILFOscillator::FilteredSampleAndHold));
        QCOMPARE(kernel.waveformIndex(double(NAN)), int(ILFOscillator::Sine));
    }

    // The step the editor's switches stand at is the one the DSP plays.
    void parameterSteps_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("step");
        // The two switches turn at opposite ends: Mode needs the full 1, so 0.999 is still ANA,
        // while Sync is on for anything above 0.
        QTest::newRow("mode below 1 is ANA") << int(ZMKernel::Mode) << QVariant(0.999) << int(IChorus::Ana);
        QTest::newRow("mode 1 is DIM") << int(ZMKernel::Mode) << QVariant(1.0) << int(IChorus::Dim);
        QTest::newRow("mode above 1 is DIM") << int(ZMKernel::Mode) << QVariant(3.0) << int(IChorus::Dim);
        QTest::newRow("mode NaN is the default") << int(ZMKernel::Mode) << QVariant(double(NAN)) << 0;
        QTest::newRow("sync 0 is off") << int(ZMKernel::Sync) << QVariant(0.0) << 0;
        QTest::newRow("sync above 0 is on") << int(ZMKernel::Sync) << QVariant(0.2) << 1;
        QTest::newRow("sync below 0 is off") << int(ZMKernel::Sync) << QVariant(-0.5) << 0;
        QTest::newRow("waveform between steps")
            << int(ZMKernel::Waveform) << QVariant(0.39) << int(ILFOscillator::Square);
        // -1 stands both for a parameter without steps and for an id outside the table.
        QTest::newRow("a continuous parameter") << int(ZMKernel::Time) << QVariant(0.5) << -1;
        QTest::newRow("an unknown id") << 42 << QVariant(0.5) << -1;
    }

    void parameterSteps()
    {
        QFETCH(int, id);
        QFETCH(QVariant, value);
        QFETCH(int, step);
        ZMKernel kernel;
        QCOMPARE(kernel.parameterStep(id, value), step);
    }

    // Over the whole knob, the division and waveform the kernel names are
    // the ones a chorus given the same values plays.
    void labelsNameWhatTheDspPlays()
    {
        ZMKernel kernel;
        IChorus chorus;
        chorus.setSampleRate(44100);
        chorus.setTempo(120.0f);
        chorus.setSync(true);
        // Covers -0.01 to 1.01 in steps of 0.0005, a little past both ends, so the clamping is
        // compared along with every switching point.
        for (int step = -20; step <= 2020; ++step) {
            const double value = step / 2000.0;
            chorus.setRate(kernel.engineValue(ZMKernel::Rate, value));
            const int division = kernel.syncDivisionIndex(value);
            // Checked before the index is used to look up the division and its label. For an
            // eighth note d is 0.125, so the cycle lasts 0.25 seconds and the oscillator must run
            // at 4 Hz.
            QVERIFY(division >= 0 && division < IConstants::kTimeDivisionCount);
            // At 120 beats per minute a cycle of d whole notes lasts 2 d seconds.
            const double hz = 1.0 / (2.0 * IConstants::timeDivision(division));
            QVERIFY2(std::fabs(chorus.lfoLeft().frequency() - hz) < 1e-4 * hz,
                     qPrintable(QString::number(value)));
            QCOMPARE(kernel.syncDivisionLabel(value),
                     QString::fromLatin1(IConstants::timeDivisionLabel(division)));

            chorus.setWaveform(kernel.engineValue(ZMKernel::Waveform, value));
            QCOMPARE(kernel.waveformIndex(value), chorus.lfoLeft().waveform());
            QCOMPARE(kernel.parameterStep(ZMKernel::Waveform, value), chorus.lfoLeft().waveform());
        }
    }

    // Only the attached item's end detaches it: a replaced one that goes
    // away later leaves the attached one in place.
    void replacedDisplayLetsGo()
    {
        ZMKernel kernel;
        auto* first = new ZMDisplay;
        auto* second = new ZMDisplay;
        kernel.setDisplay(first);
        kernel.setDisplay(second);
        QSignalSpy changed(&kernel, &ZMKernel::displayChanged);
        delete first;
        QCOMPARE(kernel.display(), second);
        QCOMPARE(changed.count(), 0);
        kernel.setDisplay(second); // again: still one detachment at its end
        delete second;
        QCOMPARE(kernel.display(), nullptr);
        // One signal for attaching the same item again and one for its end. A second connection
        // left behind by the repeated call would add a third.
        QCOMPARE(changed.count(), 2);
    }

    void scopeReceivesEveryFrame()
    {
        ZMKernel kernel;
        auto* display = new ZMDisplay;
        kernel.setDisplay(display);
        QCOMPARE(display->inBuffer()->sampleRate(), 44100);

        Block block;
        // A ramp gives every frame its own value, so reading one frame off is noticed: the last is
        // 511/512, the one before 510/512. Index kFrames - 1 is the newest frame in each ring.
        for (int i = 0; i < kBlock; ++i)
            block.inL[i] = block.inR[i] = float(i) / kBlock;
        block.process(kernel);
        float in = 0.0f, out = 0.0f, unused = 0.0f;
        display->inBuffer()->read(ZMDisplay::kFrames - 1, &in, &unused);
        display->outBuffer()->read(ZMDisplay::kFrames - 1, &out, &unused);
        QCOMPARE(in, block.inL.back());
        QCOMPARE(out, block.outL.back());

        // Destroying the item detaches it; later blocks write nowhere.
        QSignalSpy displayChanged(&kernel, &ZMKernel::displayChanged);
        delete display;
        QCOMPARE(kernel.display(), nullptr);
        QCOMPARE(displayChanged.count(), 1);
        // Nothing is compared here; the call itself is the test, since a pointer kept to the
        // deleted item would be written through.
        block.process(kernel);
    }
};

// The application object created here provides the event handling that the kernel's timer needs.
// The moc output is included below because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_MAIN(KernelTest)
#include "KernelTest.moc"
