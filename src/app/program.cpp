#include "app/program.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "app/console_text.h"
#include "app/diagnostic_log.h"
#include "app/salvadex_app.h"
#include "app/stack_trace.h"

namespace salvadex {

namespace {

// Keeps a console window open long enough to read the failure; never waits without a terminal.
void wait_for_enter() {
    write_console_text(stdout, "Premi Invio per chiudere...");
    std::fflush(stdout);
    if (!is_terminal(stdin)) return;
    std::string line;
    std::getline(std::cin, line);
}

void report_startup_failure(const std::string& error_text) {
    log_line("Errore durante l'avvio dell'applicazione: " + error_text);
    // The trace of where the failure was caught: C++ keeps no trace of where it was thrown.
    write_stack_trace(stderr);
    wait_for_enter();
}

}  // namespace

int run_salvadex(AppOptions options) {
    try {
        log_line("Avvio dell'applicazione...");
        auto app = std::make_unique<SalvadexApp>(std::move(options));
        log_line("Applicazione creata, avvio interfaccia...");
        app->run();
        log_line("Applicazione chiusa normalmente");
        if (app->worker_active() || app->mirror_busy()) {
            // A run or a mirror operation is still copying: end here rather than tear down what
            // it uses. Each file is written under a temporary name and renamed, and so is the
            // configuration file, so nothing half-written ever carries a final name.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    } catch (const std::exception& e) {
        report_startup_failure(e.what());
        return 1;
    } catch (...) {
        report_startup_failure("errore sconosciuto");
        return 1;
    }
    return 0;
}

}  // namespace salvadex
