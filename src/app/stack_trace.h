// A stack trace of the calling thread, for the start-up failure report.
#pragma once

#include <cstdio>

namespace salvadex {

void write_stack_trace(std::FILE* out);

}  // namespace salvadex
