// The program's command-line arguments, after its own name, as UTF-8 texts like every other text
// the program handles.
#pragma once

#include <string>
#include <vector>

namespace salvadex::headless {

// argc and argv as main was given them. On Windows they are in the ANSI code page, where a
// path beyond it ("Università", "日本") would be lost: the wide command line is read instead.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace salvadex::headless
