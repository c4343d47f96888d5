#include "settings/config_store.h"

#include <new>

#include "settings/file_write.h"

namespace salvadex {

namespace {

// The cause logged when a failure does not tell its own.
const char* const kUnknownCause = "errore sconosciuto";

}  // namespace

ConfigStore::ConfigStore(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::string> ConfigStore::write_snapshot() {
    try {
        const std::string bytes = to_write_form(snapshot());
        if (write_fn_) {
            if (write_fn_(file_, bytes)) return std::nullopt;
            return kUnknownCause;
        }
        const std::error_code error =
            write_error_fn_ ? write_error_fn_(file_, bytes) : write_file_atomically(file_, bytes);
        if (!error) return std::nullopt;
        return error.message();
    } catch (const std::system_error& e) {
        return e.code().message();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory).message();
    } catch (...) {
        return kUnknownCause;
    }
}

bool ConfigStore::save_config() {
    try {
        // Holding the save lock before taking the snapshot means the save that finishes last
        // also saw the latest record, so the file never ends up older than memory.
        std::lock_guard save_lock(save_mutex_);
        const std::optional<std::string> cause = write_snapshot();
        if (!cause) return true;
        if (log_fn_) log_fn_("Errore nel salvare la configurazione " + file_.string() + ": " + *cause);
    } catch (...) {
        // A log that throws must not turn a failed save into a thrown one.
    }
    return false;
}

std::optional<Json> ConfigStore::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (!record_.is_object()) return std::nullopt;
    const auto it = record_.find(key);
    if (it == record_.end()) return std::nullopt;
    return *it;
}

Json ConfigStore::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (!record_.is_object()) return nullptr;
    const auto it = record_.find(key);
    return it == record_.end() ? Json(nullptr) : *it;
}

void ConfigStore::set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    if (!record_.is_object()) record_ = Json::object();
    record_[key] = std::move(value);
}

Json ConfigStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return record_;
}

void ConfigStore::replace(Json record) {
    std::lock_guard lock(mutex_);
    record_ = std::move(record);
}

std::string stored_text(const ConfigStore& config, const std::string& key) {
    const Json value = config.get(key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace salvadex
