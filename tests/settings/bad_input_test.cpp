// Whatever the file holds, loading ends with a working record that saves.
#include <gtest/gtest.h>

#include "settings/backup_choices.h"
#include "settings/config_store.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

// Balanced nesting: nested("[", "]", 2, "1") gives "[[1]]".
std::string nested(const std::string& open, const std::string& close, int depth, const std::string& inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

// Used with an opening part alone, it yields nesting that is never closed.
std::string repeat(const std::string& part, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += part;
    return s;
}

// Content that cannot be read as an object must end in the defaults with the old file set aside as
// .corrupt; content that can be read is kept, however odd its values.
TEST(BadInput, AnyContentLoadsToAWorkingRecord) {
    // Valid JSON with a wrong type under each key. Loading does not reject it, so the code that
    // reads the values has to cope with them.
    const std::string wrong_types = R"({
        "source_folder": 1, "destination_folder": [], "backup_type": {}, "last_backup": true,
        "current_backup_folder": 5, "last_backup_date": [1], "is_first_backup": "yes",
        "startup_enabled": "no", "backup_interval_hours": "x", "last_backup_folder_creation": 3.5,
        "start_minimized": null, "backup_limit": "many", "backup_paused": 0, "backup_running": [],
        "backup_scheduled": {}, "force_new_backup_folder": "true", "timer_start_time": 12,
        "backup_interrupted_by_restart": -1})";
    struct Case {
        const char* name;
        std::string content;
        // Decides two checks below: no .corrupt file, and a record that differs from the defaults.
        bool kept;  // read as an object (else replaced by the defaults)
    };
    // The binary row passes its length because the text begins with a zero byte, where a plain C
    // string would end. The two closed nesting rows bracket the depth limit: 511 arrays inside the
    // object make 512 levels and load, 600 make 601 and are refused. Brackets inside a text are
    // not levels, even after an escaped quote.
    const Case cases[] = {
        {"empty", "", false},
        {"binary", std::string("\x00\x7f\x80\xff\x01{[\"", 8), false},
        {"invalid UTF-8 in a text", "{\"source_folder\": \"\xc3\x28\"}", false},
        {"overlong UTF-8", "{\"source_folder\": \"\xc0\xaf\"}", false},
        {"lone surrogate escape", R"({"source_folder": "\ud800"})", false},
        {"number too large for a double", R"({"backup_limit": 1e400})", false},
        {"huge whole number", R"({"backup_limit": 123456789012345678901234567890})", true},
        {"huge negative number", R"({"backup_limit": -123456789012345678901234567890})", true},
        {"negative interval", R"({"backup_interval_hours": -5})", true},
        {"100000 open brackets", std::string(100000, '['), false},
        {"100000 nested objects", repeat("{\"a\":", 100000), false},
        {"deep but closed arrays", "{\"a\": " + nested("[", "]", 600, "1") + "}", false},
        {"deep within the limit", "{\"a\": " + nested("[", "]", 511, "1") + "}", true},
        {"brackets inside texts do not count", "{\"a\": \"\\\"" + std::string(5000, '[') + "\"}", true},
        {"every key of the wrong type", wrong_types, true},
        {"duplicate keys", R"({"backup_limit": 5, "backup_limit": "x"})", true},
        {"empty object", "{}", true},
        {"long text", "{\"source_folder\": \"" + std::string(1 << 20, 'x') + "\"}", true},
        {"byte order mark", "\xef\xbb\xbf{\"backup_limit\": 7}", true},
    };
    for (const Case& c : cases) {
        // A new folder for each row, so a .corrupt file from one row cannot be mistaken for the
        // next one's.
        TempFolder dir;
        const fs::path file = dir / "backup_config.json";
        write_bytes(file, c.content);
        ConfigStore store(file);
        store.load_config();

        const Json loaded = store.snapshot();
        const Json defaults = default_record();
        // Keys absent from the file must have been filled in; only their presence is checked, as
        // their values may be of any type.
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            EXPECT_TRUE(loaded.contains(it.key())) << c.name << ": " << it.key();
        }
        EXPECT_EQ(fs::exists(dir / "backup_config.json.corrupt"), !c.kept) << c.name;
        // A kept record shows itself by differing from the defaults. "{}" is the exception: it is
        // kept, but filling in the missing keys makes it equal to them, so it is let through by
        // its content.
        EXPECT_EQ(loaded != defaults || c.content == "{}", c.kept) << c.name;

        // The readers of the choices cope with whatever the record holds.
        EXPECT_FALSE(startup_interval_caption(store).empty());
        EXPECT_FALSE(startup_limit_caption(store).empty());

        // Stops here on failure, because the next line would otherwise read the old content.
        ASSERT_TRUE(store.save_config()) << c.name;
        // The saved file must parse back to the same record, including the huge numbers in
        // whatever form loading gave them.
        EXPECT_EQ(Json::parse(read_bytes(file)), store.snapshot()) << c.name;
    }
}

}  // namespace
}  // namespace salvadex
