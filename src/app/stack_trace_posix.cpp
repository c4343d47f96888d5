/*
 * Writes up to 64 frames of the calling thread, or a notice on other platforms.
 */
#include "app/stack_trace.h"

#if defined(__linux__) || defined(__APPLE__)
#include <execinfo.h>
#include <unistd.h>
#endif

namespace salvadex {

void write_stack_trace(std::FILE* out) {
    std::fputs("Traccia dello stack:\n", out);
#if defined(__linux__) || defined(__APPLE__)
    void* frames[64];
    const int count = backtrace(frames, 64);
    // backtrace_symbols_fd writes to the descriptor, past the stdio buffer, so the heading must be
    // flushed first.
    std::fflush(out);
    backtrace_symbols_fd(frames, count, fileno(out));
#else
    std::fputs("  (stack trace not available on this platform)\n", out);
#endif
    std::fflush(out);
}

}  // namespace salvadex
