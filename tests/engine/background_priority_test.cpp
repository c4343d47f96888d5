// Which guards lower their thread: the first lowering one on a thread, until it goes; one made
// with lower = false, never; and never a thread other than the guard's own.
#include <gtest/gtest.h>

#include <thread>

#include "engine/background_priority.h"

namespace salvadex {
namespace {

TEST(BackgroundPriority, OnlyLoweringGuardsCountAndTheOutermostEndsIt) {
    EXPECT_FALSE(BackgroundPriority::on_this_thread());
    {
        const BackgroundPriority unchanged(false);
        EXPECT_FALSE(BackgroundPriority::on_this_thread());
    }
    {
        const BackgroundPriority outer;
        {
            const BackgroundPriority inner;
            const BackgroundPriority helper(BackgroundPriority::on_this_thread());
            EXPECT_TRUE(BackgroundPriority::on_this_thread());
        }
        EXPECT_TRUE(BackgroundPriority::on_this_thread()) << "the inner guards leave the outer one in force";
        bool other_thread = true;
        std::thread([&] { other_thread = BackgroundPriority::on_this_thread(); }).join();
        EXPECT_FALSE(other_thread);
    }
    EXPECT_FALSE(BackgroundPriority::on_this_thread());
}

}  // namespace
}  // namespace salvadex
