// The lock-free queues: what a full and an empty queue do, the order of the
// elements across the wrap of the indices, and producers and a consumer on
// threads of their own (run under ThreadSanitizer too).

#include "ILockFreeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Item
{
    int producer;
    int sequence;
};

template <typename Queue> class LockFreeQueueTest : public ::testing::Test
{
};

using Queues = ::testing::Types<ISpscQueue<int, 8>, IMpscQueue<int, 8>>;
TYPED_TEST_SUITE(LockFreeQueueTest, Queues);

} // namespace

TYPED_TEST(LockFreeQueueTest, FullQueueRefusesAndKeepsWhatItHolds)
{
    TypeParam queue;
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
    constexpr int kCount = 200000;
    ISpscQueue<Item, 64> queue;
    bool whole = true;
    int expected = 0;

    std::thread consumer([&] {
        Item item{};
        while (expected < kCount) {
            if (!queue.pop(item)) {
                std::this_thread::yield();
                continue;
            }
            whole = whole && item.sequence == expected && item.producer == -expected;
            ++expected;
        }
    });
    for (int i = 0; i < kCount; ++i)
        while (!queue.push(Item{-i, i}))
            std::this_thread::yield(); // full: the consumer catches up
    consumer.join();

    EXPECT_TRUE(whole);
    EXPECT_EQ(expected, kCount);
    EXPECT_TRUE(queue.empty());
}

TEST(MpscQueueTest, KeepsEachProducersOrder)
{
    constexpr int kProducers = 4;
    constexpr int kEach = 50000;
    IMpscQueue<Item, 256> queue;
    std::atomic<bool> producing{true};
    std::vector<int> next(kProducers, 0);
    int taken = 0;
    bool inOrder = true;

    std::thread consumer([&] {
        Item item{};
        while (producing.load(std::memory_order_acquire) || taken < kProducers * kEach) {
            if (!queue.pop(item)) {
                std::this_thread::yield();
                continue;
            }
            inOrder = inOrder && item.sequence == next[item.producer];
            next[item.producer] = item.sequence + 1;
            ++taken;
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i) {
                while (!queue.push(Item{p, i}))
                    std::this_thread::yield(); // full: the consumer catches up
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    producing.store(false, std::memory_order_release);
    consumer.join();

    EXPECT_TRUE(inOrder);
    EXPECT_EQ(taken, kProducers * kEach);
}
