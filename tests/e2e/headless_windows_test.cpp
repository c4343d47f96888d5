// salvadex-backup.exe as a Windows user meets it: a copy of the program in a folder of its own
// with backup_config.json beside it, started as a process with its output going to files. The
// folders' names, and the program's own folder, hold letters beyond ASCII.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/reparse_points_windows.h"
#include "settings/config_store.h"
#include "support/file_tree.h"
#include "support/test_platform.h"
#include "support/windows_process.h"

namespace salvadex::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The program as built: beside this test program, at the place the build gives it.
fs::path built_program() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self).parent_path() / fs::path(SALVADEX_BACKUP_EXE_RELATIVE).make_preferred();
}

using Item = TreeItem;

std::vector<fs::path> backup_folders(const fs::path& dest) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dest, ec))
        if (e.path().filename().u8string().rfind(u8"backup_", 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

struct RunResult {
    DWORD exit_code = 0;
    std::string out, err;  // the bytes the program wrote

    // The last line of standard output, without its line end.
    std::string last_line() const {
        std::string text = out;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t cut = text.find_last_of("\r\n");
        return cut == std::string::npos ? text : text.substr(cut + 1);
    }
};

// A copy of the program in sandbox\bin (a name beyond ASCII), a source and a destination beside it.
class BackupExe : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_temp_folder("salvadex-backup-exe") / u8"prova à";
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        const fs::path built = built_program();
        ASSERT_TRUE(fs::exists(built)) << path_to_utf8(built);
        exe_ = bin_ / "salvadex-backup.exe";
        fs::copy_file(built, exe_);
        source_ = root_ / "sorgente";
        dest_ = root_ / u8"destinazione è";
        fs::create_directories(source_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_.parent_path(), ec);
    }

    fs::path config_file() const { return bin_ / "backup_config.json"; }

    void write_config(const std::string& source, const std::string& destination) const {
        Json r = default_record();
        r["source_folder"] = source;
        r["destination_folder"] = destination;
        write_all(config_file(), r.dump(4));
    }
    Json read_config() const { return Json::parse(read_all(config_file())); }

    fs::path out_file() const { return root_ / "tool.out"; }
    fs::path err_file() const { return root_ / "tool.err"; }

    // Starts the program; flags are CreateProcessW's (by default no console of its own).
    PROCESS_INFORMATION start(const std::wstring& args = L"", DWORD flags = CREATE_NO_WINDOW) const {
        PROCESS_INFORMATION pi{};
        std::wstring command = std::wstring(L"\"") + exe_.wstring() + L"\"";
        if (!args.empty()) command += L" " + args;
        if (!start_with_files(exe_, command, root_, out_file(), err_file(), flags, pi)) {
            ADD_FAILURE() << "CreateProcessW: " << GetLastError();
        }
        return pi;
    }

    // Waits for a started program and collects what it wrote.
    RunResult wait(const PROCESS_INFORMATION& pi) const {
        RunResult result;
        if (!pi.hProcess) return result;
        if (WaitForSingleObject(pi.hProcess, 120'000) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 99);
            WaitForSingleObject(pi.hProcess, INFINITE);
            ADD_FAILURE() << "salvadex-backup.exe did not end within two minutes";
        }
        GetExitCodeProcess(pi.hProcess, &result.exit_code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        result.out = read_all(out_file());
        result.err = read_all(err_file());
        return result;
    }

    RunResult run(const std::wstring& args = L"") const { return wait(start(args)); }

    fs::path root_, bin_, exe_, source_, dest_;
};

// A time with a fraction of a second in Windows' 100 ns steps, days before now.
fs::file_time_type days_ago(int days, int steps) {
    using namespace std::chrono;
    return time_point_cast<fs::file_time_type::duration>(fs::file_time_type::clock::now()) - hours(24 * days) +
           duration_cast<fs::file_time_type::duration>(nanoseconds(100LL * steps));
}

TEST_F(BackupExe, ARunMakesAnExactCopyAndTheIncrementalRunBringsItUpToDate) {
    write_all(source_ / "a.txt", "alfa");
    write_all(source_ / u8"Ünïcödé" / u8"Relazione è già.txt", "relazione\r\n");
    write_all(source_ / u8"Ünïcödé" / u8"📷 foto" / u8"日本語.txt", std::string("\0\x01\xff", 3));
    fs::create_directories(source_ / "vuota");
    fs::last_write_time(source_ / "a.txt", days_ago(3, 1234567));
    fs::last_write_time(source_ / u8"Ünïcödé" / u8"Relazione è già.txt", days_ago(40, 7));
    fs::last_write_time(source_ / u8"Ünïcödé" / u8"📷 foto" / u8"日本語.txt", days_ago(400, 9999999));
    // Blanks around the folder texts, as a window may have stored them.
    write_config(std::string(" ") + path_to_utf8(source_) + "\t", path_to_utf8(dest_));

    RunResult run = this->run();
    ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    std::smatch m;
    const std::string last = run.last_line();
    ASSERT_TRUE(std::regex_match(last, m, std::regex(R"(Nuova cartella backup creata! 6 elementi copiati in (backup_\d{8}_\d{6}))")))
        << last;
    const fs::path made = dest_ / m[1].str();
    ASSERT_EQ(backup_folders(dest_), std::vector<fs::path>{made});
    EXPECT_EQ(snapshot(made), snapshot(source_));
    EXPECT_EQ(snapshot(made).size(), 6u);
    // The record names the folder in UTF-8, as the window would read it.
    Json after = read_config();
    EXPECT_EQ(after["current_backup_folder"], path_to_utf8(made));
    EXPECT_EQ(after["is_first_backup"], false);

    // An edit, an addition below a folder beyond ASCII, and a deletion: the countdown's run
    // updates the same folder.
    write_all(source_ / "a.txt", "alfa, modificato");
    fs::last_write_time(source_ / "a.txt", days_ago(1, 42));
    write_all(source_ / u8"Ünïcödé" / u8"📷 foto" / u8"nuovo ñ.txt", "nuovo");
    fs::remove(source_ / u8"Ünïcödé" / u8"Relazione è già.txt");
    run = this->run(L"--incrementale");
    ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_EQ(backup_folders(dest_), std::vector<fs::path>{made});
    EXPECT_EQ(snapshot(made), snapshot(source_));
    EXPECT_EQ(read_config()["current_backup_folder"], path_to_utf8(made));
}

// Links in the source (a junction, symbolic links to a folder and to a file) are kept as the same
// links, and what they lead to (outside the source) is neither copied nor touched, by the full
// run and by the incremental one. Windows only: wine 8 makes no reparse points.
TEST_F(BackupExe, LinksInTheSourceAreKeptAsLinksAndNeverFollowed) {
    const fs::path outside = root_ / "fuori";
    write_all(outside / "segreto.txt", "fuori");
    write_all(source_ / "a.txt", "alfa");
    std::vector<std::string> made;
    for (const auto& [name, why] :
         {std::pair<std::string, std::string>{"giunzione", make_junction(source_ / "giunzione", outside)},
          {"collegamento cartella", make_symlink(source_ / "collegamento cartella", outside, true)},
          {"collegamento.txt", make_symlink(source_ / "collegamento.txt", outside / "segreto.txt", false)}}) {
        if (why.empty() && is_reparse_point(source_ / name)) made.push_back(name);
        else std::printf("NOTE: no link \"%s\" here (wine 8 makes no reparse points) %s\n", name.c_str(), why.c_str());
    }
    if (made.empty()) GTEST_SKIP() << "no link of any kind can be made here (wine 8 makes no reparse points)";
    write_config(path_to_utf8(source_), path_to_utf8(dest_));

    for (const std::wstring args : {L"", L"--incrementale"}) {
        const RunResult run = this->run(args);
        ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
        const std::vector<fs::path> folders = backup_folders(dest_);
        ASSERT_EQ(folders.size(), 1u);
        for (const std::string& name : made) {
            EXPECT_TRUE(is_reparse_point(folders[0] / name)) << name;
            EXPECT_EQ(reparse_data(folders[0] / name), reparse_data(source_ / name)) << name;
        }
        EXPECT_EQ(read_all(folders[0] / "a.txt"), "alfa");
        EXPECT_EQ(run.out.find("Elemento speciale ignorato"), std::string::npos) << run.out;
    }
    EXPECT_EQ(read_all(outside / "segreto.txt"), "fuori");
}

// A set-up that cannot serve: exit 2, the message on standard error in UTF-8 (the output is a
// file here, not a console), nothing on standard output, nothing copied, the file untouched.
TEST_F(BackupExe, AnUnusableSetUpExitsTwoWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<std::string()> message;
    };
    const fs::path gone = root_ / u8"sparita ù";
    const std::vector<Case> cases = {
        {"no configuration file", [] {},
         [&] {
             return std::string("Errore: file di configurazione non trovato: ") + path_to_utf8(config_file()) +
                    ". Apri Salvadex e scegli le cartelle sorgente e destinazione.";
         }},
        {"source missing", [&] { write_config(path_to_utf8(gone), path_to_utf8(dest_)); },
         [&] { return std::string("Errore: La cartella sorgente non esiste: ") + path_to_utf8(gone); }},
        {"configuration cut off", [&] { write_all(config_file(), "{\n    \"source_folder\": \"C:\\\\x\",\n"); },
         [&] {
             return std::string("Errore: il file di configurazione ") + path_to_utf8(config_file()) +
                    " non è utilizzabile: il contenuto non è JSON valido";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(config_file(), ec);
        c.prepare();
        const bool had_config = fs::exists(config_file());
        const std::string before = had_config ? read_all(config_file()) : "";

        const RunResult run = this->run();
        EXPECT_EQ(run.exit_code, 2u);
        // The C runtime ends a line with CR LF on a file.
        EXPECT_EQ(run.err, c.message() + "\r\n");
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(fs::exists(config_file()), had_config);
        if (had_config) {
            EXPECT_EQ(read_all(config_file()), before);
        }
        EXPECT_TRUE(backup_folders(dest_).empty());
    }
}

// A run that fails once it has started (the destination lies inside the source): exit 1 and the
// run's own report last.
TEST_F(BackupExe, AFailedRunExitsOneWithItsReport) {
    write_all(source_ / "a.txt", "alfa");
    write_config(path_to_utf8(source_), path_to_utf8(source_ / "dentro"));
    const RunResult run = this->run();
    EXPECT_EQ(run.exit_code, 1u) << run.out << run.err;
    EXPECT_NE(run.last_line().find("Errore durante il backup: "), std::string::npos) << run.out;
    EXPECT_NE(run.last_line().find("si trova al suo interno"), std::string::npos) << run.out;
    EXPECT_TRUE(backup_folders(source_ / "dentro").empty());
}

// --versioni, --cerca and --recupera on two folders made by two runs: the lines and exit statuses
// a script reads, a path given as Windows writes it (backslashes, a drive, letters beyond ASCII),
// and no backup folder changed.
TEST_F(BackupExe, VersionsSearchAndRecoveryFromTheCommandLine) {
    write_all(source_ / "docs" / "note.txt", "old words");
    write_all(source_ / "docs" / "Gone.txt", "deleted later");
    write_config(path_to_utf8(source_), path_to_utf8(dest_));
    ASSERT_EQ(run().exit_code, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // folders are named to the second
    write_all(source_ / "docs" / "note.txt", "new words of today");
    fs::remove(source_ / "docs" / "Gone.txt");
    ASSERT_EQ(run().exit_code, 0u);
    const std::vector<fs::path> folders = backup_folders(dest_);
    ASSERT_EQ(folders.size(), 2u);
    const std::string older = path_to_utf8(folders[0].filename()), newer = path_to_utf8(folders[1].filename());
    // The records beside the folders (search's name listings) may change; the folders never.
    const auto before = std::pair{snapshot(folders[0]), snapshot(folders[1])};

    RunResult r = run(L"--versioni docs\\note.txt");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out.rfind(newer + "\t18 byte\t", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\r\n" + older + "\t9 byte\t"), std::string::npos) << r.out;
    r = run(L"--versioni docs\\nothing.txt");
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_EQ(r.err, "Nessuna cartella di backup contiene docs/nothing.txt.\r\n");

    r = run(L"--cerca gONE");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "docs/Gone.txt\t" + older + "\r\n");
    r = run(L"--cerca TXT");
    EXPECT_EQ(r.out, "docs/Gone.txt\t" + older + "\r\ndocs/note.txt\t" + newer + " " + older + "\r\n");
    r = run(L"--cerca zzz");
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_TRUE(r.out.empty()) << r.out;

    r = run(L"--recupera docs\\Gone.txt");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.last_line(), "Recupero completato: 1 elementi recuperati, 0 già presenti, 0 salvati con un nuovo nome");
    EXPECT_EQ(read_all(source_ / "docs" / "Gone.txt"), "deleted later");

    // The whole path, as Explorer copies it, in a folder whose name is beyond ASCII.
    const std::wstring note = L"\"" + (source_ / "docs" / "note.txt").wstring() + L"\"";
    const std::wstring from = L" --da " + folders[0].filename().wstring();
    r = run(L"--recupera " + note + from);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.last_line(), "Recupero completato: 0 elementi recuperati, 0 già presenti, 1 salvati con un nuovo nome");
    const std::string stamp = older.substr(7, 4) + "-" + older.substr(11, 2) + "-" + older.substr(13, 2) + " " +
                              older.substr(16, 2) + "." + older.substr(18, 2) + "." + older.substr(20, 2);
    EXPECT_EQ(read_all(source_ / "docs" / path_from_utf8("note (backup " + stamp + ").txt")), "old words");
    EXPECT_EQ(read_all(source_ / "docs" / "note.txt"), "new words of today");

    const fs::path chosen = root_ / u8"scelta è";
    fs::create_directories(chosen);
    r = run(L"--recupera docs" + from + L" --in \"" + chosen.wstring() + L"\"");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(read_all(chosen / "docs" / "Gone.txt"), "deleted later");

    // Nothing can be done: exit 2 with the reason.
    for (const auto& [args, message] : std::vector<std::pair<std::wstring, std::string>>{
             {L"--recupera ..\\x", "\"..\""},
             {L"--recupera C:\\Windows\\win.ini", "fuori dalla cartella sorgente"},
             {L"--recupera docs\\none.txt", "Nessuna cartella di backup contiene docs/none.txt."},
             {L"--recupera docs\\note.txt --da backup_20000101_000000", "non esiste in questa destinazione"}}) {
        r = run(args);
        EXPECT_EQ(r.exit_code, 2u) << path_to_utf8(args);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    // A file where a folder is needed: that item fails, named, and the exit is 1.
    fs::remove_all(source_ / "docs");
    write_all(source_ / "docs", "a file");
    r = run(L"--recupera docs\\note.txt");
    EXPECT_EQ(r.exit_code, 1u) << r.out << r.err;
    EXPECT_EQ(r.last_line().rfind("Recupero completato con errori: 1 elementi non recuperati, ad esempio docs", 0), 0u)
        << r.out;
    EXPECT_EQ(read_all(source_ / "docs"), "a file");
    EXPECT_EQ(std::pair(snapshot(folders[0]), snapshot(folders[1])), before) << "a backup folder changed";
}

// Ctrl+Break, which a console sends to the process group started for the program, stops the run
// between items as the window's stop does: exit 1 and the stop report last. (Ctrl+C is the same
// to the program, but a console delivers it to no group that was started on its own.)
TEST_F(BackupExe, CtrlBreakStopsTheRunBetweenItems) {
    const auto named = [](char letter, int n) {
        std::string name(1, letter);
        return name += std::to_string(n);
    };
    for (int folder = 0; folder < 10; ++folder)
        for (int file = 0; file < 200; ++file) write_all(source_ / named('d', folder) / named('f', file), "");
    write_config(path_to_utf8(source_), path_to_utf8(dest_));
    // The program must share a console with this one to be sent the event.
    // (A console without a window of its own, as wine gives a program started from a terminal,
    // refuses a second one: already attached.)
    if (!AllocConsole() && GetLastError() != ERROR_ACCESS_DENIED) {
        GTEST_SKIP() << "no console to share: AllocConsole failed with " << GetLastError();
    }

    const PROCESS_INFORMATION pi = start(L"", CREATE_NEW_PROCESS_GROUP);
    ASSERT_TRUE(pi.hProcess);
    // Stop as soon as the run shows its first progress, well before its 2000 files are copied.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_all(out_file()).find('%') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId)) {
        const DWORD error = GetLastError();
        TerminateProcess(pi.hProcess, 99);
        wait(pi);
        if (under_wine()) {
            GTEST_SKIP() << "wine 8 sends no console event to a program started without a terminal "
                            "(GenerateConsoleCtrlEvent fails with error " << error << "); Windows does";
        }
        FAIL() << "GenerateConsoleCtrlEvent: " << error;
    }
    const RunResult run = wait(pi);
    ASSERT_EQ(run.exit_code, 1u) << run.out << run.err;
    EXPECT_EQ(run.last_line(), "Backup fermato dall'utente");
    const Json after = read_config();
    ASSERT_TRUE(after["current_backup_folder"].is_string());
    const fs::path partial = path_from_utf8(after["current_backup_folder"]);
    EXPECT_LT(snapshot(partial).size(), snapshot(source_).size());
    EXPECT_EQ(after["backup_running"], false);
}

}  // namespace
}  // namespace salvadex::test
