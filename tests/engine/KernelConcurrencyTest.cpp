// Stress of the kernel's thread hand-over: a render thread applies host
// automation and processes blocks while the GUI thread edits parameters,
// switches and serialises patches, attaches and destroys oscilloscopes and
// changes the sample rate.
// Run under ThreadSanitizer (label "concurrency").

#include "IAudioManager.h"
#include "IPatch.h"
#include "IPatchManager.h"
#include "ZMDisplay.h"
#include "ZMKernel.h"

#include <QJsonDocument>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

class KernelConcurrencyTest : public QObject
{
    Q_OBJECT

private slots:
    void renderAgainstGuiThread()
    {
        IPatchManager manager;
        ZMKernel kernel;
        QList<IPatch*> patches;
        for (int p = 0; p < 4; ++p) {
            auto* patch = new IPatch(&manager);
            for (int id = 0; id < ZMKernel::NumParameters; ++id)
                patch->setParameter(id, float(p) / 4.0f, false);
            patches << patch;
        }
        kernel.setPatch(patches.first());

        std::atomic<bool> running{true};
        std::atomic<long> blocks{0};
        std::thread render([&] {
            std::mt19937 rng(29);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            std::vector<float> inL(256), inR(256), outL(256), outR(256);
            for (std::size_t i = 0; i < inL.size(); ++i)
                inL[i] = inR[i] = unit(rng) - 0.5f;
            while (running.load()) {
                kernel.setParameter(int(unit(rng) * ZMKernel::NumParameters), unit(rng), false);
                kernel.processSplit(outL.data(), outR.data(), inL.data(), inR.data(), 256);
                blocks.fetch_add(1);
            }
        });

        // The render thread is running before the first change and renders
        // again after the last one, however the threads are scheduled.
        while (blocks.load() == 0)
            std::this_thread::yield();
        std::mt19937 rng(31);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int round = 0; round < 400; ++round) {
            kernel.setParameter(round % ZMKernel::NumParameters, unit(rng), true);
            if (round % 10 == 0)
                kernel.setPatch(patches.at((round / 10) % patches.size()));
            if (round % 7 == 0)
                kernel.setTempo(60.0 + round);
            if (round % 25 == 0) {
                auto* display = new ZMDisplay;
                kernel.setDisplay(display);
                std::this_thread::yield();
                delete display;
            }
            const QByteArray json =
                QJsonDocument(qobject_cast<IPatch*>(kernel.patch())->toJsonObject()).toJson();
            QVERIFY(!json.isEmpty());
            kernel.deliverRenderThreadChanges();
            (void)kernel.leftDisplay();
        }
        const long seen = blocks.load();
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
        running = false;
        render.join();
    }

    // A sample-rate change while the host renders (the audio manager's rate
    // is writable from QML) never resizes the delay lines under a block:
    // blocks in between pass the input through, the rest keep rendering.
    void sampleRateChangesWhileRendering()
    {
        IAudioManager manager(nullptr, 1, 44100, 512);
        ZMKernel kernel;
        manager.setInput(&kernel);
        kernel.setParameter(ZMKernel::Time, 1.0f);

        std::atomic<bool> running{true};
        std::atomic<long> blocks{0};
        std::atomic<bool> finite{true};
        std::thread render([&] {
            std::vector<float> inL(128), inR(128), outL(128), outR(128);
            for (std::size_t i = 0; i < inL.size(); ++i)
                inL[i] = inR[i] = std::sin(0.05f * float(i));
            while (running.load()) {
                kernel.processSplit(outL.data(), outR.data(), inL.data(), inR.data(), 128);
                for (float s : outL)
                    if (!std::isfinite(s))
                        finite = false;
                blocks.fetch_add(1);
            }
        });

        const int rates[] = {96000, 22050, 192000, 8000, 44100};
        for (int round = 0; round < 60; ++round) {
            const long before = blocks.load();
            if (round % 2)
                kernel.setSampleRate(rates[round % 5]);
            else
                manager.setSampleRate(rates[round % 5]);
            while (blocks.load() < before + 2)
                std::this_thread::yield();
        }
        running = false;
        render.join();
        QVERIFY(finite.load());
        QCOMPARE(kernel.sampleRate(), 44100);
    }
};

QTEST_MAIN(KernelConcurrencyTest)
#include "KernelConcurrencyTest.moc"
