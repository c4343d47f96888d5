// Real sequences of changes against the inotify notifier and the whole live mirror: after each,
// the current backup folder must equal the source within seconds, without a run. Also a burst
// past the kernel's queue, a source inside the destination, and the guard that keeps every
// mirror operation out of the source folder.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "mirror/live_sequence_cases.h"

namespace salvadex::test {
namespace {

namespace fs = std::filesystem;
using F = LiveSequenceFixture;

// Runs a shell command; a failure fails the test.
void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string sh_quoted(const std::string& s) { return "'" + s + "'"; }

void exchange(F& t, const std::string& a, const std::string& b) {
    ASSERT_EQ(::renameat2(AT_FDCWD, t.src(a).c_str(), AT_FDCWD, t.src(b).c_str(), RENAME_EXCHANGE), 0)
        << std::strerror(errno);
}

std::vector<SequenceCase> all_sequences() {
    using namespace sequence;
    std::vector<SequenceCase> cases = portable_sequences();
    const std::vector<SequenceCase> own = {
        {"tar_extract", nothing,
         [](F& t) {
             const std::string outside = F::text(t.root_path / "outside");
             for (int i = 0; i < 300; ++i) F::write(F::below(outside, "pkg/d" + std::to_string(i % 6) + "/f" + std::to_string(i)), "t");
             shell("cd " + sh_quoted(outside) + " && tar cf ../pkg.tar pkg && cd " + sh_quoted(t.source) +
                   " && tar xf ../pkg.tar");
         }},
        {"tar_extract_then_folder_renamed_at_once", nothing,
         [](F& t) {
             const std::string outside = F::text(t.root_path / "outside");
             for (int i = 0; i < 1200; ++i)
                 F::write(F::below(outside, "big/d" + std::to_string(i % 12) + "/f" + std::to_string(i)), "b");
             shell("cd " + sh_quoted(outside) + " && tar cf ../big.tar big && cd " + sh_quoted(t.source) +
                   " && tar xf ../big.tar && mv big big2");
         }},
        {"rsync_with_delete", [](F& t) { fill(t, "site", 60, 3, "old"); },
         [](F& t) {
             const std::string outside = F::text(t.root_path / "outside");
             for (int i = 0; i < 80; i += 2) F::write(F::below(outside, "site/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt"), "new");
             shell("rsync -a --delete " + sh_quoted(outside + "/site/") + " " + sh_quoted(t.src("site/")));
         }},
        {"folder_replaced_by_a_link_of_its_name", [](F& t) { fill(t, "thing", 10, 2); },
         [](F& t) {
             fs::remove_all(F::path(t.src("thing")));
             fs::create_symlink("elsewhere", F::path(t.src("thing")));
         }},
        {"two_files_exchanged",
         [](F& t) {
             F::write(t.src("a.txt"), "first");
             F::write(t.src("b.txt"), "second, longer");
         },
         [](F& t) { exchange(t, "a.txt", "b.txt"); }},
        {"two_folders_exchanged",
         [](F& t) {
             fill(t, "left", 6, 2, "l");
             fill(t, "right", 9, 3, "r");
         },
         [](F& t) { exchange(t, "left", "right"); }},
        {"a_folder_and_a_file_exchanged",
         [](F& t) {
             fill(t, "box", 5, 1);
             F::write(t.src("note"), "a note");
         },
         [](F& t) { exchange(t, "box", "note"); }},
        {"folder_made_private", [](F& t) { fill(t, "private", 4, 1); },
         [](F& t) { ASSERT_EQ(::chmod(t.src("private").c_str(), 0700), 0); }},
        {"mkdir_files_links_and_modes", nothing,
         [](F& t) {
             fill(t, "work", 20, 2);
             fs::create_symlink("d0/f0.txt", F::path(t.src("work/link")));
             ::chmod(t.src("work/d1/f1.txt").c_str(), 0600);
         }},
    };
    cases.insert(cases.end(), own.begin(), own.end());
    return cases;
}

class Sequences : public LiveSequenceFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(Sequences, LeaveTheBackupEqualToTheSourceAtOnce) {
    const SequenceCase& c = GetParam();
    c.arrange(*this);
    ::chmod(source.c_str(), 0755);
    ops->align_immediately(source, true);  // the copy a run would have made
    ASSERT_EQ(difference(), "") << "before the sequence";
    start();
    c.act(*this);
    EXPECT_EQ(difference_after_wait(), "") << journal_text();
    for (const std::string& entry : journal()) EXPECT_EQ(entry.rfind("log: Errore", 0), std::string::npos) << entry;
}

INSTANTIATE_TEST_SUITE_P(Mirror, Sequences, ::testing::ValuesIn(all_sequences()),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel's queue of changes, made small for the notifier of one test and put back as it was
// when the test ends, however it ends. The notifier takes the limit when it starts.
class SmallQueue {
public:
    static constexpr const char* kFile = "/proc/sys/fs/inotify/max_queued_events";
    explicit SmallQueue(int events) {
        std::ifstream in(kFile);
        in >> saved_;
        if (saved_ > 0) set(events);
    }
    ~SmallQueue() { restore(); }
    void restore() {
        if (saved_ > 0) set(std::exchange(saved_, 0));
    }
    bool ok() const { return ok_; }

private:
    void set(int value) {
        std::ofstream out(kFile);
        out << value;
        out.close();
        ok_ = bool(out);
    }
    int saved_ = 0;
    bool ok_ = false;
};

TEST_F(LiveSequenceFixture, ABurstPastTheKernelsQueueIsBroughtInLineByTheReread) {
    sequence::fill(*this, "kept", 20, 2);
    ops->align_immediately(source, true);
    {
        SmallQueue queue(16);
        if (!queue.ok()) GTEST_SKIP() << "cannot set " << SmallQueue::kFile;
        start();
        queue.restore();  // only this notifier's queue is small: others started since are not
    }
    // The reader is held by the burst's first change, so the queue overflows however fast the
    // machine reads.
    close_gate();
    sequence::fill(*this, "burst", 600, 6);
    fs::remove_all(path(src("kept/d1")));
    open_gate();
    EXPECT_EQ(difference_after_wait(), "");
    bool overflowed = false;
    for (const std::string& entry : journal())
        overflowed = overflowed || entry.find("la coda degli eventi è traboccata") != std::string::npos;
    EXPECT_TRUE(overflowed) << "the queue never overflowed: the test shows nothing";
}

// Destination D, source D/Lavoro: the runs accept it, and so does the mirror.
TEST_F(LiveSequenceFixture, ASourceInsideTheDestinationIsMirrored) {
    relocate(F::text(root_path / "disk" / "Lavoro"), F::text(root_path / "disk"));
    ops->align_immediately(source, true);
    start();
    sequence::fill(*this, "progetti", 30, 3);
    sequence::rename(*this, "progetti", "progetti2024");
    write(src("nota.txt"), "ciao");
    EXPECT_EQ(difference_after_wait(), "");
}

// A destination inside the source: what the mirror writes there is its own, never mirrored again.
TEST_F(LiveSequenceFixture, ChangesInsideTheBackupFoldersAreNotMirroredAgain) {
    relocate(F::text(root_path / "home"), F::text(root_path / "home" / "copie"));
    start();
    sequence::fill(*this, "docs", 20, 2);
    EXPECT_EQ(difference_after_wait("copie"), "");
    ASSERT_TRUE(settled());
    EXPECT_FALSE(exists(in_backup("copie"))) << "the mirror fed itself";
}

// A current backup folder that holds the source (a layout no run makes, but a folder chosen by
// hand can): every target below the source folder is refused, so nothing in the source is
// written or deleted, by a single event or by the alignment of a whole folder.
TEST_F(LiveSequenceFixture, NoMirrorOperationWritesOrDeletesInsideTheSource) {
    relocate(F::text(path(backup) / "work"), dest);
    write(src("work/new.txt"), "would land in the source itself");
    write(src("keep.txt"), "the user's own");
    write(src("work/keep.txt"), "another");
    const Tree before = snapshot(source);

    (void)ops->sync_file_immediately(src("work/new.txt"));
    ops->delete_file_immediately(src("work/keep.txt"));
    ops->delete_folder_immediately(src("work"));
    ops->sync_folder_immediately(src("work/made"));
    ops->move_immediately(src("work/keep.txt"), src("work/moved.txt"), false);
    ops->align_immediately(src("work"), true);
    ops->align_immediately(source, true);

    EXPECT_EQ(snapshot(source), before);
    bool refused = false;
    for (const std::string& entry : journal())
        refused = refused || entry.rfind("log: Modifica non riportata: la copia cadrebbe nella cartella sorgente", 0) == 0;
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace salvadex::test
