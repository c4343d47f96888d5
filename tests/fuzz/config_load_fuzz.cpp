// Feeds arbitrary bytes to the configuration loader as backup_config.json: loading must end with
// all 18 keys, save, and read back as the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "settings/backup_choices.h"
#include "settings/config_store.h"

namespace fs = std::filesystem;
using namespace salvadex;

namespace {

// A fresh folder per input, so no input sees what an earlier one left (a .corrupt file) and a
// crash replays alone. Memory-backed when available so the saves stay cheap.
class WorkFolder {
public:
    WorkFolder() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "salvadex-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~WorkFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const WorkFolder folder;
    const fs::path file = folder.path() / "backup_config.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    ConfigStore store(file);
    store.load_config();
    const Json loaded = store.snapshot();
    const Json defaults = default_record();
    check(loaded.is_object(), "record is an object");
    for (auto it = defaults.begin(); it != defaults.end(); ++it) check(loaded.contains(it.key()), "all keys");

    startup_interval_caption(store);
    startup_limit_caption(store);

    check(store.save_config(), "save succeeds");
    const Json saved = store.snapshot();
    check(read_all(file) == to_write_form(saved), "file holds the write form");

    // What was written loads back as the same record, and the fixes have nothing left to do.
    ConfigStore again(file);
    again.load_config();
    check(again.snapshot() == saved, "round trip");
    return 0;
}
