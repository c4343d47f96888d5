// salvadex-backup and the folders a backup belongs to: a source changed in the configuration
// file gets a new backup folder, and a destination that is gone or another disk is never written.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/tool_runner.h"
#include "engine/bind_mount.h"
#include "engine/engine_fixture.h"
#include "settings/config_store.h"

namespace salvadex::e2e {
namespace {

using test::snapshot_tree;

class BackupOriginCli : public ::testing::Test {
public:
    BackupOriginCli() {
        write_text(source / "a.txt", "first source");
        write_text(source / "sub" / "b.txt", "bb");
        Json r = default_record();
        r["source_folder"] = source.string();
        r["destination_folder"] = dest.string();
        tool.write_config(r);
    }

    // A first run, and a second's wait so that a later folder gets a name of its own.
    fs::path first_run() {
        const RunResult r = tool.run({});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const std::vector<fs::path> folders = backup_folders(dest);
        EXPECT_EQ(folders.size(), 1u);
        return folders.empty() ? fs::path() : folders[0];
    }

    TempFolder tmp{"salvadex-e2e-origin"};
    ToolInstall tool{tmp.path()};
    fs::path source = tmp.path() / "source";
    fs::path dest = tmp.path() / "dest";
};

TEST_F(BackupOriginCli, ASourceChangedInTheFileGetsANewFolderAndTheOldBackupStays) {
    const fs::path old_backup = first_run();
    const auto before = snapshot_tree(old_backup.string());
    const fs::path other = tmp.path() / "other";
    write_text(other / "c.txt", "second source");
    Json r = tool.read_config();
    r["source_folder"] = other.string();
    tool.write_config(r);

    const RunResult run = tool.run({"--incrementale"});

    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ne verrà creata una nuova: " + old_backup.string()), std::string::npos) << run.out;
    EXPECT_EQ(snapshot_tree(old_backup.string()), before);
    const std::vector<fs::path> folders = backup_folders(dest);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(snapshot_tree(folders[1].string()), snapshot_tree(other.string()));
}

// The destination's disk is gone: removed, or another folder mounted in its place. Both kinds of
// run exit 2 naming the folder, and nothing is written anywhere.
TEST_F(BackupOriginCli, AGoneOrReplacedDestinationExitsTwoAndWritesNothing) {
    first_run();
    const std::string config_before = tool.config_bytes();

    const fs::path other_disk = tmp.path() / "other-disk";
    fs::create_directories(other_disk);
    {
        test::BindMount mount(other_disk.string(), dest.string());
        if (!mount.ok) GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--incrementale"}}) {
            const RunResult r = tool.run(args);
            EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
            EXPECT_NE(r.err.find("Errore: la cartella di destinazione " + dest.string() +
                                 " non è più quella dell'ultimo backup"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_TRUE(fs::is_empty(other_disk));
    }

    const fs::path unplugged = tmp.path() / "dest.unplugged";
    fs::rename(dest, unplugged);
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--incrementale"}}) {
        const RunResult r = tool.run(args);
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("Errore: la cartella di destinazione non è disponibile"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dest)) << "the destination was made again";
    }
    EXPECT_EQ(tool.config_bytes(), config_before);

    fs::rename(unplugged, dest);  // the disk is back
    const RunResult r = tool.run({"--incrementale"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(backup_folders(dest).size(), 1u);
}

}  // namespace
}  // namespace salvadex::e2e
