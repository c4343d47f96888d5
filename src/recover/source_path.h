// A path the user gives (on the command line, in the window) made relative to the source folder.
#pragma once

#include <string>

namespace salvadex::recover {

struct SourcePath {
    std::string rel;    // '/' between names; "" is the source folder itself
    std::string error;  // empty when rel holds; else why not, in Italian
};

// given: relative to the source, or absolute inside it. Refused with a message: empty text,
// invalid UTF-8, a newline, "..", an absolute path outside the source. "." parts and doubled
// separators are dropped.
SourcePath path_in_source(const std::string& source, const std::string& given);

// Whether text is UTF-8 without newlines: what a relative path or a name may hold here.
bool is_plain_utf8(const std::string& text);

}  // namespace salvadex::recover
