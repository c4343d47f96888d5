// The priorities a guard gives its own thread, read back from the system; the thread that made
// it, and any other, keep theirs.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/background_priority.h"
#include "support/thread_priority_posix.h"

namespace salvadex::test {
namespace {

// Within the best-effort class a higher level means lower priority: 0 is first served, 7 last.
constexpr int be(int level) { return IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, level); }
constexpr int idle() { return IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0); }

// Linux keeps nice values per thread, so passing gettid() changes the calling thread and no other.
void set_this_thread(const ThreadPriority& p) {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, ::gettid(), p.nice), 0);
    ASSERT_EQ(::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, ::gettid(), p.io), 0);
}

TEST(BackgroundPriorityPosix, LowersItsThreadAloneAndGivesBackTheIoPriority) {
    const ThreadPriority mine = this_thread_priority();
    // Two promises hold the worker inside the guard's scope: lowered hands over its thread id once
    // the guard is in force, and looked lets it leave after the main thread has read the priority.
    std::promise<pid_t> lowered;
    std::promise<void> looked;
    ThreadPriority before, inside, after;
    std::thread worker([&] {
        before = this_thread_priority();
        {
            const BackgroundPriority low;
            inside = this_thread_priority();
            lowered.set_value(::gettid());
            looked.get_future().wait();
        }
        after = this_thread_priority();
    });
    const pid_t tid = lowered.get_future().get();
    EXPECT_EQ(priority_of(tid), background_priority) << "as another thread sees it";
    EXPECT_EQ(this_thread_priority(), mine) << "the thread that started it keeps its own";
    // Must come before join(), or the worker would wait for looked for ever.
    looked.set_value();
    worker.join();

    // The worker's plain variables are read only after join(), which orders its writes before
    // these reads.
    EXPECT_EQ(inside, background_priority);
    EXPECT_EQ(after.io, before.io);
    // Raising the nice value again takes privilege (the tests run as root); unprivileged, the
    // thread stays at 10 until it ends.
    if (::geteuid() == 0) EXPECT_EQ(after.nice, before.nice);
    EXPECT_EQ(this_thread_priority(), mine);
}

struct Case {
    const char* what;
    ThreadPriority start;
    ThreadPriority lowered;
};

TEST(BackgroundPriorityPosix, NeverRaisesAThreadAlreadyLower) {
    // Each half is lowered on its own, and a higher nice value is a lower priority. From {15,
    // be(2)} the nice value stays 15, already past 10, while the I/O level goes from 2 to 7.
    const Case cases[] = {
        {"no I/O class set", {0, 0}, {10, be(7)}},
        {"the default level", {0, be(4)}, {10, be(7)}},
        {"a little lower already", {5, be(6)}, {10, be(7)}},
        {"nicer than 10", {15, be(2)}, {15, be(7)}},
        {"the idle I/O class", {0, idle()}, {10, idle()}},
        {"both lower", {19, idle()}, {19, idle()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadPriority inside, after;
        // A fresh thread for each case starts from the main thread's untouched priority; without
        // privilege, one reused thread could not go from nice 15 back to 0.
        std::thread([&] {
            set_this_thread(c.start);
            {
                const BackgroundPriority low;
                inside = this_thread_priority();
            }
            after = this_thread_priority();
        }).join();
        EXPECT_EQ(inside, c.lowered);
        if (::geteuid() == 0) EXPECT_EQ(after, c.start);
    }
}

}  // namespace
}  // namespace salvadex::test
