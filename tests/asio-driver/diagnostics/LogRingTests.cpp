// The log's ring: records come out in the order they were claimed, a full
// ring refuses and counts, and many producers lose nothing that fitted.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "asio-driver/diagnostics/LogRing.h"

namespace kq::asio::diag {
namespace {

bool PushValue(LogRing& ring, int64_t value, int64_t producer = 0) {
    Record* record = ring.Claim();
    if (record == nullptr) {
        return false;
    }
    record->value[0] = value;
    record->value[1] = producer;
    ring.Publish(record);
    return true;
}

TEST(LogRing, AFullRingCountsWhatDidNotFitAndKeepsWhatDid) {
    LogRing ring(4);
    for (int64_t i = 0; i < 7; ++i) {
        EXPECT_EQ(PushValue(ring, i), i < 4) << i;
    }
    EXPECT_EQ(ring.TakeDropped(), 3u);
    EXPECT_EQ(ring.TakeDropped(), 0u);  // counted once
    Record record{};
    for (int64_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(ring.Take(&record));
        EXPECT_EQ(record.value[0], i);
    }
    EXPECT_FALSE(ring.Take(&record));
    // Taking frees the slots for the next lap.
    EXPECT_TRUE(PushValue(ring, 9));
    ASSERT_TRUE(ring.Take(&record));
    EXPECT_EQ(record.value[0], 9);
}

TEST(LogRing, AClaimedRecordIsNotTakenBeforeItIsPublished) {
    LogRing ring(4);
    Record* first = ring.Claim();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(PushValue(ring, 2));
    Record record{};
    EXPECT_FALSE(ring.Take(&record));  // the later record waits for the earlier
    first->value[0] = 1;
    ring.Publish(first);
    ASSERT_TRUE(ring.Take(&record));
    EXPECT_EQ(record.value[0], 1);
    ASSERT_TRUE(ring.Take(&record));
    EXPECT_EQ(record.value[0], 2);
}

// Four producers against one consumer through a small ring: every record is
// either taken or counted as dropped, and each producer's records come out
// in its own order.
TEST(LogRing, ManyProducersLoseNothingThatFitted) {
    constexpr int kProducers = 4;
    constexpr int64_t kEach = 20000;
    LogRing ring(64);
    std::atomic<int> running{kProducers};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int64_t i = 0; i < kEach; ++i) {
                PushValue(ring, i, p);
            }
            running.fetch_sub(1);
        });
    }
    int64_t taken = 0;
    uint64_t dropped = 0;
    std::vector<int64_t> last(kProducers, -1);
    bool ordered = true;
    Record record{};
    for (;;) {
        const bool done = running.load() == 0;
        while (ring.Take(&record)) {
            ++taken;
            const auto p = static_cast<std::size_t>(record.value[1]);
            ordered = ordered && record.value[0] > last[p];
            last[p] = record.value[0];
        }
        dropped += ring.TakeDropped();
        if (done) {
            break;
        }
        std::this_thread::yield();
    }
    for (auto& producer : producers) {
        producer.join();
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(static_cast<uint64_t>(taken) + dropped, static_cast<uint64_t>(kProducers * kEach));
}

}  // namespace
}  // namespace kq::asio::diag
