// The history ("Storico") as salvadex-backup applies it: folders made by the tool, given the
// names of runs made days and a year ago, then a run with backup_history true.
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "e2e/tool_runner.h"
#include "settings/config_store.h"

namespace salvadex::e2e {
namespace {

// The name a run makes at local time t, moved to another day and hour.
std::string name_days_ago(int days, int hour) {
    std::time_t t = std::time(nullptr) - std::time_t(days) * 86400;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    tm.tm_hour = hour;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    char buf[32];
    std::strftime(buf, sizeof buf, "backup_%Y%m%d_%H%M%S", &tm);
    return buf;
}

class HistoryTool : public ::testing::Test {
protected:
    HistoryTool() {
        write_text(source / "letter.txt", "dear");
        Json r = default_record();
        r["source_folder"] = source.string();
        r["destination_folder"] = dest.string();
        r["backup_limit"] = 0;  // keeps every folder while the older ones are made
        tool.write_config(r);
    }

    // One run of the tool; the folder it made.
    std::string run(RunResult& result) {
        result = tool.run({});
        std::smatch m;
        const std::string last = result.last_line();
        if (result.exit_code != 0 ||
            !std::regex_match(last, m, std::regex(R"(Nuova cartella backup creata! \d+ elementi copiati in (backup_\d{8}_\d{6}))")))
            return {};
        return m[1].str();
    }

    // Gives the folder, with the records the tool keeps of it, the name of another run.
    void rename_run(const std::string& from, const std::string& to) {
        fs::rename(dest / from, dest / to);
        for (const auto& e : fs::directory_iterator(dest / ".salvadex")) {
            const std::string n = e.path().filename().string();
            if (n.rfind(from + ".", 0) == 0) fs::rename(e.path(), dest / ".salvadex" / (to + n.substr(from.size())));
        }
    }

    std::set<std::string> left() const {
        std::set<std::string> out;
        for (const fs::path& p : backup_folders(dest)) out.insert(p.filename().string());
        return out;
    }

    TempFolder tmp{"salvadex-e2e-history"};
    ToolInstall tool{tmp.path()};
    fs::path source = tmp.path() / "source";
    fs::path dest = tmp.path() / "dest";
};

TEST_F(HistoryTool, KeepsTheNewestOfEachDayAndDropsWhatIsOlderThanAYear) {
    const std::string year_ago = name_days_ago(400, 10);
    const std::string morning = name_days_ago(3, 9);
    const std::string evening = name_days_ago(3, 18);
    for (const std::string& name : {year_ago, morning, evening}) {
        RunResult r;
        const std::string made = run(r);
        ASSERT_FALSE(made.empty()) << r.out << r.err;
        rename_run(made, name);
    }
    Json record = tool.read_config();
    record["backup_history"] = true;
    record["backup_limit"] = 3;  // what an older version would go by; the history does not
    tool.write_config(record);

    RunResult r;
    const std::string newest = run(r);
    ASSERT_FALSE(newest.empty()) << r.out << r.err;

    EXPECT_EQ(left(), (std::set<std::string>{evening, newest}));
    EXPECT_NE(r.out.find("Eliminata cartella backup (storico: oltre 1 anno): " + year_ago + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Eliminata cartella backup (storico: non la più recente del giorno): " + morning + "\n"),
              std::string::npos)
        << r.out;
    // Nothing of the removed folders is left in the records either.
    for (const auto& e : fs::directory_iterator(dest / ".salvadex")) {
        const std::string n = e.path().filename().string();
        EXPECT_NE(n.rfind(year_ago, 0), 0u) << n;
        EXPECT_NE(n.rfind(morning, 0), 0u) << n;
    }
    EXPECT_EQ(file_text(dest / evening / "letter.txt"), "dear");
    EXPECT_EQ(file_text(dest / newest / "letter.txt"), "dear");
}

}  // namespace
}  // namespace salvadex::e2e
