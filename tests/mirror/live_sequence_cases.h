// The sequences of real changes that every platform's live mirror must leave as an exact copy
// at once, made with the file system calls alone (live_sequences_posix_test.cpp adds those that
// need the platform's own tools and calls).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mirror/live_sequence_fixture.h"

namespace salvadex::test {

namespace sequence {

namespace fs = std::filesystem;
using F = LiveSequenceFixture;

// `files` files named f0.txt... spread over `folders` folders below top (rel to the source).
inline void fill(F& t, const std::string& top, int files, int folders, const std::string& content = "x") {
    for (int i = 0; i < files; ++i)
        F::write(t.src(top + "/d" + std::to_string(i % folders) + "/f" + std::to_string(i) + ".txt"),
                 content + std::to_string(i));
}

// Windows refuses to rename a folder while a file inside it is open, as the mirror's copy of a
// file just written holds it: like a user told that the folder is in use, the sequence tries
// again until the copy is done.
inline void rename(F& t, const std::string& from, const std::string& to) {
    for (int attempt = 1;; ++attempt) {
        std::error_code ec;
        fs::rename(F::path(t.src(from)), F::path(t.src(to)), ec);
        if (!ec) return;
        if (attempt == 200)
            throw fs::filesystem_error("cannot rename", F::path(t.src(from)), F::path(t.src(to)), ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

inline void nothing(F&) {}

}  // namespace sequence

inline std::vector<SequenceCase> portable_sequences() {
    using namespace sequence;
    return {
        {"editor_save_through_a_temporary_file", [](F& t) { F::write(t.src("notes.txt"), "first"); },
         [](F& t) {
             F::write(t.src(".notes.txt.swp"), "second, longer");
             rename(t, ".notes.txt.swp", "notes.txt");
         }},
        {"mass_rewrite_as_a_checkout_does", [](F& t) { fill(t, "repo", 200, 8, "old"); },
         [](F& t) {
             for (int i = 0; i < 200; ++i) {
                 const std::string f = "repo/d" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".txt";
                 fs::remove(F::path(t.src(f)));
                 if (i % 5 != 0) F::write(t.src(f), "new " + std::to_string(i));
             }
             fill(t, "repo/added", 40, 2, "added");
         }},
        {"folder_renamed", [](F& t) { fill(t, "docs", 30, 3); }, [](F& t) { rename(t, "docs", "documenti"); }},
        {"files_written_then_their_folder_renamed_at_once", nothing,
         [](F& t) {
             fill(t, "big", 1200, 12);
             rename(t, "big", "big2");
         }},
        {"extracted_into_a_hidden_folder_then_renamed", nothing,
         [](F& t) {
             fill(t, ".tmp_extract", 150, 5);
             rename(t, ".tmp_extract", "estratto");
         }},
        {"folder_replaced_by_renaming_another_onto_its_name", [](F& t) { fill(t, "dist", 20, 2, "old"); },
         [](F& t) {
             fill(t, "dist.new", 25, 3, "new");
             fs::remove_all(F::path(t.src("dist")));
             rename(t, "dist.new", "dist");
         }},
        {"folder_replaced_by_a_file_of_its_name", [](F& t) { fill(t, "thing", 10, 2); },
         [](F& t) {
             fs::remove_all(F::path(t.src("thing")));
             F::write(t.src("thing"), "now a file");
         }},
        {"file_replaced_by_a_folder_of_its_name", [](F& t) { F::write(t.src("item"), "a file"); },
         [](F& t) {
             fs::remove(F::path(t.src("item")));
             fill(t, "item", 6, 2);
         }},
        {"folder_moved_in_from_outside", nothing,
         [](F& t) {
             const std::string outside = F::text(t.root_path / "outside");
             for (int i = 0; i < 40; ++i) F::write(F::below(outside, "d/f" + std::to_string(i)), "o");
             fs::rename(F::path(outside), F::path(t.src("arrived")));
         }},
    };
}

}  // namespace salvadex::test
