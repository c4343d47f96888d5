/*
 * Prints log lines one at a time: one process-wide mutex covers both the write and the flush.
 */
#include "app/diagnostic_log.h"

#include <cstdio>
#include <mutex>

#include "app/console_text.h"

namespace salvadex {

void log_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    write_console_text(stdout, line + '\n');
    std::fflush(stdout);
}

}  // namespace salvadex
