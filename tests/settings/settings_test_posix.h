// Helpers for the POSIX-only settings tests: a folder unwritable even for root, and checks run in
// a forked child, optionally without root.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "settings/config_owner.h"

namespace salvadex::test {

namespace fs = std::filesystem;

// Makes a folder unwritable. As root, chattr +i does it on ext4; where that fails, the folder
// is made read-only and checks run in a child process that has dropped root.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const fs::path& folder) : folder_(folder) {
        if (geteuid() != 0) {
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
            ok_ = true;
            return;
        }
        if (std::system(("chattr +i '" + folder_.string() + "' 2>/dev/null").c_str()) == 0) {
            immutable_ = ok_ = true;
            return;
        }
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        drop_root_ = ok_ = true;
    }
    ~UnwritableFolder() {
        if (immutable_) std::system(("chattr -i '" + folder_.string() + "'").c_str());
        std::error_code ec;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    bool ok() const { return ok_; }
    bool needs_dropped_root() const { return drop_root_; }

private:
    fs::path folder_;
    bool ok_ = false;
    bool immutable_ = false;
    bool drop_root_ = false;
};

// Runs check in a forked child and returns what it returned ("" for success, else a description
// of the failure). A child still running after the given seconds is killed, so a check that
// hangs fails instead of stalling the suite.
inline std::string run_in_child(const std::function<std::string()>& check, bool drop_root = false,
                                unsigned seconds = 30) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        alarm(seconds);
        std::string message;
        if (drop_root && (setgid(65534) != 0 || setuid(65534) != 0)) {
            message = "could not drop root";
        } else {
            try {
                message = check();
            } catch (const std::exception& e) {
                message = std::string("exception: ") + e.what();
            }
        }
        const ssize_t written = write(fds[1], message.data(), message.size());
        _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string message;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "child lost: " + message;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "child still running after the time limit";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child did not finish: " + message;
    return message;
}

// Runs check as the user "nobody" in a forked child. Folders the child must reach have to be
// open to others.
inline std::string run_without_root(const std::function<std::string()>& check) {
    return run_in_child(check, true);
}

// Runs check here, or without root when the folder needs it to be unwritable.
inline std::string run_check(const UnwritableFolder& folder, const std::function<std::string()>& check) {
    return folder.needs_dropped_root() ? run_without_root(check) : check();
}

// A child process that takes the configuration and holds it until killed; its pid, or -1 when it
// could not take it.
inline pid_t hold_config_in_child(const fs::path& config, ConfigOwner::Kind kind) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        const ConfigOwner owner(config, kind);
        const char held = owner.held() ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) std::_Exit(3);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    const bool told = pid > 0 && ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    return told && held == 'y' ? pid : -1;
}

}  // namespace salvadex::test
