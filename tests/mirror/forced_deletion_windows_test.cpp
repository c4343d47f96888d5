// Deletions that resist on Windows: a read-only copy, a copy another program holds open without
// leave to delete it (FILE_SHARE_DELETE), a file that can be renamed but not deleted; the marker
// file's bytes (CR LF, the ANSI code page) and the clean-up at the next start finishing the job.
#include <windows.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/copy_file.h"
#include "engine/folder_entry.h"
#include "engine/unique_handle_windows.h"
#include "mirror/journal_fixture.h"

namespace salvadex::test {
namespace {

namespace fs = std::filesystem;

// The error text the mirror logs for Win32 error err on path.
std::string error_text(DWORD err, const std::string& path) { return os_error(int(err), path).what(); }

// Holds the file open the way a program that locks its document does: reading and writing shared,
// deleting and renaming refused.
UniqueHandle hold_open(const std::string& path) {
    return UniqueHandle(::CreateFileW(JournalFixture::path(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
}

void set_read_only(const std::string& path) {
    const std::wstring w = JournalFixture::path(path).wstring();
    ASSERT_TRUE(::SetFileAttributesW(w.c_str(), ::GetFileAttributesW(w.c_str()) | FILE_ATTRIBUTE_READONLY));
}

// The bytes of UTF-8 text in the ANSI code page; nullopt when the code page lacks a character.
std::optional<std::string> ansi(const std::string& utf8) {
    const std::wstring w = JournalFixture::path(utf8).wstring();
    BOOL lossy = FALSE;
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), int(w.size()), nullptr, 0, nullptr,
                                        &lossy);
    std::string out(size_t(n), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), int(w.size()), out.data(), n, nullptr, &lossy);
    if (lossy) return std::nullopt;
    return out;
}

using ForcedDeletionWindows = JournalFixture;

// The read-only copy of a deleted file: two refusals (access denied) with their pauses, then the
// forced path clears the attribute and deletes it. Deleted only on the forced path: no refresh.
TEST_F(ForcedDeletionWindows, AReadOnlyCopyGoesOnTheThirdAttempt) {
    write(in_backup("f.txt"), "copia");
    set_read_only(in_backup("f.txt"));
    state.backup_scheduled = true;

    ops->delete_file_immediately(src("f.txt"));

    const std::vector<std::string> expected = {"pause 0.3", "pause 0.3", "status: File eliminato: f.txt"};
    EXPECT_EQ(journal(), expected);
    EXPECT_FALSE(exists(in_backup("f.txt")));
}

// A read-only source file: its copy keeps the attribute, and its deletion later goes as above.
TEST_F(ForcedDeletionWindows, TheCopyOfAReadOnlyFileKeepsTheAttribute) {
    write(src("sola_lettura.txt"), "contenuto");
    set_read_only(src("sola_lettura.txt"));

    ops->sync_file_immediately(src("sola_lettura.txt"));

    EXPECT_EQ(read(in_backup("sola_lettura.txt")), "contenuto");
    const DWORD attributes = ::GetFileAttributesW(path(in_backup("sola_lettura.txt")).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
    const std::vector<std::string> expected = {"status: File aggiornato: sola_lettura.txt"};
    EXPECT_EQ(journal(), expected);
}

// A copy held open without leave to delete it: every attempt meets a sharing violation, the
// forced path too, and the log says so; the copy stays.
TEST_F(ForcedDeletionWindows, AFileHeldOpenIsTriedThreeTimesThenReported) {
    const std::string copy = in_backup("aperto.txt");
    write(copy, "copia");
    const UniqueHandle held = hold_open(copy);
    ASSERT_TRUE(held);
    state.backup_scheduled = true;

    ops->delete_file_immediately(src("aperto.txt"));

    const std::vector<std::string> expected = {
        "pause 0.3", "pause 0.3",
        "log: Impossibile eliminare " + copy + ": " + error_text(ERROR_SHARING_VIOLATION, copy)};
    EXPECT_EQ(journal(), expected);
    EXPECT_TRUE(exists(copy));
}

// A folder whose tree holds a file held open: three attempts one second apart, then the forced
// deletion removes everything else, writes the marker beside the file (CR LF lines, the path in
// the ANSI code page) and fails on the folder itself; the log tells it in this order and no
// status is posted. Once the file is closed, the clean-up at the next start deletes it and its
// marker.
TEST_F(ForcedDeletionWindows, AFileHeldOpenInAFolderIsMarkedForTheNextStart) {
    // An accented name shows the code page at work, where the ANSI code page has the letter.
    const std::string inner = ansi("perch\xc3\xa9") ? "perch\xc3\xa9" : "perche";
    write(in_backup("d/a.txt"), "x");
    write(in_backup("d/z/zz.txt"), "x");
    const std::string locked = in_backup("d/" + inner + "/bloccato.txt");
    write(locked, "x");
    write(in_backup("d/" + inner + "/altro.txt"), "x");
    UniqueHandle held = hold_open(locked);
    ASSERT_TRUE(held);
    state.backup_scheduled = true;

    ops->delete_folder_immediately(src("d"));

    const std::string folder = in_backup("d");
    const std::vector<std::string> expected = {
        "pause 1.0",
        "pause 1.0",
        "log: File marcato per cancellazione successiva: " + locked,
        "log: Errore nella forzatura eliminazione: " + error_text(ERROR_DIR_NOT_EMPTY, folder),
        "log: Impossibile eliminare cartella " + folder + ": " + error_text(ERROR_DIR_NOT_EMPTY, folder),
        "log: Errore nell'eliminazione cartella: " + error_text(ERROR_SHARING_VIOLATION, locked),
    };
    EXPECT_EQ(journal(), expected);

    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(path(folder)))
        left.push_back(text(e.path().lexically_relative(path(folder))));
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected_left = {inner, inner + "\\bloccato.txt",
                                                    inner + "\\bloccato.txt.TO_DELETE"};
    EXPECT_EQ(left, expected_left);

    const std::string marker = read(locked + ".TO_DELETE");
    const std::regex form("File marcato per cancellazione il \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n"
                          "File originale: ([^\r\n]*)\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(marker, match, form)) << marker;
    EXPECT_EQ(match[1].str(), ansi(locked).value_or("?"));

    held.reset();
    std::vector<std::string> cleaned;
    EngineContext ectx{*config, state, guard, {}, {}, [&](const std::string& line) { cleaned.push_back(line); }};
    BackupEngine(std::move(ectx)).cleanup_marked_folders(dest, source);
    EXPECT_FALSE(exists(locked));
    EXPECT_FALSE(exists(locked + ".TO_DELETE"));
    const std::vector<std::string> expected_cleaned = {
        "Trovato file marcato per cancellazione: " + locked,
        "File marcato cancellato con successo: " + locked,
    };
    EXPECT_EQ(cleaned, expected_cleaned);
}

// A file that refuses its deletion but can be renamed (as a running program's file can): it
// stays under its in-use name, its folder stays, and the forced deletion fails.
TEST_F(ForcedDeletionWindows, AFileThatCanBeRenamedIsMovedAsideUnderItsInUseName) {
    write(in_backup("d/occupato.txt"), "x");
    write(in_backup("d/libero.txt"), "x");
    write(in_backup("d/sub/altro.txt"), "x");
    ops->set_file_unlink([](FolderRef dir, const std::string& name) {
        return name == "occupato.txt" ? int(ERROR_ACCESS_DENIED) : unlink_file_at(dir, name);
    });

    const std::time_t before = std::time(nullptr);
    EXPECT_THROW(ops->_force_delete_folder({backup, "d"}), BackupError);
    const std::time_t after = std::time(nullptr);

    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator(path(in_backup("d"))))
        left.push_back(text(e.path().filename()));
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(left[0].rfind("occupato.txt_in_uso_", 0), 0u) << left[0];
    const long long seconds = std::stoll(left[0].substr(20));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    const std::vector<std::string> expected = {
        "log: File rinominato per evitare conflitti: " + in_backup("d/" + left[0]),
        "log: Errore nella forzatura eliminazione: " + error_text(ERROR_DIR_NOT_EMPTY, in_backup("d")),
    };
    EXPECT_EQ(journal(), expected);
}

// A folder holding read-only files goes at the first attempt: its removal is not refused by the
// attribute, as the folder retry's removal of everything in it must not be.
TEST_F(ForcedDeletionWindows, AFolderOfReadOnlyFilesGoesAtOnce) {
    write(in_backup("d/sub/f.txt"), "x");
    set_read_only(in_backup("d/sub/f.txt"));
    state.backup_scheduled = true;

    ops->delete_folder_immediately(src("d"));

    const std::vector<std::string> expected = {"status: Cartella eliminata: d", "refresh"};
    EXPECT_EQ(journal(), expected);
    EXPECT_FALSE(exists(in_backup("d")));
}

// A folder standing where a file's copy should go: the copy is never written over it; the
// folder's copy goes only through the alignment.
TEST_F(ForcedDeletionWindows, AFolderWhereTheCopyShouldGoIsLeftToTheAlignment) {
    write(src("x.txt"), "x");
    fs::create_directories(path(in_backup("x.txt")));

    EXPECT_EQ(ops->sync_file_immediately(src("x.txt")), SyncOutcome::align);

    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(fs::is_directory(path(in_backup("x.txt"))));
}

}  // namespace
}  // namespace salvadex::test
