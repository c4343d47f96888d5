// The diagnostic log: plain lines on standard output, whole lines from any thread.
#pragma once

#include <functional>
#include <string>

namespace salvadex {

using LogFn = std::function<void(const std::string&)>;

// Writes one line and flushes it, so that a line is never lost or mixed with another thread's.
void log_line(const std::string& line);

}  // namespace salvadex
