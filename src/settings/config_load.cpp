// Reading backup_config.json at start-up, and the fixes applied to the run state right after.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "settings/config_store.h"
#include "settings/file_read.h"
#include "settings/file_write.h"
#include "settings/path_text.h"

namespace salvadex {

namespace fs = std::filesystem;

namespace {

// Deeper files are treated as unparsable: copying, writing and freeing such values recurses,
// and no real configuration comes near this.
constexpr int kMaxNesting = 512;

bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Larger files are treated as unparsable and never read into memory: no real configuration
// comes near this.
constexpr std::uintmax_t kMaxFileSize = 16u * 1024 * 1024;

// The parsed content when it is a JSON object, else nothing.
std::optional<Json> parse_object(const std::string& bytes) {
    if (!nesting_within_limit(bytes)) return std::nullopt;
    try {
        Json parsed = Json::parse(bytes);
        if (!parsed.is_object()) return std::nullopt;
        return parsed;
    } catch (...) {
        return std::nullopt;
    }
}

// Keeps what the defaults are about to replace as backup_config.json.corrupt, replacing an
// older one: the bytes when they could be read, else the file itself is moved aside (too large
// or unreadable). A link to such a file is moved aside as it is, so the defaults do not go
// through it and overwrite the file. A pipe, a device or a socket holds nothing to keep: the
// defaults replace it.
void keep_corrupt(const fs::path& file, const std::optional<std::string>& bytes) {
    fs::path corrupt = file;
    corrupt += ".corrupt";
    if (bytes) {
        (void)write_file_atomically(corrupt, *bytes);  // best effort, like the defaults that follow
        return;
    }
    std::error_code ec;
    if (fs::is_regular_file(fs::status(file, ec))) fs::rename(file, corrupt, ec);
}

// True only when the path surely names nothing; a dangling link is something, and a path that
// cannot be checked is left alone.
bool nothing_at(const std::string& path) {
    try {
        std::error_code ec;
        return fs::symlink_status(path_from_utf8(path), ec).type() == fs::file_type::not_found;
    } catch (...) {
        return false;
    }
}

const std::string* non_empty_text(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// A value of another type than the key's own counts as absent: text keys as null, the flag as
// its default true.
LoadedFields apply_load_fixes(Json& record) {
    LoadedFields fields;
    const std::string* last_backup = non_empty_text(record, "last_backup");
    const bool has_last_backup = last_backup != nullptr;
    if (has_last_backup) fields.last_backup_time = parse_iso(*last_backup);

    if (const std::string* folder = non_empty_text(record, "current_backup_folder")) {
        fields.current_backup_folder = *folder;
    }

    const auto first = record.find("is_first_backup");
    fields.is_first_backup = first == record.end() || !first->is_boolean() || first->get<bool>();

    // Presence of the text is what counts here, not whether it parsed.
    if (!has_last_backup && !fields.current_backup_folder) {
        fields.is_first_backup = true;
        record["is_first_backup"] = true;
    }

    if (fields.current_backup_folder && nothing_at(*fields.current_backup_folder)) {
        fields.is_first_backup = true;
        fields.current_backup_folder.reset();
        record["is_first_backup"] = true;
        record["current_backup_folder"] = nullptr;
    }
    return fields;
}

}  // namespace

LoadedFields ConfigStore::load_config() {
    std::error_code ec;
    const bool missing = fs::status(file_, ec).type() == fs::file_type::not_found;

    std::optional<Json> parsed;
    if (!missing) {
        const std::optional<std::string> bytes = read_regular_file(file_, kMaxFileSize);
        if (bytes) parsed = parse_object(*bytes);
        if (!parsed) keep_corrupt(file_, bytes);
    }

    if (parsed) {
        // Missing keys go at the end, in default order; they reach the file with the next save.
        const Json defaults = default_record();
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            if (!parsed->contains(it.key())) (*parsed)[it.key()] = it.value();
        }
        replace(std::move(*parsed));
    } else {
        replace(default_record());
        save_config();  // a failure here is ignored: the next save tries again
    }

    std::lock_guard lock(mutex_);
    return apply_load_fixes(record_);
}

}  // namespace salvadex
