#include "mirror/notifier_thread.h"

#include <cerrno>
#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include "engine/background_priority.h"

namespace salvadex {

namespace {

// A failure inside the event handler is written to standard error, so that watching goes on.
NotifierCallbacks guarded(NotifierCallbacks callbacks) {
    callbacks.on_event = [handler = std::move(callbacks.on_event)](const ChangeEvent& event) {
        if (!handler) return;
        try {
            handler(event);
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
        } catch (...) {
            std::cerr << "Errore sconosciuto nella gestione di una modifica\n";
        }
    };
    return callbacks;
}

}  // namespace

bool NotifierThread::start(const std::string& root, NotifierCallbacks callbacks, std::vector<FolderId> skip) {
    if (running_) {
        errno = EBUSY;
        return false;
    }
    stop();  // a thread that ended by itself (its root went away) is joined first
    if (const int err = open_watch(root); err != 0) {
        errno = err;
        return false;
    }
    stop_ = false;
    std::promise<int> started;
    std::future<int> outcome = started.get_future();
    running_ = true;
    try {
        thread_ = std::thread([this, root, callbacks = guarded(std::move(callbacks)), skip = std::move(skip),
                               started = std::move(started)]() mutable {
            // The mirror's copies run in the handler, on this thread, for as long as it lives.
            const BackgroundPriority low;
            watch(root, std::move(callbacks), std::move(skip), started);
            ended();
        });
    } catch (const std::system_error& e) {
        running_ = false;
        close_watch();
        errno = e.code().value() != 0 ? e.code().value() : EAGAIN;
        return false;
    }
    int err;
    try {
        err = outcome.get();
    } catch (const std::future_error&) {  // the thread ended without a word about the root
        err = EIO;
    }
    if (err == 0) return true;
    stop();
    errno = err;
    return false;
}

void NotifierThread::join() {
    thread_.join();
    close_watch();
}

void NotifierThread::stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    wake();
    join();
}

bool NotifierThread::stop_within(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return true;
    stop_ = true;
    wake();
    {
        std::unique_lock lock(mutex_);
        // Still inside the handler: it finishes its event on its own.
        if (!changed_.wait_for(lock, limit, [&] { return !running_; })) return false;
    }
    join();
    return true;
}

bool NotifierThread::alive() const { return running_; }

void NotifierThread::publish(const std::function<void()>& change) {
    {
        std::lock_guard lock(mutex_);
        change();
    }
    changed_.notify_all();
}

bool NotifierThread::wait_for_state(std::chrono::milliseconds timeout, const std::function<bool()>& ready) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return ready() || !running_; });
    return ready();
}

void NotifierThread::ended() {
    publish([this] { running_ = false; });
}

}  // namespace salvadex
