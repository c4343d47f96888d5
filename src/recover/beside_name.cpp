#include "recover/beside_name.h"

#include "recover/backup_folders.h"

namespace salvadex::recover {

std::string beside_name(std::string_view name, std::string_view folder_name, int n) {
    const size_t dot = name.rfind('.');
    const size_t cut = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    std::string out(name.substr(0, cut));
    // Appended piece by piece: "text" + std::string trips GCC 12's -Wrestrict at -O3 (mingw).
    out += " (backup ";
    out += file_name_time(folder_name);
    out += ')';
    if (n > 1) {
        out += ' ';
        out += std::to_string(n);
    }
    out += name.substr(cut);
    return out;
}

}  // namespace salvadex::recover
