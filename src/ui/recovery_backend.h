// What the recovery window asks of the backup folders. The window runs every operation but
// open_with_system on a worker thread of its own; operations may run at the same time on
// different threads. Paths are relative to the source, '/'-separated, in the bytes the backend
// gave them: the window hands them back unchanged, so a name that is not valid UTF-8 still
// reaches its file. Failures come back as a text in Italian, which the window shows as it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace salvadex {

struct BackupFolderInfo {
    std::string name;          // backup_YYYYMMDD_HHMMSS
    std::string display_time;  // "18/12/2026 01:14:05"
    bool current = false;      // the folder runs and the live mirror write into
};

struct FolderEntry {
    std::string name;
    bool is_folder = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970-01-01 UTC
};

struct SearchHit {
    std::string path;
    std::vector<std::string> folders;  // backup folder names, newest first
};

struct VersionInfo {
    std::string folder;  // backup folder name
    bool is_folder = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970-01-01 UTC
    // Equal for consecutive folders holding the same content: one version for the user.
    int group = 0;
};

struct RecoveryRequest {
    std::string path;         // the file or folder to get back
    std::string folder;       // the backup folder to read it from
    std::string into_folder;  // empty: its own place in the source; else this folder (UTF-8)
};

struct RecoveryReport {
    bool success = false;
    std::string text;  // "Recupero completato: ..." or "Recupero completato con errori: ..."
};

class RecoveryBackend {
public:
    using SearchBatch = std::function<void(std::vector<SearchHit> batch)>;
    using Progress = std::function<void(double fraction, const std::string& text)>;

    virtual ~RecoveryBackend() = default;

    // Every backup folder of the destination, newest first. Empty text on success.
    virtual std::string list_backups(std::vector<BackupFolderInfo>& out) = 0;

    // The entries directly inside `folder_path` ("" for the root) of backup folder `backup`.
    virtual std::string list_folder(const std::string& backup, const std::string& folder_path,
                                    std::vector<FolderEntry>& out) = 0;

    // Paths whose name contains `text` (any case) in any backup folder, handed to `deliver` in
    // batches as they are found, until done or `stop` turns true. A path comes again, with every
    // folder found so far, when a later batch finds it in one more folder.
    virtual std::string search(const std::string& text, const std::atomic<bool>& stop,
                               const SearchBatch& deliver) = 0;

    // Every backup folder holding `path`, newest first.
    virtual std::string versions(const std::string& path, std::vector<VersionInfo>& out) = 0;

    // Gets the item back, never overwriting: `progress` as it goes (fraction 0 to 1), a stop
    // between items when `stop` turns true, and one report at the end.
    virtual RecoveryReport recover(const RecoveryRequest& request, const std::atomic<bool>& stop,
                                   const Progress& progress) = 0;

    // Copies the version of `path` in backup folder `folder` into a temporary folder of its own
    // and sets `copy_path` to the copy (a native path, UTF-8); the backup's file stays untouched.
    virtual std::string copy_for_opening(const std::string& path, const std::string& folder,
                                         std::string& copy_path) = 0;

    // UI thread: opens a copy made above with the system's program for it. False when none could.
    virtual bool open_with_system(const std::string& copy_path) = 0;
};

}  // namespace salvadex
