/*
 * Goes through the names of each backup folder, keeps those that match the text, and gathers their
 * paths in one table shared by the whole search. An id is a path's order of discovery: it indexes
 * ends_ and the mask words alike, and slots_ finds it again from the path. So a path met in
 * several folders keeps one id and gains one bit a folder. Batches report those same ids, which
 * lets a receiver join what it hears about a path from different folders.
 */
#include "recover/search.h"

#include <algorithm>
#include <bit>
#include <chrono>

#include "engine/backup_error.h"
#include "engine/backup_records.h"
#include "engine/stable_hash.h"
#include "recover/name_listing.h"
#include "recover/name_match.h"

namespace salvadex::recover {

namespace {

uint64_t hash_of(std::string_view rel) { return mix64(fnv1a(rel, kFnvOffset) ^ rel.size()); }

}  // namespace

uint32_t SearchResults::add(std::string_view rel, bool& added) {
    // At most half the slots are used: 64 slots take 32 paths, and the 33rd makes them 128. The
    // free slots are what ends the probing below for a new path. The first add finds no slots at
    // all, so this must come before the mask is computed.
    if ((ends_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t s = hash_of(rel) & mask;; s = (s + 1) & mask) {
        if (slots_[s] == 0) {
            const uint32_t id = uint32_t(ends_.size());
            paths_.append(rel);
            ends_.push_back(uint32_t(paths_.size()));
            // The new words are zero, so no folder holds the path until hold() is called. With 70
            // folders words_ is 2, and path 3 owns words 6 and 7.
            masks_.resize(masks_.size() + words_);
            slots_[s] = id + 1;
            added = true;
            return id;
        }
        // Different paths may land on the same slot, so the text itself decides.
        if (path(slots_[s] - 1) == rel) {
            added = false;
            return slots_[s] - 1;
        }
    }
}

void SearchResults::grow() {
    // The size stays a power of two, as the masking needs. Ids don't change here; only their slots
    // do, found again from each path's hash.
    std::vector<uint32_t> slots(std::max<size_t>(64, slots_.size() * 2), 0);
    const size_t mask = slots.size() - 1;
    for (uint32_t id = 0; id < ends_.size(); ++id) {
        size_t s = hash_of(path(id)) & mask;
        while (slots[s] != 0) s = (s + 1) & mask;
        slots[s] = id + 1;
    }
    slots_.swap(slots);
}

std::vector<size_t> SearchResults::folders_of(uint32_t id) const {
    std::vector<size_t> out;
    // Takes the lowest set bit each time and clears it, so indexes come out ascending. Bits 1 and
    // 3 of word 1 give folders 65 and 67.
    for (size_t w = 0; w < words_; ++w)
        for (uint64_t bits = masks_[size_t(id) * words_ + w]; bits != 0; bits &= bits - 1)
            out.push_back(w * 64 + size_t(std::countr_zero(bits)));
    return out;
}

std::vector<uint32_t> SearchResults::by_path() const {
    std::vector<uint32_t> ids(ends_.size());
    for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    std::sort(ids.begin(), ids.end(), [this](uint32_t a, uint32_t b) { return path(a) < path(b); });
    return ids;
}

bool folder_is_settled(FolderRef dest, const std::vector<BackupFolder>& folders, size_t index) {
    // The newest may be a run's new folder before the configuration names it current.
    if (index == 0 || folders[index].current) return false;
    return read_folder_record(dest, folders[index].name).state != FolderRecord::State::open;
}

SearchOutcome search_backups(const RecoverSetup& setup, const std::vector<BackupFolder>& folders, std::string_view text,
                             SearchResults& results, const WorkHooks& hooks,
                             const std::function<void(SearchBatch&&)>& on_batch) {
    using Clock = std::chrono::steady_clock;
    SearchOutcome outcome;
    const UniqueFolder dest = open_destination(setup.destination);
    NameMatcher matcher(text);

    // Folders with listings first: they answer at once, so the first results come early.
    std::vector<size_t> order, walked;
    std::vector<bool> settled(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        settled[i] = folder_is_settled(dest.get(), folders, i);
        (settled[i] ? order : walked).push_back(i);
    }
    order.insert(order.end(), walked.begin(), walked.end());

    for (size_t step = 0; step < order.size(); ++step) {
        if (hooks.stopped()) {
            outcome.stopped = true;
            break;
        }
        const size_t f = order[step];
        const BackupFolder& folder = folders[f];
        hooks.say(100.0 * double(step) / double(order.size()), "Ricerca in " + display_time(folder.name));
        std::unique_ptr<SourceScan> scan;
        try {
            // A folder that fails costs only its own results: the problem is recorded and the next
            // folder is searched.
            scan = names_of_folder(dest.get(), setup.destination, folder.name, settled[f], hooks);
        } catch (const BackupError& e) {
            outcome.problems.push_back("Impossibile cercare in " + folder.name + ": " + e.what());
            hooks.note(outcome.problems.back());
            continue;
        }
        SearchBatch batch;
        batch.folder = f;
        Clock::time_point last = Clock::now();
        for (uint32_t i = 0; i < scan->items.size(); ++i) {
            // Now and then: a stop, and what was found since the last batch.
            if ((i & 4095) == 4095) {
                if (hooks.stopped()) break;
                if (on_batch && !batch.held.empty() && Clock::now() - last >= std::chrono::milliseconds(100)) {
                    on_batch(std::move(batch));
                    // A moved-from batch has no dependable content, so a fresh one is started and
                    // its folder set again.
                    batch = SearchBatch{};
                    batch.folder = f;
                    last = Clock::now();
                }
            }
            const std::string_view name = scan->name(i);
            // The name alone is tested first; the whole path is built just for the hits.
            if (!matcher.matches(name) || is_program_temporary_name(name)) continue;
            bool added = false;
            const std::string rel = scan->rel(i);
            const uint32_t id = results.add(rel, added);
            results.hold(id, f);
            if (!on_batch) continue;
            // A path held by folders 2 and 5 comes with its text from whichever is searched first,
            // and as a bare id from the other.
            if (added) batch.new_paths.emplace_back(id, rel);
            batch.held.push_back(id);
        }
        if (on_batch && !batch.held.empty()) on_batch(std::move(batch));
    }
    if (!outcome.stopped) hooks.say(100.0, "Ricerca completata");
    return outcome;
}

}  // namespace salvadex::recover
