#include <linux/ioprio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "engine/background_priority.h"

namespace salvadex {

namespace {

constexpr int kNice = 10;
constexpr int kIoLevel = 7;  // the lowest of the best-effort class

// Given a thread id, these calls reach that thread alone, never its siblings.
int io_priority() { return int(::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, ::gettid())); }
void set_io_priority(int value) { ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, ::gettid(), value); }

}  // namespace

BackgroundPriority::Saved BackgroundPriority::lower_this_thread() {
    // A thread already lower (a process started with nice 19, the idle I/O class) stays so:
    // this only ever lowers.
    Saved saved;
    saved.nice = kNice;  // unreadable: nothing to give back
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, ::gettid());
    if (errno == 0 && nice < kNice) {
        saved.nice = nice;
        ::setpriority(PRIO_PROCESS, ::gettid(), kNice);
    }
    const int io = io_priority();
    if (io >= 0 && IOPRIO_PRIO_CLASS(io) != IOPRIO_CLASS_IDLE) {
        saved.io = io;
        set_io_priority(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, kIoLevel));
    }
    return saved;
}

void BackgroundPriority::restore_this_thread(const Saved& saved) {
    if (saved.io >= 0) set_io_priority(saved.io);
    // Refused to an unprivileged thread; allowed where the limits say so (root, RLIMIT_NICE).
    if (saved.nice < kNice) ::setpriority(PRIO_PROCESS, ::gettid(), saved.nice);
}

}  // namespace salvadex
