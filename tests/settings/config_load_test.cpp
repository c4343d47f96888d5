/*
 * Checks what a load leaves in three places: the configuration file, the record a store gives out
 * as its snapshot, and the few fields load_config returns. Each test puts its own bytes in a fresh
 * folder, builds a store over them, loads, and compares. A missing or unusable file is overwritten
 * with the defaults during the load itself. A usable one stays byte for byte as it was until
 * save_config, even when the record in memory has been completed or corrected. The .corrupt path
 * beside the file shows whether existing content was set aside.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <vector>

#include "settings/config_fixtures.h"
#include "settings/config_store.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

// Collects the keys in the record's own iteration order, so comparing two lists checks where each
// key stands as well as whether it is there.
std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    return keys;
}

class ConfigLoad : public test::ConfigFolder {};

// The load alone creates the file, with no call to save_config. There were no old bytes to keep,
// so a .corrupt file must not appear.
TEST_F(ConfigLoad, MissingFileGetsTheDefaultsOnDisk) {
    ConfigStore store(file);
    const LoadedFields fields = store.load_config();
    EXPECT_EQ(read_bytes(file), to_write_form(default_record()));
    EXPECT_EQ(store.snapshot(), default_record());
    EXPECT_FALSE(fields.last_backup_time);
    EXPECT_FALSE(fields.current_backup_folder);
    EXPECT_TRUE(fields.is_first_backup);
    EXPECT_FALSE(fs::exists(corrupt));
}

TEST_F(ConfigLoad, MissingKeysGoAtTheEndAndUnknownKeysStayInPlace) {
    Json stored = default_record();
    stored.erase("backup_limit");
    stored.erase("timer_start_time");
    Json on_disk = Json::object();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        on_disk[it.key()] = it.value();
        // The unknown key goes in the middle, right after backup_type: a load or save that pushed
        // unknown keys to the end would change the key order. Its 1.0 shows whether a number keeps
        // its decimal part.
        if (it.key() == "backup_type") on_disk["my_note"] = Json::parse(R"({"keep": [1.0, "me"]})");
    }
    on_disk["source_folder"] = "C:\\Dati\\Società";
    const std::string original = to_write_form(on_disk);
    write_bytes(file, original);

    ConfigStore store(file);
    store.load_config();
    EXPECT_EQ(read_bytes(file), original) << "loading writes nothing";

    // Keys the file lacks come after everything found in it, so the expected order is the file's
    // own keys, my_note included, then the two erased ones with backup_limit first.
    std::vector<std::string> expected_keys = keys_of(on_disk);
    expected_keys.push_back("backup_limit");
    expected_keys.push_back("timer_start_time");
    const Json loaded = store.snapshot();
    EXPECT_EQ(keys_of(loaded), expected_keys);
    EXPECT_EQ(loaded["backup_limit"], Json(3));
    EXPECT_TRUE(loaded["timer_start_time"].is_null());

    // The first save writes the completed record. The change from 3 to 10 then has to happen in
    // place: backup_limit stays last but one, before timer_start_time.
    ASSERT_TRUE(store.save_config());
    store.set("backup_limit", 10);
    ASSERT_TRUE(store.save_config());
    const std::string saved = read_bytes(file);
    EXPECT_EQ(keys_of(Json::parse(saved)), expected_keys);
    // Searches the raw text, because parsing it would hide the four-space indentation.
    EXPECT_NE(saved.find("\"my_note\": {\n        \"keep\": [\n            1.0,"), std::string::npos);
    EXPECT_NE(saved.find("\"backup_limit\": 10,\n    \"timer_start_time\": null\n}"), std::string::npos);
}

// Content that is not a JSON object is replaced by the defaults at once; the old bytes are
// kept beside it so nothing the user had is lost.
TEST_F(ConfigLoad, NonObjectContentIsReplacedAndKeptAsCorrupt) {
    // The rows fail for different reasons: valid JSON that is no object, text cut short, an empty
    // file, binary bytes, content after the closing brace, NaN, which JSON does not have, and
    // bytes that are not UTF-8. The binary row gives its length, 11, because a string made from
    // the literal alone would end at the leading zero byte.
    const std::string cases[] = {
        "[1, 2, 3]",
        "{\n    \"source_folder\": \"C:\\\\Dati\",\n    \"backup_li",
        "",
        std::string("\x00\x01\xff\xfe binary", 11),
        "\"just text\"",
        "42",
        "null",
        "{\"a\": 1} trailing",
        "{\"backup_limit\": NaN}",
        "{\"source_folder\": \"caf\xe9\"}",  // Latin-1, not UTF-8
    };
    for (const std::string& content : cases) {
        write_bytes(file, content);
        // Written again on each pass, so the comparison below also proves that an older .corrupt
        // file is replaced, even by an empty one.
        write_bytes(corrupt, "an older corrupt file");
        ConfigStore store(file);
        const LoadedFields fields = store.load_config();
        EXPECT_EQ(read_bytes(file), to_write_form(default_record())) << content;
        EXPECT_EQ(read_bytes(corrupt), content);
        EXPECT_EQ(store.snapshot(), default_record()) << content;
        EXPECT_TRUE(fields.is_first_backup);
    }
}

// The limit itself is still a configuration: a 16 MiB file is read and kept.
TEST_F(ConfigLoad, FileOfExactlySixteenMiBIsRead) {
    constexpr std::size_t kLimit = 16 * 1024 * 1024;
    const std::string head = "{\"note\": \"";
    const std::string tail = "\"}";
    // The padding fills what head and tail leave: 16,777,216 - 10 - 2 = 16,777,204 letters. One
    // byte more in total would put the file over the limit.
    const std::string content = head + std::string(kLimit - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(content.size(), kLimit);
    write_bytes(file, content);

    ConfigStore store(file);
    store.load_config();
    const Json loaded = store.snapshot();
    // The 18 keys of a full record plus note.
    EXPECT_EQ(loaded.size(), 19u);
    EXPECT_EQ(loaded["note"].get_ref<const std::string&>().size(), kLimit - head.size() - tail.size());
    EXPECT_EQ(fs::file_size(file), kLimit) << "loading writes nothing";
    EXPECT_FALSE(fs::exists(corrupt));
}

// The run-state fixes applied after reading. Folder values name a folder that exists, one
// that was deleted, or a link that points nowhere.
TEST_F(ConfigLoad, FixesAfterLoading) {
    const fs::path existing = dir / "backup_20260301_100000";
    const fs::path deleted = dir / "backup_20260201_100000";
    const fs::path dangling = dir / "dangling_link";
    fs::create_directories(existing);
    fs::create_directories(deleted);
    fs::remove(deleted);
    // Symbolic links need a privilege on Windows (and wine makes none): that row is left out there.
    std::error_code link_error;
    // The error_code form reports a failure instead of throwing, so the other rows still run.
    fs::create_symlink(dir / "nowhere", dangling, link_error);

    const Json missing = Json::object({{"missing", true}});  // marks a key left out of the file
    const std::string when = "2026-03-01T10:00:00.250000";
    // The first three values go into the file, the rest is what must come out. Returned fields and
    // record are expected separately because they can differ: a flag of "no" is returned as true
    // but stays "no" in the record.
    struct Case {
        const char* name;
        Json last_backup;
        Json folder;
        Json is_first;
        bool expect_time;
        std::optional<std::string> expect_folder;  // the controller field
        bool expect_first;                         // the controller field
        Json expect_record_folder;
        Json expect_record_first;
    };
    // The flag turns true when the recorded folder is gone, or when neither value is a non-empty
    // text. The date need not parse: "ieri sera" gives no time but still keeps the flag false,
    // while 12345 and 7 count as nothing and turn it true. Of the folder values, the deleted one
    // alone is reset to null in the record; "" and 7 stay as written.
    const Case cases[] = {
        {"text that is no date, no folder: the flag stays", "ieri sera", nullptr, false, false, {}, false, nullptr,
         false},
        {"a date and an existing folder", when, existing.string(), false, true, existing.string(), false,
         existing.string(), false},
        {"the folder was deleted", when, deleted.string(), false, true, {}, true, nullptr, true},
        {"nothing recorded: first backup", nullptr, nullptr, false, false, {}, true, nullptr, true},
        {"empty texts count as nothing", "", "", false, false, {}, true, "", true},
        {"a folder without a date", nullptr, existing.string(), false, false, existing.string(), false,
         existing.string(), false},
        {"flag missing: true", when, existing.string(), missing, true, existing.string(), true, existing.string(),
         true},
        {"a dangling link is something", when, dangling.string(), false, true, dangling.string(), false,
         dangling.string(), false},
        {"flag of another type reads as true", when, existing.string(), "no", true, existing.string(), true,
         existing.string(), "no"},
        {"numbers instead of texts count as nothing", 12345, 7, false, false, {}, true, 7, true},
    };
    for (const Case& c : cases) {
        // Skips just the row that needs the link. Without one, nothing would exist at that path
        // and the row's expectations would not apply.
        if (link_error && c.folder == dangling.string()) {
            std::cout << "[   NOTE   ] " << c.name << ": no symbolic link here (" << link_error.message()
                      << "), not checked\n";
            continue;
        }
        Json record = default_record();
        record["last_backup"] = c.last_backup;
        record["current_backup_folder"] = c.folder;
        // Storing null would leave the key in the file, which is not the same case as a key that
        // is absent.
        if (c.is_first == missing) {
            record.erase("is_first_backup");
        } else {
            record["is_first_backup"] = c.is_first;
        }
        const std::string original = to_write_form(record);
        write_bytes(file, original);

        ConfigStore store(file);
        const LoadedFields fields = store.load_config();
        EXPECT_EQ(fields.last_backup_time.has_value(), c.expect_time) << c.name;
        if (c.expect_time) {
            EXPECT_EQ(fields.last_backup_time, parse_iso(when)) << c.name;
        }
        EXPECT_EQ(fields.current_backup_folder, c.expect_folder) << c.name;
        EXPECT_EQ(fields.is_first_backup, c.expect_first) << c.name;
        const Json loaded = store.snapshot();
        EXPECT_EQ(loaded["current_backup_folder"], c.expect_record_folder) << c.name;
        EXPECT_EQ(loaded["is_first_backup"], c.expect_record_first) << c.name;
        // Holds for the row without a flag too: the load puts the missing key back.
        EXPECT_EQ(loaded.size(), 18u) << c.name;
        EXPECT_EQ(read_bytes(file), original) << c.name << ": the fixes wait for the next save";
    }
}

}  // namespace
}  // namespace salvadex
