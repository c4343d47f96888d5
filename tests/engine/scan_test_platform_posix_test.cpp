// The scan tests' system helpers on POSIX.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "engine/scan_test_platform.h"

namespace salvadex::test {

void set_mtime_ns(const std::string& path, int64_t ns) {
    // Splits the count into whole seconds and the nanoseconds left over: 5'000'000'123 gives 5 s
    // and 123 ns.
    const timespec t{time_t(ns / 1'000'000'000LL), long(ns % 1'000'000'000LL)};
    // The first entry is the access time, the second the write time; both get the same value.
    // AT_SYMLINK_NOFOLLOW sets them on a link itself, not on its target.
    const timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::optional<uint16_t> set_distinct_bits(const std::string& path, std::string& why) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        why = "cannot look at " + path;
        return std::nullopt;
    }
    // Listable for everyone, and unlike the 0755 / 0644 of new items.
    const mode_t mode = S_ISDIR(st.st_mode) ? 0751 : 0604;
    if (::chmod(path.c_str(), mode) != 0) {
        why = "cannot change the permissions of " + path;
        return std::nullopt;
    }
    return uint16_t(mode);
}

uint16_t new_file_bits(const std::string& path) {
    struct stat st;
    ::lstat(path.c_str(), &st);
    // Drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes 0644.
    return uint16_t(st.st_mode & 07777);
}

std::string make_folder_link(const std::string& link, const std::string& target) {
    std::error_code ec;
    std::filesystem::create_directory_symlink(target, link, ec);
    return ec ? "cannot make a symbolic link: " + ec.message() : std::string();
}

std::optional<std::string> with_unlistable(const std::string& blocked, const std::function<std::string()>& fn,
                                           std::string& why) {
    if (::geteuid() != 0) {
        // Our own folder without any permission.
        ::chmod(blocked.c_str(), 0);
        std::string out = fn();
        ::chmod(blocked.c_str(), 0755);
        return out;
    }
    // Root passes over permissions: fn runs in a child that gave up root for nobody, which may
    // pass through every folder above but not into root's own 0700 folder.
    ::chmod(blocked.c_str(), 0700);
    const auto temp = std::filesystem::temp_directory_path();
    // The child needs search permission on each folder above blocked. The climb stops at the temp
    // folder, whose own mode is left alone, or at the root.
    for (auto p = std::filesystem::path(blocked).parent_path(); p.has_relative_path() && p != temp; p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    int pipefd[2];
    if (::pipe(pipefd) != 0) {
        why = "no pipe to a child process";
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        why = "cannot start a child process";
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(pipefd[0]);
        // The groups must go before the user: after setuid the process may no longer change them.
        // _exit skips the exit handlers and stdio buffers inherited from the parent.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const std::string out = fn();
        // One write may take only part of the text, so the loop goes on from what is done.
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(pipefd[1], out.data() + done, out.size() - done);
            if (n <= 0) ::_exit(4);
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[4096];
    // Ends when no write end is open, hence the parent's close above. Reading comes before waitpid
    // because a child with more text than the pipe holds would otherwise block and never exit.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::chmod(blocked.c_str(), 0755);
    // Text from a child that exited with 3 or 4, or was killed by a signal, is not used.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "cannot give up root for the user nobody here";
        return std::nullopt;
    }
    return out;
}

int missing_error() { return ENOENT; }

}  // namespace salvadex::test
