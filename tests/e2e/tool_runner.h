// Runs the real salvadex-backup executable from a folder of its own, so that the configuration
// file it finds beside itself lives in a temporary folder and nowhere else.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace salvadex::e2e {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A temporary folder, removed with everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct RunResult {
    int exit_code = -1;   // -1 when the process did not exit by itself
    int signal = 0;       // the signal that ended it, if any
    std::string out, err;

    // The last line of standard output, without its line end.
    std::string last_line() const;
};

class ToolInstall {
public:
    // Copies the executable into folder/bin; the configuration file is folder/bin/backup_config.json.
    explicit ToolInstall(const fs::path& folder);

    const fs::path& exe() const { return exe_; }
    const fs::path& config_file() const { return config_; }

    // Writes the default-free record of a user who chose these folders (plus any extra keys).
    void write_config(const Json& record) const;
    // The configuration file parsed; throws when it is no JSON.
    Json read_config() const;
    std::string config_bytes() const;

    // Starts the tool with stdout and stderr going to files beside it; stdout goes to
    // stdout_fd instead when one is given (a terminal, say).
    pid_t start(const std::vector<std::string>& args, int stdout_fd = -1) const;
    // Waits for a started tool and collects what it wrote.
    RunResult wait(pid_t pid) const;
    RunResult run(const std::vector<std::string>& args) const { return wait(start(args)); }

private:
    fs::path dir_, exe_, config_, out_file_, err_file_;
};

// The content of a file, or "" when it cannot be read.
std::string file_text(const fs::path& file);
// Writes text into file, making its folders first.
void write_text(const fs::path& file, const std::string& text);
// The backup_* folders directly in dest, sorted by name (so oldest first).
std::vector<fs::path> backup_folders(const fs::path& dest);

}  // namespace salvadex::e2e
