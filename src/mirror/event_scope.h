// Which changes the mirror hears: everything in the source except what the program itself
// writes there. That is only ever inside its own backup folders, or, when the destination lies
// inside the source, anywhere inside the destination. A source inside the destination is
// mirrored like any other.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "mirror/change_event.h"

namespace salvadex {

// Whether a change at path is the program's own: path lies inside one of the backup folders of
// `destination` (a folder of the backup name form directly in it), or inside the destination
// when the destination lies at or below `source`.
bool is_own_change(const std::string& source, const std::string& destination, const std::string& path);

using DeliverEvent = std::function<void(const ChangeEvent&)>;
using FolderSettings = std::function<std::pair<std::string, std::string>()>;

// The notifier's on_event: each event goes on to deliver unless it is the program's own (as
// is_own_change tells, with the source and destination settings read afresh). A move out of the
// program's folders is a creation, one into them a deletion.
DeliverEvent deliver_outside_own_folders(DeliverEvent deliver, FolderSettings folders);

}  // namespace salvadex
