/*
 * Lets the user browse backup folders, search them, and recover or open a chosen version. Slow
 * backend calls run on detached threads, which hand results back through channel_ as calls on the
 * UI thread, so widgets and members are touched there alone. A selection in the tree or the
 * results sets choice_, which loads the version list; picking a version changes the folder in
 * choice_, and the recover and open actions read it. Non-null stop flags mark a running search or
 * recovery. Closing the window drops all work, and present starts again from a fresh list.
 */
#include "ui/recovery_window.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "ui/layout_parts.h"
#include "ui/qt_dialogs.h"
#include "ui/recovery_texts.h"
#include "ui/window_styles.h"

namespace salvadex {

namespace {

namespace rc = recovery_captions;

QString text_of(const char* utf8) { return QString::fromUtf8(utf8); }

// For display only: bytes that are not valid UTF-8 turn into replacement characters, so the result
// must not be sent back to the backend.
QString shown_path(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

// Item data keeps the backend's bytes: a shown name may have lost some of them.
QVariant raw(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }
// An item without data for the role gives an empty string.
std::string raw_of(const QVariant& data) { return data.toByteArray().toStdString(); }

// Separate roles, so that one result row can carry both its path and its newest backup folder.
constexpr int path_role = Qt::UserRole;
constexpr int folder_role = Qt::UserRole + 1;

// A failure of the backend, thrown rather than returned, as the text to show.
QString unexpected_text(const char* what) { return text_of(rc::unexpected).arg(QString::fromUtf8(what)); }

// Runs one backend call on a worker thread and returns its error text, empty on success.
// Exceptions become text too, because one that leaves a std::thread's function ends the program.
template <class F>
std::string call_backend(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const std::exception& e) {
        return unexpected_text(e.what()).toStdString();
    } catch (...) {
        return unexpected_text("?").toStdString();
    }
}

// The accessible name is set here because a table does not take one from the heading above it.
QTreeWidget* make_table(const char* name, QStringList columns, QWidget* parent) {
    auto* table = new QTreeWidget(parent);
    table->setAccessibleName(text_of(name));
    table->setHeaderLabels(columns);
    table->setUniformRowHeights(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    return table;
}

}  // namespace

// Has to run on the UI thread, since the channel delivers its calls to the thread that created it.
// A null backend is accepted and leaves the window disabled with a message; null dialogs are
// replaced by QtDialogs over this window.
RecoveryWindow::RecoveryWindow(std::shared_ptr<RecoveryBackend> backend, std::shared_ptr<Dialogs> dialogs)
    : backend_(std::move(backend)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtDialogs>(this)),
      channel_(PostChannel::create()) {
    setObjectName(QStringLiteral("recovery_window"));
    setWindowTitle(text_of(rc::window_title));
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground, true);
    // Closing it never ends the program, even with the main window hidden in the tray.
    setAttribute(Qt::WA_QuitOnClose, false);
    setStyleSheet(window_style_sheet(ui_font_family()));
    resize(1100, 850);
    // build comes first: the two calls after it dereference the widgets it creates.
    build();
    connect_controls();
    update_buttons();
    if (!backend_) say(text_of(rc::unavailable), StatusStyle::error);
}

// drop_work leaves a new, open channel behind, so that one is closed as well. Posted calls capture
// this, and none may run once the window is gone.
RecoveryWindow::~RecoveryWindow() {
    drop_work();
    channel_->close();
}

void RecoveryWindow::build() {
    auto* main_area = new QVBoxLayout(this);
    main_area->setContentsMargins(25, 25, 25, 25);
    main_area->setSpacing(10);

    // Backup folders | the chosen folder's content.
    auto* top = new QHBoxLayout();
    top->setSpacing(20);
    auto* folders_column = new QVBoxLayout();
    folders_column->addWidget(make_heading(rc::folders_heading, this));
    backup_list = new QListWidget(this);
    backup_list->setAccessibleName(text_of(rc::folders_heading));
    folders_column->addWidget(backup_list);
    top->addLayout(folders_column, 1);
    auto* content_column = new QVBoxLayout();
    content_column->addWidget(make_heading(rc::content_heading, this));
    // The model asks for a folder's entries through this callback and gets them later through
    // deliver, matched by the ticket.
    content_model = new BackupContentModel(
        [this](BackupContentModel::Ticket ticket, const std::string& folder_path) { list_children(ticket, folder_path); },
        this);
    content_tree = new QTreeView(this);
    content_tree->setAccessibleName(text_of(rc::content_heading));
    content_tree->setUniformRowHeights(true);  // rows are not measured one by one
    content_tree->setModel(content_model);
    content_tree->header()->setSectionResizeMode(BackupContentModel::name_column, QHeaderView::Stretch);
    // Otherwise the last column would stretch too, and its fixed width below would not hold.
    content_tree->header()->setStretchLastSection(false);
    // Fixed widths: measuring thousands of rows would hold up the opening of a folder.
    content_tree->setColumnWidth(BackupContentModel::size_column, 130);
    content_tree->setColumnWidth(BackupContentModel::modified_column, 170);
    content_column->addWidget(content_tree);
    top->addLayout(content_column, 3);
    // Stretch factors 3, 2 and 2 divide the spare height between the top area, the results and the
    // versions.
    main_area->addLayout(top, 3);

    main_area->addWidget(make_separator(this));
    main_area->addWidget(make_heading(rc::search_heading, this));
    auto* search_row = new QHBoxLayout();
    search_row->setSpacing(10);
    search_entry = new QLineEdit(this);
    search_entry->setPlaceholderText(text_of(rc::search_placeholder));
    search_entry->setAccessibleName(text_of(rc::search_placeholder));
    search_row->addWidget(search_entry, 1);
    search_btn = new CaptionButton(text_of(rc::search_button), this);
    search_row->addWidget(search_btn);
    main_area->addLayout(search_row);
    search_results = make_table(rc::results_list, {text_of(rc::column_path), text_of(rc::column_folders)}, this);
    // Results are a flat list, so no room is kept for expand arrows; the version table keeps them
    // for its child rows.
    search_results->setRootIsDecorated(false);
    search_results->setColumnWidth(0, 520);
    main_area->addWidget(search_results, 2);

    main_area->addWidget(make_separator(this));
    main_area->addWidget(make_heading(rc::versions_heading, this));
    version_list = make_table(rc::versions_heading,
                              {text_of(rc::column_version), text_of(rc::column_folders), text_of(rc::column_size),
                               text_of(rc::column_modified)},
                              this);
    version_list->setColumnWidth(0, 130);
    version_list->setColumnWidth(1, 330);
    version_list->setColumnWidth(2, 130);
    main_area->addWidget(version_list, 2);

    recover_btn = new CaptionButton(text_of(rc::recover));
    recover_into_btn = new CaptionButton(text_of(rc::recover_into));
    open_copy_btn = new CaptionButton(text_of(rc::open_copy));
    stop_btn = new CaptionButton(text_of(rc::stop));
    main_area->addWidget(make_button_row({recover_btn, recover_into_btn, open_copy_btn, stop_btn}, this), 0,
                         Qt::AlignLeft);
    progress_bar = new ProgressView(this);
    progress_bar->setAccessibleName(text_of(rc::progress));
    main_area->addWidget(progress_bar);
    status_label = new StatusLabel(QString(), this);
    status_label->setWordWrap(true);
    main_area->addWidget(status_label);
}

void RecoveryWindow::connect_controls() {
    connect(backup_list, &QListWidget::currentRowChanged, this, [this] { choose_backup(); });
    // setModel gives the view a new selection model, so this connection is made after build has
    // set the model; setting another model later would leave it on the old one.
    connect(content_tree->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid()) return;
                choose(content_model->path_of(current), content_model->backup());
                // choose has just stored false here, so the real value is set afterwards and the
                // buttons are refreshed again. Otherwise a folder would be offered for opening
                // until its versions arrive.
                choice_.is_folder = content_model->is_folder(current);
                update_buttons();
            });
    connect(search_btn, &QPushButton::clicked, this, [this] { start_search(); });
    connect(search_entry, &QLineEdit::returnPressed, this, [this] { start_search(); });
    connect(search_results, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // The item is null when the table is emptied; the earlier choice then stays.
        if (item) choose(raw_of(item->data(0, path_role)), raw_of(item->data(0, folder_role)));
    });
    connect(version_list, &QTreeWidget::currentItemChanged, this, [this] { choose_version(); });
    connect(recover_btn, &QPushButton::clicked, this, [this] { recover(std::string()); });
    connect(recover_into_btn, &QPushButton::clicked, this, [this] { recover_into(); });
    connect(open_copy_btn, &QPushButton::clicked, this, [this] { open_copy(); });
    connect(stop_btn, &QPushButton::clicked, this, [this] { stop_work(); });
}

// Loads the list only when the window was hidden. A minimised window still counts as visible, so
// it is restored with its selection and results intact.
void RecoveryWindow::present() {
    if (!isVisible()) {
        show();
        reload();
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

// Work is dropped before the window hides, so no late result reaches it; the next present reloads
// everything.
void RecoveryWindow::closeEvent(QCloseEvent* event) {
    drop_work();
    event->accept();
}

// Starts one detached thread for each call. Code in work may use this only inside the functions it
// posts, because the window can be destroyed while the thread runs; anything else it needs is
// captured by value.
void RecoveryWindow::run_in_background(std::function<void(const Post&)> work) {
    std::thread([channel = channel_, work = std::move(work)] {
        // Refers to the channel kept by the thread's own closure. After drop_work that channel is
        // closed, so an old worker's posts are discarded even though the window already has a new
        // one.
        const Post post = [&channel](std::function<void()> fn) { channel->post(0, std::move(fn)); };
        work(post);
    }).detach();
}

// Abandons all background work without waiting for it. The flags are set before the pointers are
// released: each worker holds its own share of its flag and sees the change. A copy has no flag,
// so it runs to its end and its result is discarded.
void RecoveryWindow::drop_work() {
    if (search_stop_) *search_stop_ = true;
    if (recovery_stop_) *recovery_stop_ = true;
    search_stop_.reset();
    recovery_stop_.reset();
    // The posted call that would clear this is about to be dropped; left true, it would keep the
    // open button disabled.
    copying_ = false;
    ++search_;
    // Closing discards the calls already queued, and the replacement serves whatever is started
    // next.
    channel_->close();
    channel_ = PostChannel::create();
    update_buttons();
}

void RecoveryWindow::reload() {
    folders_.clear();
    backup_list->clear();
    // The map points at items that clear deletes, so it is emptied first.
    result_rows_.clear();
    search_results->clear();
    version_list->clear();
    content_model->show_backup(std::string());
    choice_ = {};
    progress_bar->set_progress(0);
    update_buttons();
    if (!backend_) {
        say(text_of(rc::unavailable), StatusStyle::error);
        return;
    }
    say(text_of(rc::loading), StatusStyle::plain);
    run_in_background([this, backend = backend_](const Post& post) {
        // Filled on the worker and moved out on the UI thread. The shared_ptr outlives the
        // worker's function and spares copying the vector along with the posted call.
        auto folders = std::make_shared<std::vector<BackupFolderInfo>>();
        std::string error = call_backend([&] { return backend->list_backups(*folders); });
        post([this, folders, error] {
            if (!error.empty()) {
                say_error(error);
                return;
            }
            show_backups(std::move(*folders));
        });
    });
}

void RecoveryWindow::show_backups(std::vector<BackupFolderInfo> folders) {
    // Stored before anything else is shown, because folder_time looks up display times here.
    folders_ = std::move(folders);
    // Mutes currentRowChanged while the list is rebuilt. setCurrentRow(0) therefore triggers
    // nothing, and choose_backup is called directly at the end, exactly once.
    const QSignalBlocker quiet(backup_list);
    backup_list->clear();
    for (const BackupFolderInfo& f : folders_) {
        QString text = QString::fromStdString(f.display_time);
        if (f.current) text += text_of(rc::current_mark);
        auto* item = new QListWidgetItem(text, backup_list);
        // In this list path_role holds the backup folder's name, which choose_backup reads back.
        item->setData(path_role, raw(f.name));
        if (f.current) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
        }
    }
    if (folders_.empty()) {
        say(text_of(rc::no_backups), StatusStyle::plain);
        return;
    }
    say(QString(), StatusStyle::plain);
    // The backend lists newest first, so row 0 is the latest backup.
    backup_list->setCurrentRow(0);
    choose_backup();
}

void RecoveryWindow::choose_backup() {
    const QListWidgetItem* item = backup_list->currentItem();
    // With no current item the model gets an empty name, as in reload.
    content_model->show_backup(item ? raw_of(item->data(path_role)) : std::string());
}

void RecoveryWindow::list_children(BackupContentModel::Ticket ticket, const std::string& folder_path) {
    if (!backend_) return;
    // The backup name is captured now, on the UI thread; the worker must not ask the model, whose
    // backup may change meanwhile.
    run_in_background([this, backend = backend_, ticket, backup = content_model->backup(), folder_path](const Post& post) {
        std::vector<FolderEntry> entries;
        std::string error = call_backend([&] { return backend->list_folder(backup, folder_path, entries); });
        // Done on the worker, so that preparing a large folder does not hold up the window.
        auto prepared = std::make_shared<std::vector<ContentEntry>>(prepare_entries(std::move(entries)));
        post([this, ticket, prepared, error] {
            // Delivered on failure too, with whatever entries were read, so the model gets an
            // answer to its ticket.
            content_model->deliver(ticket, std::move(*prepared));
            if (!error.empty()) say_error(error);
        });
    });
}

// A new search replaces a running one: the old flag is set, and the raised id makes add_results
// and end_search ignore what the old worker still posts.
void RecoveryWindow::start_search() {
    const QString text = search_entry->text().trimmed();
    if (!backend_ || text.isEmpty()) return;
    if (search_stop_) *search_stop_ = true;
    const std::uint64_t id = ++search_;
    found_ = 0;
    result_rows_.clear();
    search_results->clear();
    search_stop_ = std::make_shared<std::atomic<bool>>(false);
    say(text_of(rc::searching).arg(0), StatusStyle::plain);
    update_buttons();
    run_in_background([this, backend = backend_, stop = search_stop_, id, text = text.toStdString()](const Post& post) {
        std::string error = call_backend([&] {
            return backend->search(text, *stop, [&](std::vector<SearchHit> batch) {
                auto shared = std::make_shared<std::vector<SearchHit>>(std::move(batch));
                post([this, id, shared] { add_results(id, std::move(*shared)); });
            });
        });
        // The flag is read on the worker once the search has returned. Posts from one thread
        // arrive in order, so the batches come before this call.
        post([this, id, stopped = stop->load(), error] { end_search(id, stopped, error); });
    });
}

// A path that comes again updates its row instead of adding one. With 3 hits of which 1 already
// has a row, 2 items are added and found_ grows by 2, so the count is of distinct paths.
void RecoveryWindow::add_results(std::uint64_t search, std::vector<SearchHit> batch) {
    if (search != search_) return;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(batch.size()));
    for (const SearchHit& hit : batch) {
        QStringList times;
        for (const std::string& folder : hit.folders) times << folder_time(folder);
        const QString folders = times.join(QStringLiteral(", "));
        // Folders come newest first, so choosing the row later selects the latest version.
        const QVariant newest = raw(hit.folders.empty() ? std::string() : hit.folders.front());
        if (const auto it = result_rows_.find(hit.path); it != result_rows_.end()) {
            it->second->setText(1, folders);
            it->second->setData(0, folder_role, newest);
            continue;
        }
        auto* item = new QTreeWidgetItem({shown_path(hit.path), folders});
        item->setData(0, path_role, raw(hit.path));
        item->setData(0, folder_role, newest);
        // Registered at once, so a repeat within the same batch is recognised before the items
        // reach the table.
        result_rows_.emplace(hit.path, item);
        items << item;
    }
    // Added in one call, which is cheaper for the view than inserting row by row.
    search_results->addTopLevelItems(items);
    found_ += static_cast<std::size_t>(items.size());
    if (search_stop_) say(text_of(rc::searching).arg(found_), StatusStyle::plain);
}

// The first matching case decides the message: an error hides the count, and a search stopped with
// nothing found reads "Ricerca interrotta: 0 trovati" rather than "Nessun file trovato".
void RecoveryWindow::end_search(std::uint64_t search, bool stopped, const std::string& error) {
    if (search != search_) return;
    search_stop_.reset();
    update_buttons();
    if (!error.empty()) {
        say_error(error);
    } else if (stopped) {
        say(text_of(rc::search_stopped).arg(found_), StatusStyle::info);
    } else if (found_ == 0) {
        say(text_of(rc::nothing_found), StatusStyle::plain);
    } else {
        say(text_of(rc::search_done).arg(found_), StatusStyle::plain);
    }
}

// Makes path in folder the current choice and requests its versions. is_folder starts as false;
// the tree's handler or show_versions corrects it.
void RecoveryWindow::choose(const std::string& path, const std::string& folder) {
    choice_ = {path, folder, false};
    version_list->clear();
    update_buttons();
    if (!backend_ || path.empty()) return;
    // Numbers the requests so that a slow answer cannot replace a newer one: if the user clicks
    // twice, the first answer carries 1 while versions_asked_ is 2, and it is dropped.
    const std::uint64_t asked = ++versions_asked_;
    run_in_background([this, backend = backend_, path, asked](const Post& post) {
        auto versions = std::make_shared<std::vector<VersionInfo>>();
        std::string error = call_backend([&] { return backend->versions(path, *versions); });
        post([this, asked, versions, error] {
            if (asked != versions_asked_) return;
            if (!error.empty()) say_error(error);
            show_versions(std::move(*versions));
        });
    });
}

// Puts consecutive folders with the same group number under one parent row. Groups 0, 0, 1 for
// folders A, B, C give "Versione 1" with children A and B, then "Versione 2" with child C.
void RecoveryWindow::show_versions(std::vector<VersionInfo> versions) {
    // Keeps the rebuild from reaching choose_version and changing the chosen folder.
    const QSignalBlocker quiet(version_list);
    version_list->clear();
    QTreeWidgetItem* group_item = nullptr;
    int group = 0;
    int groups = 0;
    for (const VersionInfo& v : versions) {
        // The null test is needed for the first entry, since its group may be 0, the starting
        // value of group.
        if (!group_item || v.group != group) {
            group = v.group;
            group_item = new QTreeWidgetItem(version_list);
            // Numbered by position in the list, not by the backend's group value.
            group_item->setText(0, text_of(rc::version_row).arg(++groups));
            group_item->setText(2, v.is_folder ? QString() : size_text(v.size));
            group_item->setText(3, time_text(v.modified));
            // The first folder of a group is its newest, and the parent row stands for it.
            group_item->setData(0, folder_role, raw(v.folder));
            group_item->setExpanded(true);
        }
        auto* item = new QTreeWidgetItem(group_item);
        item->setText(1, folder_time(v.folder));
        item->setText(2, v.is_folder ? QString() : size_text(v.size));
        item->setText(3, time_text(v.modified));
        item->setData(0, folder_role, raw(v.folder));
        // Rewritten after each child, so the last pass leaves the full count: "(1 backup)", then
        // "(2 backup)".
        group_item->setText(1, text_of(rc::version_folders)
                                   .arg(folder_time(raw_of(group_item->data(0, folder_role))))
                                   .arg(group_item->childCount()));
        // A choice made from the search results does not know yet whether it is a folder; the
        // entry for its own backup tells.
        if (v.folder == choice_.folder) choice_.is_folder = v.is_folder;
    }
    version_list->expandAll();
    update_buttons();
}

// Parent and child rows both carry folder_role, so either kind can be picked. Only the folder of
// the choice changes; the path stays.
void RecoveryWindow::choose_version() {
    const QTreeWidgetItem* item = version_list->currentItem();
    if (!item) return;
    // A version stands for its newest folder.
    choice_.folder = raw_of(item->data(0, folder_role));
    update_buttons();
}

// An empty into_folder puts the item back in its own place in the source. A non-null
// recovery_stop_ means a recovery is running, and a second one is refused.
void RecoveryWindow::recover(const std::string& into_folder) {
    if (!backend_ || choice_.path.empty() || recovery_stop_) return;
    recovery_stop_ = std::make_shared<std::atomic<bool>>(false);
    progress_bar->set_progress(0);
    say(text_of(rc::recovering), StatusStyle::plain);
    update_buttons();
    // A copy of the choice, so selecting something else during the recovery does not affect it.
    const RecoveryRequest request{choice_.path, choice_.folder, into_folder};
    run_in_background([this, backend = backend_, stop = recovery_stop_, request](const Post& post) {
        // A recovery of many files reports progress per file: the window shows the latest one,
        // with at most one of them waiting to be shown.
        struct Latest {
            // Needed because the progress callback writes these fields while the UI thread reads
            // them.
            std::mutex mutex;
            double fraction = 0;
            std::string text;
            bool waiting = false;
        };
        const auto latest = std::make_shared<Latest>();
        RecoveryReport report;
        const std::string error = call_backend([&] {
            report = backend->recover(request, *stop, [&](double fraction, const std::string& text) {
                std::lock_guard lock(latest->mutex);
                latest->fraction = fraction;
                // An empty text keeps the previous one, in case it has not been shown yet.
                if (!text.empty()) latest->text = text;
                // If 1000 reports come in before the UI thread gets to the first, one call is
                // queued and it shows the newest fraction.
                if (latest->waiting) return;
                latest->waiting = true;
                post([this, latest] {
                    double shown_fraction;
                    std::string shown_text;
                    {
                        std::lock_guard lock(latest->mutex);
                        // Cleared under the same lock that reads the values, so a report arriving
                        // later queues a new call and is not lost.
                        latest->waiting = false;
                        shown_fraction = latest->fraction;
                        shown_text = std::move(latest->text);
                        // A moved-from string has an unspecified value, so it is emptied
                        // explicitly.
                        latest->text.clear();
                    }
                    if (!recovery_stop_) return;
                    // Fraction to percent: 0.425 becomes 42.5, which the bar shows as step 4250 of
                    // 10000.
                    progress_bar->set_progress(shown_fraction * 100.0);
                    if (!shown_text.empty()) say(QString::fromUtf8(shown_text.data(), static_cast<qsizetype>(shown_text.size())), StatusStyle::plain);
                });
            });
            // The outcome travels in report; this text is non-empty only when call_backend caught
            // an exception, which then replaces the report.
            return std::string();
        });
        if (!error.empty()) report = {false, error};
        post([this, report] { end_recovery(report); });
    });
}

void RecoveryWindow::recover_into() {
    if (!backend_ || choice_.path.empty() || recovery_stop_) return;
    // Cancelling gives no value and changes nothing. recover repeats the checks above after the
    // chooser has closed.
    const std::optional<QString> folder = dialogs_->choose_folder(text_of(rc::chooser_title));
    if (!folder) return;
    recover(folder->toStdString());
}

void RecoveryWindow::end_recovery(const RecoveryReport& report) {
    // Reset before update_buttons, which takes a non-null flag as a running recovery. After a
    // failure the bar stays where it stopped.
    recovery_stop_.reset();
    if (report.success) progress_bar->set_progress(100);
    update_buttons();
    const QString text = QString::fromUtf8(report.text.data(), static_cast<qsizetype>(report.text.size()));
    say(text, report.success ? StatusStyle::success : StatusStyle::error);
}

void RecoveryWindow::open_copy() {
    if (!backend_ || choice_.path.empty() || copying_) return;
    copying_ = true;
    say(text_of(rc::copying), StatusStyle::plain);
    update_buttons();
    run_in_background([this, backend = backend_, choice = choice_](const Post& post) {
        auto copy = std::make_shared<std::string>();
        std::string error = call_backend([&] { return backend->copy_for_opening(choice.path, choice.folder, *copy); });
        post([this, copy, error] {
            // Cleared ahead of the error return, so a failed copy can be tried again.
            copying_ = false;
            update_buttons();
            if (!error.empty()) {
                say_error(error);
                return;
            }
            const QString shown = QString::fromUtf8(copy->data(), static_cast<qsizetype>(copy->size()));
            // The copy was made on the worker, but opening it belongs to the UI thread, so it
            // happens in this posted call.
            if (backend_->open_with_system(*copy)) {
                say(text_of(rc::copy_opened).arg(shown), StatusStyle::success);
            } else {
                say(text_of(rc::copy_not_opened).arg(shown), StatusStyle::error);
            }
        });
    });
}

// Unlike drop_work, keeps the flags and the channel, so the buttons still show running work until
// end_search or end_recovery. A copy is not affected.
void RecoveryWindow::stop_work() {
    // The work ends at its next stop point and then reports as usual.
    if (search_stop_) *search_stop_ = true;
    if (recovery_stop_) *recovery_stop_ = true;
}

// Works out every button's state from backend_, choice_, the two stop flags and copying_, so it
// must be called after any of them changes. With a folder chosen and nothing running, both recover
// buttons are enabled while opening a copy and stopping are not.
void RecoveryWindow::update_buttons() {
    const bool available = backend_ != nullptr;
    const bool chosen = available && !choice_.path.empty();
    const bool recovering = recovery_stop_ != nullptr;
    search_entry->setEnabled(available);
    search_btn->setEnabled(available);
    recover_btn->setEnabled(chosen && !recovering);
    recover_into_btn->setEnabled(chosen && !recovering);
    open_copy_btn->setEnabled(chosen && !choice_.is_folder && !copying_);
    stop_btn->setEnabled(recovering || search_stop_ != nullptr);
}

void RecoveryWindow::say(const QString& text, StatusStyle style) {
    status_label->setText(text);
    status_label->set_status_style(style);
}

// The length is passed explicitly, so the text is not cut at an embedded zero byte.
void RecoveryWindow::say_error(const std::string& text) {
    say(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), StatusStyle::error);
}

// A folder missing from the loaded list is shown by its plain name.
QString RecoveryWindow::folder_time(const std::string& folder) const {
    for (const BackupFolderInfo& f : folders_) {
        if (f.name == folder) return QString::fromStdString(f.display_time);
    }
    return QString::fromStdString(folder);
}

}  // namespace salvadex
