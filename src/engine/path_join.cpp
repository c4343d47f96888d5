// Path texts joined and cut with the platform's separator.
#include "engine/tree_walk.h"

#include <algorithm>

#include "engine/os_types.h"

namespace salvadex {

std::string join_path(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == kPathSeparator) return a + b;
    std::string out;
    out.reserve(a.size() + 1 + b.size());
    out.append(a).push_back(kPathSeparator);
    out.append(b);
    return out;
}

std::string path_below(const std::string& folder, std::string_view rel) {
    if (rel.empty()) return folder;
    std::string native(rel);
    if constexpr (kPathSeparator != '/') std::replace(native.begin(), native.end(), '/', kPathSeparator);
    return join_path(folder, native);
}

// Trailing separators are skipped before the last name is cut out: with '/' as the separator,
// "a/b/" gives end = 3, slash = 1 and the result "b". An empty path gives an empty name.
std::string base_name(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == kPathSeparator) --end;
    const size_t slash = path.rfind(kPathSeparator, end - 1);
    if (slash == std::string::npos) return path.substr(0, end);
    // Without this case the root's own separator would count as the end of a folder part, and the
    // name would come out empty.
    if (end == 1) return path.substr(0, 1);  // the root alone
    return path.substr(slash + 1, end - slash - 1);
}

// Unlike base_name, this does not skip trailing separators: "/a/b/" gives "/a/b".
std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind(kPathSeparator);
    if (slash == std::string::npos) return {};
    if (slash == 0) return std::string(1, kPathSeparator);
    return path.substr(0, slash);
}

}  // namespace salvadex
