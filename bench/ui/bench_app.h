// What the window benchmarks share: the program started with dialogs that never wait for a user,
// and the time unit.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "app/salvadex_app.h"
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

// The program, started with its configuration beside it in exe_dir and its log silenced.
inline std::unique_ptr<SalvadexApp> start_bench_app(const std::filesystem::path& exe_dir) {
    AppOptions options;
    options.exe_dir = exe_dir;
    options.dialogs = std::make_shared<SilentDialogs>();
    options.log = [](const std::string&) {};
    auto app = std::make_unique<SalvadexApp>(options);
    app->start_up();
    return app;
}

}  // namespace salvadex::bench
