// Matching a part of a name without regard to letter case, the names being UTF-8: ASCII, the
// Latin letters (Latin-1 and Latin Extended-A), Greek and Cyrillic fold to lower case; anything
// else (invalid bytes too) is compared as it is.
#pragma once

#include <string>
#include <string_view>

namespace salvadex::recover {

// Appends text folded to lower case to out; every character keeps its length in bytes.
void fold_case_into(std::string_view text, std::string& out);
std::string fold_case(std::string_view text);

class NameMatcher {
public:
    explicit NameMatcher(std::string_view part) : part_(fold_case(part)) {}
    // Whether name holds the part, letter case aside. Not thread-safe (one buffer of its own).
    bool matches(std::string_view name);
    const std::string& folded_part() const { return part_; }

private:
    std::string part_;
    std::string buffer_;
};

}  // namespace salvadex::recover
