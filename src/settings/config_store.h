// The configuration record and its file, backup_config.json.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "settings/date_time.h"

namespace salvadex {

using Json = nlohmann::ordered_json;

// The text a key holds; empty when it is missing or holds anything but text.
class ConfigStore;
std::string stored_text(const ConfigStore& config, const std::string& key);

// The record with all 18 keys in their default order.
Json default_record();

// The exact bytes a save writes for a record: 4-space indent, UTF-8 as itself, no final newline.
std::string to_write_form(const Json& record);

// Folder test: create .writetest.tmp, write "ok", close, delete. True only when all succeed.
bool _is_dir_writable(const std::filesystem::path& folder);

// Where backup_config.json lives: the executable's folder when writable, else the per-user
// folder "Salvadex" (made if missing), else the current working folder.
// exe_dir may be empty when it could not be worked out.
std::filesystem::path get_config_path(const std::filesystem::path& exe_dir);

// The controller fields that loading the file decides.
struct LoadedFields {
    std::optional<TimePoint> last_backup_time;
    std::optional<std::string> current_backup_folder;
    bool is_first_backup = true;
};

class ConfigStore {
public:
    explicit ConfigStore(std::filesystem::path file);

    const std::filesystem::path& path() const { return file_; }

    // Reads the file (appending missing keys), or falls back to the defaults and writes them.
    // An unreadable or unparsable file is kept as backup_config.json.corrupt first.
    // Then applies the load fixes and returns the controller fields.
    LoadedFields load_config();

    // Writes a snapshot of the whole record; false on any failure, which also writes one line
    // to the log function naming the file and the cause. Never throws.
    bool save_config();

    // Where failed saves are reported, one line each; none when unset. Called while a save is
    // under way, so it must not save the configuration itself.
    using LogFn = std::function<void(const std::string&)>;
    void set_log_fn(LogFn fn) {
        std::lock_guard lock(save_mutex_);  // never swapped in the middle of a save
        log_fn_ = std::move(fn);
    }

    // Key access, each under the record's lock. find() tells a missing key from a null one.
    std::optional<Json> find(const std::string& key) const;
    Json get(const std::string& key) const;  // null when missing
    void set(const std::string& key, Json value);

    // Several reads and writes under one hold of the lock.
    template <class F>
    auto with_lock(F&& f) {
        std::lock_guard lock(mutex_);
        return f(record_);
    }

    Json snapshot() const;
    void replace(Json record);  // the complete reset puts a fresh record in place

    // Test seam: replaces the file write. Either (path, bytes) -> success, where a failure is
    // logged without a cause, or (path, bytes) -> the cause of a failure (empty on success).
    // nullptr puts the real write back.
    using WriteFn = std::function<bool(const std::filesystem::path&, const std::string&)>;
    using WriteErrorFn = std::function<std::error_code(const std::filesystem::path&, const std::string&)>;
    void set_write_fn(WriteFn fn) { set_write_fns(std::move(fn), nullptr); }
    void set_write_fn(WriteErrorFn fn) { set_write_fns(nullptr, std::move(fn)); }
    void set_write_fn(std::nullptr_t) { set_write_fns(nullptr, nullptr); }

private:
    void set_write_fns(WriteFn fn, WriteErrorFn error_fn) {
        std::lock_guard lock(save_mutex_);  // never swapped in the middle of a save
        write_fn_ = std::move(fn);
        write_error_fn_ = std::move(error_fn);
    }

    // Writes the record through the seam or the real write; on failure, why, in words for the
    // log. Call with save_mutex_ held.
    std::optional<std::string> write_snapshot();

    std::filesystem::path file_;
    mutable std::mutex mutex_;  // guards record_
    std::mutex save_mutex_;     // serialises saves
    Json record_ = Json::object();
    WriteFn write_fn_;              // the real write when both are empty
    WriteErrorFn write_error_fn_;
    LogFn log_fn_;
};

}  // namespace salvadex
