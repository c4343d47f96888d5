// Small helpers for the settings tests: temporary folders, file bytes, environment and time
// zone overrides, and the lines a store logs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "settings/config_store.h"
#include "support/test_platform.h"

namespace salvadex::test {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() : path_(make_temp_folder("salvadex-settings")) {}
    ~TempFolder() {
        // What a failed test left unwritable would block the removal.
        make_removable(path_);
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class EnvOverride {
public:
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set_env(name, value);
    }
    ~EnvOverride() { set_env(name_, old_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs with a given TZ (a POSIX rule, so no time zone database is needed).
class TimeZoneOverride {
public:
    explicit TimeZoneOverride(const std::string& tz) : env_(std::in_place, "TZ", tz) { reload_time_zone(); }
    ~TimeZoneOverride() {
        env_.reset();
        reload_time_zone();
    }

private:
    std::optional<EnvOverride> env_;
};

// Collects what a store logs.
struct LogLines {
    void attach(ConfigStore& store) {
        store.set_log_fn([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

inline std::string failure_line(const fs::path& file, const std::string& cause) {
    return "Errore nel salvare la configurazione " + file.string() + ": " + cause;
}


}  // namespace salvadex::test
