// What the window benchmarks share: dialogs that never wait for a user, and the time unit.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>

#include <QString>

#include "ui/dialogs.h"

namespace salvadex::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Warnings and errors go to standard error; every question is answered no.
class SilentDialogs : public Dialogs {
public:
    void warning(const QString&, const QString& t) override { std::fprintf(stderr, "warning: %s\n", qUtf8Printable(t)); }
    void error(const QString&, const QString& t) override { std::fprintf(stderr, "error: %s\n", qUtf8Printable(t)); }
    void info(const QString&, const QString&) override {}
    bool ask_yes_no(const QString&, const QString&) override { return false; }
    bool ask_yes_no_warning(const QString&, const QString&) override { return false; }
    std::optional<QString> choose_folder(const QString&) override { return std::nullopt; }
};

}  // namespace salvadex::bench
