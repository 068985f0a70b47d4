// One value, many roads: editor changes, host automation, the host's echo of
// the editor's changes, the 16 ms delivery and preset changes, interleaved.
// Whatever the order, the preset, getParameter, the controls, the chunk, the
// host's parameter and the DSP end on the same value: the latest change.

#include "IPatch.h"
#include "IPatchManager.h"
#include "PluginTestSupport.h"
#include "ZMKernel.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using namespace plugin_test;

namespace {

constexpr int kParameters = ZMKernel::NumParameters;

// What a control bound to each parameter shows: it follows parameterChanged
// and reads every value again when the patch changes.
class Controls
{
public:
    explicit Controls(IAudioKernel* kernel) : m_kernel(kernel), m_values(kParameters)
    {
        readAll();
        QObject::connect(kernel, &IAudioKernel::parameterChanged, kernel,
                         [this](int id, const QVariant& value, bool) {
                             if (id >= 0 && id < kParameters)
                                 m_values[std::size_t(id)] = value.toFloat();
                         });
        QObject::connect(kernel, &IAudioKernel::patchChanged, kernel, [this] { readAll(); });
    }
    float value(int id) const { return m_values[std::size_t(id)]; }

private:
    void readAll()
    {
        for (int id = 0; id < kParameters; ++id)
            m_values[std::size_t(id)] = m_kernel->getParameter(id).toFloat();
    }
    IAudioKernel* m_kernel;
    std::vector<float> m_values;
};

class Road
{
public:
    Road() : controls(instance.kernel()) {}

    IAudioKernel* kernel() { return instance.kernel(); }

    void render(double tempo = 120.0)
    {
        auto in = noise(2, 64, 1);
        auto out = in;
        instance.render(in, out, tempo);
    }

    // Lets everything on its way arrive: the host's pending values and the
    // editor's posted ones reach the DSP, the render thread's changes the GUI.
    void settle()
    {
        for (int i = 0; i < 2; ++i) {
            render();
            kernel()->deliverRenderThreadChanges();
        }
    }

    float chunkValue(int id)
    {
        const QJsonObject state = QJsonDocument::fromJson(instance.chunk()).object();
        return float(state.value("selectedPatch")
                         .toObject()
                         .value("parameters")
                         .toObject()
                         .value(QString::number(id))
                         .toDouble(-1.0));
    }

    // Every view of id holds expected; the host's too unless hostTold is false.
    void expectEverywhere(int id, float expected, bool hostTold = true, const std::string& context = {})
    {
        SCOPED_TRACE(context + " parameter " + std::to_string(id));
        EXPECT_FLOAT_EQ(kernel()->getParameter(id).toFloat(), expected) << "getParameter / the preset";
        EXPECT_FLOAT_EQ(kernel()->appliedParameter(id), expected) << "the DSP";
        EXPECT_FLOAT_EQ(controls.value(id), expected) << "the control";
        EXPECT_FLOAT_EQ(chunkValue(id), expected) << "the saved chunk";
        if (hostTold) {
            ASSERT_TRUE(instance.host.values.count(id));
            EXPECT_FLOAT_EQ(float(instance.host.values[id]), expected) << "the host's parameter";
        }
    }

    Instance instance;
    Controls controls;
};

} // namespace

TEST(ParameterRoad, EditorChangeAfterAutomationBeforeTheDeliveryWins)
{
    Road road;
    road.instance.host.automate(road.instance.instance, ZMKernel::DryWet, 0.0);
    road.render(); // the DSP plays 0; the patch write waits for the delivery
    road.kernel()->setParameter(ZMKernel::DryWet, 1.0f, true);
    road.render(); // the editor's 1 reaches the DSP; the host's echo of 1 arrives
    road.kernel()->deliverRenderThreadChanges();
    road.settle();
    road.expectEverywhere(ZMKernel::DryWet, 1.0f);
}

TEST(ParameterRoad, StaleEchoDoesNotLandAfterANewerEdit)
{
    Road road;
    road.kernel()->setParameter(ZMKernel::Time, 0.35f, true);
    road.kernel()->setParameter(ZMKernel::Depth, 0.5f, true);
    road.render(); // both edits reach the DSP, the host echoes them
    road.render();
    road.kernel()->setParameter(ZMKernel::Time, 0.40f, true);
    road.kernel()->deliverRenderThreadChanges();
    road.settle();
    road.expectEverywhere(ZMKernel::Time, 0.40f);
    road.expectEverywhere(ZMKernel::Depth, 0.5f);
}

// A random interleaving, one step at a time, against a model in which the
// latest change wins: an editor change at once, host automation (and the
// host's echo of an editor change) at the next render call, a preset change
// at once for every parameter (the host is not told of it). A change equal to
// the last value given to its parameter since the preset was set is a repeat
// and changes nothing.
TEST(ParameterRoad, RandomInterleavingEndsOnTheLatestChange)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Road road;
        IPatchManager* presets = road.instance.controller()->patchManager();
        const QList<IPatch*> factory = presets->bankWithName("Factory")->patches();
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> op(0, 9), ids(0, kParameters - 1), grid(0, 64), pick(1, 20);

        std::vector<float> model(kParameters);
        std::vector<float> lastGiven(kParameters, NAN);
        std::vector<bool> hostTold(kParameters, false);
        std::map<int, float> hostPending;
        auto renderCall = [&] {
            road.render();
            for (const auto& [pendingId, pendingValue] : hostPending) {
                if (lastGiven[std::size_t(pendingId)] == pendingValue)
                    continue;
                model[std::size_t(pendingId)] = lastGiven[std::size_t(pendingId)] = pendingValue;
            }
            hostPending.clear();
        };
        for (int id = 0; id < kParameters; ++id)
            model[std::size_t(id)] = road.kernel()->getParameter(id).toFloat();

        for (int step = 0; step < 300; ++step) {
            const int what = op(rng);
            const int id = ids(rng);
            const float value = float(grid(rng)) / 64.0f;
            if (what <= 2) { // the editor
                road.kernel()->setParameter(id, value, true);
                if (lastGiven[std::size_t(id)] == value)
                    continue;
                model[std::size_t(id)] = lastGiven[std::size_t(id)] = value;
                hostPending[id] = value; // the host's echo
                hostTold[std::size_t(id)] = true;
            } else if (what <= 4) { // host automation
                road.instance.host.automate(road.instance.instance, id, value);
                hostPending[id] = value;
                hostTold[std::size_t(id)] = true;
            } else if (what <= 7) { // a render call
                renderCall();
            } else if (what == 8) { // the 16 ms delivery
                road.kernel()->deliverRenderThreadChanges();
            } else { // a preset change
                IPatch* patch = factory.at(pick(rng) % factory.size());
                presets->setPatch(patch);
                for (int p = 0; p < kParameters; ++p) {
                    model[std::size_t(p)] = road.kernel()->getParameter(p).toFloat();
                    lastGiven[std::size_t(p)] = NAN;
                    hostTold[std::size_t(p)] = false;
                }
            }
        }
        renderCall();
        road.settle();
        for (int id = 0; id < kParameters; ++id)
            road.expectEverywhere(id, model[std::size_t(id)], hostTold[std::size_t(id)],
                                  "seed " + std::to_string(seed));
    }
}

// The same roads with the render thread running all the time: once both
// threads are quiet, every view agrees.
TEST(ParameterRoad, ConcurrentEditorAndAutomationAgreeOnceQuiet)
{
    Road road;
    std::atomic<bool> running{true};
    std::thread render([&] {
        auto in = noise(2, 32, 3);
        auto out = in;
        float* inputs[] = {in[0].data(), in[1].data()};
        float* outputs[] = {out[0].data(), out[1].data()};
        while (running.load()) {
            AAXH_Block block{inputs, outputs, 32, 0, 120.0, 0};
            module().render(road.instance.instance, &block);
        }
    });

    std::mt19937 rng(99);
    std::uniform_int_distribution<int> op(0, 3), ids(0, 3), grid(0, 16);
    for (int step = 0; step < 4000; ++step) {
        const int id = ids(rng);
        const float value = float(grid(rng)) / 16.0f;
        switch (op(rng)) {
        case 0:
            road.kernel()->setParameter(id, value, true);
            break;
        case 1:
            road.instance.host.automate(road.instance.instance, id, value);
            break;
        case 2:
            road.kernel()->deliverRenderThreadChanges();
            break;
        default:
            std::this_thread::yield();
            break;
        }
    }
    running = false;
    render.join();
    road.settle();
    for (int id = 0; id < 4; ++id) {
        if (!road.instance.host.values.count(id))
            continue;
        road.expectEverywhere(id, float(road.instance.host.values[id]));
    }
}

// A new patch's values bypass the repeat rule's memory: the same value given
// again afterwards is applied, though it was the last one before the patch.
TEST(ParameterRoad, APresetChangeForgetsTheLastValues)
{
    Road road;
    IPatchManager* presets = road.instance.controller()->patchManager();
    road.kernel()->setParameter(ZMKernel::Time, 0.9f, true);
    IPatch* other = presets->bankWithName("Factory")->patches().at(5);
    ASSERT_NE(other->getParameter(ZMKernel::Time).toFloat(), 0.9f);
    presets->setPatch(other);
    road.kernel()->setParameter(ZMKernel::Time, 0.9f, true);
    road.settle();
    road.expectEverywhere(ZMKernel::Time, 0.9f);
}
