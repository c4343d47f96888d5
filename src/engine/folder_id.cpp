/*
 * Builds a folder's lineage from its parent's and tests containment by searching a lineage for an
 * identity, with no path text compared.
 */
#include "engine/folder_id.h"

#include <algorithm>

namespace salvadex {

Lineage lineage_below(const Lineage& parent, FolderId id) {
    Lineage out;
    out.reserve(parent.size() + 1);
    out.push_back(id);
    out.insert(out.end(), parent.begin(), parent.end());
    return out;
}

bool lies_in(const Lineage& folder, FolderId other) {
    return std::find(folder.begin(), folder.end(), other) != folder.end();
}

}  // namespace salvadex
