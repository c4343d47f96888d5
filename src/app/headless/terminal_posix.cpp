/*
 * Answers the terminal questions through POSIX calls on the standard output descriptor.
 */
#include "app/headless/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace salvadex::headless {

// With SIGPIPE ignored, writing to a closed pipe returns an error instead of killing the process.
void prepare_standard_output() { std::signal(SIGPIPE, SIG_IGN); }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

int stdout_columns() {
    struct winsize size {};
    // The call can succeed and still report zero columns, hence the second test.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace salvadex::headless
