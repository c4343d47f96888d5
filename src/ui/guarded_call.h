// Event handlers and posted calls must never take the event loop down: a failure is written to
// standard error and the loop goes on.
#pragma once

#include <exception>
#include <utility>

namespace salvadex {

// Writes "{where}: {error text}" to standard error.
void report_handler_failure(const char* where, const char* what);

// Runs f, reporting (not propagating) anything it throws.
template <class F>
void run_guarded(const char* where, F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        report_handler_failure(where, e.what());
    } catch (...) {
        report_handler_failure(where, "errore sconosciuto");
    }
}

// Wraps f for use as a slot.
template <class F>
auto guarded(const char* where, F f) {
    return [where, f = std::move(f)]() mutable { run_guarded(where, f); };
}

}  // namespace salvadex
