// salvadex-backup: one backup run with the program's stored configuration, without a window.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/headless/arguments.h"
#include "app/headless/headless_run.h"

int main(int argc, char** argv) {
    using namespace salvadex::headless;
    const Arguments args = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!args.error.empty()) {
        std::fprintf(stderr, "salvadex-backup: %s\n\n%s", args.error.c_str(), usage_text());
        return kExitBadSetUp;
    }
    if (args.mode == Mode::help) {
        std::fputs(usage_text(), stdout);
        return kExitSuccess;
    }
    try {
        return run_headless(args.mode);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Errore: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Errore: errore sconosciuto\n");
    }
    return kExitRunFailed;
}
