// The text of the marker "{name}.TO_DELETE" that asks the start-up clean-up to delete a file
// which could be neither deleted nor renamed. The mirror writes it and the clean-up reads it:
// both take its form from here, so that the clean-up acts only on a marker of exactly the form
// this program writes. Lines end "\n" with the path in UTF-8 on POSIX, "\r\n" with the path in
// the system's ANSI code page on Windows (deletion_marker_text_posix.cpp, _windows.cpp).
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace salvadex {

inline constexpr char kDeletionMarkerSuffix[] = ".TO_DELETE";

// The marker's two lines for the file full_path (UTF-8), marked at `stamp`
// ("YYYY-MM-DD HH:MM:SS", local time).
std::string deletion_marker_text(const std::string& full_path, const std::string& stamp);
// The same, marked at `when` in local time.
std::string deletion_marker_text(const std::string& full_path, std::time_t when);

// The full path (UTF-8) that `text` records, when the text is exactly what deletion_marker_text
// gives for that path at a real date and time; nullopt for anything else.
std::optional<std::string> marked_path_in(const std::string& text);

// What differs between the platforms' markers.
namespace marker_form {
extern const char* const kLineEnd;
// The path as the marker holds it, and back; nullopt when the bytes are no path of that form.
std::string encode_path(const std::string& utf8);
std::optional<std::string> decode_path(const std::string& bytes);
}  // namespace marker_form

}  // namespace salvadex
