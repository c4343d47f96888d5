// The Windows change notifier against a real folder: files and folders made, written, renamed
// and deleted must come out as the same change events the Linux notifier gives. A plain program
// (exit code 0 when every check holds) beside mirror_tests.exe, for a handler kept busy under
// thousands of changes and the watched folder renamed; scripts/rdcw_smoke_wine.sh builds it and
// runs it under wine.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirror/change_notifier.h"

using namespace salvadex;
namespace fs = std::filesystem;

namespace {

std::mutex mutex;
std::condition_variable arrived;
std::vector<ChangeEvent> events;
int failures = 0;
std::atomic<int> changes_lost{0};
const std::string kOverflowLine =
    "Troppe modifiche insieme: la coda degli eventi è traboccata, la cartella viene riletta";
const std::string kRootLostLine =
    "La cartella osservata è stata spostata o eliminata: l'osservazione delle modifiche si ferma";

const char* kind_name(ChangeEvent::Kind k) {
    static const char* const names[] = {"modified", "created", "moved", "deleted"};
    return names[static_cast<int>(k)];
}

// Waits up to 5 s for the event (or, where wine is known to differ, for what wine reports
// instead); reports it missing otherwise.
void expect(const ChangeEvent& wanted, const ChangeEvent* under_wine = nullptr) {
    std::unique_lock lock(mutex);
    const ChangeEvent* seen = nullptr;
    arrived.wait_for(lock, std::chrono::seconds(5), [&] {
        for (const ChangeEvent& e : events) {
            if (e == wanted) seen = &wanted;
            else if (under_wine && e == *under_wine) seen = under_wine;
        }
        return seen != nullptr;
    });
    const ChangeEvent& shown = seen ? *seen : wanted;
    std::printf("%s %s %s%s %s\n", !seen ? "FAIL" : seen == &wanted ? "ok  " : "wine", kind_name(shown.kind),
                shown.is_folder ? "folder " : "", shown.path.c_str(), shown.dest_path.c_str());
    if (!seen) ++failures;
}

// The folder's identity as the notifier takes it: volume serial number and file index.
FolderId folder_id(const fs::path& p) {
    HANDLE h = ::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info)) std::printf("FAIL id of folder\n");
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    const unsigned long long index = static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return FolderId{static_cast<decltype(FolderId::dev)>(info.dwVolumeSerialNumber),
                    static_cast<decltype(FolderId::ino)>(index)};
}

bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("salvadex-rdcw-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(root);
    fs::create_directories(root / "old");
    fs::create_directories(root / "dest");  // the destination inside the source
    const std::string r = utf8(root);

    auto notifier = make_change_notifier();
    std::vector<std::string> logs;
    const bool started = notifier->start(
        r,
        NotifierCallbacks{[](const ChangeEvent& e) {
                              {
                                  std::lock_guard lock(mutex);
                                  events.push_back(e);
                                  arrived.notify_all();
                              }
                              // A handler busy copying a large file: changes pile up meanwhile.
                              if (e.path.ends_with("\\slow.txt")) std::this_thread::sleep_for(std::chrono::seconds(3));
                          },
                          [&](const std::string& line) {
                              std::printf("log: %s\n", line.c_str());
                              std::lock_guard lock(mutex);
                              logs.push_back(line);
                          },
                          [] { ++changes_lost; }},
        {folder_id(root / "dest")});
    if (!started || !notifier->alive()) {
        std::printf("FAIL start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the tree is learnt

    { std::ofstream(root / "a.txt") << "uno"; }
    expect({ChangeEvent::Kind::created, false, r + "\\a.txt", {}});
    expect({ChangeEvent::Kind::modified, false, r + "\\a.txt", {}});
    fs::create_directory(root / "sub");
    expect({ChangeEvent::Kind::created, true, r + "\\sub", {}});
    fs::rename(root / "a.txt", root / "sub" / "b.txt");
    expect({ChangeEvent::Kind::moved, false, r + "\\a.txt", r + "\\sub\\b.txt"});
    fs::rename(root / "sub", root / u8"città");
    expect({ChangeEvent::Kind::moved, true, r + "\\sub", r + "\\citt\xc3\xa0"});
    fs::remove(root / u8"città" / "b.txt");
    // Wine (8.0) names an item inside a renamed folder by the folder's old name.
    const ChangeEvent stale{ChangeEvent::Kind::deleted, false, r + "\\sub\\b.txt", {}};
    expect({ChangeEvent::Kind::deleted, false, r + "\\citt\xc3\xa0\\b.txt", {}}, &stale);
    fs::remove(root / u8"città");
    expect({ChangeEvent::Kind::deleted, true, r + "\\citt\xc3\xa0", {}});
    // Known from the start, deleted without a record of its own kind.
    fs::remove(root / "old");
    expect({ChangeEvent::Kind::deleted, true, r + "\\old", {}});

    // What the mirror writes into the destination is not reported back.
    fs::create_directory(root / "dest" / "backup_1");
    { std::ofstream(root / "dest" / "backup_1" / "copy.txt") << "copia"; }
    { std::ofstream(root / "marker.txt") << "fine"; }
    expect({ChangeEvent::Kind::created, false, r + "\\marker.txt", {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
        std::lock_guard lock(mutex);
        for (const ChangeEvent& e : events) {
            if (e.path.starts_with(r + "\\dest")) {
                std::printf("FAIL reported from the skipped folder: %s\n", e.path.c_str());
                ++failures;
            }
        }
    }

    // More changes than the system's buffer holds while the handler is busy: the overflow is
    // logged, the next run is told to compare everything, and watching goes on.
    { std::ofstream(root / "slow.txt") << "lento"; }
    expect({ChangeEvent::Kind::created, false, r + "\\slow.txt", {}});
    fs::create_directory(root / "many");
    for (int i = 0; i < 4000; ++i)
        std::ofstream(root / "many" / ("un_file_con_un_nome_piuttosto_lungo_" + std::to_string(i) + ".txt")) << i;
    for (int i = 0; i < 100 && changes_lost == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(mutex);
        const bool logged = std::find(logs.begin(), logs.end(), kOverflowLine) != logs.end();
        std::printf("%s overflow logged and changes lost reported\n", logged && changes_lost > 0 ? "ok  " : "FAIL");
        if (!logged || changes_lost == 0) ++failures;
    }
    { std::ofstream(root / "after_overflow.txt") << "ancora"; }
    expect({ChangeEvent::Kind::created, false, r + "\\after_overflow.txt", {}});

    // The root renamed: the watch ends, as on Linux, at the first record that follows.
    const fs::path renamed = root.string() + "-spostata";
    fs::rename(root, renamed);
    { std::ofstream(renamed / "after.txt") << "dopo"; }
    if (under_wine()) {
        std::printf("skip root renamed: wine's GetFinalPathNameByHandleW keeps the path the folder was opened "
                    "with, so the rename cannot be seen there\n");
    } else {
        for (int i = 0; i < 50 && notifier->alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(mutex);
        const bool lost_logged = std::find(logs.begin(), logs.end(), kRootLostLine) != logs.end();
        std::printf("%s root renamed: watch ended and logged\n", !notifier->alive() && lost_logged ? "ok  " : "FAIL");
        if (notifier->alive() || !lost_logged) ++failures;
    }

    const auto before = std::chrono::steady_clock::now();
    notifier->stop();
    const auto took = std::chrono::steady_clock::now() - before;
    if (notifier->alive() || took > std::chrono::seconds(2)) {
        std::printf("FAIL stop\n");
        ++failures;
    }
    fs::remove_all(renamed);
    std::printf("%s\n", failures ? "FAILED" : "PASSED");
    return failures ? 1 : 0;
}
