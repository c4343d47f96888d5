#include "app/headless/headless_run.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/console_text.h"
#include "app/diagnostic_log.h"
#include "app/headless/config_file_check.h"
#include "app/headless/config_taking.h"
#include "app/headless/executable_folder.h"
#include "app/headless/folder_texts.h"
#include "app/headless/progress_printer.h"
#include "app/headless/stop_signals.h"
#include "app/headless/terminal.h"
#include "engine/background_priority.h"
#include "engine/backup_engine.h"
#include "engine/destination_check.h"
#include "engine/file_guard.h"
#include "settings/path_text.h"

namespace salvadex::headless {

namespace {

// What the main button stores before its run: the next run makes a new backup folder. The
// window's own countdown keys are left alone: they describe the window, not this run.
void store_new_folder_request(ConfigStore& config, RunState& state) {
    config.with_lock([](Json& record) {
        record["backup_paused"] = false;
        record["current_backup_folder"] = nullptr;
        record["is_first_backup"] = true;
        record["force_new_backup_folder"] = true;
    });
    state.set_is_first_backup(true);
}

struct Report {
    bool success = false;
    std::string message;
};

}  // namespace

int run_headless(Mode mode) {
    std::string problem;
    const std::optional<std::filesystem::path> found = usable_config_file(problem);
    if (!found) return bad_set_up(problem);
    const std::filesystem::path& file = *found;
    const std::string file_text = path_to_utf8(file);

    // Held until the tool ends: no window program or second tool works on this configuration
    // meanwhile, so no one saves an older record over this run's.
    std::string refusal;
    const std::unique_ptr<ConfigOwner> owner = take_config_for_run(file, refusal);
    if (!owner) return bad_set_up(refusal);

    ConfigStore config(file);
    config.set_log_fn(log_line);
    RunState state;
    const LoadedFields loaded = config.load_config();
    state.set_last_backup_time(loaded.last_backup_time);
    state.set_current_backup_folder(loaded.current_backup_folder);
    state.set_is_first_backup(loaded.is_first_backup);

    const RunFolders folders = take_run_folders(config);
    if (!folders.error.empty()) return bad_set_up(folders.error);
    // An unplugged or replaced destination is a set-up to mend, not a failed run.
    if (const auto problem = destination_problem(config, state.current_backup_folder(), folders.destination))
        return bad_set_up(*problem);
    if (const std::string error = make_destination(folders.destination); !error.empty()) return bad_set_up(error);

    if (mode == Mode::new_folder) store_new_folder_request(config, state);
    // Also proves, before anything is copied, that the run will be able to record itself.
    if (!config.save_config()) {
        return bad_set_up("impossibile scrivere il file di configurazione " + file_text);
    }

    prepare_standard_output();
    state.backup_running = true;
    stop_on_signals(state.backup_running);

    ProgressPrinter printer({stdout, stdout_is_terminal(), stdout_columns, nullptr, log_line});
    config.set_log_fn([&](const std::string& line) { printer.log(line); });  // clears the bar first
    std::optional<Report> report;
    FileGuard guard;
    BackupEngine engine(EngineContext{
        config, state, guard,
        [&](double percent, const std::string& text) { printer.update(percent, text); },
        [&](bool success, const std::string& message) {
            if (!report) report = Report{success, message};  // the run's one report
        },
        [&](const std::string& line) { printer.log(line); },
        system_now,
        /*sole_writer=*/true});
    try {
        const BackgroundPriority low;  // as the window program's worker runs
        engine.run_backup(folders.source, folders.destination);
    } catch (const std::exception& e) {
        if (!report) report = Report{false, std::string("Errore durante il backup: ") + e.what()};
    }
    if (!report) report = Report{false, "Errore durante il backup: errore sconosciuto"};
    state.backup_running = false;

    // A stopped or failed run leaves keys in the record that only a save brings to the file,
    // as the window's completion does.
    config.save_config();

    printer.finish();
    write_console_text(stdout, report->message + "\n");
    std::fflush(stdout);
    return report->success ? kExitSuccess : kExitRunFailed;
}

}  // namespace salvadex::headless
