#include "mirror/inotify_notifier.h"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "mirror/guarded_callbacks.h"
#include "mirror/inotify_translator.h"

namespace salvadex {

namespace {

using Clock = InotifyTranslator::Clock;

// A backlog this long has taken megabytes, which the allocator keeps once they are freed.
constexpr std::size_t kLargeBacklog = 4096;

// Gives the heap's free memory back to the system (glibc keeps it in the thread's arena).
void release_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// How long poll() may sleep: until the translator's next deadline, or for ever when it has none.
int poll_timeout(const InotifyTranslator& translator) {
    const auto deadline = translator.next_deadline();
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

InotifyNotifier::InotifyNotifier(InotifyAddWatch add_watch) : add_watch_(add_watch) {}

InotifyNotifier::~InotifyNotifier() { stop(); }

bool InotifyNotifier::start(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip) {
    if (running_) {
        errno = EBUSY;
        return false;
    }
    stop();  // a thread that ended by itself (its root went away) is joined first
    inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_) return false;
    wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_) {
        const int err = errno;
        inotify_.reset();
        errno = err;
        return false;
    }
    stop_ = false;
    watched_ = 0;
    {
        std::lock_guard lock(mutex_);
        watching_ = false;
    }
    std::promise<int> started;
    std::future<int> outcome = started.get_future();
    running_ = true;
    try {
        thread_ = std::thread([this, root, callbacks = guarded_callbacks(std::move(callbacks)), skip = std::move(skip),
                               started = std::move(started)]() mutable {
            run(root, std::move(callbacks), std::move(skip), started);
        });
    } catch (const std::system_error& e) {
        running_ = false;
        inotify_.reset();
        wake_.reset();
        errno = e.code().value() != 0 ? e.code().value() : EAGAIN;
        return false;
    }
    const int err = outcome.get();
    if (err == 0) return true;
    stop();
    errno = err;
    return false;
}

void InotifyNotifier::signal_stop() {
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void InotifyNotifier::release() {
    thread_.join();
    inotify_.reset();  // drops every watch at once
    wake_.reset();
    running_ = false;
}

void InotifyNotifier::stop() {
    if (!thread_.joinable()) return;
    signal_stop();
    release();
}

bool InotifyNotifier::stop_within(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return true;
    signal_stop();
    {
        std::unique_lock lock(mutex_);
        if (!watching_cv_.wait_for(lock, limit, [&] { return !running_; })) {
            // Still inside the handler: it ends with the process; its descriptors stay open for it.
            thread_.detach();
            return false;
        }
    }
    release();
    return true;
}

bool InotifyNotifier::alive() const { return running_; }

bool InotifyNotifier::wait_until_watching(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return watching_cv_.wait_for(lock, timeout, [&] { return watching_ || !running_; }) && watching_;
}

void InotifyNotifier::set_watching() {
    {
        std::lock_guard lock(mutex_);
        watching_ = true;
    }
    watching_cv_.notify_all();
}

void InotifyNotifier::run(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip,
                          std::promise<int>& started) {
    KernelInotifySystem system(inotify_.get(), add_watch_);
    const auto log = callbacks.log;
    const auto changes_lost = callbacks.on_changes_lost;
    // Events wait here for the handler, which may be busy copying: the kernel's queue is read
    // between any two events, so a burst of changes waits in memory instead of overflowing it.
    std::deque<ChangeEvent> backlog;
    const auto deliver = std::move(callbacks.on_event);
    callbacks.on_event = [&backlog](const ChangeEvent& event) { backlog.push_back(event); };
    InotifyTranslator translator(system, std::move(callbacks), std::move(skip), &stop_);
    if (!translator.watch_root(root)) {
        const int err = errno != 0 ? errno : EIO;
        finish();
        started.set_value(err);
        return;
    }
    started.set_value(0);
    translator.watch_below_root();
    watched_ = translator.watched_folders();
    set_watching();

    // Records are variable-sized; the kernel needs room for at least one with the longest name.
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // Everything the kernel holds now, without waiting (the descriptor does not block).
    const auto read_ready = [&] {
        ssize_t got;
        while (!stop_ && (got = ::read(inotify_.get(), buffer, sizeof buffer)) > 0)
            translator.feed(parse_inotify_records(buffer, static_cast<std::size_t>(got)), Clock::now());
        translator.tick(Clock::now());
    };
    while (!stop_ && !translator.root_lost()) {
        const int ready = ::poll(fds, 2, backlog.empty() ? poll_timeout(translator) : 0);
        if (ready < 0 && errno != EINTR) {
            if (log) log(std::string("Osservazione delle modifiche interrotta: ") + std::strerror(errno));
            if (changes_lost) changes_lost();
            break;
        }
        if (fds[1].revents) break;
        read_ready();
        std::size_t longest = 0;
        while (!backlog.empty() && !stop_) {
            longest = std::max(longest, backlog.size());
            const ChangeEvent event = std::move(backlog.front());
            backlog.pop_front();
            deliver(event);
            read_ready();
        }
        if (longest >= kLargeBacklog) {  // a burst is over: back to the idle footprint
            backlog.shrink_to_fit();
            release_free_memory();
        }
        watched_ = translator.watched_folders();
    }
    finish();
}

void InotifyNotifier::finish() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    watching_cv_.notify_all();
}

std::unique_ptr<ChangeNotifier> make_change_notifier() { return std::make_unique<InotifyNotifier>(); }

}  // namespace salvadex
