/*
 * Names the owner file, and formats and parses the line an owner writes into it. The platform
 * constructors write owner_text once they have the lock, and holder() runs what read_text returns
 * through parse_owner_text. Changing the format means changing both functions.
 */
#include "settings/config_owner.h"

#include <chrono>
#include <charconv>
#include <thread>

namespace salvadex {

namespace {

constexpr std::string_view kWindowName = "salvadex";
constexpr std::string_view kToolName = "salvadex-backup";

}  // namespace

std::filesystem::path ConfigOwner::owner_file(const std::filesystem::path& config_file) {
    std::filesystem::path file = config_file;
    // += extends the file name itself, where / would add a path component.
    file += ".owner";
    return file;
}

std::string owner_text(ConfigOwner::Kind kind, long pid) {
    const std::string_view name = kind == ConfigOwner::Kind::window ? kWindowName : kToolName;
    return std::string(name) + " " + std::to_string(pid) + "\n";
}

ConfigOwner::Holder parse_owner_text(std::string_view text) {
    ConfigOwner::Holder holder;
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return holder;
    // The whole name up to the space is compared, because one known name is the beginning of the
    // other.
    const std::string_view name = text.substr(0, space);
    if (name == kWindowName) holder.kind = ConfigOwner::Kind::window;
    if (name == kToolName) holder.kind = ConfigOwner::Kind::tool;
    const std::string_view digits = text.substr(space + 1);
    long pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // "salvadex 1234\n" passes, while "salvadex 12x" stops at the x and loses its kind. The end
    // test comes first so that *end is not read past the text.
    if (error == std::errc() && pid > 0 && (end == digits.data() + digits.size() || *end == '\n')) {
        holder.pid = pid;
    } else {
        holder.kind.reset();  // a text cut short or from elsewhere tells nothing
    }
    return holder;
}

ConfigOwner::Holder ConfigOwner::holder() const {
    // With held_ set, one read is enough: the constructor has already tried to write the text.
    Holder found = parse_owner_text(read_text());
    // A holder that has just taken the lock may not have written yet: bounded, about 200 ms.
    for (int attempt = 0; attempt < 10 && !found.kind && !held_; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = parse_owner_text(read_text());
    }
    return found;
}

}  // namespace salvadex
