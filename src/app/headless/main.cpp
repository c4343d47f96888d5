// salvadex-backup: one backup run with the program's stored configuration, without a window.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/console_text.h"
#include "app/headless/arguments.h"
#include "app/headless/headless_run.h"
#include "app/headless/program_arguments.h"
#include "app/headless/recover_command.h"
#include "app/headless/search_command.h"
#include "app/headless/versions_command.h"

// Wrong options and help end here, before any command runs; otherwise the chosen command's return
// value is the exit code.
int main(int argc, char** argv) {
    using namespace salvadex::headless;
    using salvadex::write_console_text;
    const Arguments args = parse_arguments(program_arguments(argc, argv));
    // Comes before any look at mode: a refused line still carries the default new_folder and would
    // otherwise start a backup.
    if (!args.error.empty()) {
        write_console_text(stderr, "salvadex-backup: " + args.error + "\n\n" + usage_text());
        return kExitBadSetUp;
    }
    if (args.mode == Mode::help) {
        write_console_text(stdout, usage_text());
        return kExitSuccess;
    }
    try {
        switch (args.mode) {
            case Mode::versions:
                return run_versions_command(args.target);
            case Mode::search:
                return run_search_command(args.target);
            case Mode::recover:
                return run_recover_command(args.target, args.from, args.into);
            // Both kinds of backup run, new_folder and incremental, come here; help has already
            // returned.
            default:
                return run_headless(args.mode);
        }
    } catch (const std::exception& e) {
        write_console_text(stderr, std::string("Errore: ") + e.what() + "\n");
    } catch (...) {
        write_console_text(stderr, "Errore: errore sconosciuto\n");
    }
    // Reached only from the handlers, since each case of the switch returns. An exception that
    // gets this far counts as a failed run, exit code 1.
    return kExitRunFailed;
}
