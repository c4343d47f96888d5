// salvadex-backup on a source with a cache folder that makes and deletes files and folders every
// few milliseconds: every run completes with exit 0, and every other change reaches the backup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "e2e/tool_runner.h"
#include "engine/engine_fixture.h"
#include "settings/config_store.h"

namespace salvadex::e2e {
namespace {

using test::read_file;

// Makes and deletes a file, and a folder holding one, over and over until told to stop (or a
// bound is reached, so that a hung test cannot churn for ever).
class Churn {
public:
    explicit Churn(const fs::path& cache) : cache_(cache) {
        fs::create_directories(cache_);
        thread_ = std::thread([this] { run(); });
    }
    ~Churn() {
        stop_ = true;
        thread_.join();
    }
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;

    long rounds() const { return rounds_.load(); }

private:
    void run() {
        std::error_code ec;
        for (long i = 0; !stop_ && i < 100'000; ++i, ++rounds_) {
            const fs::path file = cache_ / ("tmp" + std::to_string(i));
            const fs::path folder = cache_ / ("dir" + std::to_string(i));
            write_text(file, "cache " + std::to_string(i));
            write_text(folder / "inner.tmp", "inner");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            fs::remove(file, ec);
            fs::remove_all(folder, ec);
        }
    }

    fs::path cache_;
    std::atomic<bool> stop_{false};
    std::atomic<long> rounds_{0};
    std::thread thread_;
};

TEST(BusyFolder, RunsBesideAChurningCacheSucceedAndCopyEveryOtherChange) {
    TempFolder tmp("salvadex-e2e-busy");
    ToolInstall tool(tmp.path());
    const fs::path source = tmp.path() / "source";
    const fs::path dest = tmp.path() / "dest";
    // Enough files that a run takes a while next to the churn.
    for (int i = 0; i < 300; ++i)
        write_text(source / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)), "v0");
    Json record = default_record();
    record["source_folder"] = source.string();
    record["destination_folder"] = dest.string();
    tool.write_config(record);

    Churn churn(source / "cache");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Edited, new and deleted files beside the churn.
        for (int i = run; i < 300; i += 7)
            write_text(source / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)),
                       "v" + std::to_string(run + 1));
        write_text(source / "new" / ("n" + std::to_string(run)), "new in run " + std::to_string(run));
        if (run > 0) fs::remove(source / "new" / ("n" + std::to_string(run - 1)));

        const RunResult r = tool.run({});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

        const std::string current = tool.read_config()["current_backup_folder"];
        for (int i = 0; i < 300; ++i) {
            const fs::path rel = fs::path("d" + std::to_string(i % 10)) / ("f" + std::to_string(i));
            ASSERT_EQ(read_file((fs::path(current) / rel).string()), read_file((source / rel).string()))
                << rel;
        }
        EXPECT_EQ(read_file(current + "/new/n" + std::to_string(run)), "new in run " + std::to_string(run));
        if (run > 0) EXPECT_FALSE(fs::exists(current + "/new/n" + std::to_string(run - 1)));
    }
    EXPECT_GT(churn.rounds(), 0);
}

}  // namespace
}  // namespace salvadex::e2e
