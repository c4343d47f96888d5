// One program at a time on a configuration: the window program for its whole life, the headless
// tool for its run. The owner holds an exclusive lock on a file beside the configuration file
// (backup_config.json.owner) and writes into it what it is, so a refused program can say who
// has the configuration. The operating system drops the lock when the holder's process ends, so
// the lock of a killed process never blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace salvadex {

class ConfigOwner {
public:
    enum class Kind { window, tool };

    // What the holder wrote about itself; kind is empty when the text says nothing known.
    struct Holder {
        std::optional<Kind> kind;
        long pid = 0;
    };

    // Opens the owner file beside config_file (made when missing) and tries to take its lock
    // without waiting. Throws std::system_error when the file cannot be opened.
    ConfigOwner(const std::filesystem::path& config_file, Kind kind);
    ~ConfigOwner();  // closing the file lets the lock go
    ConfigOwner(const ConfigOwner&) = delete;
    ConfigOwner& operator=(const ConfigOwner&) = delete;

    // False when another program has the configuration.
    bool held() const { return held_; }
    // Who has it (this program itself when held). A holder writes right after taking the lock;
    // an empty text is read again for a moment before it counts as unknown.
    Holder holder() const;

    static std::filesystem::path owner_file(const std::filesystem::path& config_file);

private:
    // Platform parts: the owner file's text from its start, and replacing it with ours.
    std::string read_text() const;
    void write_text(std::string_view text);

    std::intptr_t file_ = -1;  // the platform's open file: a descriptor, or a HANDLE
    bool held_ = false;
};

// The text an owner writes about itself ("salvadex 1234" for the window program, "salvadex-backup
// 1234" for the tool), and what such a text says.
std::string owner_text(ConfigOwner::Kind kind, long pid);
ConfigOwner::Holder parse_owner_text(std::string_view text);

}  // namespace salvadex
