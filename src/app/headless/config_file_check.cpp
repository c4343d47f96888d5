#include "app/headless/config_file_check.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

namespace salvadex::headless {

namespace {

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
    size_t first = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    first = bytes.find_first_not_of(" \t\r\n", first);
    if (first == std::string::npos || bytes[first] != '{') return "il contenuto non è un oggetto JSON";
    return {};
}

}  // namespace

ConfigFileCheck check_config_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) return {true, {}};
    return {false, problem_of(file)};
}

}  // namespace salvadex::headless
