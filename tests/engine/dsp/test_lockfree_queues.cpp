// The lock-free queues: what a full and an empty queue do, the order of the
// elements across the wrap of the indices, and producers and a consumer on
// threads of their own (run under ThreadSanitizer too).
//
// The threaded cases never wait for a count that a lost element would never
// reach: the producers say when they are done, the consumer then empties the
// queue and the counts are compared, so a lost, doubled or torn element fails
// the test with a message as soon as the run ends. A thread that waits on the
// queue gives up, with a message, only once the queue has let it do nothing
// for kStall: a push refused or a pop empty all that time.

#include "ILockFreeQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Item
{
    int producer;
    int sequence;
    int check; // ~sequence: a torn element shows here
};

constexpr auto kStall = std::chrono::seconds(10);

// One wait on the queue: exhausted() once it has lasted kStall.
class Wait
{
public:
    void reset() { m_since = {}; }
    bool exhausted()
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_since == std::chrono::steady_clock::time_point{})
            m_since = now;
        return now - m_since > kStall;
    }

private:
    std::chrono::steady_clock::time_point m_since{};
};

// The faults in what one consumer saw of several producers' sequences (the
// first few of them, and their number).
class Tally
{
public:
    explicit Tally(int producers) : m_next(std::size_t(producers), 0) {}

    void take(const Item& item)
    {
        if (item.producer < 0 || item.producer >= int(m_next.size()) || item.check != ~item.sequence) {
            fault() << "torn or unknown element {" << item.producer << ", " << item.sequence << ", "
                    << item.check << "}";
            return;
        }
        int& next = m_next[std::size_t(item.producer)];
        if (item.sequence < next)
            fault() << "producer " << item.producer << "'s element " << item.sequence
                    << " came out again after " << next - 1;
        else if (item.sequence > next)
            fault() << "producer " << item.producer << "'s element " << item.sequence << " came out with "
                    << item.sequence - next << " missing before it";
        next = std::max(next, item.sequence + 1);
    }

    // Once every producer is done and the queue is empty.
    std::string verdict(int each)
    {
        for (std::size_t p = 0; p < m_next.size(); ++p) {
            if (m_next[p] != each)
                fault() << "producer " << p << ": " << m_next[p] << " of " << each << " elements came out";
        }
        if (m_count > kShown)
            m_faults << "; " << m_count << " faults in all";
        return m_faults.str();
    }

    std::ostringstream& fault()
    {
        if (++m_count > kShown) {
            m_unshown.str({});
            return m_unshown;
        }
        if (m_count > 1)
            m_faults << "; ";
        return m_faults;
    }

private:
    static constexpr int kShown = 8;
    std::vector<int> m_next;
    std::ostringstream m_faults;
    std::ostringstream m_unshown;
    int m_count = 0;
};

// Pushes 0 .. each - 1 from each of the producer threads (retrying while the
// queue is full) and pops on this thread. Returns what went wrong, or an
// empty text.
template <typename Queue> std::string handOver(Queue& queue, int producers, int each)
{
    std::atomic<int> done{0};
    std::atomic<int> stuckProducers{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            Wait wait;
            bool stuck = false;
            for (int i = 0; i < each && !stuck; ++i) {
                wait.reset();
                while (!queue.push(Item{p, i, ~i})) {
                    if (wait.exhausted()) {
                        stuckProducers.fetch_add(1);
                        stuck = true;
                        break;
                    }
                    std::this_thread::yield(); // full: the consumer catches up
                }
            }
            done.fetch_add(1, std::memory_order_release);
        });
    }

    Tally tally(producers);
    bool consumerStuck = false;
    Wait wait;
    Item item{};
    for (;;) {
        if (queue.pop(item)) {
            tally.take(item);
            wait.reset();
            continue;
        }
        if (done.load(std::memory_order_acquire) == producers) {
            // Every push has returned: what is still queued comes out now.
            while (queue.pop(item))
                tally.take(item);
            break;
        }
        if (wait.exhausted()) {
            consumerStuck = true;
            break;
        }
        std::this_thread::yield();
    }
    for (std::thread& thread : threads)
        thread.join();

    if (consumerStuck)
        tally.fault() << "nothing came out for " << kStall.count() << " s before the producers were done";
    if (stuckProducers.load() > 0)
        tally.fault() << stuckProducers.load() << " producer(s) found the queue full for " << kStall.count()
                      << " s";
    return tally.verdict(each);
}

template <typename Queue> class LockFreeQueueTest : public ::testing::Test
{
};

using Queues = ::testing::Types<ISpscQueue<int, 8>, IMpscQueue<int, 8>>;
TYPED_TEST_SUITE(LockFreeQueueTest, Queues);

} // namespace

TYPED_TEST(LockFreeQueueTest, FullQueueRefusesAndKeepsWhatItHolds)
{
    TypeParam queue;
    EXPECT_TRUE(queue.isLockFree());
    int value = -1;
    EXPECT_FALSE(queue.pop(value));
    EXPECT_EQ(value, -1);

    for (int i = 0; i < int(TypeParam::capacity()); ++i)
        ASSERT_TRUE(queue.push(i));
    EXPECT_FALSE(queue.push(100));
    for (int i = 0; i < int(TypeParam::capacity()); ++i) {
        ASSERT_TRUE(queue.pop(value));
        EXPECT_EQ(value, i);
    }
    EXPECT_FALSE(queue.pop(value));
    EXPECT_EQ(value, int(TypeParam::capacity()) - 1);
}

TYPED_TEST(LockFreeQueueTest, OrderHoldsAcrossManyWraps)
{
    TypeParam queue;
    int next = 0;
    int expected = 0;
    // Three in, two out: the queue fills up while the indices wrap many times.
    for (int round = 0; round < 1000; ++round) {
        for (int i = 0; i < 3; ++i)
            if (queue.push(next))
                ++next;
        for (int i = 0; i < 2; ++i) {
            int value = -1;
            if (queue.pop(value)) {
                ASSERT_EQ(value, expected++);
            }
        }
    }
    int value = -1;
    while (queue.pop(value)) {
        ASSERT_EQ(value, expected++);
    }
    EXPECT_EQ(expected, next);
}

TEST(SpscQueueTest, SizeAndEmptyFollowPushAndPop)
{
    ISpscQueue<int, 4> queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.size(), 0u);
    queue.push(1);
    queue.push(2);
    EXPECT_FALSE(queue.empty());
    EXPECT_EQ(queue.size(), 2u);
    int value = 0;
    queue.pop(value);
    EXPECT_EQ(queue.size(), 1u);
}

TEST(SpscQueueTest, ConsumerSeesEveryElementWholeAndInOrder)
{
    ISpscQueue<Item, 64> queue;
    EXPECT_EQ(handOver(queue, 1, 200000), "");
    EXPECT_TRUE(queue.empty());
}

TEST(MpscQueueTest, KeepsEachProducersOrderWithNoElementLostOrDoubled)
{
    IMpscQueue<Item, 256> queue;
    EXPECT_EQ(handOver(queue, 4, 50000), "");
    Item item{};
    EXPECT_FALSE(queue.pop(item));
}

// With no consumer, producers racing for the last free nodes fill the queue
// exactly: every push that returned true is queued, every other one changed
// nothing.
TEST(MpscQueueTest, ProducersRacingForTheLastSlotsFillItExactly)
{
    constexpr int kProducers = 4;
    constexpr int kCapacity = 64;
    IMpscQueue<Item, kCapacity> queue;
    std::vector<int> accepted(kProducers, 0);
    std::atomic<int> ready{0};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            ready.fetch_add(1);
            while (ready.load() < kProducers)
                std::this_thread::yield();
            // Nothing pops, so the first refusal means the queue is full.
            for (int i = 0; queue.push(Item{p, i, ~i}); ++i)
                ++accepted[std::size_t(p)];
        });
    }
    for (std::thread& producer : producers)
        producer.join();

    std::vector<int> next(kProducers, 0);
    int taken = 0;
    Item item{};
    while (queue.pop(item)) {
        ASSERT_GE(item.producer, 0);
        ASSERT_LT(item.producer, kProducers);
        EXPECT_EQ(item.sequence, next[std::size_t(item.producer)]++);
        EXPECT_EQ(item.check, ~item.sequence);
        ++taken;
    }
    EXPECT_EQ(taken, kCapacity);
    EXPECT_EQ(next, accepted);
}
