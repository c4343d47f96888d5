// The moment of the last successful backup survives a restart, and whatever else the key holds
// reads as "no backup yet".
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "settings/config_fixtures.h"
#include "settings/last_successful_backup.h"

namespace salvadex {
namespace {

using test::LoadedStore;

TEST_F(LoadedStore, LastSuccessfulBackupReadsBackAfterARestartToTheMicrosecond) {
    EXPECT_EQ(read_last_successful_backup(store), std::nullopt) << "a new file has no backup yet";
    const TimePoint when = *parse_iso("2026-12-12T14:05:07.250001");
    store_last_successful_backup(store, when);
    ASSERT_TRUE(store.save_config());

    // A second store on the same file plays the restarted program: it shares no memory with the
    // first, so the value can only come from disk.
    ConfigStore restarted(file);
    restarted.load_config();
    EXPECT_EQ(read_last_successful_backup(restarted), when);
    EXPECT_EQ(restarted.get(kLastSuccessfulBackupKey), "2026-12-12T14:05:07.250001");
    // The keys every version knows keep their places; ours follows them.
    EXPECT_EQ(restarted.snapshot().size(), default_record().size() + 1);
}

struct StoredCase {
    // Becomes part of the test's name, where googletest allows only letters, digits and
    // underscores.
    const char* name;
    Json value;
};

class MalformedLastSuccess : public LoadedStore, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(MalformedLastSuccess, ReadsAsNoBackupYet) {
    store.set(kLastSuccessfulBackupKey, GetParam().value);
    EXPECT_EQ(read_last_successful_backup(store), std::nullopt);
}

// Each value is valid JSON that must not be taken for a moment: wrong types, a day that does not
// exist, a minute with one digit, and an object whose inner text would parse by itself.
INSTANTIATE_TEST_SUITE_P(Values, MalformedLastSuccess,
                         ::testing::Values(StoredCase{"null", nullptr}, StoredCase{"empty", ""},
                                           StoredCase{"number", 1765548300},
                                           StoredCase{"words", "ieri alle 14:05"},
                                           StoredCase{"impossible_date", "2026-02-30T14:05:00"},
                                           StoredCase{"cut_off", "2026-12-12T14:0"},
                                           StoredCase{"object", Json{{"when", "2026-12-12T14:05:00"}}},
                                           StoredCase{"true", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalDateTime, GivesTheLocalCalendarAndClockOfAnInstant) {
    // No time zone is set: parsing and splitting both use the local one, so the offset cancels
    // out. The month counts from 1 and the year is the full number, unlike the fields of a C tm.
    const LocalDateTime t = local_date_time(*parse_iso("2024-02-29T23:59:58"));
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
}

}  // namespace
}  // namespace salvadex
