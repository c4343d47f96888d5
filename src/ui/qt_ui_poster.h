// Posting calls to the UI thread with Qt: a queued hop onto a UI-thread object, then a
// single-shot timer for the delay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "settings/ui_poster.h"

namespace salvadex {

// The state that posting threads share with the UI thread. Threads hold it by shared_ptr, so a
// worker that posts after the window (and the controller) are gone only finds it closed.
class PostChannel : public std::enable_shared_from_this<PostChannel> {
public:
    using Handle = UiPoster::Handle;

    // Must be created on the UI thread: its dispatch object lives there.
    static std::shared_ptr<PostChannel> create();
    ~PostChannel();

    // Any thread; never waits for the UI thread. Returns 0 (and drops fn) once closed.
    Handle post(int delay_ms, std::function<void()> fn);
    // Any thread; a handle that already ran or was withdrawn is ignored.
    void withdraw(Handle h);
    // UI thread: drops every pending call and every later post.
    void close();
    bool closed() const;

private:
    struct Pending {
        std::function<void()> fn;
        QPointer<QTimer> timer;  // set on the UI thread once the delay timer runs
    };

    PostChannel() = default;
    void schedule(Handle h, int delay_ms);  // UI thread
    void fire(Handle h);                    // UI thread

    mutable std::mutex mutex_;  // guards everything below; never held while a call runs
    bool closed_ = false;
    QObject* target_ = nullptr;  // lives on the UI thread; deleted by close()
    QThread* ui_thread_ = nullptr;
    Handle next_ = 1;
    std::unordered_map<Handle, Pending> pending_;
};

class QtUiPoster : public UiPoster {
public:
    QtUiPoster();  // UI thread
    ~QtUiPoster() override;  // UI thread; closes the channel

    Handle post(int delay_ms, std::function<void()> fn) override;
    void withdraw(Handle h) override;
    std::int64_t monotonic_ms() const override;

    void close() { channel_->close(); }
    // For threads that may outlive the poster's owner.
    std::shared_ptr<PostChannel> channel() const { return channel_; }

private:
    std::shared_ptr<PostChannel> channel_;
};

}  // namespace salvadex
