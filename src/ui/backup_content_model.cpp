/*
 * Keeps a tree of nodes that a view walks through indexes holding raw node pointers. A folder's
 * listing goes from not asked to asked in fetchMore, which hands out a ticket, and to done in
 * deliver, which checks that ticket before adding rows. show_backup replaces the whole tree and
 * raises the generation, so late answers no longer match. The model takes no lock, so its methods
 * belong on one thread; prepare_entries touches none of its state.
 */
#include "ui/backup_content_model.h"

#include <algorithm>

#include <QApplication>
#include <QStyle>

#include "ui/recovery_texts.h"

namespace salvadex {

// A node's address is its identity: indexes and tickets carry it, so nodes sit behind unique_ptr
// and stay put when the vector holding them grows.
struct BackupContentModel::Node {
    enum class Listing { not_asked, asked, done };

    ContentEntry item;
    std::string path;  // below the backup folder, '/'-separated
    Node* parent = nullptr;
    // Position among the parent's children, kept so that index_of needs no search. It stays right
    // because children are added in one go and never reordered.
    int row = 0;
    Listing listing = Listing::not_asked;
    std::vector<std::unique_ptr<Node>> children;
};

std::vector<ContentEntry> prepare_entries(std::vector<FolderEntry> entries) {
    std::vector<ContentEntry> prepared;
    prepared.reserve(entries.size());
    for (FolderEntry& e : entries) {
        // Converted before the move below takes the name away. Bytes that are not UTF-8 are
        // replaced in the shown text only; entry.name keeps them for paths.
        QString shown = QString::fromUtf8(e.name.data(), static_cast<qsizetype>(e.name.size()));
        prepared.push_back({std::move(e), std::move(shown)});
    }
    std::sort(prepared.begin(), prepared.end(), [](const ContentEntry& a, const ContentEntry& b) {
        if (a.entry.is_folder != b.entry.is_folder) return a.entry.is_folder;
        const int by_case = a.shown.compare(b.shown, Qt::CaseInsensitive);
        // Names that differ only in case fall back to byte order, so "A.txt" comes before "a.txt"
        // whatever order they arrived in.
        return by_case != 0 ? by_case < 0 : a.entry.name < b.entry.name;
    });
    return prepared;
}

BackupContentModel::BackupContentModel(ChildrenRequest request_children, QObject* parent)
    : QAbstractItemModel(parent), request_children_(std::move(request_children)), root_(std::make_unique<Node>()) {
    root_->item.entry.is_folder = true;
    root_->listing = Node::Listing::done;  // nothing shown yet
    folder_icon_ = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    file_icon_ = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

BackupContentModel::~BackupContentModel() = default;

void BackupContentModel::show_backup(const std::string& backup) {
    beginResetModel();
    ++generation_;
    backup_ = backup;
    root_ = std::make_unique<Node>();
    root_->item.entry.is_folder = true;
    root_->listing = backup.empty() ? Node::Listing::done : Node::Listing::not_asked;
    endResetModel();
    // A view may already have fetched the top level while handling the reset; canFetchMore is then
    // false and nothing is asked twice.
    if (canFetchMore({})) fetchMore({});
}

void BackupContentModel::deliver(Ticket ticket, std::vector<ContentEntry> entries) {
    if (ticket.generation != generation_) return;
    // Nodes live until the next reset, which the generation above rules out.
    Node* node = static_cast<Node*>(const_cast<void*>(ticket.node));
    // A second answer to the same ticket finds the listing done and is dropped, so rows are not
    // added twice.
    if (node->listing != Node::Listing::asked) return;
    node->listing = Node::Listing::done;
    const QModelIndex parent = index_of(node);
    if (entries.empty()) {
        // hasChildren turns false: let the view drop the expander.
        if (parent.isValid()) emit dataChanged(parent, parent);
        return;
    }
    // Qt wants the last row inclusive: three entries give 0 to 2. An empty list would give -1,
    // which the return above prevents.
    beginInsertRows(parent, 0, static_cast<int>(entries.size()) - 1);
    node->children.reserve(entries.size());
    for (ContentEntry& e : entries) {
        auto child = std::make_unique<Node>();
        // Built before e is moved from. Under the root "docs" stays "docs"; inside it "a.txt"
        // becomes "docs/a.txt".
        child->path = node->path.empty() ? e.entry.name : node->path + '/' + e.entry.name;
        child->item = std::move(e);
        child->parent = node;
        child->row = static_cast<int>(node->children.size());
        node->children.push_back(std::move(child));
    }
    endInsertRows();
}

std::string BackupContentModel::path_of(const QModelIndex& index) const {
    const Node* node = node_of(index);
    return node ? node->path : std::string();
}

bool BackupContentModel::is_folder(const QModelIndex& index) const {
    const Node* node = node_of(index);
    return node && node->item.entry.is_folder;
}

// An invalid index means the root, so callers can pass a view's top-level parent without a special
// case.
BackupContentModel::Node* BackupContentModel::node_of(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex BackupContentModel::index_of(Node* node) const {
    if (!node || node == root_.get()) return {};
    return createIndex(node->row, 0, node);
}

QModelIndex BackupContentModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = node_of(parent);
    if (row < 0 || column < 0 || column >= column_count || row >= static_cast<int>(node->children.size())) return {};
    return createIndex(row, column, node->children[static_cast<std::size_t>(row)].get());
}

// Top-level nodes have the root as parent, which index_of turns into the invalid index that Qt
// expects there.
QModelIndex BackupContentModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return index_of(static_cast<Node*>(child.internalPointer())->parent);
}

int BackupContentModel::rowCount(const QModelIndex& parent) const {
    // Only the first column carries children, by Qt's convention for trees.
    if (parent.column() > 0) return 0;
    return static_cast<int>(node_of(parent)->children.size());
}

int BackupContentModel::columnCount(const QModelIndex&) const { return column_count; }

bool BackupContentModel::hasChildren(const QModelIndex& parent) const {
    if (parent.column() > 0) return false;
    const Node* node = node_of(parent);
    if (!node->item.entry.is_folder) return false;
    // A folder not yet listed claims children so that it can be expanded; once listed, the real
    // count decides.
    return node->listing != Node::Listing::done || !node->children.empty();
}

bool BackupContentModel::canFetchMore(const QModelIndex& parent) const {
    if (parent.column() > 0) return false;
    const Node* node = node_of(parent);
    return node->item.entry.is_folder && node->listing == Node::Listing::not_asked;
}

void BackupContentModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    Node* node = node_of(parent);
    // Marked before the request, so that an answer given from inside the call is accepted and a
    // repeated fetch asks nothing.
    node->listing = Node::Listing::asked;
    request_children_(Ticket{generation_, node}, node->path);
}

QVariant BackupContentModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* node = node_of(index);
    const FolderEntry& e = node->item.entry;
    if (role == Qt::DecorationRole && index.column() == name_column) return e.is_folder ? folder_icon_ : file_icon_;
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (index.column()) {
        case name_column: return node->item.shown;
        case size_column: return e.is_folder ? QString() : size_text(e.size);
        case modified_column: return time_text(e.modified);
        default: return {};
    }
}

QVariant BackupContentModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case name_column: return QString::fromUtf8(recovery_captions::column_name);
        case size_column: return QString::fromUtf8(recovery_captions::column_size);
        case modified_column: return QString::fromUtf8(recovery_captions::column_modified);
        default: return {};
    }
}

}  // namespace salvadex
