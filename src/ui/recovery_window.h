// The window that gets files back from the backup folders: the folders, the chosen folder's
// content, a search over every folder, the versions of the chosen item, and the recovery itself.
// Everything that reads the backups runs on threads of its own; their answers are posted back
// and dropped once the window has been closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>

#include "ui/backup_content_model.h"
#include "ui/caption_button.h"
#include "ui/dialogs.h"
#include "ui/progress_view.h"
#include "ui/qt_ui_poster.h"
#include "ui/recovery_backend.h"
#include "ui/status_label.h"

namespace salvadex {

class RecoveryWindow : public QWidget {
public:
    // A null backend leaves the window saying that recovery is not available. Null dialogs:
    // the platform's own, over this window.
    RecoveryWindow(std::shared_ptr<RecoveryBackend> backend, std::shared_ptr<Dialogs> dialogs);
    ~RecoveryWindow() override;

    // Shows the window with the backup folders read afresh, or, already shown, brings it forward
    // as it is.
    void present();

    // The backup folders shown, newest first (item data: the folder's name).
    QListWidget* backup_list = nullptr;
    QTreeView* content_tree = nullptr;
    QLineEdit* search_entry = nullptr;
    CaptionButton* search_btn = nullptr;
    QTreeWidget* search_results = nullptr;
    QTreeWidget* version_list = nullptr;
    CaptionButton* recover_btn = nullptr;
    CaptionButton* recover_into_btn = nullptr;
    CaptionButton* open_copy_btn = nullptr;
    CaptionButton* stop_btn = nullptr;
    ProgressView* progress_bar = nullptr;
    StatusLabel* status_label = nullptr;
    BackupContentModel* content_model = nullptr;

    // What the recovery buttons act on: a path and the backup folder to read it from.
    struct Choice {
        std::string path;
        std::string folder;
        bool is_folder = false;
    };
    const Choice& choice() const { return choice_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    using Post = std::function<void(std::function<void()>)>;

    void build();
    void connect_controls();
    void reload();
    void show_backups(std::vector<BackupFolderInfo> folders);
    void choose_backup();
    void list_children(BackupContentModel::Ticket ticket, const std::string& folder_path);
    void start_search();
    void add_results(std::uint64_t search, std::vector<SearchHit> batch);
    void end_search(std::uint64_t search, bool stopped, const std::string& error);
    void choose(const std::string& path, const std::string& folder);
    void show_versions(std::vector<VersionInfo> versions);
    void choose_version();
    void recover(const std::string& into_folder);
    void recover_into();
    void end_recovery(const RecoveryReport& report);
    void open_copy();
    void stop_work();
    // Stops what runs and drops everything it would still post.
    void drop_work();
    void update_buttons();
    void say(const QString& text, StatusStyle style);
    void say_error(const std::string& text);
    QString folder_time(const std::string& folder) const;
    // Runs work on a thread of its own; Post hands calls to the UI thread while the window is open.
    void run_in_background(std::function<void(const Post&)> work);

    std::shared_ptr<RecoveryBackend> backend_;
    std::shared_ptr<Dialogs> dialogs_;
    std::shared_ptr<PostChannel> channel_;
    std::vector<BackupFolderInfo> folders_;
    Choice choice_;

    std::uint64_t versions_asked_ = 0;
    std::uint64_t search_ = 0;  // the latest search; results of older ones are dropped
    std::size_t found_ = 0;
    // The row of each path found by the latest search: a path comes again as more folders of it
    // are found.
    std::unordered_map<std::string, QTreeWidgetItem*> result_rows_;
    std::shared_ptr<std::atomic<bool>> search_stop_;  // set while a search runs
    std::shared_ptr<std::atomic<bool>> recovery_stop_;  // set while a recovery runs
    bool copying_ = false;
};

}  // namespace salvadex
