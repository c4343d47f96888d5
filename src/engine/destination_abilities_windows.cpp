#include "engine/destination_abilities.h"

#include <cstdint>
#include <random>
#include <string>

#include "engine/backup_tree_windows.h"
#include "engine/nt_open_windows.h"

namespace salvadex {

namespace {

std::int64_t ticks(const FILETIME& t) {
    return std::int64_t(std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

// Puts the folder's times back as they were before the probe wrote in it: a backup folder's
// times are its source folder's, and a later pass compares them.
void restore_times(HANDLE folder, const BY_HANDLE_FILE_INFORMATION& before) {
    const UniqueHandle h = reopen_for(folder, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!h) return;
    FILE_BASIC_INFO basic{};
    basic.LastAccessTime.QuadPart = ticks(before.ftLastAccessTime);
    basic.LastWriteTime.QuadPart = ticks(before.ftLastWriteTime);
    ::SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

DestinationAbilities probe_destination(HANDLE folder) {
    DestinationAbilities out;
    out.keeps_mode = false;
    BY_HANDLE_FILE_INFORMATION before;
    if (!::GetFileInformationByHandle(folder, &before)) return out;

    std::random_device rd;
    std::wstring name;
    nt::Opened made;
    for (int attempt = 0; attempt < 50 && !made.handle; ++attempt) {
        name = L".salvadex-" + std::to_wstring(rd() % 1'000'000) + L".tmp";
        made = nt::open_relative(folder, name, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, nt::kCreate,
                                 nt::kNonDirectoryFile);
        if (!made.handle && made.error != ERROR_FILE_EXISTS && made.error != ERROR_ALREADY_EXISTS) return out;
    }
    if (!made.handle) return out;

    // An odd second and every digit below it set: what comes back shows the step.
    constexpr std::int64_t kSecond = 10'000'000;  // in 100 ns
    constexpr std::int64_t kWant = 133'443'936'01LL * kSecond + 1'234'567;
    FILE_BASIC_INFO basic{};
    basic.LastWriteTime.QuadPart = kWant;
    basic.LastAccessTime.QuadPart = kWant;
    const bool time_set =
        ::SetFileInformationByHandle(made.handle.get(), FileBasicInfo, &basic, sizeof basic);
    made.handle.reset();  // some file systems settle times only at close

    nt::Opened again = nt::open_relative(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                         nt::kOpen, nt::kNonDirectoryFile);
    if (!again.handle) return out;
    // A second name for the probe file tells whether unchanged files can be shared as hard links.
    const std::wstring link_name = name + L"-link";
    if (nt::link_relative(again.handle.get(), folder, link_name, false) == ERROR_SUCCESS) {
        out.share = ShareKind::hard_link;
        const nt::Opened link = nt::open_relative(folder, link_name, DELETE, nt::kOpen, nt::kNonDirectoryFile);
        if (link.handle) mark_for_deletion(link.handle.get(), false);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (time_set && ::GetFileInformationByHandle(again.handle.get(), &info)) {
        const std::int64_t got = ticks(info.ftLastWriteTime);
        const std::int64_t off_ns = (got > kWant ? got - kWant : kWant - got) * 100;
        constexpr std::int64_t kNs = 1'000'000'000LL;
        for (const std::int64_t step : {std::int64_t(100), std::int64_t(1000), std::int64_t(10000),
                                        std::int64_t(100000), std::int64_t(1000000), std::int64_t(10000000),
                                        std::int64_t(100000000), kNs, 2 * kNs, 60 * kNs}) {
            out.time_step_ns = step;
            if (off_ns < step) break;
        }
    }
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(again.handle.get(), FileDispositionInfo, &gone, sizeof gone);
    again.handle.reset();
    restore_times(folder, before);
    return out;
}

}  // namespace salvadex
