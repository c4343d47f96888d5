/*
 * Makes "Foto" and "foto" two different folders, comparing bytes exactly.
 */
#include "mirror/mirror_target.h"

namespace salvadex {

bool same_path_component(const std::string& a, const std::string& b) { return a == b; }

}  // namespace salvadex
