/*
 * Runs the whole application inside a test, in a temporary folder with a configuration made from
 * defaults plus the test's own values. The harness writes that configuration, builds the app and
 * records its log lines and status texts; its destructor stops a running backup before the app
 * goes. HeldRuns can stand in for the worker starter, so that a test decides when a run reports
 * and with what result. Waiting goes through one helper that keeps Qt's event loop turning.
 */
#include "app_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <QTest>

#include "desktop/autostart.h"

namespace salvadex::test {

TempDir::TempDir() {
    // mkdtemp overwrites the XXXXXX in place with a unique ending, so it needs a writable buffer,
    // and the finished name is read back from it.
    std::string tmpl = (std::filesystem::temp_directory_path() / "salvadex-app-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code the removal does not throw out of the destructor. A file still marked
    // immutable cannot be deleted, so an Immutable must end before the folder around it.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Json read_json(const std::filesystem::path& file) { return Json::parse(read_file(file)); }

// Events are processed while waiting, so calls posted to this thread can arrive and change what
// pred looks at. Returns as soon as pred holds, or false once the limit has passed.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return QTest::qWaitFor(pred, static_cast<int>(limit.count()));
}

// The returned function captures this, so the HeldRuns must outlive every app that may still start
// a run. holding_ is read at each start: while it is set, the run is only recorded and the default
// thread id stands for no thread.
WorkerStarter HeldRuns::starter() {
    return [this](WorkerLink link, std::string source, std::string destination) {
        if (!holding_) return start_backup_worker(std::move(link), std::move(source), std::move(destination));
        runs_.push_back({std::move(link), std::move(source)});
        return std::thread::id();
    };
}

// The report goes through the run's own channel. The callback is copied into the posted call,
// which therefore doesn't depend on runs_, whose elements move when it grows.
void HeldRuns::report(std::size_t run, bool success, const std::string& message) {
    const WorkerLink& link = runs_.at(run).link;
    link.channel->post(0, [on_report = link.on_report, success, message] { on_report(success, message, std::nullopt); });
}

// Ending one run can let a waiting start begin the next, hence the loop. With one run held, newest
// is 0; if its report brings a second, the size becomes 2, the wait ends and run 1 is reported in
// turn. A wait that times out gives up.
void HeldRuns::end_all(SalvadexApp& app) {
    while (holding_ && !runs_.empty() && app.worker_active() && !app.closed()) {
        const std::size_t newest = runs_.size() - 1;
        report(newest, false, "Backup fermato dall'utente");
        if (!wait_until([&] { return !app.worker_active() || runs_.size() > newest + 1; })) return;
    }
}

namespace {

bool chattr(const std::filesystem::path& path, bool on) {
    const std::string cmd = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

Immutable::~Immutable() {
    if (on_) chattr(path_, false);
}

// Setting the flag can fail, for instance without the needed privileges or on a file system that
// lacks it. The result is kept so that the destructor clears only a flag that was set.
bool Immutable::set() { return on_ = chattr(path_, true); }

// The file and the optional autostart value are written at once, by this call; only the executable
// path waits for the returned function, which fits the harness's adjust parameter.
std::function<void(AppOptions&)> login_exe(const std::filesystem::path& exe, bool registered) {
    write_file(exe, "#!/bin/sh\n");
    if (registered) write_autostart_value(autostart_key_path(), "Salvadex", autostart_command_for(exe.string()));
    return [path = exe.string()](AppOptions& options) { options.exe_path = path; };
}

std::filesystem::path autostart_folder() { return autostart_key_path(); }

std::filesystem::path autostart_entry() { return autostart_folder() / "salvadex.desktop"; }

AppHarness::AppHarness(std::optional<Json> record, NowFn now, WorkerStarter start_worker,
                       std::function<void(AppOptions&)> adjust)
    : log_(std::make_shared<std::vector<std::string>>()), log_mutex_(std::make_shared<std::mutex>()) {
    config_path_ = dir_ / "backup_config.json";
    if (record) {
        Json full = default_record();
        // Replaces whole top-level values: a nested object given by the test is not merged with
        // the default one. Without a record no configuration file is written at all.
        for (auto& [key, value] : record->items()) full[key] = value;
        write_file(config_path_, to_write_form(full));
    }
    AppOptions options;
    options.exe_dir = dir_.path();
    options.dialogs = dialogs_;
    options.now = std::move(now);
    options.start_worker = std::move(start_worker);
    // The sink holds shared ownership of the log and its mutex instead of this, so a line written
    // late from another thread still finds both alive.
    options.log = [log = log_, mutex = log_mutex_](const std::string& line) {
        std::lock_guard lock(*mutex);
        log->push_back(line);
    };
    // Comes after the settings above, so a test can override any of them.
    if (adjust) adjust(options);
    app_ = std::make_unique<SalvadexApp>(std::move(options));
    // A controller that found its configuration taken builds no window contents.
    if (!app_->window().status_label) return;
    // Connected after the app is built, so statuses written during its construction are not
    // recorded.
    QObject::connect(app_->window().status_label, &StatusLabel::status_written,
                     [this](const QString& text) { statuses_.push_back(text); });
}

AppHarness::~AppHarness() {
    // A worker outliving its test would write into the next test's folders. A start that waited
    // for a stopped run begins a new run when that one reports, so each run met is stopped.
    if (app_->worker_active()) {
        app_->state().backup_running = false;
        // Once closed, the controller takes no report any more.
        if (!app_->closed()) {
            // The flag is cleared again on every check because a newly begun run may have set it.
            // After 30 seconds teardown goes on regardless.
            wait_until([this] {
                app_->state().backup_running = false;
                return !app_->worker_active();
            }, std::chrono::seconds(30));
        }
    }
    // Destroys the app while the folder and the recorded lists still exist.
    app_.reset();
}

std::vector<std::string> AppHarness::log_lines() const {
    std::lock_guard lock(*log_mutex_);
    return *log_;
}

std::vector<std::string> AppHarness::log_lines_but_icons() const {
    static const char* const icon_lines[] = {"Trovata icona ", "Caricata icona ", "Nessuna icona ",
                                             "Icona non trovata ", "Usando icona di fallback "};
    std::vector<std::string> kept;
    for (const std::string& line : log_lines()) {
        bool icon = false;
        // rfind with position 0 can match only at the start, so a line that merely mentions one of
        // these texts further on is kept.
        for (const char* start : icon_lines) icon = icon || line.rfind(start, 0) == 0;
        if (!icon) kept.push_back(line);
    }
    return kept;
}

}  // namespace salvadex::test
