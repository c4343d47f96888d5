// Shared pieces of the controller and window tests: temporary folders, a dialogs fake that
// records and answers, and a harness that builds a controller on a temporary config folder.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QString>

#include "app/salvadex_app.h"
#include "settings/config_store.h"
#include "ui/dialogs.h"

namespace salvadex {

// Failure messages name the style rather than its number.
inline void PrintTo(StatusStyle style, std::ostream* os) { *os << status_style_name(style); }

}  // namespace salvadex

namespace salvadex::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct DialogCall {
    std::string kind;  // "warning", "error", "info", "ask_yes_no", "ask_yes_no_warning", "choose_folder"
    QString title;
    QString text;
};

class FakeDialogs : public Dialogs {
public:
    void warning(const QString& title, const QString& text) override { record({"warning", title, text}); }
    void error(const QString& title, const QString& text) override { record({"error", title, text}); }
    void info(const QString& title, const QString& text) override { record({"info", title, text}); }
    bool ask_yes_no(const QString& title, const QString& text) override {
        record({"ask_yes_no", title, text});
        return yes_no_answer;
    }
    bool ask_yes_no_warning(const QString& title, const QString& text) override {
        record({"ask_yes_no_warning", title, text});
        return yes_no_answer;
    }
    std::optional<QString> choose_folder(const QString& title) override {
        calls.push_back({"choose_folder", title, {}});
        if (folder_answers.empty()) return std::nullopt;
        std::optional<QString> answer = folder_answers.front();
        folder_answers.pop_front();
        return answer;
    }

    std::vector<DialogCall> calls;
    bool yes_no_answer = false;
    std::deque<std::optional<QString>> folder_answers;  // nullopt = cancelled
    // Runs while a message box is up, before it is answered: what the window shows meanwhile.
    std::function<void(const DialogCall&)> while_shown;

private:
    void record(DialogCall call) {
        calls.push_back(call);
        if (while_shown) while_shown(calls.back());
    }
};

// Writes text to a file, making its folder first.
void write_file(const std::filesystem::path& file, const std::string& text);
std::string read_file(const std::filesystem::path& file);
Json read_json(const std::filesystem::path& file);

// Processes events until pred holds or the time is up; true when it holds.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Stands in for the worker thread while holding: each run started is recorded and does
// nothing until the test reports for it. Not holding, runs start the real worker.
class HeldRuns {
public:
    WorkerStarter starter();
    void hold() { holding_ = true; }
    std::size_t started() const { return runs_.size(); }
    const std::string& source(std::size_t run) const { return runs_.at(run).source; }
    // The run's one report, posted to the UI thread as the worker posts it.
    void report(std::size_t run, bool success, const std::string& message);
    // Reports a stop for every held run the controller still waits for, newest first (a
    // report may start the next run); call while the controller is open.
    void end_all(SalvadexApp& app);

private:
    struct Run {
        WorkerLink link;
        std::string source;
    };
    bool holding_ = false;
    std::vector<Run> runs_;
};

// chattr +i on a file or folder for as long as this lives (as root, where nothing else stops a
// change). set() is false when the file system or the machine does not allow it.
class Immutable {
public:
    explicit Immutable(std::filesystem::path path) : path_(std::move(path)) {}
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set();

private:
    std::filesystem::path path_;
    bool on_ = false;
};

// Start at login for a controller given `exe` as its executable: a small file made at exe, and,
// when registered, the autostart entry the switch writes for it.
std::function<void(AppOptions&)> login_exe(const std::filesystem::path& exe, bool registered);
// The autostart folder of the test's own home, and the program's entry in it.
std::filesystem::path autostart_folder();
std::filesystem::path autostart_entry();

// A controller whose backup_config.json lives in its own temporary folder.
class AppHarness {
public:
    // record: keys written into backup_config.json before the controller starts (the rest
    // gets its defaults at load); nullopt = no file. start_worker: the real worker when unset.
    // adjust: changes the options last (an executable path, ...).
    explicit AppHarness(std::optional<Json> record = std::nullopt, NowFn now = system_now,
                        WorkerStarter start_worker = nullptr, std::function<void(AppOptions&)> adjust = nullptr);
    ~AppHarness();  // waits for a running worker's report, then closes

    SalvadexApp& app() { return *app_; }
    SalvadexApp* operator->() { return app_.get(); }
    FakeDialogs& dialogs() { return *dialogs_; }
    const std::filesystem::path& config_path() const { return config_path_; }
    Json stored() const { return read_json(config_path_); }
    const TempDir& dir() const { return dir_; }
    std::vector<std::string> log_lines() const;
    // The log without the icon search's lines, which every construction writes.
    std::vector<std::string> log_lines_but_icons() const;
    // Every status text written since construction, in order.
    const std::vector<QString>& statuses() const { return statuses_; }

private:
    TempDir dir_;
    std::filesystem::path config_path_;
    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::shared_ptr<std::vector<std::string>> log_;
    std::shared_ptr<std::mutex> log_mutex_;
    std::vector<QString> statuses_;
    std::unique_ptr<SalvadexApp> app_;
};

}  // namespace salvadex::test
