// Loading where only POSIX systems can make the case: unreadable modes, pipes, devices, sockets,
// symbolic links and sparse files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <vector>

#include "settings/config_store.h"
#include "settings/settings_test_posix.h"
#include "settings/config_fixtures.h"
#include "settings/settings_test_support.h"

namespace salvadex {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

class ConfigLoadPosix : public test::ConfigFolder {};

TEST_F(ConfigLoadPosix, UnreadableFileIsMovedAsideBeforeTheDefaultsReplaceIt) {
    fs::permissions(dir.path(), fs::perms::all);
    const std::string original = R"({"source_folder": "/data"})";
    write_bytes(file, original);
    fs::permissions(file, fs::perms::none);

    const auto check = [&]() -> std::string {
        ConfigStore store(file);
        store.load_config();
        if (store.snapshot() != default_record()) return "record is not the defaults";
        return "";
    };
    // root reads any file: the check needs an ordinary user.
    EXPECT_EQ(geteuid() == 0 ? test::run_without_root(check) : check(), "");
    fs::permissions(corrupt, fs::perms::owner_read);
    EXPECT_EQ(read_bytes(corrupt), original);
    EXPECT_EQ(read_bytes(file), to_write_form(default_record()));
}

TEST_F(ConfigLoadPosix, FolderInPlaceOfTheFileGivesDefaultsAndFailedSaves) {
    fs::create_directories(file / "inside");
    ConfigStore store(file);
    std::vector<std::string> log;
    store.set_log_fn([&](const std::string& line) { log.push_back(line); });
    store.load_config();
    EXPECT_EQ(store.snapshot(), default_record());
    EXPECT_FALSE(store.save_config());
    // The failed write of the defaults at load is not silent either.
    const std::string line = "Errore nel salvare la configurazione " + file.string() + ": Is a directory";
    EXPECT_EQ(log, (std::vector<std::string>{line, line}));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_FALSE(fs::exists(corrupt));
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(entries.size(), 1u) << "a temporary file was left behind";
}

bool make_node(const fs::path& path, mode_t kind, dev_t device) {
    return mknod(path.c_str(), kind | 0600, device) == 0;
}

bool make_socket(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);  // the socket file stays
    return ok;
}

// A configuration path that is not a regular file is never opened for reading: a pipe would
// block start-up for ever, a device like /dev/zero would feed it endless bytes. The load runs in
// a child with a time limit and a memory cap, so either fault fails here instead of hanging or
// exhausting the machine. The defaults take the path's place; whatever a link points to is left
// as it was.
TEST_F(ConfigLoadPosix, PathThatIsNoRegularFileIsNeverReadAndGetsTheDefaults) {
    const dev_t zero = makedev(1, 5);
    const dev_t loop = makedev(7, 0);
    struct Case {
        const char* name;
        // Makes the path; returns what a link points to (empty for none), or nullopt when the
        // kind cannot be made here.
        std::function<std::optional<fs::path>(const fs::path& folder, const fs::path& file)> make;
        fs::file_type target_kind;
    };
    const auto linked = [](const fs::path& target, const fs::path& file) -> std::optional<fs::path> {
        fs::create_symlink(target, file);
        return target;
    };
    const Case cases[] = {
        {"pipe", [](auto&, auto& f) { return mkfifo(f.c_str(), 0600) == 0 ? std::optional<fs::path>(fs::path()) : std::nullopt; },
         fs::file_type::none},
        {"character device giving endless zeros",
         [&](auto&, auto& f) { return make_node(f, S_IFCHR, zero) ? std::optional<fs::path>(fs::path()) : std::nullopt; },
         fs::file_type::none},
        {"block device",
         [&](auto&, auto& f) { return make_node(f, S_IFBLK, loop) ? std::optional<fs::path>(fs::path()) : std::nullopt; },
         fs::file_type::none},
        {"socket", [](auto&, auto& f) { return make_socket(f) ? std::optional<fs::path>(fs::path()) : std::nullopt; },
         fs::file_type::none},
        {"link to a pipe",
         [&](auto& d, auto& f) {
             return mkfifo((d / "pipe").c_str(), 0600) == 0 ? linked(d / "pipe", f) : std::nullopt;
         },
         fs::file_type::fifo},
        {"link to a character device giving endless zeros",
         [&](auto& d, auto& f) { return make_node(d / "zero", S_IFCHR, zero) ? linked(d / "zero", f) : std::nullopt; },
         fs::file_type::character},
    };
    for (const Case& c : cases) {
        TempFolder row;
        const fs::path row_file = row / "backup_config.json";
        const std::optional<fs::path> target = c.make(row.path(), row_file);
        if (!target) {
            std::cout << "[   NOTE   ] " << c.name << ": cannot be made here, not checked\n";
            continue;
        }
        const std::string outcome = test::run_in_child(
            [&]() -> std::string {
                const rlimit cap{rlim_t{1} << 30, rlim_t{1} << 30};
                if (setrlimit(RLIMIT_AS, &cap) != 0) return "could not cap memory";
                ConfigStore store(row_file);
                const LoadedFields fields = store.load_config();
                if (store.snapshot() != default_record()) return "record is not the defaults";
                if (!fields.is_first_backup) return "not a first backup";
                return "";
            },
            false, 10);
        EXPECT_EQ(outcome, "") << c.name;
        // Read back only a regular file: a pipe left in place would block this test too.
        if (fs::symlink_status(row_file).type() != fs::file_type::regular) {
            ADD_FAILURE() << c.name << ": the path is still no regular file";
            continue;
        }
        EXPECT_EQ(read_bytes(row_file), to_write_form(default_record())) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(row / "backup_config.json.corrupt"))) << c.name;
        if (!target->empty()) EXPECT_EQ(fs::symlink_status(*target).type(), c.target_kind) << c.name;
    }
}

// A file over 16 MiB is never read into memory: it is moved aside whole as the .corrupt file
// (the same inode: moved, not copied) and the defaults take its place. Through a link, the link
// is what moves, so the defaults cannot overwrite the file it points to.
TEST_F(ConfigLoadPosix, FileOverSixteenMiBIsMovedAsideUnread) {
    constexpr off_t kLimit = 16 * 1024 * 1024;
    const fs::path big = dir / "big.json";
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kLimit + 1), 0);  // sparse: no disk space, and no memory if never read
    close(fd);
    const auto inode = [](const fs::path& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t big_inode = inode(big);

    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "through a link" : "the file itself");
        fs::remove(file);
        if (through_link) {
            fs::create_symlink(big, file);
        } else {
            fs::rename(big, file);
        }
        write_bytes(corrupt, "an older corrupt file");

        ConfigStore store(file);
        const LoadedFields fields = store.load_config();
        EXPECT_EQ(store.snapshot(), default_record());
        EXPECT_TRUE(fields.is_first_backup);
        EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
        EXPECT_EQ(read_bytes(file), to_write_form(default_record()));
        EXPECT_EQ(fs::file_size(corrupt), static_cast<std::uintmax_t>(kLimit + 1));
        if (through_link) {
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(corrupt, ec), big);
            EXPECT_EQ(inode(big), big_inode);
        } else {
            EXPECT_EQ(inode(corrupt), big_inode);
            fs::rename(corrupt, big);  // the next row links to it
        }
    }
}

}  // namespace
}  // namespace salvadex
