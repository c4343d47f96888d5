#include <windows.h>

#include <system_error>

#include "mirror/mirror_target.h"
#include "settings/path_text.h"

namespace salvadex {

// Upper-cased one UTF-16 unit at a time, as NTFS's case table compares names ("È" meets "è").
bool same_path_component(const std::string& a, const std::string& b) {
    if (a == b) return true;
    try {
        const std::wstring wa = path_from_utf8(a).native(), wb = path_from_utf8(b).native();
        return ::CompareStringOrdinal(wa.data(), int(wa.size()), wb.data(), int(wb.size()), TRUE) == CSTR_EQUAL;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace salvadex
