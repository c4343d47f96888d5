/*
 * Decides, before anything is loaded, whether the stored configuration can serve a run, and words
 * the refusal in Italian. usable_config_file works out the path, has it checked and tells a
 * missing file from an unusable one; bad_set_up prints such a message and gives the matching exit
 * code. The checks only read the file.
 */
#include "app/headless/config_file_check.h"

#include <fstream>
#include <iterator>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/console_text.h"
#include "app/headless/arguments.h"
#include "app/headless/executable_folder.h"
#include "settings/config_store.h"
#include "settings/path_text.h"

namespace salvadex::headless {

namespace {

// The first test that fails gives the reason; an empty text means the file can serve. status
// follows symbolic links, so a link to a regular file passes.
std::string problem_of(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec) return ec.message();
    if (!std::filesystem::is_regular_file(status)) return "non è un file";

    std::ifstream in(file, std::ios::binary);
    if (!in) return "il file non si può leggere";
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return "il file non si può leggere";

    // accept() checks without building the values, so no depth of nesting can hurt it.
    if (!nlohmann::json::accept(bytes)) return "il contenuto non è JSON valido";
    // Steps over a UTF-8 byte order mark and JSON white space to the first real character. The
    // whole text is already known to be valid JSON, so a leading '{' is enough to prove an object,
    // while "[1]" is turned down.
    size_t first = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    first = bytes.find_first_not_of(" \t\r\n", first);
    if (first == std::string::npos || bytes[first] != '{') return "il contenuto non è un oggetto JSON";
    return {};
}

}  // namespace

ConfigFileCheck check_config_file(const std::filesystem::path& file) {
    std::error_code ec;
    // Only a definite not-found counts as missing. Any other status failure goes on to problem_of,
    // which reports the system's own text.
    if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) return {true, {}};
    return {false, problem_of(file)};
}

std::optional<std::filesystem::path> usable_config_file(std::string& problem) {
    const std::filesystem::path file = get_config_path(executable_folder());
    const std::string file_text = path_to_utf8(file);
    const ConfigFileCheck check = check_config_file(file);
    if (check.missing) {
        problem = "file di configurazione non trovato: " + file_text +
                  ". Apri Salvadex e scegli le cartelle sorgente e destinazione.";
        return std::nullopt;
    }
    if (!check.problem.empty()) {
        problem = "il file di configurazione " + file_text + " non è utilizzabile: " + check.problem;
        return std::nullopt;
    }
    return file;
}

int bad_set_up(const std::string& message) {
    write_console_text(stderr, "Errore: " + message + "\n");
    std::fflush(stderr);
    return kExitBadSetUp;
}

}  // namespace salvadex::headless
