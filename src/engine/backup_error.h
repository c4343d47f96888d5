// The failure that ends a run, on every platform.
#pragma once

#include <stdexcept>
#include <string>

namespace salvadex {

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

private:
    int err_ = 0;
};

}  // namespace salvadex
