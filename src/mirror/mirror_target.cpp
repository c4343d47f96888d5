/*
 * Splits both paths into components and compares them one by one, so that /data/src is no parent
 * of /data/src2. relative_below drops the matched leading components and joins the rest with '/';
 * mirror_target pairs that with the base. Only text is compared: no link is followed, and the path
 * of an item already deleted still gets its target.
 */
#include "mirror/mirror_target.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "settings/path_text.h"

namespace salvadex {

namespace fs = std::filesystem;

namespace {

// The components of the absolute, normalised path that UTF-8 text names; none when the text is
// no path at all (not UTF-8 on Windows).
std::vector<std::string> components(const std::string& text) {
    fs::path given;
    try {
        given = path_from_utf8(text);
    } catch (const std::system_error&) {
        // With no components, both callers answer that the path is not below the folder.
        return {};
    }
    std::error_code ec;
    fs::path p = fs::absolute(given, ec);
    if (ec) p = given;
    std::vector<std::string> out;
    for (const fs::path& part : p.lexically_normal()) {
        const std::string s = path_to_utf8(part);
        // Kept, the empty part would make "/src/" one component longer than "/src", and the items
        // directly in it would fail the length test.
        if (s.empty() || s == ".") continue;  // a trailing separator
        out.push_back(s);
    }
    return out;
}

}  // namespace

std::optional<std::string> relative_below(const std::string& source_folder, const std::string& event_path) {
    if (source_folder.empty() || event_path.empty()) return std::nullopt;
    const std::vector<std::string> root = components(source_folder);
    const std::vector<std::string> item = components(event_path);
    // The length test also keeps item[i] in range below.
    if (root.empty() || item.size() <= root.size()) return std::nullopt;
    for (size_t i = 0; i < root.size(); ++i)
        if (!same_path_component(root[i], item[i])) return std::nullopt;
    std::string rel;
    // Source /home/u and event /home/u/a/b.txt: three components match ("/", "home", "u"), leaving
    // "a/b.txt".
    for (size_t i = root.size(); i < item.size(); ++i) {
        if (item[i] == "..") return std::nullopt;  // cannot survive normalisation, but never trusted
        if (!rel.empty()) rel.push_back('/');
        rel += item[i];
    }
    return rel;
}

bool at_or_below(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.empty()) return false;
    const std::vector<std::string> root = components(folder);
    const std::vector<std::string> item = components(path);
    // Equal length passes here, unlike in relative_below: the folder itself counts.
    if (root.empty() || item.size() < root.size()) return false;
    for (size_t i = 0; i < root.size(); ++i)
        if (!same_path_component(root[i], item[i])) return false;
    return true;
}

std::optional<MirrorTarget> mirror_target(const std::string& source_folder, const std::string& base,
                                          const std::string& event_path) {
    if (base.empty()) return std::nullopt;
    std::optional<std::string> rel = relative_below(source_folder, event_path);
    if (!rel) return std::nullopt;
    return MirrorTarget{base, std::move(*rel)};
}

}  // namespace salvadex
