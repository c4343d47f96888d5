// The program's texts on the console. They are UTF-8 on every platform: a Windows console is
// given them as UTF-16 whatever its code page, anything else (a terminal, a file, a pipe) gets the
// UTF-8 bytes. One file per platform (console_text_posix.cpp, console_text_windows.cpp).
#pragma once

#include <cstdio>
#include <string_view>

namespace salvadex {

// Writes the text to the stream; the caller flushes when the text must be seen.
void write_console_text(std::FILE* stream, std::string_view text);

// Whether the stream is an interactive terminal (on Windows a console).
bool is_terminal(std::FILE* stream);

}  // namespace salvadex
