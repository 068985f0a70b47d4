// MIDI clock out from the render thread: it never waits for the MIDI
// manager's lock and never allocates, and the ticks still reach every output.

#include "FakeMidiBackend.h"
#include "IMidiManager.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#ifndef ZELM_SANITIZER_BUILD

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
thread_local bool t_counting = false;
std::atomic<int> g_allocations{0};

void noteAllocation()
{
    if (t_counting)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size)
{
    noteAllocation();
    return __libc_realloc(pointer, size);
}
extern "C" void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** pointer, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *pointer = __libc_memalign(alignment, size);
    return *pointer ? 0 : ENOMEM;
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

#endif

namespace {

int drainCount(IMidiManager& manager)
{
    int count = 0;
    _IMidiQueuedEvent event{};
    while (manager.nextQueuedMidiEvent(&event))
        count += event.status == 0xF8 ? 1 : 0;
    return count;
}

} // namespace

class MidiRealtimeTest : public QObject
{
    Q_OBJECT

    FakeMidiSystem m_system;

private slots:
    void clockOutNeverWaitsForTheLock()
    {
        IMidiManager manager(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
        manager.outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);

        constexpr int kTicks = 20;
        std::promise<void> locked;
        std::promise<void> release;
        std::thread holder([&] {
            std::lock_guard<std::recursive_mutex> locker(manager.mutex());
            locked.set_value();
            release.get_future().wait();
        });
        locked.get_future().wait();

        auto render = std::async(std::launch::async, [&] {
            const std::uint8_t tick = 0xF8;
            for (int i = 0; i < kTicks; ++i)
                manager.sendMidiClockMessage(&tick, 1);
        });
        const bool finished = render.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        release.set_value();
        holder.join();
        QVERIFY2(finished, "the render thread waited for the MIDI manager's lock");

        // Once the lock is free the clock thread hands every tick on.
        int received = 0;
        QTRY_VERIFY((received += drainCount(manager)) == kTicks);
    }

    void clockOutDoesNotAllocate()
    {
#ifdef ZELM_SANITIZER_BUILD
        QSKIP("the sanitizer runtime owns malloc; the allocation count runs in the normal build");
#else
        IMidiManager manager(nullptr, 0, std::make_shared<FakeMidiBackend>(&m_system));
        manager.outputDeviceAdded(QStringLiteral("Plug"), IMidiManager::AudioUnit);
        int counted = -1;
        int sanity = -1;
        std::thread render([&] {
            const std::uint8_t tick = 0xF8;
            manager.sendMidiClockMessage(&tick, 1); // warm up
            g_allocations = 0;
            t_counting = true;
            for (int i = 0; i < 1000; ++i) {
                manager.sendMidiClockMessage(&tick, 1);
                if (i % 100 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            counted = g_allocations.load();
            void* probe = std::malloc(16); // the counter itself works
            sanity = g_allocations.load() - counted;
            t_counting = false;
            std::free(probe);
        });
        render.join();
        QCOMPARE(sanity, 1);
        QCOMPARE(counted, 0);
#endif
    }
};

QTEST_GUILESS_MAIN(MidiRealtimeTest)
#include "MidiRealtimeTest.moc"
