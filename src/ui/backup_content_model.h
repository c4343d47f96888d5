// The content of one backup folder as a tree that lists each folder only when it is opened.
// Listing runs elsewhere: the model asks through `request_children` and takes the answer with
// `deliver`, so a folder of many thousands of entries never holds up the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QIcon>

#include "ui/recovery_backend.h"

namespace salvadex {

// One listed entry, ready to show: prepared (and sorted) off the UI thread.
struct ContentEntry {
    FolderEntry entry;
    QString shown;  // the name as the window shows it
};

// Folders first, then names in any case; callable on any thread.
std::vector<ContentEntry> prepare_entries(std::vector<FolderEntry> entries);

class BackupContentModel : public QAbstractItemModel {
public:
    enum Column { name_column, size_column, modified_column, column_count };

    // Names one asked listing; an answer for a model reset since is dropped.
    struct Ticket {
        std::uint64_t generation = 0;
        const void* node = nullptr;
    };
    using ChildrenRequest = std::function<void(Ticket ticket, const std::string& folder_path)>;

    explicit BackupContentModel(ChildrenRequest request_children, QObject* parent = nullptr);
    ~BackupContentModel() override;

    // Shows backup folder `backup` (empty: nothing) and asks for its top level.
    void show_backup(const std::string& backup);
    const std::string& backup() const { return backup_; }

    // The children of the folder the ticket names; an empty list for a folder that failed.
    void deliver(Ticket ticket, std::vector<ContentEntry> entries);

    // The path below the backup folder, as the backend gave it.
    std::string path_of(const QModelIndex& index) const;
    bool is_folder(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Node;
    Node* node_of(const QModelIndex& index) const;
    QModelIndex index_of(Node* node) const;

    ChildrenRequest request_children_;
    std::string backup_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<Node> root_;
    QIcon folder_icon_;
    QIcon file_icon_;
};

}  // namespace salvadex
