/*
 * Builds the two-line marker text and recovers the path from it. Reading slices the text at fixed
 * offsets, then rebuilds it through the same writer and compares, so a change to the wording or
 * layout also makes markers already on disk unreadable. Line ends and path bytes come from
 * marker_form.
 */
#include "engine/deletion_marker_text.h"

#include <cctype>
#include <string_view>

#include "settings/date_time.h"
#include "settings/local_time.h"

namespace salvadex {

namespace {

constexpr std::string_view kMarkedOn = "File marcato per cancellazione il ";
constexpr std::string_view kOriginal = "File originale: ";
constexpr size_t kStampLen = 19;

// "YYYY-MM-DD HH:MM:SS", a real date and time.
bool is_stamp(std::string_view t) {
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (t.size() != kShape.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        // The cast matters: isdigit is undefined for negative char values.
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != kShape[i]) return false;
    }
    return parse_iso(t).has_value();
}

}  // namespace

std::string deletion_marker_text(const std::string& full_path, const std::string& stamp) {
    const std::string end = marker_form::kLineEnd;
    return std::string(kMarkedOn) + stamp + end + std::string(kOriginal) + marker_form::encode_path(full_path) + end;
}

std::string deletion_marker_text(const std::string& full_path, std::time_t when) {
    std::tm local{};
    char stamp[32] = "";
    // If the conversion fails the stamp stays empty, and marked_path_in rejects the resulting
    // text.
    if (to_local_tm(when, local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return deletion_marker_text(full_path, std::string(stamp));
}

std::optional<std::string> marked_path_in(const std::string& text) {
    const std::string_view end = marker_form::kLineEnd;
    // With a one-byte line end: 34 + 19 + 1 + 16 = 70.
    const size_t path_at = kMarkedOn.size() + kStampLen + end.size() + kOriginal.size();
    // The length check keeps the substr calls in range and the path length from wrapping below
    // zero.
    if (text.size() < path_at + end.size() || text.compare(0, kMarkedOn.size(), kMarkedOn) != 0) return std::nullopt;
    const std::string stamp = text.substr(kMarkedOn.size(), kStampLen);
    if (!is_stamp(stamp)) return std::nullopt;
    // The second label and both line ends are skipped by position here; only the rebuild verifies
    // them.
    const std::optional<std::string> path =
        marker_form::decode_path(text.substr(path_at, text.size() - end.size() - path_at));
    // Built again from what it records, the text must come out the same to the byte.
    if (!path || path->empty() || deletion_marker_text(*path, stamp) != text) return std::nullopt;
    return path;
}

}  // namespace salvadex
