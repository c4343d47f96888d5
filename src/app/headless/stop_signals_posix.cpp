#include "app/headless/stop_signals.h"

#include <csignal>

#include <signal.h>

namespace salvadex::headless {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the flag is stored from a signal handler");

std::atomic<bool>* running_flag = nullptr;
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void on_stop_signal(int sig) {
    if (stop_requested) {
        // The user insists: end now, the way the signal would have without a handler.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    stop_requested = 1;
    if (running_flag) running_flag->store(false);
}

}  // namespace

void stop_on_signals(std::atomic<bool>& backup_running) {
    running_flag = &backup_running;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the copy goes on undisturbed until the next item
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace salvadex::headless
