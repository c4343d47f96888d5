// Window responsiveness while a full pass of 100,000 files reports its progress.
//
// Builds a tree of tiny files in a temporary folder, starts a real run through the controller
// with the main button, and runs a 10 ms heartbeat timer on the UI thread. The worst gap between
// two heartbeats is the longest any UI event had to wait. Goal: under 100 ms.
//
// Usage: ui-responsiveness [files=100000] [keep-tree-dir]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "bench_app.h"

namespace fs = std::filesystem;
using salvadex::bench::Clock;
using salvadex::bench::ms;

namespace {

void build_tree(const fs::path& root, int files) {
    // 100 folders of up to 1000 files each, a few bytes per file.
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("cartella_" + std::to_string(i % 100));
        if (i < 100) fs::create_directories(folder);
        std::ofstream(folder / ("file_" + std::to_string(i) + ".txt")) << "contenuto " << i << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qt_app(argc, argv);

    std::string tmpl = (fs::temp_directory_path() / "salvadex-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path work(tmpl);
    const fs::path source = work / "src";
    const fs::path dest = work / "dst";

    const auto build_start = Clock::now();
    build_tree(source, files);
    std::printf("tree: %d files built in %.0f ms\n", files, ms(Clock::now() - build_start));

    auto app = salvadex::bench::start_bench_app(work);
    app->window().source_entry->setText(QString::fromStdString(source.string()));
    app->window().dest_entry->setText(QString::fromStdString(dest.string()));

    std::vector<double> gaps;
    gaps.reserve(100000);
    Clock::time_point last_beat = Clock::now();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        gaps.push_back(ms(now - last_beat));
        last_beat = now;
    });

    long status_changes = 0;
    QObject::connect(app->window().status_label, &salvadex::StatusLabel::status_written,
                     [&](const QString&) { ++status_changes; });

    const auto run_start = Clock::now();
    last_beat = run_start;
    heartbeat.start(10);
    app->window().main_btn->click();
    while (app->worker_active()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const double run_ms = ms(Clock::now() - run_start);
    heartbeat.stop();

    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const auto pct = [&](double p) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
    };
    std::printf("run: %.0f ms, final status \"%s\", progress %.2f\n", run_ms,
                qUtf8Printable(app->status_text()), app->progress_value());
    std::printf("status texts shown during the run: %ld\n", status_changes);
    std::printf("heartbeats: %zu, gap median %.1f ms, p99 %.1f ms, worst %.1f ms (goal < 100 ms)\n",
                gaps.size(), pct(0.5), pct(0.99), sorted.empty() ? 0.0 : sorted.back());

    const bool ok = !sorted.empty() && sorted.back() < 100.0;
    app->on_closing();
    app.reset();
    if (argc <= 2) fs::remove_all(work);
    return ok ? 0 : 2;
}
