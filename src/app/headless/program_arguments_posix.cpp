#include "app/headless/program_arguments.h"

namespace salvadex::headless {

// The bytes as the shell passed them: UTF-8 on the systems the program runs on.
std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace salvadex::headless
