#include "ui/qt_ui_poster.h"

#include <chrono>

#include "ui/guarded_call.h"

namespace salvadex {

std::shared_ptr<PostChannel> PostChannel::create() {
    std::shared_ptr<PostChannel> channel(new PostChannel());
    channel->target_ = new QObject();
    channel->ui_thread_ = QThread::currentThread();
    return channel;
}

PostChannel::~PostChannel() {
    // Normally closed on the UI thread already; a channel released elsewhere must not delete a
    // UI-thread object from the wrong thread, so only an unclosed channel on its own thread does.
    if (target_ && ui_thread_ == QThread::currentThread()) close();
}

PostChannel::Handle PostChannel::post(int delay_ms, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (closed_ || !target_) return 0;
    const Handle h = next_++;
    pending_.emplace(h, Pending{std::move(fn), nullptr});
    // Posting an event only queues it; the UI thread is never waited for. Holding the mutex
    // here keeps target_ alive, since close() deletes it only after taking the mutex.
    QMetaObject::invokeMethod(
        target_, [self = shared_from_this(), h, delay_ms] { self->schedule(h, delay_ms); },
        Qt::QueuedConnection);
    return h;
}

void PostChannel::schedule(Handle h, int delay_ms) {
    if (delay_ms <= 0) {
        fire(h);
        return;
    }
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(h);
    if (it == pending_.end() || closed_) return;
    auto* timer = new QTimer(target_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, target_, [self = shared_from_this(), h, timer] {
        timer->deleteLater();
        self->fire(h);
    });
    it->second.timer = timer;
    timer->start(delay_ms);
}

void PostChannel::fire(Handle h) {
    std::function<void()> fn;
    {
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(h);
        if (it == pending_.end() || closed_) return;
        fn = std::move(it->second.fn);
        pending_.erase(it);
    }
    run_guarded("Errore in una chiamata pianificata", fn);
}

void PostChannel::withdraw(Handle h) {
    // On the UI thread the delay timer can go at once; elsewhere it is left alone (timers belong
    // to their thread) and fires into nothing.
    const bool on_ui_thread = QThread::currentThread() == ui_thread_;
    QPointer<QTimer> timer;
    std::function<void()> dropped;  // destroyed after the mutex is released
    {
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(h);
        if (it == pending_.end()) return;
        if (on_ui_thread) timer = it->second.timer;
        dropped = std::move(it->second.fn);
        pending_.erase(it);
    }
    if (timer) delete timer.data();
}

void PostChannel::close() {
    std::unordered_map<Handle, Pending> dropped;
    QObject* target = nullptr;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(pending_);
        target = target_;
        target_ = nullptr;
    }
    // Deleting the target also discards its queued hops and its timers.
    delete target;
    // dropped's calls are destroyed here, outside the mutex: their captures may be anything.
}

bool PostChannel::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

QtUiPoster::QtUiPoster() : channel_(PostChannel::create()) {}

QtUiPoster::~QtUiPoster() { channel_->close(); }

UiPoster::Handle QtUiPoster::post(int delay_ms, std::function<void()> fn) {
    return channel_->post(delay_ms, std::move(fn));
}

void QtUiPoster::withdraw(Handle h) { channel_->withdraw(h); }

std::int64_t QtUiPoster::monotonic_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace salvadex
