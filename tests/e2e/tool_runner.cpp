/*
 * Spawns a copy of the backup executable and collects its exit status and output through files in
 * a folder the caller supplies. ToolInstall copies the program, start() redirects its streams, and
 * wait() reaps the process and reads both files back. Starting again truncates those files, so
 * runs of one ToolInstall must not overlap. The free functions read, write and list files for the
 * tests.
 */
#include "e2e/tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace salvadex::e2e {

TempFolder::TempFolder(const std::string& prefix) {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; tmpl holds
    // the real name afterwards.
    std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = tmpl;
}

TempFolder::~TempFolder() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    if (!std::getenv("SALVADEX_E2E_KEEP")) fs::remove_all(path_, ec);  // kept to look into a failure
}

std::string RunResult::last_line() const {
    // Line ends are stripped first, so "one\ntwo\r\n" gives "two"; empty output gives an empty
    // string.
    std::string text = out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t cut = text.find_last_of("\r\n");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::vector<fs::path> backup_folders(const fs::path& dest) {
    std::vector<fs::path> out;
    std::error_code ec;
    // When dest cannot be opened, ec makes this the end iterator, and the result is empty.
    for (const auto& e : fs::directory_iterator(dest, ec))
        if (e.path().filename().string().rfind("backup_", 0) == 0) out.push_back(e.path());
    // Directory iteration has no specified order.
    std::sort(out.begin(), out.end());
    return out;
}

ToolInstall::ToolInstall(const fs::path& folder) : dir_(folder / "bin") {
    fs::create_directories(dir_);
    exe_ = dir_ / "salvadex-backup";
    fs::copy_file(SALVADEX_BACKUP_EXE, exe_, fs::copy_options::overwrite_existing);
    config_ = dir_ / "backup_config.json";
    out_file_ = folder / "tool.out";
    err_file_ = folder / "tool.err";
}

void ToolInstall::write_config(const Json& record) const {
    std::ofstream out(config_, std::ios::binary | std::ios::trunc);
    out << record.dump(4);
    if (!out) throw std::runtime_error("cannot write " + config_.string());
}

Json ToolInstall::read_config() const { return Json::parse(file_text(config_)); }

std::string ToolInstall::config_bytes() const { return file_text(config_); }

pid_t ToolInstall::start(const std::vector<std::string>& args, int stdout_fd) const {
    std::vector<std::string> argv_text{exe_.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_text is complete, since growing it could move the strings.
    // It must also outlive the posix_spawn call.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
        // The caller's descriptor stays open in this process, and tool.out is not touched by this
        // run.
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so err is used here and not errno.
    const int err = posix_spawn(&pid, exe_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) throw std::runtime_error("posix_spawn: " + std::string(std::strerror(err)));
    return pid;
}

RunResult ToolInstall::wait(pid_t pid) const {
    int status = 0;
    // A signal handled here can interrupt the wait before the child ends, so EINTR means try
    // again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
    }
    RunResult result;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // After a start() with its own stdout_fd, this is whatever an earlier run left, or empty.
    result.out = file_text(out_file_);
    result.err = file_text(err_file_);
    return result;
}

}  // namespace salvadex::e2e
