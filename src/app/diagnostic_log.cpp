#include "app/diagnostic_log.h"

#include <cstdio>
#include <mutex>

namespace salvadex {

void log_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace salvadex
