// The render path never allocates: every heap allocation made on the render
// thread is counted while thousands of blocks run with host automation, with
// and without the oscilloscope attached.

#include "AllocationCounter.h"
#include "IPatch.h"
#include "IPatchManager.h"
#include "ZMDisplay.h"
#include "ZMKernel.h"

#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

class KernelRealtimeTest : public QObject
{
    Q_OBJECT

private:
    // Renders blocks on a thread of its own with automation of every
    // parameter (including values out of range) and returns the number of
    // allocations that thread made.
    int renderWithAutomation(ZMKernel& kernel, int blocks)
    {
        int counted = -1;
        std::thread render([&] {
            std::mt19937 rng(23);
            std::uniform_real_distribution<float> unit(-0.2f, 1.2f);
            std::uniform_int_distribution<int> sizes(1, 2048);
            std::vector<float> inL(2048), inR(2048), outL(2048), outR(2048);
            for (std::size_t i = 0; i < inL.size(); ++i)
                inL[i] = inR[i] = unit(rng);

            // Warm up: the first call of anything lazily initialised happens here.
            kernel.setParameter(0, 0.0f, false);
            kernel.processSplit(outL.data(), outR.data(), inL.data(), inR.data(), 64);

            allocation_counter::reset();
            allocation_counter::watchThisThread(true);
            for (int b = 0; b < blocks; ++b) {
                for (int id = 0; id < ZMKernel::NumParameters; ++id)
                    kernel.setParameter(id, QVariant(unit(rng)), false);
                const int frames = sizes(rng);
                kernel.processSplit(outL.data(), b % 3 ? outR.data() : nullptr, inL.data(),
                                    b % 5 ? inR.data() : nullptr, frames);
            }
            allocation_counter::watchThisThread(false);
            counted = allocation_counter::count();
        });
        // Meanwhile the GUI thread keeps changing values and draining the hand-over.
        for (int i = 0; i < 200; ++i) {
            kernel.setParameter(i % ZMKernel::NumParameters, float(i % 7) / 7.0f, true);
            kernel.deliverRenderThreadChanges();
            QCoreApplication::processEvents();
        }
        render.join();
        kernel.deliverRenderThreadChanges();
        return counted;
    }

private slots:
    void counterSeesAllocations()
    {
        int counted = 0;
        std::thread probe([&] {
            allocation_counter::reset();
            allocation_counter::watchThisThread(true);
            auto* bytes = new std::vector<int>(100);
            allocation_counter::watchThisThread(false);
            delete bytes;
            counted = allocation_counter::count();
        });
        probe.join();
        QVERIFY(counted >= 1);
    }

    void renderPathDoesNotAllocate()
    {
        IPatchManager manager;
        ZMKernel kernel;
        auto* patch = new IPatch(&manager);
        for (int id = 0; id < ZMKernel::NumParameters; ++id)
            patch->setParameter(id, kernel.parameterDefault(id), false);
        kernel.setPatch(patch);
        QCOMPARE(renderWithAutomation(kernel, 5000), 0);
    }

    void renderPathWithScopeDoesNotAllocate()
    {
        ZMKernel kernel;
        ZMDisplay display;
        kernel.setDisplay(&display);
        QCOMPARE(renderWithAutomation(kernel, 5000), 0);
    }
};

QTEST_MAIN(KernelRealtimeTest)
#include "KernelRealtimeTest.moc"
