/*
 * Checks what a save leaves on disk, in memory and in the log, whether it works, fails or competes
 * with other saves. The tests change the record, call save_config and compare the file's raw bytes
 * with to_write_form of a snapshot, so key order and spacing count too. Failures come from a
 * replaced write function or a removed folder. After a failure the record in memory must stay as
 * it was, because the next save relies on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "settings/config_fixtures.h"
#include "settings/config_store.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::failure_line;
using test::LogLines;
using test::read_bytes;
using test::TempFolder;

class ConfigSave : public test::LoadedStore {};

TEST_F(ConfigSave, WritesTheWholeRecordAndOnlyTheFile) {
    store.set("source_folder", "C:\\Dati\\Società");
    store.set("backup_interval_hours", 1);
    ASSERT_TRUE(store.save_config());
    EXPECT_EQ(read_bytes(file), to_write_form(store.snapshot()));
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(entries, std::vector<fs::path>{file}) << "no temporary file stays behind";
}

TEST_F(ConfigSave, FailedWriteReturnsFalseAndKeepsTheRecord) {
    const std::string before = read_bytes(file);
    store.set("source_folder", "/data/new");

    fs::path seen_path;
    std::string seen_bytes;
    // This writer notes its arguments and touches no disk. The later check that the file keeps its
    // old bytes then shows that save_config writes only through this function.
    store.set_write_fn([&](const fs::path& p, const std::string& bytes) {
        seen_path = p;
        seen_bytes = bytes;
        return false;
    });
    EXPECT_FALSE(store.save_config());
    EXPECT_EQ(seen_path, file);
    EXPECT_EQ(seen_bytes, to_write_form(store.snapshot()));
    EXPECT_EQ(store.get("source_folder"), Json("/data/new"));
    EXPECT_EQ(read_bytes(file), before);

    store.set_write_fn([](const fs::path&, const std::string&) -> bool { throw std::runtime_error("disk"); });
    EXPECT_FALSE(store.save_config());

    store.set_write_fn(nullptr);
    EXPECT_TRUE(store.save_config());  // the next save tries again
    EXPECT_EQ(Json::parse(read_bytes(file))["source_folder"], Json("/data/new"));
}

// Failures that come through the write seam are logged too; a seam that only says "failed"
// gets a generic cause.
TEST_F(ConfigSave, SeamFailuresAreLoggedOnce) {
    LogLines log;
    log.attach(store);
    store.set_write_fn([](const fs::path&, const std::string&) { return false; });
    EXPECT_FALSE(store.save_config());
    // A writer may return an error_code instead of a bool. Here a set code means failure, and its
    // message becomes the logged cause.
    store.set_write_fn(
        [](const fs::path&, const std::string&) { return std::make_error_code(std::errc::no_space_on_device); });
    EXPECT_FALSE(store.save_config());
    store.set_write_fn([](const fs::path&, const std::string&) -> bool { throw std::runtime_error("disk"); });
    EXPECT_FALSE(store.save_config());
    // Only an exception that carries an error code gives its own cause. The runtime_error above is
    // logged with the generic text, and its word "disk" is not in the line.
    store.set_write_fn([](const fs::path&, const std::string&) -> bool {
        throw std::system_error(std::make_error_code(std::errc::io_error), "write");
    });
    EXPECT_FALSE(store.save_config());
    EXPECT_EQ(log.taken(), (std::vector<std::string>{
                               failure_line(file, "errore sconosciuto"),
                               failure_line(file, "No space left on device"),
                               failure_line(file, "errore sconosciuto"),
                               failure_line(file, std::strerror(EIO)),
                           }));

    store.set_write_fn(nullptr);
    EXPECT_TRUE(store.save_config());
    store.set_log_fn(nullptr);
    fs::remove_all(dir.path());
    EXPECT_FALSE(store.save_config()) << "no log function: still a plain failure";
    // The earlier taken() emptied the list, so this covers the two saves since then: the
    // successful one logs nothing, and the failed one has no log function to reach.
    EXPECT_TRUE(log.taken().empty());
}

TEST_F(ConfigSave, FolderGoneThenBack) {
    fs::remove_all(dir.path());
    store.set("backup_limit", 10);
    EXPECT_FALSE(store.save_config());
    EXPECT_EQ(store.get("backup_limit"), Json(10));
    fs::create_directories(dir.path());
    EXPECT_TRUE(store.save_config());
    EXPECT_EQ(Json::parse(read_bytes(file))["backup_limit"], Json(10));
}

TEST_F(ConfigSave, InvalidUtf8InAValueStillSaves) {
    store.set("source_folder", "/home/u/caf\xe9");  // a Linux file name in Latin-1
    ASSERT_TRUE(store.save_config());
    // The lone byte E9 is not valid UTF-8 and is written as U+FFFD, bytes EF BF BD: one character
    // is lost, not the save.
    EXPECT_EQ(Json::parse(read_bytes(file))["source_folder"], Json("/home/u/caf\xef\xbf\xbd"));
}

// Saves from several threads while a reader watches the file: every read shows one complete
// save, and the save that ends last leaves the latest record.
TEST_F(ConfigSave, ConcurrentSavesNeverTearOrMix) {
    constexpr int kThreads = 4;
    constexpr int kSavesEach = 40;
    std::vector<std::vector<Json>> records(kThreads);
    // Holds the text the file has before the first save, then the 4 * 40 = 160 record texts. It is
    // filled before the threads start and not changed afterwards, so the reader can search it
    // without a lock.
    std::set<std::string> forms = {read_bytes(file)};
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kSavesEach; ++i) {
            Json r = default_record();
            // Large values make a torn or interleaved write very likely to show.
            r["source_folder"] = std::string(30000, static_cast<char>('a' + t)) + std::to_string(i);
            // Ties the limit to thread and save: thread 2, save 5 gives 2005 beside 30000 letters
            // c and a 5. A file mixing two records therefore matches no entry in forms.
            r["backup_limit"] = t * 1000 + i;
            forms.insert(to_write_form(r));
            records[static_cast<std::size_t>(t)].push_back(std::move(r));
        }
    }

    std::atomic<bool> writing{true};
    std::atomic<int> failed_saves{0};
    std::atomic<int> bad_reads{0};
    std::atomic<int> reads{0};
    // On Windows a replace and an open exclude each other for a moment: a file that does not open
    // is no torn read, and the save tries again. A reader that never pauses would keep the replace
    // out for ever, so it pauses a millisecond between reads.
    std::thread reader([&] {
        while (writing) {
            {
                // The inner block closes the stream before the pause; an open stream would keep
                // the replace out during the sleep.
                std::ifstream in(file, std::ios::binary);
                if (in) {
                    std::ostringstream bytes;
                    bytes << in.rdbuf();
                    if (!forms.count(bytes.str())) ++bad_reads;
                    ++reads;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (const Json& r : records[static_cast<std::size_t>(t)]) {
                // Another thread may replace the record between these two calls, so a save can
                // write a record from a different thread. That is no failure, since the text is
                // still in forms.
                store.replace(r);
                if (!store.save_config()) ++failed_saves;
            }
        });
    }
    for (std::thread& w : writers) w.join();
    writing = false;
    reader.join();

    EXPECT_EQ(failed_saves, 0);
    EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
    // Whichever thread replaced the record last also saved after doing so, so the file must match
    // what memory holds now.
    EXPECT_EQ(read_bytes(file), to_write_form(store.snapshot()));
}

TEST_F(ConfigSave, AccessorsTellMissingFromNull) {
    // find tells a key that holds null from a missing key. get returns null for both, so it cannot
    // answer that question.
    EXPECT_EQ(store.find("last_backup"), std::optional<Json>(Json(nullptr)));
    EXPECT_EQ(store.find("no_such_key"), std::nullopt);
    EXPECT_TRUE(store.get("no_such_key").is_null());
    store.with_lock([](Json& r) { r["backup_limit"] = 7; });
    EXPECT_EQ(store.get("backup_limit"), Json(7));
    store.replace(default_record());
    EXPECT_EQ(store.snapshot(), default_record());
}

}  // namespace
}  // namespace salvadex
