// A backup's copies and the live mirror's run beside the user's own work: for as long as a
// BackgroundPriority lives, its thread yields the processor and the disk to other work (Linux:
// nice 10 and the lowest best-effort I/O level; Windows: the thread's background mode). Only the
// calling thread changes, never the process: the window's thread keeps its own.
#pragma once

namespace salvadex {

class BackgroundPriority {
public:
    // lower = false makes a guard that changes nothing: a helper thread passes whether the
    // thread it works for was lowered (on_this_thread() there), since Windows does not hand the
    // background mode on to new threads.
    explicit BackgroundPriority(bool lower = true);
    // Gives back what the system lets a thread take back: the I/O priority, and Windows' mode;
    // an unprivileged Linux thread cannot raise its nice value again, so lowered threads are
    // ones that end with their work (a run's worker, the watcher, the delay timer).
    ~BackgroundPriority();
    BackgroundPriority(const BackgroundPriority&) = delete;
    BackgroundPriority& operator=(const BackgroundPriority&) = delete;

    // Whether a lowering guard is in force on the calling thread.
    static bool on_this_thread();

private:
    // What the platform's file changed, to give back.
    struct Saved {
        bool lowered = false;  // Windows: the background mode was entered
        int nice = 0;          // Linux: the nice value before, given back when it was lower
        int io = -1;           // Linux: the I/O priority before, -1 when left alone
    };
    static Saved lower_this_thread();
    static void restore_this_thread(const Saved& saved);

    bool counted_ = false;    // a lowering guard: counted on its thread
    bool outermost_ = false;  // the first on its thread, the one that lowers and gives back
    Saved saved_;
};

}  // namespace salvadex
