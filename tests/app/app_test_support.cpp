#include "app_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <QTest>

namespace salvadex::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "salvadex-app-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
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

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return QTest::qWaitFor(pred, static_cast<int>(limit.count()));
}

AppHarness::AppHarness(std::optional<Json> record, NowFn now)
    : log_(std::make_shared<std::vector<std::string>>()), log_mutex_(std::make_shared<std::mutex>()) {
    config_path_ = dir_ / "backup_config.json";
    if (record) {
        Json full = default_record();
        for (auto& [key, value] : record->items()) full[key] = value;
        write_file(config_path_, to_write_form(full));
    }
    AppOptions options;
    options.exe_dir = dir_.path();
    options.dialogs = dialogs_;
    options.now = std::move(now);
    options.log = [log = log_, mutex = log_mutex_](const std::string& line) {
        std::lock_guard lock(*mutex);
        log->push_back(line);
    };
    app_ = std::make_unique<SalvadexApp>(std::move(options));
    QObject::connect(app_->window().status_label, &StatusLabel::status_written,
                     [this](const QString& text) { statuses_.push_back(text); });
}

AppHarness::~AppHarness() {
    // A worker outliving its test would write into the next test's folders.
    if (app_->worker_active()) {
        app_->state().backup_running = false;
        wait_until([this] { return !app_->worker_active(); }, std::chrono::seconds(30));
    }
    app_.reset();
}

std::vector<std::string> AppHarness::log_lines() const {
    std::lock_guard lock(*log_mutex_);
    return *log_;
}

}  // namespace salvadex::test
