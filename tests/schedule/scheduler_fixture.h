// One program session around a Scheduler: virtual-time poster, settable clock, recorded view,
// and a ConfigStore on a temporary file whose saves are counted. A second Session on the same
// file is the program started again.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/run_state.h"
#include "schedule/scheduler.h"
#include "settings/config_store.h"
#include "settings/date_time.h"
#include "fake_poster.h"
#include "support/test_platform.h"

namespace salvadex::test {

inline const std::string stop_caption = "\u23F9\uFE0F Ferma Backup";
inline const std::string start_caption = "\U0001F504 Avvia Backup";
inline const std::string initial_status = "Pronto per il backup";

// Pure calendar arithmetic in UTC, independent of TZ. The day is not checked: 30 February 2024
// would silently become 1 March.
inline TimePoint at_utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    const sys_days date{year{y} / month{mo} / day{d}};
    return TimePoint(duration_cast<microseconds>(date.time_since_epoch() + hours{h} + minutes{mi} + seconds{s}));
}

inline TimePoint plus_ms(TimePoint t, std::int64_t ms) { return t + std::chrono::milliseconds(ms); }

// Filled only by the hooks of Session. Statuses are kept in full so that a test can also assert
// that none was set.
struct View {
    std::vector<std::string> statuses;
    std::string button = start_caption;
    bool button_enabled = true;
    int info_style_calls = 0;
    int runs = 0;

    std::string status() const { return statuses.empty() ? initial_status : statuses.back(); }
};

// The hooks and the clock capture this, so a Session must stay at one address; open() and reopen()
// hand it out by unique_ptr for that reason.
class Session {
public:
    Session(const std::filesystem::path& file, TimePoint base) : config(file), base(base) {
        // Loading comes before the write function is set, so saves counts only writes made after
        // loading.
        config.load_config();
        config.set_write_fn([this](const std::filesystem::path& path, const std::string& bytes) {
            // Counts the attempt, before it is known whether the write succeeds.
            ++saves;
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << bytes;
            return static_cast<bool>(out);
        });
        SchedulerHooks hooks;
        hooks.set_status = [this](const std::string& s) { view.statuses.push_back(s); };
        hooks.set_main_button = [this](const std::string& c, bool e) {
            view.button = c;
            view.button_enabled = e;
        };
        hooks.set_info_style = [this] { ++view.info_style_calls; };
        hooks.run_immediate_backup = [this] { ++view.runs; };
        // The clock is a call, not a value: a later change of clock_jump_ms is seen at the next
        // reading.
        scheduler = std::make_unique<Scheduler>(config, state, poster, [this] { return now(); }, hooks);
    }

    // Timers follow the poster alone, the wall clock also the jump. After advance(60000) and a
    // jump of 300000, now() is six minutes past base while timers have moved one.
    TimePoint now() const { return plus_ms(base, poster.monotonic_ms() + clock_jump_ms); }

    Json stored(const std::string& key) const { return config.get(key); }
    void store(const std::string& key, Json value) { config.set(key, std::move(value)); }
    // Removes the key altogether, whereas store(key, nullptr) leaves it present with a null value.
    void erase(const std::string& key) {
        config.with_lock([&](Json& record) { record.erase(key); });
    }
    // What closing writes about the countdown and the run flags.
    void close_like_the_program() {
        // The flags are taken from state and overwrite what store() put under these keys, so a
        // test must set the fields too. Saving comes last, since reopen() sees only the file.
        scheduler->withdraw_tick();
        const auto start = scheduler->timer_start_time();
        store("timer_start_time", start ? Json(format_iso(*start)) : Json(nullptr));
        store("backup_running", state.backup_running.load());
        store("backup_scheduled", state.backup_scheduled.load());
        config.save_config();
    }

    FakePoster poster;
    RunState state;
    ConfigStore config;
    View view;
    int saves = 0;
    TimePoint base;
    std::int64_t clock_jump_ms = 0;  // a change of the system clock
    // Declared last, hence destroyed first, while the config, state, poster and view it was given
    // still exist.
    std::unique_ptr<Scheduler> scheduler;
};

class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the local zone, so that results do not depend on the machine.
        set_time_zone("UTC");
        dir_ = make_temp_folder("salvadex-sched");
    }
    void TearDown() override {
        // With an error code, a folder that cannot be deleted does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        set_time_zone("UTC");
    }

    static void set_time_zone(const char* tz) {
        // The variable must be set before the reload, or the reload would see the old zone.
        set_env("TZ", tz);
        reload_time_zone();
    }

    std::filesystem::path config_file() const { return dir_ / "backup_config.json"; }
    // A session on a new configuration file with the defaults.
    std::unique_ptr<Session> open(TimePoint base = at_utc(2024, 3, 10, 12, 0, 0)) {
        // Without this, a second open() in the same test would load what an earlier session saved.
        // Removing a file that is not there is no error.
        std::filesystem::remove(config_file());
        return std::make_unique<Session>(config_file(), base);
    }
    // The program started again on the file that the last session left.
    std::unique_ptr<Session> reopen(TimePoint base) { return std::make_unique<Session>(config_file(), base); }

    std::filesystem::path dir_;
};

}  // namespace salvadex::test
