/*
 * Converts a backup folder's origin to JSON and back, and compares a stored origin with folder
 * texts. Reading is all or nothing: one missing or mistyped field gives nullopt, so no caller gets
 * a half-filled origin. The reading and writing functions share key names and value types, so a
 * change to one side needs the same change on the other.
 */
#include "settings/backup_origin.h"

namespace salvadex {

namespace {

bool is_separator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::optional<OriginFolder> read_folder(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_object()) return std::nullopt;
    const auto path = it->find("path"), device = it->find("device"), inode = it->find("inode");
    // A negative or fractional number is refused here. folder_to_json stores 64-bit unsigned
    // values, which the JSON library reads back as unsigned.
    if (path == it->end() || !path->is_string() || device == it->end() || !device->is_number_unsigned() ||
        inode == it->end() || !inode->is_number_unsigned())
        return std::nullopt;
    return OriginFolder{path->get<std::string>(), device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

Json folder_to_json(const OriginFolder& f) {
    Json o = Json::object();
    o["path"] = f.path;
    o["device"] = f.device;
    o["inode"] = f.inode;
    return o;
}

}  // namespace

std::optional<BackupOrigin> read_backup_origin(const ConfigStore& config) {
    const std::optional<Json> stored = config.find(kBackupOriginKey);
    if (!stored) return std::nullopt;
    return origin_from_json(*stored);
}

std::optional<BackupOrigin> origin_from_json(const Json& stored) {
    if (!stored.is_object()) return std::nullopt;
    const auto folder = stored.find("folder");
    if (folder == stored.end() || !folder->is_string()) return std::nullopt;
    std::optional<OriginFolder> source = read_folder(stored, "source");
    std::optional<OriginFolder> destination = read_folder(stored, "destination");
    if (!source || !destination) return std::nullopt;
    return BackupOrigin{folder->get<std::string>(), std::move(*source), std::move(*destination)};
}

Json origin_to_json(const BackupOrigin& origin) {
    Json o = Json::object();
    o["folder"] = origin.folder;
    o["source"] = folder_to_json(origin.source);
    o["destination"] = folder_to_json(origin.destination);
    return o;
}

std::string folder_text_key(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // For " /a/ " first is 1 and the last non-blank is 3, so 3 characters remain: "/a/". The loop
    // then cuts it to "/a". "/" stays because one character is always left, and a three-character
    // root such as "C:/" stops the loop.
    std::string out = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    while (out.size() > 1 && is_separator(out.back()) && !(out.size() == 3 && out[1] == ':')) out.pop_back();
    return out;
}

bool origin_names(const BackupOrigin& origin, const std::string& folder, const std::string& source,
                  const std::string& destination) {
    // The backup folder must match character for character, while source and destination may
    // differ in surrounding blanks and trailing separators.
    return origin.folder == folder && folder_text_key(origin.source.path) == folder_text_key(source) &&
           folder_text_key(origin.destination.path) == folder_text_key(destination);
}

}  // namespace salvadex
