// The worker-to-UI progress relay: one delivery on its way at most, the latest update wins,
// and nothing gets through after the report.
#include <thread>

#include <gtest/gtest.h>

#include "app/progress_relay.h"

namespace salvadex {
namespace {

// The result of offer() tells the caller whether to post a delivery. Of the offers 1, 2 and 3 only
// the first returns true; the others just replace the waiting update, so take() yields 3. Taking
// it also re-arms the relay, which is why offer 4 posts again.
TEST(ProgressRelay, OneDeliveryAtATimeCarryingTheLatestUpdate) {
    ProgressRelay relay;
    EXPECT_TRUE(relay.offer(1, "File: a")) << "the first offer must post";
    EXPECT_FALSE(relay.offer(2, "File: b")) << "a delivery is already on its way";
    EXPECT_FALSE(relay.offer(3, "File: c"));
    auto update = relay.take();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->value, 3);
    EXPECT_EQ(update->text, "File: c");
    EXPECT_FALSE(relay.take()) << "nothing new since the last delivery";
    EXPECT_TRUE(relay.offer(4, "File: d")) << "after a delivery the next offer posts again";
}

TEST(ProgressRelay, FinishHandsOverWhatWaitsAndShutsLaterOffersOut) {
    ProgressRelay relay;
    relay.offer(50, "File: x");
    // The update at 50 was offered but not yet taken, so finish() returns it for the caller to
    // show.
    auto last = relay.finish();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text, "File: x");
    EXPECT_FALSE(relay.offer(60, "File: y"));
    EXPECT_FALSE(relay.take()) << "a delivery queued before the report must not show anything";
}

TEST(ProgressRelay, LastOfManyUpdatesFromAnotherThreadIsTheOneShown) {
    ProgressRelay relay;
    int deliveries_posted = 0;
    std::thread worker([&] {
        for (int i = 1; i <= 100000; ++i) {
            if (relay.offer(i / 1000.0, "File: " + std::to_string(i))) ++deliveries_posted;
        }
    });
    ProgressUpdate shown;
    while (true) {
        if (auto update = relay.take()) shown = *update;
        // An empty take() leaves shown as it was, so the loop ends only when the very last offer
        // has come through.
        if (shown.text == "File: 100000") break;
        std::this_thread::yield();
    }
    // The join also makes the plain int deliveries_posted readable here, as the worker wrote it
    // without a lock.
    worker.join();
    EXPECT_EQ(shown.value, 100.0);
    EXPECT_LT(deliveries_posted, 100000) << "updates must be coalesced";
}

}  // namespace
}  // namespace salvadex
