// The background mode a guard puts its own thread in, read back with GetThreadPriority; the
// thread that made it keeps its priority.
#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/background_priority.h"
#include "support/test_platform.h"

namespace salvadex::test {
namespace {

TEST(BackgroundPriorityWindows, LowersItsThreadAloneUntilItEnds) {
    // wine refuses THREAD_MODE_BACKGROUND_BEGIN (ERROR_INVALID_PARAMETER): the guard then
    // leaves the thread as it is, and there is nothing to read back.
    if (under_wine()) GTEST_SKIP() << "wine has no background mode";
    const int mine = ::GetThreadPriority(::GetCurrentThread());
    std::promise<HANDLE> lowered;
    std::promise<void> looked;
    int before = 0, inside = 0, after = 0;
    std::thread worker([&] {
        const HANDLE self = ::GetCurrentThread();
        before = ::GetThreadPriority(self);
        {
            const BackgroundPriority low;
            inside = ::GetThreadPriority(self);
            HANDLE real = nullptr;
            ::DuplicateHandle(::GetCurrentProcess(), self, ::GetCurrentProcess(), &real, THREAD_QUERY_INFORMATION,
                              FALSE, 0);
            lowered.set_value(real);
            looked.get_future().wait();
        }
        after = ::GetThreadPriority(self);
    });
    const HANDLE seen = lowered.get_future().get();
    ASSERT_NE(seen, nullptr);
    EXPECT_LT(::GetThreadPriority(seen), before) << "as another thread sees it";
    ::CloseHandle(seen);
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), mine) << "the thread that started it keeps its own";
    looked.set_value();
    worker.join();

    EXPECT_NE(inside, THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_LT(inside, before);
    EXPECT_EQ(after, before);
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), mine);
}

}  // namespace
}  // namespace salvadex::test
