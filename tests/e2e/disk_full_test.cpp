// salvadex-backup writing to a disk that fills up: the run fails and says why, the complete
// backup made before is left whole, and once there is room again a run succeeds.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/tool_runner.h"
#include "engine/engine_fixture.h"
#include "settings/config_store.h"

namespace salvadex::e2e {
namespace {

using test::snapshot_tree;

// An 8 MiB tmpfs, unmounted again however the test ends.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& where) : where_(where) {
        fs::create_directories(where_);
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=8m") != 0) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (error_.empty()) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& error() const { return error_; }

private:
    fs::path where_;
    std::string error_;
};

void write_bytes(const fs::path& file, size_t size, char fill) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, fill);
}

bool holds_temporary_file(const fs::path& folder) {
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().rfind(".salvadex-", 0) == 0) return true;
    return false;
}

void full_disk_round(int limit) {
    TempFolder tmp("salvadex-e2e-disk");
    ToolInstall tool(tmp.path());
    SmallDisk disk(tmp.path() / "disk");
    if (!disk.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << ")";

    const fs::path source = tmp.path() / "source";
    const fs::path dest = tmp.path() / "disk" / "backups";
    for (int i = 0; i < 20; ++i) write_bytes(source / (i % 2 ? "a" : "b") / ("f" + std::to_string(i)), 50 * 1024, char('a' + i));
    Json record = default_record();
    record["source_folder"] = source.string();
    record["destination_folder"] = dest.string();
    record["backup_limit"] = limit;
    tool.write_config(record);

    const RunResult first = tool.run({});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    // Made a while ago: a new folder within the same second would take the very same name.
    const std::string complete = (dest / "backup_20200101_000000").string();
    fs::rename(tool.read_config()["current_backup_folder"].get<std::string>(), complete);
    const auto old_source = snapshot_tree(source.string());
    ASSERT_EQ(snapshot_tree(complete), old_source);

    // More than the whole disk.
    write_bytes(source / "b" / "grande.bin", 10 * 1024 * 1024, 'g');
    const RunResult full = tool.run({});
    EXPECT_EQ(full.exit_code, 1) << full.out << full.err;
    EXPECT_EQ(full.last_line().rfind("Errore durante il backup: ", 0), 0u) << full.last_line();
    EXPECT_NE(full.last_line().find("No space left on device"), std::string::npos) << full.last_line();
    ASSERT_TRUE(fs::is_directory(complete)) << "the complete backup was removed for one that failed";
    EXPECT_EQ(snapshot_tree(complete), old_source);
    for (const auto& folder : fs::directory_iterator(dest))
        EXPECT_FALSE(holds_temporary_file(folder.path())) << folder.path() << " keeps a half-written copy";

    fs::remove(source / "b" / "grande.bin");
    const RunResult again = tool.run({});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    const std::string current = tool.read_config()["current_backup_folder"];
    EXPECT_EQ(snapshot_tree(current), snapshot_tree(source.string()));
}

class DiskFull : public ::testing::TestWithParam<int> {};

// With limit 1 the earlier backup is the only good one: it must outlive the failed run.
TEST_P(DiskFull, FailedRunKeepsTheEarlierBackup) { full_disk_round(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Limits, DiskFull, ::testing::Values(1, 2),
                         [](const auto& info) { return "limit_" + std::to_string(info.param); });

}  // namespace
}  // namespace salvadex::e2e
