// The name a recovered file takes beside a different file of its own name, which is never
// overwritten: "{stem} (backup {YYYY-MM-DD HH.MM.SS}){ext}", then " 2", " 3"... before the
// extension while that name is taken by yet another file.
#pragma once

#include <string>
#include <string_view>

namespace salvadex::recover {

// name: the item's own name; folder_name: the backup folder it comes from; n: 1 for the first
// choice, 2 and up for the next. The extension runs from the last dot, unless that dot begins
// the name (".bashrc" has none).
std::string beside_name(std::string_view name, std::string_view folder_name, int n);

}  // namespace salvadex::recover
