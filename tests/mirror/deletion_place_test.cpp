// A deletion acts in the backup folder its checks found, held open from the check on: when the
// backup folder's path comes to name another folder, or a link, right after the check (here at
// the moment the mirror says it runs again), nothing of that other folder is deleted, and the
// copy in the checked folder goes.
#include <functional>
#include <memory>
#include <string>

#include "mirror/mirror_fixture.h"

namespace salvadex::test {
namespace {

struct SwapCase {
    const char* name;
    bool link;       // the backup folder's path becomes a link to the other folder, else that folder itself
    bool folder;     // a folder deletion, else a file deletion
};

const SwapCase kSwapCases[] = {
    {"file_with_another_folder_in_place", false, false},
    {"file_with_a_link_in_place", true, false},
    {"folder_with_another_folder_in_place", false, true},
    {"folder_with_a_link_in_place", true, true},
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class DeletionPlace : public MirrorFixture, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(DeletionPlace, IsTheFolderTheChecksFound) {
    const SwapCase& c = GetParam();
    const std::string other = root + "/other";
    const std::string checked = backup + ".checked";
    for (const std::string& base : {backup, other}) {
        write_file("f.txt", "copy in " + base, -1, base);
        write_file("d/g.txt", "copy in " + base, -1, base);
    }
    const TreeSnapshot other_before = snapshot_tree(other);

    // The hook: once the mirror has checked the backup folder again and says it runs, its path
    // comes to name another folder.
    bool armed = false;
    MirrorContext ctx = mirror_context();
    ctx.post_status = [&, inner = ctx.post_status](const std::string& text) {
        inner(text);
        if (!armed || text != "Sincronizzazione ripresa") return;
        armed = false;
        fs::rename(backup, checked);
        if (c.link) fs::create_directory_symlink(other, backup);
        else fs::rename(other, backup);
    };
    const auto mirror = std::make_shared<MirrorOperations>(ctx);
    // Paused while the backup folder is away, so that the next operation says it runs again.
    fs::rename(backup, backup + ".away");
    mirror->delete_file_immediately(src("f.txt"));
    fs::rename(backup + ".away", backup);
    armed = true;

    if (c.folder) mirror->delete_folder_immediately(src("d"));
    else mirror->delete_file_immediately(src("f.txt"));

    ASSERT_FALSE(armed) << "the hook never ran";
    const std::string other_now = c.link ? other : backup;
    EXPECT_EQ(snapshot_tree(other_now), other_before) << "the other folder was changed";
    const std::string gone = checked + (c.folder ? "/d" : "/f.txt");
    EXPECT_FALSE(lexists_path(gone)) << "the checked copy stayed";
    EXPECT_TRUE(lexists_path(checked + (c.folder ? "/f.txt" : "/d/g.txt")));
    const std::vector<std::string> expected = {"status: " + std::string(c.folder ? "Cartella eliminata: d"
                                                                                  : "File eliminato: f.txt")};
    EXPECT_EQ(only("status: " + std::string(c.folder ? "Cartella" : "File")), expected);
    for (const std::string& line : only("log: Errore")) ADD_FAILURE() << line;
}

INSTANTIATE_TEST_SUITE_P(Mirror, DeletionPlace, ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace salvadex::test
