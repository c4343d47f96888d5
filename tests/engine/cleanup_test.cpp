#include <functional>
#include <set>

#include "engine/backup_records.h"
#include "engine/engine_fixture.h"
#include "engine/folder_identity.h"

namespace salvadex::test {
namespace {

class CleanupTest : public EngineFixture {
public:
    // Where the program moves a backup folder before it deletes it; what a removal cut off left.
    std::string removing() const { return dest + "/" + kRecordsFolder + "/" + kRemovingFolder; }
};

// What the forced deletion writes beside a file it could not remove.
std::string marker_text(const std::string& marked_path, const std::string& when = "2024-01-02 03:04:05") {
    return "File marcato per cancellazione il " + when + "\nFile originale: " + marked_path + "\n";
}

size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
    return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST_F(CleanupTest, FinishesCutOffRemovalsAndRemovesMarkedFiles) {
    // Backup folders whose removal was cut off, in the program's removal folder (the second
    // one of the same name got a number).
    const std::string cut_off = removing() + "/backup_20240101_000000";
    const std::string cut_off_again = removing() + "/backup_20240101_000000-2";
    write_file("sub/data.txt", "x", -1, cut_off);
    make_dir("empty", cut_off_again);

    const std::string kept = dest + "/backup_20240102_000000";
    const std::string marked = write_file("backup_20240102_000000/sub/file.txt", "x", -1, dest);
    write_file("backup_20240102_000000/sub/file.txt.TO_DELETE", marker_text(marked), -1, dest);
    const std::string alone = kept + "/alone.txt";
    write_file("backup_20240102_000000/alone.txt.TO_DELETE", marker_text(alone), -1, dest);
    write_file("backup_20240102_000000/report_in_uso_1700000000.txt", "in use", -1, dest);
    write_file("backup_20240102_000000/lower.to_delete", "other case", -1, dest);

    make_engine().cleanup_marked_folders(dest, source);

    EXPECT_FALSE(lexists_path(cut_off));
    EXPECT_FALSE(lexists_path(cut_off_again));
    EXPECT_FALSE(lexists_path(dest + "/" + kRecordsFolder)) << "an empty records folder stayed behind";
    EXPECT_FALSE(lexists_path(marked));
    EXPECT_FALSE(lexists_path(marked + ".TO_DELETE"));
    EXPECT_FALSE(lexists_path(alone + ".TO_DELETE"));
    EXPECT_TRUE(fs::exists(kept + "/report_in_uso_1700000000.txt"));
    EXPECT_TRUE(fs::exists(kept + "/lower.to_delete"));

    const std::vector<std::string> expected = {
        "Trovata cartella marcata per cancellazione: " + cut_off,
        "Cartella marcata cancellata con successo: " + cut_off,
        "Trovato file marcato per cancellazione: " + marked,
        "File marcato cancellato con successo: " + marked,
        "Trovato file marcato per cancellazione: " + alone,
        "Trovata cartella marcata per cancellazione: " + cut_off_again,
        "Cartella marcata cancellata con successo: " + cut_off_again,
    };
    EXPECT_EQ(std::multiset<std::string>(logs.begin(), logs.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    // Folders first, then markers; each "found" before its outcome.
    EXPECT_LT(index_of(logs, expected[1]), index_of(logs, expected[2]));
    EXPECT_LT(index_of(logs, expected[6]), index_of(logs, expected[2]));
    EXPECT_LT(index_of(logs, expected[1]), index_of(logs, expected[4]));
    EXPECT_LT(index_of(logs, expected[0]), index_of(logs, expected[1]));
    EXPECT_LT(index_of(logs, expected[2]), index_of(logs, expected[3]));
    EXPECT_TRUE(progress.empty());
}

// A "_TO_DELETE.txt" inside a backup folder is the user's own file (or its copy): whatever
// folder holds it, and whether or not the source still has one, nothing is removed for it.
TEST_F(CleanupTest, FolderMarkFileIsTheUsersData) {
    const std::vector<std::string> holders = {"backup_foto", "backup_20240101_000000", "backup_20240102_000000",
                                              "elsewhere"};
    for (const auto& h : holders) {
        write_file(h + "/_TO_DELETE.txt", "la mia nota", -1, dest);
        write_file(h + "/photo.jpg", "the user's photo", -1, dest);
    }
    // The source had one at its root, copied into the backup folders, and no longer has it.
    const TreeSnapshot before = snapshot_tree(dest);

    make_engine().cleanup_marked_folders(dest, source);

    EXPECT_EQ(snapshot_tree(dest), before);
    EXPECT_TRUE(logs.empty()) << logs.front();
}

// The records of folders that are gone go too; those of folders still there, and anything else
// in the records folder, stay.
TEST_F(CleanupTest, RecordsOfFoldersThatAreGoneAreDropped) {
    const FolderId some_source{1, 2};
    const TimePoint made = system_now();
    make_dir("backup_20240102_000000", dest);
    make_dir("backup_20240103_000000", dest);
    write_file("backup_20240104_000000", "a file, no folder", -1, dest);
    {
        const UniqueFolder d = open_named_folder(dest);
        ASSERT_TRUE(d);
        record_folder_complete(d.get(), "backup_20240101_000000", made, some_source, SeenListing());  // gone
        record_folder_open(d.get(), "backup_20240100_000000", made, some_source);                    // gone
        record_folder_complete(d.get(), "backup_20240102_000000", made, some_source, SeenListing());
        record_folder_open(d.get(), "backup_20240103_000000", made, some_source);
        record_folder_open(d.get(), "backup_20240104_000000", made, some_source);  // names a file
    }
    const std::string records = dest + "/" + kRecordsFolder;
    write_file("notes.seen", "not a record of a backup folder", -1, records);

    make_engine().cleanup_marked_folders(dest, source);

    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(records)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"backup_20240102_000000.seen", "backup_20240103_000000.open",
                                           "notes.seen"}));
    const UniqueFolder d = open_named_folder(dest);
    EXPECT_EQ(read_folder_record(d.get(), "backup_20240102_000000").state, FolderRecord::State::complete);
    EXPECT_EQ(read_folder_record(d.get(), "backup_20240103_000000").state, FolderRecord::State::open);
    EXPECT_TRUE(logs.empty());
}

// A copy cut off by a kill leaves its temporary file; only the program's own temporary names
// inside backup folders go, and never one the source itself holds at that place.
TEST_F(CleanupTest, TemporaryFilesOfCutOffCopiesInBackupFoldersAreRemoved) {
    struct Case {
        std::string rel;  // below the destination
        bool removed;
    };
    const std::vector<Case> cases = {
        {"backup_20240101_000000/.salvadex-Ab3x9Z.tmp", true},
        {"backup_20240101_000000/deep/er/.salvadex-000000.tmp", true},
        {"backup_20240101_000000/gone/.salvadex-12-3.tmp", true},  // its folder is no longer in the source
        {"backup_20240101_000000/docs/.salvadex-kept01.tmp", false},  // the source has one there: a copy
        {".salvadex-Ab3x9Z.tmp", false},                            // not inside a backup folder
        {"backup_foto/.salvadex-Ab3x9Z.tmp", false},                // not a backup folder
        {"backup_20240101_000000/salvadex-Ab3x9Z.tmp", false},      // not the program's form
        {"backup_20240101_000000/.salvadex-a b.tmp", false},
        {"backup_20240101_000000/.salvadex-.tmp", false},
        {"backup_20240101_000000/.salvadex-Ab3x9Z.tmp.txt", false},
    };
    write_file("docs/.salvadex-kept01.tmp", "the user's own");
    write_file("deep/er/keep.txt", "x");
    for (const Case& c : cases) write_file(c.rel, "partial", -1, dest);

    make_engine().cleanup_marked_folders(dest, source);

    std::vector<std::string> expected_logs;
    for (const Case& c : cases) {
        EXPECT_EQ(lexists_path(dest + "/" + c.rel), !c.removed) << c.rel;
        if (c.removed) expected_logs.push_back("File temporaneo rimosso: " + dest + "/" + c.rel);
    }
    EXPECT_EQ(std::multiset<std::string>(logs.begin(), logs.end()),
              std::multiset<std::string>(expected_logs.begin(), expected_logs.end()));
}

TEST_F(CleanupTest, LockedItemsAreLoggedAndStayForTheNextStart) {
    const std::string folder = removing() + "/backup_20240101_000000";
    const std::string stuck_in_folder = write_file("stuck.txt", "x", -1, folder);
    const std::string marked = write_file("backup_20240102_000000/locked.txt", "x", -1, dest);
    const std::string marker = write_file("backup_20240102_000000/locked.txt.TO_DELETE", marker_text(marked), -1, dest);
    if (!set_immutable(stuck_in_folder, true) || !set_immutable(marked, true))
        GTEST_SKIP() << "chattr +i is not available here";

    make_engine().cleanup_marked_folders(dest, source);

    EXPECT_TRUE(fs::exists(marked));
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(fs::exists(stuck_in_folder));
    const std::string eperm = std::strerror(EPERM);
    const std::vector<std::string> expected = {
        "Trovata cartella marcata per cancellazione: " + folder,
        "Impossibile cancellare cartella marcata " + folder + ": " + eperm + ": '" + stuck_in_folder + "'",
        "Trovato file marcato per cancellazione: " + marked,
        "Impossibile cancellare file marcato " + marked + ": " + eperm + ": '" + marked + "'",
    };
    EXPECT_EQ(logs, expected);
}

TEST_F(CleanupTest, MissingDestinationDoesNothing) {
    make_engine().cleanup_marked_folders(root + "/not_there", source);
    EXPECT_TRUE(logs.empty());
}

// Only a marker in exactly the forced deletion's form, for exactly the file beside it, is a mark.
struct MarkerCase {
    std::string name;
    // The marker's content, given the marked file's path and the fixture.
    std::function<std::string(CleanupTest&, const std::string&)> content;
    bool is_mark;
};
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

const std::string kFolder = "backup_20240101_000000";

const std::vector<MarkerCase> kMarkers = {
    {"written_by_the_forced_deletion", [](CleanupTest&, const std::string& p) { return marker_text(p); }, true},
    {"folder_spelled_through_a_link",
     [](CleanupTest& t, const std::string&) {
         fs::create_directory_symlink(t.dest, t.root + "/alias");
         return marker_text(t.root + "/alias/" + kFolder + "/report.docx");
     },
     true},
    {"users_own_file", [](CleanupTest&, const std::string&) { return std::string("my notes"); }, false},
    {"empty", [](CleanupTest&, const std::string&) { return std::string(); }, false},
    {"names_another_file",
     [](CleanupTest& t, const std::string&) { return marker_text(t.dest + "/" + kFolder + "/other.docx"); }, false},
    {"names_the_same_file_elsewhere",
     [](CleanupTest& t, const std::string&) {
         t.make_dir("backup_20240102_000000", t.dest);
         return marker_text(t.dest + "/backup_20240102_000000/report.docx");
     },
     false},
    {"no_last_line_end",
     [](CleanupTest&, const std::string& p) {
         std::string text = marker_text(p);
         text.pop_back();
         return text;
     },
     false},
    {"a_third_line", [](CleanupTest&, const std::string& p) { return marker_text(p) + "altro\n"; }, false},
    {"other_line_ends",
     [](CleanupTest&, const std::string& p) {
         return "File marcato per cancellazione il 2024-01-02 03:04:05\r\nFile originale: " + p + "\r\n";
     },
     false},
    {"time_that_is_no_time", [](CleanupTest&, const std::string& p) { return marker_text(p, "2024-13-45 25:61:00"); },
     false},
};

class MarkerForm : public CleanupTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerForm, DecidesWhetherTheFileBesideItGoes) {
    const MarkerCase& c = GetParam();
    const std::string marked = write_file(kFolder + "/report.docx", "the backup of report.docx", -1, dest);
    const std::string marker = write_file(kFolder + "/report.docx.TO_DELETE", c.content(*this, marked), -1, dest);

    make_engine().cleanup_marked_folders(dest, source);

    EXPECT_EQ(lexists_path(marked), !c.is_mark);
    EXPECT_EQ(lexists_path(marker), !c.is_mark);
    if (c.is_mark)
        EXPECT_EQ(logs, (std::vector<std::string>{"Trovato file marcato per cancellazione: " + marked,
                                                  "File marcato cancellato con successo: " + marked}));
    else
        EXPECT_TRUE(logs.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkerForm, ::testing::ValuesIn(kMarkers),
                         [](const auto& info) { return info.param.name; });

TEST_F(CleanupTest, MarkerThatIsALinkIsNoMark) {
    const std::string marked = write_file(kFolder + "/report.docx", "x", -1, dest);
    const std::string real = write_file("real_marker", marker_text(marked), -1, root);
    fs::create_symlink(real, marked + ".TO_DELETE");

    make_engine().cleanup_marked_folders(dest, source);

    EXPECT_TRUE(lexists_path(marked));
    EXPECT_TRUE(lexists_path(marked + ".TO_DELETE"));
    EXPECT_TRUE(lexists_path(real));
    EXPECT_TRUE(logs.empty());
}

TEST_F(CleanupTest, FolderMarkCopiedFromTheSourceIsNoMark) {
    write_file("_TO_DELETE.txt", "the user's own file", -1, source);
    write_file(kFolder + "/_TO_DELETE.txt", "the user's own file", -1, dest);

    make_engine().cleanup_marked_folders(dest, source);

    EXPECT_TRUE(fs::exists(dest + "/" + kFolder + "/_TO_DELETE.txt"));
    EXPECT_TRUE(logs.empty());
}

// With the source kept inside the destination, nothing of it is touched: not the folder on its
// way out that holds it, not a marker inside it.
TEST_F(CleanupTest, SourceInsideTheDestinationIsLeftAlone) {
    const std::string holder = removing() + "/backup_20200101_000000";
    source = make_dir("docs", holder);
    const std::string original = write_file("report.docx", "the original", -1, source);
    write_file("report.docx.TO_DELETE", marker_text(original), -1, source);
    const TreeSnapshot before = snapshot_tree(dest);

    make_engine().cleanup_marked_folders(dest, source);

    EXPECT_EQ(snapshot_tree(dest), before);
    EXPECT_EQ(logs, (std::vector<std::string>{"Cartella backup non eliminata perché contiene la cartella sorgente o "
                                              "si trova al suo interno: " + holder}));
}

TEST_F(CleanupTest, DestinationInsideTheSourceIsLeftAlone) {
    dest = source + "/backups";
    const std::string marked = write_file(kFolder + "/report.docx", "x", -1, dest);
    write_file(kFolder + "/report.docx.TO_DELETE", marker_text(marked), -1, dest);
    write_file("backup_20240102_000000/data.txt", "", -1, removing());
    const TreeSnapshot before = snapshot_tree(source);

    make_engine().cleanup_marked_folders(dest, source);

    EXPECT_EQ(snapshot_tree(source), before);
    EXPECT_EQ(logs, (std::vector<std::string>{"Errore durante la pulizia delle cartelle e file marcati: la cartella di "
                                              "destinazione coincide con la cartella sorgente o si trova al suo "
                                              "interno"}));
}

}  // namespace
}  // namespace salvadex::test
