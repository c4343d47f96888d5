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
#include <memory>
#include <optional>
#include <utility>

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

int InotifyNotifier::open_watch(const std::string&) {
    inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_) return errno != 0 ? errno : EIO;
    wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_) {
        const int err = errno != 0 ? errno : EIO;
        inotify_.reset();
        return err;
    }
    watched_ = 0;
    publish([this] { watching_ = false; });
    return 0;
}

void InotifyNotifier::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void InotifyNotifier::close_watch() {
    inotify_.reset();
    wake_.reset();
}

bool InotifyNotifier::wait_until_watching(std::chrono::milliseconds timeout) {
    return wait_for_state(timeout, [this] { return watching_; });
}

void InotifyNotifier::watch(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip,
                            std::promise<int>& started) {
    const std::atomic<bool>& stop = stop_requested();
    KernelInotifySystem system(inotify_.get(), add_watch_);
    const auto log = callbacks.log;
    const auto changes_lost = callbacks.on_changes_lost;
    // Events wait here for the handler, which may be busy copying: the kernel's queue is read
    // between any two events, so a burst of changes waits in memory instead of overflowing it.
    // A loss of changes (none) takes its turn among them: the re-read it asks for must come after
    // the events read before it, or one of those, handled later, would undo what it brought in.
    std::deque<std::optional<ChangeEvent>> backlog;
    const auto deliver = std::move(callbacks.on_event);
    callbacks.on_event = [&backlog](const ChangeEvent& event) { backlog.emplace_back(event); };
    callbacks.on_changes_lost = [&backlog, changes_lost] {
        if (!changes_lost) return;
        if (backlog.empty()) changes_lost();
        else backlog.emplace_back(std::nullopt);
    };
    InotifyTranslator translator(system, std::move(callbacks), std::move(skip), &stop);
    if (!translator.watch_root(root)) {
        started.set_value(errno != 0 ? errno : EIO);
        return;
    }
    started.set_value(0);
    translator.watch_below_root();
    watched_ = translator.watched_folders();
    publish([this] { watching_ = true; });

    // Records are variable-sized; the kernel needs room for at least one with the longest name.
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // Everything the kernel holds now, without waiting (the descriptor does not block).
    const auto read_ready = [&] {
        ssize_t got;
        while (!stop && (got = ::read(inotify_.get(), buffer, sizeof buffer)) > 0)
            translator.feed(parse_inotify_records(buffer, static_cast<std::size_t>(got)), Clock::now());
        translator.tick(Clock::now());
    };
    while (!stop && !translator.root_lost()) {
        const int ready = ::poll(fds, 2, backlog.empty() ? poll_timeout(translator) : 0);
        if (ready < 0 && errno != EINTR) {
            if (log) log(std::string("Osservazione delle modifiche interrotta: ") + std::strerror(errno));
            if (changes_lost) changes_lost();
            break;
        }
        if (fds[1].revents) break;
        read_ready();
        std::size_t longest = 0;
        while (!backlog.empty() && !stop) {
            longest = std::max(longest, backlog.size());
            const std::optional<ChangeEvent> next = std::move(backlog.front());
            backlog.pop_front();
            if (next) deliver(*next);
            else changes_lost();
            read_ready();
        }
        if (longest >= kLargeBacklog) {  // a burst is over: back to the idle footprint
            backlog.shrink_to_fit();
            release_free_memory();
        }
        watched_ = translator.watched_folders();
    }
}

std::unique_ptr<ChangeNotifier> make_change_notifier() { return std::make_unique<InotifyNotifier>(); }

}  // namespace salvadex
