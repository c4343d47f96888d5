#include "app/headless/terminal.h"

#include <windows.h>

namespace salvadex::headless {

// A write to a pipe whose reader has gone simply fails on Windows.
void prepare_standard_output() {}

// Only a console is a terminal (the C runtime's _isatty says yes to the NUL device too), and only
// one that interprets escape sequences: a console of an older Windows would print "erase to the
// end of the line" as text, so it gets plain lines.
bool stdout_is_terminal() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int stdout_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
    return 80;
}

}  // namespace salvadex::headless
