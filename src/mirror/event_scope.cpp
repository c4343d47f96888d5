/*
 * Tells whether a changed path belongs to what the program writes, and wraps a deliver function in
 * that test. The wrapper asks for the folders at each event and judges both ends of a move, since
 * they may lie on different sides.
 */
#include "mirror/event_scope.h"

#include <optional>

#include "engine/backup_folder_name.h"
#include "mirror/mirror_target.h"

namespace salvadex {

bool is_own_change(const std::string& source, const std::string& destination, const std::string& path) {
    if (destination.empty() || !at_or_below(destination, path)) return false;
    if (!source.empty() && at_or_below(source, destination)) return true;
    const std::optional<std::string> rel = relative_below(destination, path);
    if (!rel) return false;  // the destination itself
    // A rel of "A/b.txt" gives end 1, so "A" is tested; without a slash, end is npos and the whole
    // of rel is tested.
    const size_t end = rel->find('/');
    return is_backup_folder_name(rel->substr(0, end));
}

DeliverEvent deliver_outside_own_folders(DeliverEvent deliver, FolderSettings folders) {
    return [deliver = std::move(deliver), folders = std::move(folders)](const ChangeEvent& event) {
        const auto [source, destination] = folders();
        const bool from_inside = is_own_change(source, destination, event.path);
        const bool to_inside = !event.dest_path.empty() && is_own_change(source, destination, event.dest_path);
        // A move with both ends inside matches no branch and is dropped.
        if (event.kind != ChangeEvent::Kind::moved) {
            if (!from_inside) deliver(event);
        } else if (!from_inside && !to_inside) {
            deliver(event);
        } else if (!to_inside) {  // brought out of the program's folders: new to the source
            deliver({ChangeEvent::Kind::created, event.is_folder, event.dest_path, {}});
        } else if (!from_inside) {  // put into them: gone from the source
            deliver({ChangeEvent::Kind::deleted, event.is_folder, event.path, {}});
        }
    };
}

}  // namespace salvadex
