// The live mirror in the running program: the controller started as at start-up, a first backup
// made with the main button, the real inotify watcher; then files and folders are made, edited,
// moved and deleted in the source, and the current backup folder must come to equal the source
// (content, nanosecond modification times, modes, links as links) without another run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "engine/bind_mount.h"
#include "engine/engine_fixture.h"
#include "mirror/inotify_notifier.h"
#include "ui/main_window.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::AppHarness;
using test::TempDir;
using test::TreeSnapshot;
using test::differences;
using test::wait_until;
using namespace std::chrono_literals;

// The snapshot of a tree the mirror may be writing into: a file renamed away mid-walk makes
// this walk fail, and the caller simply looks again.
std::optional<TreeSnapshot> try_snapshot(const fs::path& root) {
    try {
        return test::snapshot_tree(root.string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_text(const fs::path& file, const std::string& text) { test::write_file(file, text); }

void append_text(const fs::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// The watcher is alive and has set its watches on every folder of the tree.
bool watching(AppHarness& h) {
    auto* notifier = dynamic_cast<InotifyNotifier*>(h->file_observer());
    return notifier && notifier->alive() && notifier->wait_until_watching(0ms);
}

// The program with its folders stored, started as the entry point starts it, its watcher
// watching the whole source tree and a first backup made from the main button.
class LiveMirror : public ::testing::Test {
protected:
    LiveMirror()
        : h_(Json{{"source_folder", source().string()}, {"destination_folder", (data_ / "dst").string()}}) {}

    void SetUp() override {
        // The tree the first backup copies: files of several modes, nested folders, links.
        write_text(source() / "readme.txt", "leggimi");
        write_text(source() / "docs" / "lettera.txt", "cara Anna");
        write_text(source() / "docs" / "progetto" / "piano.md", "# piano");
        write_text(source() / "docs" / "progetto" / "dati" / "numeri.csv", "1,2,3\n");
        write_text(source() / "archivio" / "vecchio.txt", "vecchio");
        write_text(source() / "script.sh", "#!/bin/sh\n");
        ::chmod((source() / "script.sh").c_str(), 0755);
        write_text(source() / "segreto.txt", "shh");
        ::chmod((source() / "segreto.txt").c_str(), 0600);
        fs::create_symlink("readme.txt", source() / "link_readme");
        fs::create_symlink("docs", source() / "link_docs");
        // Made outside the source, to be moved in and out later.
        write_text(data_ / "fuori" / "pacco" / "a.txt", "a dal pacco");
        write_text(data_ / "fuori" / "pacco" / "interno" / "b.txt", "b dal pacco");

        h_->start_up();
        // The watcher comes 1000 ms after start-up, as posted there.
        ASSERT_TRUE(wait_until([&] { return watching(); }, 5s)) << "the watcher did not start";
        h_->window().main_btn->click();
        ASSERT_TRUE(wait_until([&] { return !h_->worker_active(); }, 10s)) << "the first run did not report";
        ASSERT_EQ(h_->status_text().left(19), "Prossimo backup tra") << h_->status_text().toStdString();
        const std::optional<std::string> current = h_->state().current_backup_folder();
        ASSERT_TRUE(current && fs::is_directory(*current));
        backup_ = *current;
        ASSERT_TRUE(mirrored()) << "the first run left the backup different from the source:\n" << report();
        ASSERT_TRUE(watching()) << "the end of the run must keep the live watcher";
    }

    fs::path source() const { return data_ / "src"; }

    bool watching() { return salvadex::watching(h_); }

    bool mirrored() {
        const std::optional<TreeSnapshot> a = try_snapshot(source()), b = try_snapshot(backup_);
        return a && b && *a == *b;
    }

    // Waits (processing events) until the backup equals the source; ~10 s at most.
    ::testing::AssertionResult becomes_mirrored() {
        if (wait_until([&] { return mirrored(); }, 10s)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the backup did not follow the source:\n" << report();
    }

    std::string report() {
        std::ostringstream out;
        const std::optional<TreeSnapshot> a = try_snapshot(source()), b = try_snapshot(backup_);
        if (a && b) out << differences(*a, *b);
        out << "log:\n";
        for (const std::string& line : h_.log_lines()) out << "  " << line << '\n';
        return out.str();
    }

    bool status_seen(const std::string& text) const {
        const auto& seen = h_.statuses();
        return std::find(seen.begin(), seen.end(), QString::fromStdString(text)) != seen.end();
    }

    TempDir data_;
    AppHarness h_;
    fs::path backup_;
};

TEST_F(LiveMirror, MadeEditedMovedAndDeletedItemsReachTheCurrentBackupFolder) {
    // Made: files, a folder filled at once (before or while its watch is set), links, a file
    // given its own times and mode.
    write_text(source() / "nuovo.txt", "appena scritto");
    write_text(source() / "vuoto.txt", "");
    write_text(source() / "è un file.txt", "accenti");
    fs::create_directory(source() / "nuova");
    write_text(source() / "nuova" / "sub" / "profondo.txt", "profondo");
    write_text(source() / "nuova" / "primo.txt", "primo");
    write_text(source() / "datato.txt", "con la sua data");
    test::set_times_ns((source() / "datato.txt").string(), 1'600'000'000LL * test::kSec + 123'456'789);
    write_text(source() / "privato.txt", "privato");
    ::chmod((source() / "privato.txt").c_str(), 0640);
    fs::create_symlink("nuovo.txt", source() / "link_nuovo");
    fs::create_symlink("nuova/sub", source() / "link_sub");
    fs::create_symlink("non_esiste", source() / "link_rotto");
    ASSERT_TRUE(becomes_mirrored()) << "after making items";
    EXPECT_TRUE(fs::is_symlink(backup_ / "link_nuovo"));
    EXPECT_TRUE(fs::is_symlink(backup_ / "link_sub"));

    // Edited: rewritten, appended, mode changed, times changed, saved through a temporary file
    // renamed over the old one.
    write_text(source() / "readme.txt", "leggimi, seconda versione più lunga");
    append_text(source() / "docs" / "lettera.txt", "\ncon affetto");
    ::chmod((source() / "segreto.txt").c_str(), 0400);
    test::set_times_ns((source() / "archivio" / "vecchio.txt").string(), 1'500'000'000LL * test::kSec + 7);
    write_text(source() / "docs" / ".piano.md.tmp", "# piano riscritto");
    fs::rename(source() / "docs" / ".piano.md.tmp", source() / "docs" / "progetto" / "piano.md");
    ASSERT_TRUE(becomes_mirrored()) << "after editing";

    // Moved: a file renamed in its folder and one moved to another folder; a folder with its
    // content renamed in place and one moved into another folder; a folder brought in from
    // outside the source and a file and a folder taken out of it.
    fs::rename(source() / "nuovo.txt", source() / "rinominato.txt");
    fs::rename(source() / "docs" / "lettera.txt", source() / "archivio" / "lettera.txt");
    fs::rename(source() / "nuova", source() / "rinominata");
    fs::rename(source() / "docs" / "progetto", source() / "archivio" / "progetto");
    fs::rename(data_ / "fuori" / "pacco", source() / "pacco");
    fs::rename(source() / "vuoto.txt", data_ / "fuori" / "vuoto.txt");
    fs::rename(source() / "rinominata" / "sub", data_ / "fuori" / "sub");
    ASSERT_TRUE(becomes_mirrored()) << "after moving";

    // Deleted: a file, a link, a folder tree.
    fs::remove(source() / "script.sh");
    fs::remove(source() / "link_docs");
    fs::remove_all(source() / "archivio" / "progetto");
    ASSERT_TRUE(becomes_mirrored()) << "after deleting";

    // Each kind of change showed its line in the status bar (the last ones are posted just
    // after their deletion).
    const std::vector<std::string> texts{"File aggiornato: nuovo.txt", "File aggiornato: è un file.txt",
                                         "Cartella creata: nuova", "Cartella creata: rinominata",
                                         "File aggiornato: rinominato.txt", "File eliminato: vuoto.txt",
                                         "Cartella eliminata: sub", "File eliminato: script.sh",
                                         "Cartella eliminata: progetto"};
    wait_until([&] { return std::all_of(texts.begin(), texts.end(), [&](const auto& t) { return status_seen(t); }); },
               2s);
    for (const std::string& text : texts) EXPECT_TRUE(status_seen(text)) << text;
}

// Editors save by deleting a file and writing it anew; so do they with folders. The copy made
// from the new item must survive the deletion's delayed step.
TEST_F(LiveMirror, ItemDeletedAndMadeAgainAtOnceKeepsItsCopy) {
    fs::remove(source() / "readme.txt");
    write_text(source() / "readme.txt", "salvato di nuovo");
    fs::remove_all(source() / "docs" / "progetto");
    write_text(source() / "docs" / "progetto" / "piano.md", "# piano nuovo");
    // Deleted after them, so their delayed steps (due earlier, on the same timer) have run by
    // the time these copies are gone.
    fs::remove(source() / "segreto.txt");
    fs::remove_all(source() / "archivio");
    ASSERT_TRUE(wait_until([&] { return !fs::exists(backup_ / "segreto.txt") && !fs::exists(backup_ / "archivio"); }))
        << report();

    EXPECT_EQ(test::read_file(backup_ / "readme.txt"), "salvato di nuovo");
    EXPECT_EQ(test::read_file(backup_ / "docs" / "progetto" / "piano.md"), "# piano nuovo");
    EXPECT_TRUE(mirrored()) << report();
}

TEST_F(LiveMirror, OneWatcherWhateverTheStartsAndItFollowsTheSource) {
    // Asked again for the same source, the live watcher stays: no gap in which changes go unseen.
    ChangeNotifier* const live = h_->file_observer();
    h_->start_monitoring();
    h_->start_monitoring();
    EXPECT_EQ(h_->file_observer(), live);
    EXPECT_TRUE(watching());

    // Another source: the watch moves there, and the old source's backup is left alone until
    // a run has made the new source's own folder.
    write_text(data_ / "altra" / "x.txt", "x");
    const TreeSnapshot old_backup = test::snapshot_tree(backup_.string());
    h_->window().source_entry->setText(QString::fromStdString((data_ / "altra").string()));
    h_->start_monitoring();
    ASSERT_TRUE(wait_until([&] { return watching(); }, 5s));
    write_text(data_ / "altra" / "y.txt", "y");
    h_->run_immediate_backup();
    ASSERT_TRUE(wait_until([&] { return !h_->worker_active(); }, 10s));
    const std::optional<std::string> fresh = h_->state().current_backup_folder();
    ASSERT_TRUE(fresh && fs::path(*fresh) != backup_);
    EXPECT_EQ(test::snapshot_tree(backup_.string()), old_backup);
    write_text(data_ / "altra" / "z.txt", "z");
    EXPECT_TRUE(wait_until([&] { return fs::exists(fs::path(*fresh) / "z.txt"); }, 5s)) << "the new source is not watched";
    EXPECT_FALSE(fs::exists(backup_ / "z.txt"));
}

// The destination's disk unplugged: nothing is made in its place, the status line says that the
// mirror waits, and once the disk is back the mirror goes on by itself.
TEST_F(LiveMirror, AnUnpluggedDestinationPausesTheMirrorUntilItIsBack) {
    const fs::path dest = data_ / "dst", unplugged = data_ / "dst.unplugged";
    fs::rename(dest, unplugged);
    write_text(source() / "mentre.txt", "scritto senza disco");
    ASSERT_TRUE(wait_until([&] { return status_seen("Sincronizzazione in pausa: cartella di destinazione non disponibile"); }, 5s));
    EXPECT_FALSE(fs::exists(dest)) << "the destination was made again on the system disk";

    fs::rename(unplugged, dest);
    write_text(source() / "dopo.txt", "disco tornato");
    EXPECT_TRUE(wait_until([&] { return fs::exists(backup_ / "dopo.txt"); }, 5s)) << report();
    EXPECT_TRUE(wait_until([&] { return status_seen("Sincronizzazione ripresa"); }, 5s));  // posted, maybe not yet shown
}

// The destination as a disk mounted on its folder: unmounted, the folder left behind is another
// folder, and the mirror writes nothing into it (copies hidden under the mount point once the
// disk is back); mounted again, the mirror goes on by itself.
TEST_F(LiveMirror, AnUnmountedDestinationDiskGetsNothingUnderItsMountPoint) {
    const fs::path dest = data_ / "dst", disk = data_ / "disk";
    fs::rename(dest, disk);  // the same folder, now reached through the mount below
    auto mounted = std::make_unique<test::BindMount>(disk.string(), dest.string());
    if (!mounted->ok) GTEST_SKIP() << "no bind mount here";
    write_text(source() / "montato.txt", "sul disco");
    ASSERT_TRUE(wait_until([&] { return fs::exists(disk / backup_.filename() / "montato.txt"); }, 5s)) << report();

    mounted.reset();  // the disk unplugged: an empty mount point stays
    write_text(source() / "staccato.txt", "senza disco");
    fs::remove(source() / "montato.txt");
    ASSERT_TRUE(wait_until([&] { return status_seen("Sincronizzazione in pausa: cartella di destinazione non disponibile"); }, 5s));
    std::this_thread::sleep_for(1500ms);  // past the delayed step of the deletion
    EXPECT_TRUE(fs::is_empty(dest)) << "written under the mount point";
    EXPECT_TRUE(fs::exists(disk / backup_.filename() / "montato.txt")) << "deleted while the disk was away";

    mounted = std::make_unique<test::BindMount>(disk.string(), dest.string());
    ASSERT_TRUE(mounted->ok);
    write_text(source() / "riattaccato.txt", "disco tornato");
    EXPECT_TRUE(wait_until([&] { return fs::exists(disk / backup_.filename() / "riattaccato.txt"); }, 5s)) << report();
    EXPECT_TRUE(wait_until([&] { return status_seen("Sincronizzazione ripresa"); }, 5s));
}

// The whole source removed: the backup keeps everything (before, it was emptied within seconds).
TEST_F(LiveMirror, ARemovedSourceLeavesTheBackupWhole) {
    const TreeSnapshot before = test::snapshot_tree(backup_.string());
    fs::remove_all(source());
    ASSERT_TRUE(wait_until([&] { return status_seen("Sincronizzazione in pausa: cartella sorgente non disponibile"); }, 5s));
    std::this_thread::sleep_for(2500ms);  // past the delayed steps of every deletion
    EXPECT_EQ(test::snapshot_tree(backup_.string()), before);
}

TEST_F(LiveMirror, ClosingTheWindowWhileWatchingReturnsPromptly) {
    write_text(source() / "ultimo.txt", "prima di chiudere");
    ASSERT_TRUE(becomes_mirrored());

    const auto start = std::chrono::steady_clock::now();
    h_->window().close();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(h_->closed());
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(h_->file_observer(), nullptr);
    EXPECT_FALSE(h_->state().monitoring_enabled);
    EXPECT_FALSE(h_->mirror_busy());

    // Nothing is mirrored any more.
    write_text(source() / "dopo.txt", "dopo la chiusura");
    test::wait_until([] { return false; }, 300ms);
    EXPECT_FALSE(fs::exists(backup_ / "dopo.txt"));
}

// A destination inside the source: the runs refuse it, so the mirror writes straight into the
// destination folder, and what it writes there must not come back to it as new changes.
// Before any backup folder exists (folders just chosen, or after a reset) the mirror changes
// nothing: not the user's own files in the destination, and nothing inside a destination that
// lies in the source. The first run copies everything anyway.
TEST(LiveMirrorDestination, WithoutABackupFolderNothingIsWritten) {
    for (const bool inside : {false, true}) {
        SCOPED_TRACE(inside ? "destination inside the source" : "destination beside the source");
        TempDir data;
        const fs::path source = data / "src", dest = inside ? source / "copie" : data / "dst";
        for (const char* name : {"notes.txt", "report.txt"}) {
            write_text(source / name, "source");
            write_text(dest / name, "the user's own");
        }
        AppHarness h(Json{{"source_folder", source.string()}, {"destination_folder", dest.string()}});
        h->start_up();
        ASSERT_TRUE(wait_until([&] { return watching(h); }, 5s));
        const TreeSnapshot before = test::snapshot_tree(dest.string());

        fs::remove(source / "notes.txt");
        write_text(source / "report.txt", "edited");
        write_text(source / "cartella" / "dentro.txt", "dentro");
        // The watcher has had every event by now; a mirror operation would have landed.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(test::snapshot_tree(dest.string()), before);
        h->window().close();
    }
}

}  // namespace
}  // namespace salvadex
