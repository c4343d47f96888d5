// Backup folders made by real runs of the engine (each at a clock of its own, so each a new
// folder sharing its unchanged files with the one before), and what recovery is given to work on.
#pragma once

#include <map>
#include <string>

#include "engine/engine_fixture.h"
#include "recover/work_hooks.h"

namespace salvadex::test {

class RecoverFixture : public EngineFixture {
public:
    // One run making a new backup folder at 2026-12-{day} {hour}:00:00; its name.
    std::string backup_on(int day, int hour) {
        config->set("force_new_backup_folder", true);
        set_clock(2026, 12, day, hour, 0, 0);
        state.backup_running = true;
        const size_t before = reports.size();
        make_engine().run_backup(source, dest);
        EXPECT_EQ(reports.size(), before + 1);
        EXPECT_TRUE(!reports.empty() && reports.back().first) << (reports.empty() ? "" : reports.back().second);
        char name[32];
        std::snprintf(name, sizeof name, "backup_202612%02d_%02d0000", day, hour);
        EXPECT_TRUE(fs::is_directory(dest + "/" + name)) << name;
        return name;
    }

    recover::RecoverSetup setup() const { return {source, dest, state.current_backup_folder().value_or("")}; }

    // Every backup folder's tree: no recovery or search may change any of it.
    std::map<std::string, TreeSnapshot> backups_now() const {
        std::map<std::string, TreeSnapshot> out;
        for (const auto& e : fs::directory_iterator(dest))
            if (e.path().filename() != ".salvadex") out[e.path().filename().string()] = snapshot_tree(e.path().string());
        return out;
    }

    std::string records(const std::string& entry) const { return dest + "/.salvadex/" + entry; }
};

}  // namespace salvadex::test
