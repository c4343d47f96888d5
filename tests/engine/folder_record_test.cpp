// Reading the program's records of its backup folders.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/backup_records.h"
#include "engine/engine_fixture.h"
#include "engine/folder_identity.h"

namespace salvadex::test {
namespace {

using FolderRecordTest = EngineFixture;

// A record of a few bytes is read into a buffer of its own size, not one of the largest size a
// listing may have: reading it works in a process that cannot set aside gigabytes.
TEST_F(FolderRecordTest, ReadingARecordTakesNoMoreMemoryThanItHolds) {
    make_dir("backup_20240101_000000", dest);
    make_dir("backup_20240102_000000", dest);
    const TimePoint made = system_now();
    {
        const UniqueFolder d = open_named_folder(dest);
        ASSERT_TRUE(d);
        SeenListing seen;
        seen.add(7, 70);
        seen.add(3, 30);
        seen.finish();
        record_folder_complete(d.get(), "backup_20240101_000000", made, FolderId{1, 2}, seen);
        record_folder_open(d.get(), "backup_20240102_000000", made, FolderId{1, 2});
    }

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{rlim_t(4) << 30, rlim_t(4) << 30};  // 4 GiB of address space
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        try {
            const UniqueFolder d = open_named_folder(dest);
            const FolderRecord complete = read_folder_record(d.get(), "backup_20240101_000000");
            const FolderRecord open = read_folder_record(d.get(), "backup_20240102_000000");
            const std::optional<SeenListing> listing = read_seen_listing(d.get(), "backup_20240101_000000");
            const bool right = complete.state == FolderRecord::State::complete && complete.made == made &&
                               open.state == FolderRecord::State::open && open.made == made && listing &&
                               listing->find(3) == 30u && listing->find(7) == 70u;
            ::_exit(right ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the reader died";
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot limit the address space here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the records read wrong; 2: the read failed (out of memory)";
}

}  // namespace
}  // namespace salvadex::test
