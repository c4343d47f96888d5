// Feeds arbitrary bytes to the ReadDirectoryChangesW translator as completed reads: it must never
// crash or read out of bounds, and every path it reports must lie below the root, made of plain
// names.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "mirror/rdcw_translator.h"

using namespace salvadex;

namespace {

const std::string kRoot = "C:\\r";

bool plain_below_root(const std::string& path) {
    if (path.size() <= kRoot.size() + 1 || path.compare(0, kRoot.size() + 1, kRoot + "\\") != 0) return false;
    std::size_t at = kRoot.size() + 1;
    while (true) {
        const std::size_t end = path.find('\\', at);
        const std::string c = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (c.empty() || c == "." || c == ".." || c.find_first_of(":/") != std::string::npos) return false;
        if (end == std::string::npos) return true;
        at = end + 1;
    }
}

// Names ending in 'd' are folders, each with a file in it; everything else is a file.
class Fake : public RdcwSystem {
public:
    std::optional<FolderId> folder_id(const std::string& path) override {
        if (path.empty() || path.back() != 'd') return std::nullopt;
        return FolderId{1, static_cast<ino_t>(path.size())};
    }
    bool list_folder(const std::string& path, std::vector<RdcwEntry>& entries) override {
        if (path == kRoot) entries.push_back(RdcwEntry{"dest", true, FolderId{1, 2}});
        else entries.push_back(RdcwEntry{"inner", false, {}});
        return true;
    }
};

void check(const ChangeEvent& e) {
    if (!plain_below_root(e.path)) std::abort();
    if (e.kind == ChangeEvent::Kind::moved ? !plain_below_root(e.dest_path) : !e.dest_path.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fake system;
    RdcwTranslator translator(system, NotifierCallbacks{check, {}, {}}, {FolderId{1, 2}});
    translator.start(kRoot);
    auto now = RdcwTranslator::Clock::time_point() + std::chrono::hours(1);
    // The input as one read, then again split in two reads, time passing in between.
    translator.feed(data, size, now);
    const std::size_t half = size / 2 / 4 * 4;
    translator.feed(data, half, now += std::chrono::milliseconds(5));
    translator.feed(data + half, size - half, now += std::chrono::milliseconds(500));
    translator.tick(now += std::chrono::seconds(2));
    return 0;
}
