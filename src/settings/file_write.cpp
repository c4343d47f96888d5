/*
 * Turns whatever the platform's write_and_replace throws into an error code; filesystem errors
 * derive from std::system_error, so they keep their own code.
 */
#include <new>

#include "settings/file_write_platform.h"

namespace salvadex {

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    try {
        return write_and_replace(target, bytes);
    } catch (const std::system_error& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    } catch (...) {
        return std::make_error_code(std::errc::io_error);
    }
}

}  // namespace salvadex
