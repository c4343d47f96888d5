// What the recovery window reads the backups through: the recovery library over the folders the
// configuration names at the moment of each call (a folder changed in the main window counts from
// the next call on).
#pragma once

#include <memory>

#include "settings/config_store.h"
#include "ui/recovery_backend.h"

namespace salvadex {

class RecoveryService : public RecoveryBackend {
public:
    explicit RecoveryService(std::shared_ptr<const ConfigStore> config) : config_(std::move(config)) {}

    std::string list_backups(std::vector<BackupFolderInfo>& out) override;
    std::string list_folder(const std::string& backup, const std::string& folder_path,
                            std::vector<FolderEntry>& out) override;
    std::string search(const std::string& text, const std::atomic<bool>& stop, const SearchBatch& deliver) override;
    std::string versions(const std::string& path, std::vector<VersionInfo>& out) override;
    RecoveryReport recover(const RecoveryRequest& request, const std::atomic<bool>& stop,
                           const Progress& progress) override;
    std::string copy_for_opening(const std::string& path, const std::string& folder, std::string& copy_path) override;
    bool open_with_system(const std::string& copy_path) override;

private:
    std::shared_ptr<const ConfigStore> config_;
};

}  // namespace salvadex
