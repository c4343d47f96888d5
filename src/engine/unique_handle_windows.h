// A Windows handle that closes itself (the counterpart of UniqueFd).
#pragma once

#include <windows.h>

#include <utility>

namespace salvadex {

// Owns at most one handle and keeps null as its single empty state: the constructor and reset turn
// INVALID_HANDLE_VALUE into null, so one test covers both failure values of Win32 calls. A move
// empties the source, so the handle is closed once, by reset or the destructor, unless release
// hands it to the caller.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr; }
    explicit operator bool() const { return valid(); }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (h_) ::CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

private:
    HANDLE h_ = nullptr;  // nullptr, not INVALID_HANDLE_VALUE: NtCreateFile's "no handle"
};

}  // namespace salvadex
