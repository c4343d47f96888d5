// Opening a folder of 10,000 entries in the recovery window's tree.
//
// Makes two backup folders that each hold a folder "grande" of that many files, opens the
// program's recovery window over them (offscreen) and expands "grande", alternating between the
// two backup folders so that every opening lists the folder again. Each time counts from the
// expansion to the rows laid out in the view. Goal: within 300 ms.
//
// Usage: recovery-folder-open [entries=10000] [openings=7]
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
#include <QTreeView>

#include "bench_app.h"
#include "ui/recovery_window.h"

namespace fs = std::filesystem;
using salvadex::bench::Clock;
using salvadex::bench::ms;

namespace {

// Runs the event loop until done() or the deadline; false on the deadline.
template <class Done>
bool wait_for(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::string quoted(const fs::path& p) {
    std::string out = "\"";
    for (const char c : p.string()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int openings = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::string tmpl = (fs::temp_directory_path() / "salvadex-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path work(tmpl);
    // The program's own settings stay in the work folder.
    setenv("HOME", work.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    const fs::path source = work / "src", dest = work / "dst";
    const char* backups[] = {"backup_20261217_120000", "backup_20261218_120000"};
    fs::create_directories(source);
    for (const char* backup : backups) {
        const fs::path big = dest / backup / "grande";
        fs::create_directories(big);
        for (int i = 0; i < entries; ++i) std::ofstream(big / ("file_" + std::to_string(i) + ".txt")) << i << '\n';
        std::ofstream(dest / backup / "altro.txt") << "altro\n";
    }
    std::ofstream(work / "backup_config.json")
        << "{\"source_folder\": " << quoted(source) << ", \"destination_folder\": " << quoted(dest)
        << ", \"current_backup_folder\": " << quoted(dest / backups[1]) << ", \"is_first_backup\": false}\n";

    QApplication qt_app(argc, argv);
    auto app = salvadex::bench::start_bench_app(work);
    app->open_recovery_window();
    salvadex::RecoveryWindow* win = app->recovery_window();
    int status = 0;
    if (!win || !wait_for([&] { return win->backup_list->count() == 2; })) {
        std::fprintf(stderr, "the recovery window did not list the two backup folders\n");
        status = 1;
    }

    std::vector<double> times;
    for (int i = 0; status == 0 && i < openings; ++i) {
        win->backup_list->setCurrentRow(i % 2);
        salvadex::BackupContentModel* model = win->content_model;
        if (!wait_for([&] { return model->rowCount() == 2; })) {
            std::fprintf(stderr, "the backup folder's top level was not listed\n");
            status = 1;
            break;
        }
        const QModelIndex big = model->index(0, 0);  // folders come first
        const auto start = Clock::now();
        win->content_tree->expand(big);
        const bool listed = wait_for([&] { return model->rowCount(big) == entries; });
        // The rows laid out and the visible part drawn, as a user would see them.
        win->content_tree->scrollTo(model->index(0, 0, big));
        win->content_tree->viewport()->repaint();
        times.push_back(ms(Clock::now() - start));
        if (!listed) {
            std::fprintf(stderr, "\"grande\" was not listed (%d rows)\n", model->rowCount(big));
            status = 1;
        }
    }

    if (!times.empty()) {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        std::printf("opening a folder of %d entries: median %.1f ms, worst %.1f ms over %zu openings (goal <= 300 ms) %s\n",
                    entries, sorted[sorted.size() / 2], sorted.back(), sorted.size(),
                    sorted.back() <= 300.0 ? "PASS" : "FAIL");
        std::printf("openings (ms):");
        for (const double t : times) std::printf(" %.1f", t);
        std::printf("\n");
        if (status == 0 && sorted.back() > 300.0) status = 2;
    }
    app->on_closing();
    app.reset();
    fs::remove_all(work);
    return status;
}
