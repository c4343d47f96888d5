#include "settings/config_store.h"

#include "settings/file_write.h"

namespace salvadex {

ConfigStore::ConfigStore(std::filesystem::path file) : file_(std::move(file)) {}

bool ConfigStore::write_bytes(const std::string& bytes) {
    if (write_fn_) return write_fn_(file_, bytes);
    return write_file_atomically(file_, bytes);
}

bool ConfigStore::save_config() {
    try {
        // Holding the save lock before taking the snapshot means the save that finishes last
        // also saw the latest record, so the file never ends up older than memory.
        std::lock_guard save_lock(save_mutex_);
        const std::string bytes = to_write_form(snapshot());
        return write_bytes(bytes);
    } catch (...) {
        return false;
    }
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

}  // namespace salvadex
