// The failure that ends a run, on every platform.
#pragma once

#include <stdexcept>
#include <string>

namespace salvadex {

// Which end of a copy failed: the source item (it vanished, cannot be read) or the backup
// (a refused name, a full disk); unknown where the failing call was neither's alone.
enum class ErrorSide : unsigned char { unknown, source, backup };

// A failure that ends a run; what() is the error text of the failure report
// ("{operating system message}: '{path}'").
class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    BackupError(const std::string& what, int err) : std::runtime_error(what), err_(err) {}

    // The system's error number behind the failure (errno on POSIX, the Win32 error code on
    // Windows), so that callers can tell kinds of failure apart; 0 when the failure is no
    // system call's.
    int error_number() const { return err_; }

    ErrorSide side() const { return side_; }
    // Marks the side that failed; returns *this so that a throw can say it in passing.
    BackupError& on(ErrorSide side) {
        side_ = side;
        return *this;
    }

private:
    int err_ = 0;
    ErrorSide side_ = ErrorSide::unknown;
};

}  // namespace salvadex
