// The source and destination folders of the stored configuration, checked before a run.
#pragma once

#include <string>
#include <string_view>

#include "settings/config_store.h"

namespace salvadex::headless {

// Removes leading and trailing white space as the window's folder fields are trimmed: ASCII
// blanks and controls \t \n \v \f \r, and the Unicode spaces (U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), the text being UTF-8.
std::string trim_blanks(std::string_view text);

struct RunFolders {
    std::string source;
    std::string destination;
    std::string error;  // empty when the run can go ahead; else an Italian message for the user
};

// Takes source_folder and destination_folder from the record, trimmed; the source must be an
// existing folder.
RunFolders take_run_folders(const ConfigStore& config);

// Makes the destination with its parents when missing (only one that no run has gone into yet
// may be made: the caller asks first). Empty, or an Italian message for the user.
std::string make_destination(const std::string& destination);

}  // namespace salvadex::headless
