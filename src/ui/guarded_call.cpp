/*
 * Writes one failure line to standard error and flushes it immediately.
 */
#include "ui/guarded_call.h"

#include <cstdio>

namespace salvadex {

void report_handler_failure(const char* where, const char* what) {
    std::fprintf(stderr, "%s: %s\n", where, what);
    std::fflush(stderr);
}

}  // namespace salvadex
