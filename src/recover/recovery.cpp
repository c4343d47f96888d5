#include "recover/recovery.h"

#include <memory>
#include <optional>
#include <vector>

#include "engine/backup_error.h"
#include "engine/backup_tree.h"
#include "engine/copy_file.h"
#include "engine/destination_abilities.h"
#include "engine/file_guard.h"
#include "engine/folder_entry.h"
#include "engine/folder_identity.h"
#include "engine/folder_times.h"
#include "engine/pass_support.h"
#include "engine/rename_key.h"
#include "engine/tree_walk.h"
#include "recover/backup_folders.h"
#include "recover/beside_name.h"

namespace salvadex::recover {

namespace {

constexpr int kMaxNames = 10000;  // " 2" ... before giving up on a name

std::string joined(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    return std::string(a) + "/" + std::string(b);
}

// One recovery from its chosen backup folder: the backup side read from b_base, the target side
// written below t_base, both named by the same relative paths.
class Recovery {
public:
    Recovery(const WorkHooks& hooks, RecoverReport& report, FolderRef dest, std::string folder_name, UniqueFolder b_base,
             std::string b_text, BackupTree& t_base)
        : hooks_(hooks), report_(report), dest_(dest), folder_(std::move(folder_name)),
          b_base_(std::move(b_base)), b_text_(std::move(b_text)), t_base_(t_base) {
        cache_.abilities = probe_destination(t_base_.folder());
        cache_.keep_existing = true;  // the user's files are never replaced
    }

    void run(const std::string& base_rel) {
        // The target's folders down to the item's, folder by folder from the root.
        UniqueFolder t_dir = reach_parents(base_rel);
        if (!t_dir || stopped_or_aborted()) return finish_times();
        const UniqueFolder b_dir = open_folder_beneath(b_base_.get(), parent_part(base_rel));
        if (!b_dir) return backup_failed(base_rel, system_error_on(last_system_error(), b_path(parent_part(base_rel)))), finish_times();
        if (base_rel.empty()) {
            folder_content(b_base_.get(), t_base_.folder(), base_rel);
        } else {
            const std::string name(last_part(base_rel));
            const std::optional<ItemStatus> st = exact_status_at(b_dir.get(), name);
            if (!st) {
                backup_failed(base_rel, system_error_on(last_system_error(), b_path(base_rel)));
            } else if (item_is_folder(*st)) {
                bool made = false;
                std::string why;
                const UniqueFolder t_item = reach_folder(t_dir.get(), name, made, why);
                if (!t_item) {
                    fail(base_rel, why);
                } else {
                    count_folder(base_rel, made);
                    const UniqueFolder b_item = open_folder_beneath(b_dir.get(), name);
                    if (!b_item) backup_failed(base_rel, system_error_on(last_system_error(), b_path(base_rel)));
                    else folder_content(b_item.get(), t_item.get(), base_rel);
                }
            } else {
                place(b_dir.get(), t_dir.get(), base_rel, *st);
            }
        }
        finish_times();
    }

    bool stopped() const { return stopped_; }

private:
    std::string b_path(std::string_view rel) const { return path_below(b_text_, rel); }
    std::string t_path(std::string_view rel) const { return path_below(t_base_.path(), rel); }
    // The item as the user knows it: relative to the source, or to the chosen folder.
    static std::string shown(std::string_view rel) { return rel.empty() ? "." : std::string(rel); }

    bool stopped_or_aborted() {
        if (!aborted_ && hooks_.stopped()) stopped_ = true;
        return stopped_ || aborted_;
    }

    void fail(std::string_view rel, const std::string& why) {
        if (report_.failed++ == 0) report_.first_failed = shown(rel) + ": " + why;
        hooks_.note("Elemento non recuperato: " + shown(rel) + ": " + why);
    }

    // A read from the backup folder failed: the item alone, unless the folder itself is gone
    // (removed meanwhile, its disk unplugged), which ends the recovery.
    void backup_failed(std::string_view rel, const BackupError& e) {
        const std::optional<ItemStatus> st = status_at(dest_, folder_);
        if (!st || !item_is_folder(*st)) {
            fail(rel, "la cartella di backup " + folder_ + " non è più raggiungibile (" + e.what() + ")");
            aborted_ = true;
            return;
        }
        fail(rel, e.what());
    }

    // A failure while writing the target: a full disk or a lost device ends the recovery.
    void target_failed(std::string_view rel, const BackupError& e) {
        fail(rel, e.what());
        if (classify_item_fault(e.error_number(), ErrorSide::backup) == ItemFault::fatal) aborted_ = true;
    }

    void count_folder(const std::string& rel, bool made) {
        if (made) {
            ++report_.recovered;
            made_.push_back(rel);
        } else {
            ++report_.already;
        }
    }

    // The real folder `name` of dir, made when missing (made tells). Invalid when something else
    // stands there (why says what) or it cannot be made or opened. The target is looked at as its
    // file system names things: where letter case does not count (Windows), "Docs" there is the
    // folder "docs" and is merged into.
    UniqueFolder reach_folder(FolderRef dir, const std::string& name, bool& made, std::string& why) {
        made = false;
        std::optional<ItemStatus> st = status_at(dir, name);
        if (!st && is_missing_error(last_system_error())) {
            made = make_new_folder_at(dir, name);
            if (!made && last_system_error() != already_exists_error()) {
                why = system_error_on(last_system_error(), name).what();
                return {};
            }
            st = status_at(dir, name);
        }
        if (!st) {
            why = system_error_on(last_system_error(), name).what();
            return {};
        }
        if (!item_is_folder(*st)) {
            why = item_entry_type(*st) == EntryType::symlink ? "al suo posto c'è un collegamento, non una cartella"
                                                             : "al suo posto c'è un file, non una cartella";
            return {};
        }
        UniqueFolder folder = open_folder_beneath(dir, name);
        if (!folder) why = system_error_on(last_system_error(), name).what();
        return folder;
    }

    // The target folder holding base_rel, reached from the base folder by folder; the folders
    // made on the way take their backup folder's bits and times at the end.
    UniqueFolder reach_parents(const std::string& base_rel) {
        UniqueFolder dir = open_folder_beneath(t_base_.folder(), "");
        std::string at;
        const std::string parent(parent_part(base_rel));
        for (size_t from = 0; dir && !parent.empty() && from <= parent.size();) {
            const size_t slash = std::min(parent.find('/', from), parent.size());
            const std::string name = parent.substr(from, slash - from);
            at = joined(at, name);
            bool made = false;
            std::string why;
            UniqueFolder next = reach_folder(dir.get(), name, made, why);
            if (!next) {
                fail(at == parent ? base_rel : at, why);
                return {};
            }
            if (made) made_.push_back(at);
            dir = std::move(next);
            from = slash + 1;
        }
        if (!dir) fail(base_rel, system_error_on(last_system_error(), t_base_.path()).what());
        return dir;
    }

    // Whether the target entry `there` of t_dir (status dst) holds what the backup's `name` of
    // b_dir (status src) holds: the same kind, size, time and bytes, or the same link.
    bool same_item(FolderRef b_dir, const std::string& name, const ItemStatus& src, FolderRef t_dir,
                   const std::string& there, const ItemStatus& dst) {
        const EntryType type = item_entry_type(src);
        if (item_entry_type(dst) != type || (type != EntryType::regular && type != EntryType::symlink)) return false;
        if (type == EntryType::regular &&
            (item_size(src) != item_size(dst) || !cache_.abilities.same_time(item_mtime_ns(src), item_mtime_ns(dst))))
            return false;
        return same_content(b_dir, name, t_dir, there, type);
    }

    // Writes the backup's `name` (whose status is src) as `there` in t_dir: the copy goes through
    // a program temporary name, renamed without replacing. 0, or already_exists_error when someone
    // was faster. Throws BackupError when the copy itself fails; nothing of it stays.
    int write_new(FolderRef b_dir, const std::string& name, const std::string& b_text, const ItemStatus& src,
                  FolderRef t_dir, const std::string& there, const std::string& t_folder_text) {
        const std::string there_text = join_path(t_folder_text, there);
        CopyOutcome done;
        try {
            done = copy_keeping_times_at(CopyEnd{b_dir, name.c_str(), b_text}, CopyEnd{t_dir, there.c_str(), there_text},
                                         guard_, /*skip_unchanged=*/false, /*dst_absent=*/true, &cache_, &src);
        } catch (const BackupError& e) {
            if (e.side() == ErrorSide::backup && e.error_number() == already_exists_error()) return e.error_number();
            throw;
        }
        if (done == CopyOutcome::special_skipped) throw BackupError("non è un file né un collegamento: '" + b_text + "'", 0);
        return 0;
    }

    // One file or link: written when missing, left when the same, else written beside.
    void place(FolderRef b_dir, FolderRef t_dir, const std::string& rel, const ItemStatus& src) {
        const std::string name(last_part(rel));
        const std::string b_text = b_path(rel);
        const std::string t_folder_text = t_path(parent_part(rel));
        for (int n = 0, looks = 0; n < kMaxNames && looks < 4 * kMaxNames; ++looks) {
            const std::string there = n == 0 ? name : beside_name(name, folder_, n);
            // As the target's file system sees the name: "Report.txt" there is "report.txt" where
            // letter case does not count, and is never overwritten.
            const std::optional<ItemStatus> dst = status_at(t_dir, there);
            if (dst) {
                if (same_item(b_dir, name, src, t_dir, there, *dst)) {
                    ++report_.already;
                    return;
                }
                ++n;  // a different item keeps its name
                continue;
            }
            if (const int err = last_system_error(); !is_missing_error(err))
                return target_failed(rel, system_error_on(err, join_path(t_folder_text, there)));
            int err = 0;
            try {
                err = write_new(b_dir, name, b_text, src, t_dir, there, t_folder_text);
            } catch (const BackupError& e) {
                if (e.side() == ErrorSide::backup) return target_failed(rel, e);
                return backup_failed(rel, e);
            }
            if (err == 0) {
                ++(n == 0 ? report_.recovered : report_.renamed);
                return;
            }
            // Made meanwhile by someone else: look at it again.
            if (err != already_exists_error()) return target_failed(rel, system_error_on(err, join_path(t_folder_text, there)));
        }
        fail(rel, "nessun nome libero accanto a " + name);
    }

    // Everything below the backup folder b_item into the target folder t_item (both base_rel).
    void folder_content(FolderRef b_item, FolderRef t_item, const std::string& base_rel) {
        SourceScan scan;
        try {
            scan_source(b_item, b_path(base_rel), scan);
        } catch (const BackupError& e) {
            return backup_failed(base_rel, e);
        }
        const size_t total = scan.items.size();
        // The pair of folders the last items were in: their files follow each folder visited.
        uint32_t open_for = SourceScan::kRoot;
        UniqueFolder b_dir, t_dir;
        bool opened = false, dirs_ok = false;
        const auto dirs_for = [&](uint32_t parent) {
            if (opened && parent == open_for) return dirs_ok;
            opened = true;
            open_for = parent;
            const std::string sub = parent == SourceScan::kRoot ? "" : scan.rel(parent);
            b_dir = open_folder_beneath(b_item, sub);
            if (!b_dir) {
                backup_failed(joined(base_rel, sub), system_error_on(last_system_error(), b_path(joined(base_rel, sub))));
                return dirs_ok = false;
            }
            t_dir = open_folder_beneath(t_item, sub);
            if (!t_dir) {
                fail(joined(base_rel, sub), system_error_on(last_system_error(), t_path(joined(base_rel, sub))).what());
                return dirs_ok = false;
            }
            return dirs_ok = true;
        };
        for (uint32_t i = 0; i < total; ++i) {
            if (stopped_or_aborted()) return;
            SourceScan::Item& item = scan.items[i];
            const std::string rel = joined(base_rel, scan.rel(i));
            hooks_.say(100.0 * double(i) / double(total), "Recupero: " + shown(rel));
            if (scan.passed_over(i)) {
                if (item.type == EntryType::folder) item.flags |= SourceScan::kRefused;  // nor what is below
                if (item.flags & SourceScan::kUnlisted)
                    backup_failed(rel, BackupError("cartella non leggibile nel backup: '" + b_path(rel) + "'", 0));
                continue;
            }
            if (item.parent != SourceScan::kRoot && (scan.items[item.parent].flags & SourceScan::kRefused)) continue;
            if (!dirs_for(item.parent)) {
                if (item.type == EntryType::folder) item.flags |= SourceScan::kRefused;
                continue;
            }
            const std::string name(scan.name(i));
            if (is_program_temporary_name(name)) continue;  // a copy in flight in the current folder
            if (item.type == EntryType::folder) {
                bool made = false;
                std::string why;
                const UniqueFolder there = reach_folder(t_dir.get(), name, made, why);
                if (!there) {
                    item.flags |= SourceScan::kRefused;
                    fail(rel, why);
                    continue;
                }
                count_folder(rel, made);
                continue;
            }
            const std::optional<ItemStatus> st = exact_status_at(b_dir.get(), name);
            if (!st) {
                backup_failed(rel, system_error_on(last_system_error(), b_path(rel)));
                continue;
            }
            place(b_dir.get(), t_dir.get(), rel, *st);
        }
    }

    // Folders made take their backup folder's bits and times once their content is in, the
    // deepest first.
    void finish_times() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            try {
                match_folder(b_base_.get(), t_base_, *it, cache_.abilities);
            } catch (const BackupError& e) {
                hooks_.note("Data e permessi non ripristinati per " + shown(*it) + ": " + e.what());
            }
        }
        made_.clear();
    }

    const WorkHooks& hooks_;
    RecoverReport& report_;
    FolderRef dest_;
    std::string folder_;
    UniqueFolder b_base_;
    std::string b_text_;
    BackupTree& t_base_;
    FileGuard guard_;
    CopyCache cache_;
    std::vector<std::string> made_;
    bool stopped_ = false;
    bool aborted_ = false;
};

RecoverReport nothing_done(std::string message) {
    RecoverReport r;
    r.message = std::move(message);
    return r;
}

std::string shown_rel(const std::string& rel) { return rel.empty() ? "la cartella sorgente" : rel; }

// The folder holding rel: the chosen one (which must hold it), else the newest that does.
std::optional<size_t> choose_folder(FolderRef dest, const std::vector<BackupFolder>& folders, const RecoverRequest& req,
                                    std::string& why) {
    const auto holds = [&](size_t i) {
        if (req.rel.empty()) return true;
        const UniqueFolder holder = open_exact_folder_beneath(dest, joined(folders[i].name, parent_part(req.rel)));
        return holder && exact_status_at(holder.get(), std::string(last_part(req.rel))).has_value();
    };
    if (!req.from.empty()) {
        const std::optional<size_t> i = find_folder(folders, req.from);
        if (!i) {
            why = "La cartella di backup " + req.from + " non esiste in questa destinazione.";
            return std::nullopt;
        }
        if (!holds(*i)) {
            why = "La cartella di backup " + req.from + " non contiene " + shown_rel(req.rel) + ".";
            return std::nullopt;
        }
        return i;
    }
    for (size_t i = 0; i < folders.size(); ++i)
        if (holds(i)) return i;
    why = "Nessuna cartella di backup contiene " + shown_rel(req.rel) + ".";
    return std::nullopt;
}

std::string final_message(const RecoverReport& r) {
    if (r.stopped) return "Recupero fermato dall'utente";
    if (r.failed > 0)
        return "Recupero completato con errori: " + std::to_string(r.failed) + " elementi non recuperati, ad esempio " +
               r.first_failed;
    return "Recupero completato: " + std::to_string(r.recovered) + " elementi recuperati, " + std::to_string(r.already) +
           " già presenti, " + std::to_string(r.renamed) + " salvati con un nuovo nome";
}

}  // namespace

RecoverReport recover_item(const RecoverSetup& setup, const RecoverRequest& req, const WorkHooks& hooks) {
    try {
        const UniqueFolder dest = open_destination(setup.destination);
        const std::vector<BackupFolder> folders = list_backup_folders(dest.get(), setup);
        std::string why;
        const std::optional<size_t> chosen = choose_folder(dest.get(), folders, req, why);
        if (!chosen) return nothing_done(why);
        const std::string& folder = folders[*chosen].name;

        // With a chosen folder the item goes in under its own name; else to its own place.
        const bool into = !req.into.empty();
        const std::string base_text = into ? req.into : setup.source;
        UniqueFolder t_root = open_named_folder(base_text);
        if (!t_root)
            return nothing_done("Impossibile aprire la cartella " + base_text + ": " +
                                system_error_on(last_system_error(), base_text).what());
        // No backup folder is ever written into, however the chosen folder was named.
        const Lineage target_line = lineage_of(t_root.get(), base_text);
        for (const BackupFolder& f : folders) {
            const UniqueFolder b = open_folder_beneath(dest.get(), f.name);
            const std::optional<FolderId> id = b ? id_of_folder(b.get()) : std::nullopt;
            if (id && lies_in(target_line, *id))
                return nothing_done("La cartella " + base_text + " si trova nella cartella di backup " + f.name +
                                    ": i backup non vengono mai modificati.");
        }
        BackupTree t_base(std::move(t_root), base_text);
        const std::string base_rel = into ? std::string(last_part(req.rel)) : req.rel;
        const std::string b_base_rel = into ? joined(folder, parent_part(req.rel)) : folder;
        UniqueFolder b_base = open_exact_folder_beneath(dest.get(), b_base_rel);
        if (!b_base) return nothing_done("La cartella di backup " + folder + " non è più raggiungibile.");

        RecoverReport report;
        report.folder = folder;
        Recovery recovery(hooks, report, dest.get(), folder, std::move(b_base), path_below(setup.destination, b_base_rel),
                          t_base);
        recovery.run(base_rel);
        report.stopped = recovery.stopped();
        report.result = report.stopped || report.failed > 0 ? RecoverReport::Result::with_errors : RecoverReport::Result::done;
        report.message = final_message(report);
        if (!report.stopped) hooks.say(100.0, report.message);
        return report;
    } catch (const RecoverError& e) {
        return nothing_done(e.what());
    } catch (const BackupError& e) {
        return nothing_done(std::string("Recupero non riuscito: ") + e.what());
    }
}

}  // namespace salvadex::recover
