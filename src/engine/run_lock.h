// One backup run at a time across processes (a second window, the headless tool): a run holds
// an exclusive lock on a file beside the configuration file for as long as it lasts.
#pragma once

#include <cstdint>
#include <string>

namespace salvadex {

class RunLock {
public:
    // Opens the lock file (made when missing) and tries to take it without waiting. Throws
    // BackupError when the file cannot be opened. The file is never deleted: a deletion would
    // race with a process that has just opened it, and the lock is on the file, not its content.
    explicit RunLock(const std::string& path);
    ~RunLock();  // closing the file lets the lock go
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // False when another holder has it.
    bool held() const { return held_; }

private:
    std::intptr_t file_ = -1;  // the platform's open file: a descriptor, or a HANDLE
    bool held_ = false;
};

}  // namespace salvadex
