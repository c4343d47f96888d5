// Sets TZ for one test and puts the previous value back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace salvadex::test {

struct ScopedTimeZone {
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (saved) ::setenv("TZ", saved->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
    std::optional<std::string> saved;
};

}  // namespace salvadex::test
