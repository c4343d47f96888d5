/*
 * Prepares the two folders of a run: takes their texts from the record, trims them, checks the
 * source and makes the destination. The failures it checks for come back as messages, an empty one
 * meaning go ahead. Checking and making are separate steps because run_headless examines the
 * destination between them. White space is judged on decoded characters, since the spaces beyond
 * ASCII take two or three bytes in UTF-8.
 */
#include "app/headless/folder_texts.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "settings/utf8_text.h"
#include "settings/path_text.h"

namespace salvadex::headless {

namespace fs = std::filesystem;

namespace {

bool is_space(uint32_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The character at text[i] and its length; a malformed byte reads as one byte that is no space.
uint32_t decode_at(std::string_view text, size_t i, size_t& len) {
    uint32_t cp = 0;
    len = utf8_at(text, i, cp);
    // A length of at least one keeps the callers' loops moving, and U+FFFD is not in is_space, so
    // a malformed byte is kept as text.
    if (len == 0) return len = 1, 0xFFFD;
    return cp;
}

// Byte offset of the first character of text[from..] that is no space.
size_t skip_spaces(std::string_view text, size_t from) {
    size_t len = 1;
    while (from < text.size() && is_space(decode_at(text, from, len))) from += len;
    return from;
}

}  // namespace

std::string trim_blanks(std::string_view text) {
    const size_t begin = skip_spaces(text, 0);
    // The end of the last character that is no space.
    size_t end = begin;
    // Goes forward because characters differ in length, moving end past each one that is no space.
    // For " a b " begin is 1, end becomes 2 and then 4, and the result is "a b". A text of spaces
    // only leaves end at begin and gives an empty string.
    for (size_t i = begin, len = 1; i < text.size(); i += len) {
        if (!is_space(decode_at(text, i, len))) end = i + len;
    }
    return std::string(text.substr(begin, end - begin));
}

RunFolders take_run_folders(const ConfigStore& config) {
    RunFolders folders;
    folders.source = trim_blanks(stored_text(config, "source_folder"));
    folders.destination = trim_blanks(stored_text(config, "destination_folder"));
    const std::string file = path_to_utf8(config.path());

    // When both are empty the message names the source.
    if (folders.source.empty() || folders.destination.empty()) {
        folders.error = "Configura prima le cartelle sorgente e destinazione: " +
                        std::string(folders.source.empty() ? "la cartella sorgente" : "la cartella di destinazione") +
                        " non è impostata in " + file + ". Scegli le cartelle nella finestra di Salvadex.";
        return folders;
    }

    // The stored texts are UTF-8: the JSON reader takes nothing else.
    const fs::path source_path = path_from_utf8(folders.source);

    std::error_code ec;
    const fs::file_status source = fs::status(source_path, ec);
    // Looked at before ec, because status can set ec for a missing path too, and the plainer
    // message would then be lost.
    if (source.type() == fs::file_type::not_found) {
        folders.error = "La cartella sorgente non esiste: " + folders.source;
        return folders;
    }
    if (ec) {
        folders.error = "Impossibile accedere alla cartella sorgente " + folders.source + ": " + ec.message();
        return folders;
    }
    if (!fs::is_directory(source)) {
        folders.error = "La sorgente non è una cartella: " + folders.source;
        return folders;
    }

    return folders;
}

std::string make_destination(const std::string& destination) {
    const fs::path destination_path = path_from_utf8(destination);
    std::error_code ec;
    fs::create_directories(destination_path, ec);
    // Makes sure that what stands at the path is a folder, whatever the creation reported. A
    // folder that already exists is no error, so later runs pass through here unchanged.
    if (!ec && !fs::is_directory(destination_path, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return "Impossibile creare la cartella di destinazione " + destination + ": " + ec.message();
    return {};
}

}  // namespace salvadex::headless
