/*
 * Hands the bytes to the C library unchanged; isatty tells a terminal from a file or pipe.
 */
#include "app/console_text.h"

#include <unistd.h>

namespace salvadex {

void write_console_text(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace salvadex
