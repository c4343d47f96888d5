// A Linux thread's priorities read back as the system holds them: the nice value and the I/O
// priority of one thread id (this thread's, or another's of any process).
#pragma once

#include <linux/ioprio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

namespace salvadex::test {

struct ThreadPriority {
    int nice = 0;
    int io = 0;  // as ioprio_get gives it: class and level
    bool operator==(const ThreadPriority&) const = default;
};

inline void PrintTo(const ThreadPriority& p, std::ostream* os) {
    *os << "nice " << p.nice << ", I/O class " << IOPRIO_PRIO_CLASS(p.io) << " level " << IOPRIO_PRIO_DATA(p.io);
}

// The nice value -100 or the I/O priority -1 when they cannot be read.
inline ThreadPriority priority_of(pid_t tid) {
    ThreadPriority p;
    errno = 0;
    p.nice = ::getpriority(PRIO_PROCESS, id_t(tid));
    if (errno != 0) p.nice = -100;
    p.io = int(::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, tid));
    return p;
}

inline ThreadPriority this_thread_priority() { return priority_of(::gettid()); }

// What a backup's threads run at.
inline const ThreadPriority background_priority{10, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7)};

}  // namespace salvadex::test
