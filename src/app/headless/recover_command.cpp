/*
 * Recovers one item by passing the stored folders and the user's path to the recovery engine, then
 * turns its report into an exit code. Folders and path are checked first, so a bad request ends
 * before the stop handler is installed.
 */
#include "app/headless/recover_command.h"

#include <atomic>

#include "app/headless/arguments.h"
#include "app/headless/config_file_check.h"
#include "app/headless/recovery_setup.h"
#include "app/headless/stop_signals.h"
#include "recover/recovery.h"

namespace salvadex::headless {

int run_recover_command(const std::string& path, const std::string& from, const std::string& into) {
    const std::optional<recover::RecoverSetup> setup = stored_recovery_setup();
    if (!setup) return kExitBadSetUp;
    const std::optional<std::string> rel = source_relative(*setup, path);
    if (!rel) return kExitBadSetUp;

    std::atomic<bool> running{true};
    stop_on_signals(running);
    recover::WorkHooks hooks;
    // The engine gets the same flag that the stop signal clears, which is how a stop request
    // reaches the recovery.
    hooks.running = &running;
    hooks.log = [](const std::string& line) { say_err(line + "\n"); };
    const recover::RecoverReport report = recover::recover_item(*setup, {*rel, from, into}, hooks);
    // A recovery that never started counts as a set-up error; one that started but did not end as
    // done gives kExitRunFailed.
    if (report.result == recover::RecoverReport::Result::not_started) return bad_set_up(report.message);
    say_out(report.message + "\n");
    return report.result == recover::RecoverReport::Result::done ? kExitSuccess : kExitRunFailed;
}

}  // namespace salvadex::headless
