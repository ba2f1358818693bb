#include "platform/base/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <vector>

namespace {

TEST(SerialQueue, RunsBlocksOneAtATimeInTheOrderQueuedFromManyThreads) {
    SerialQueue q("test.queue");
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 1000; ++i) {
        q.async([&, i] {
            overlapped |= running.fetch_add(1) != 0;
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            running.fetch_sub(1);
        });
    }
    q.sync([] {});
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(threads.size(), 1u);
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInlineAndDestructionDrainsWhatWasQueued) {
    std::vector<int> seen;
    {
        SerialQueue q("test.queue");
        q.sync([&] {
            EXPECT_TRUE(q.isCurrent());
            q.sync([&] { seen.push_back(1); }); // would deadlock if it queued
            q.async([&] { seen.push_back(3); });
            seen.push_back(2);
        });
        for (int i = 4; i <= 6; ++i)
            q.async([&, i] { seen.push_back(i); });
        EXPECT_FALSE(q.isCurrent());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// The last owner can be one of the queue's own blocks (a stream's callback releasing the
// object that owns the queue). What was queued after that block still runs, and the thread
// never touches the destroyed queue: AddressSanitizer reports it if it does.
TEST(SerialQueue, DestroyedByOneOfItsOwnBlocksFinishesWhatWasQueued) {
    auto q = std::make_unique<SerialQueue>("test.queue");
    std::promise<void> bothQueued;
    std::promise<void> destroyed;
    std::promise<void> laterBlockRan;
    q->async([&] {
        bothQueued.get_future().wait();
        q.reset();
        destroyed.set_value();
    });
    q->async([&] { laterBlockRan.set_value(); });
    bothQueued.set_value();
    auto later = laterBlockRan.get_future();
    ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    destroyed.get_future().wait();
    EXPECT_EQ(q, nullptr);
}

} // namespace
