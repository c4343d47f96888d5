// How often a file that is being written is reported: at most once per interval, and not before
// it has been written for a whole interval (a burst of writes that ends on its own is reported
// once, at the end of its first interval). Keyed by whatever names a file for the notifier.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace salvadex {

template <class Key, class Hash = std::hash<Key>>
class WriteThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::seconds(1);

    // A write of `key` at `now`; true when it is to be reported at once. `closes`: the writer is
    // known to be done with the file (a close follows), which reports it instead.
    bool written(const Key& key, Clock::time_point now, bool closes = false) {
        auto [it, fresh] = writes_.try_emplace(key, Writes{now, std::nullopt, true});
        Writes& w = it->second;
        if (!fresh && !w.unreported && now - *w.reported >= kInterval) {
            w = Writes{now, std::nullopt, true};  // quiet for a while: a new run of writes begins
            return false;
        }
        w.unreported = true;
        if (fresh || closes || due(w) > now) return false;
        w.reported = now;
        w.unreported = false;
        return true;
    }

    // Reports, through report(key), every file whose write has become due by now, and forgets
    // those quiet for a whole interval since their report. report returns false when the file
    // cannot be reported now (it stays due).
    template <class Report>
    void tick(Clock::time_point now, Report&& report) {
        for (auto it = writes_.begin(); it != writes_.end();) {
            Writes& w = it->second;
            if (!w.unreported) {
                if (now - *w.reported >= kInterval) {
                    it = writes_.erase(it);
                    continue;
                }
            } else if (due(w) <= now && report(it->first)) {
                w.reported = now;
                w.unreported = false;
            }
            ++it;
        }
    }

    std::optional<Clock::time_point> next_due() const {
        std::optional<Clock::time_point> next;
        for (const auto& [key, w] : writes_)
            if (w.unreported && (!next || due(w) < *next)) next = due(w);
        return next;
    }

    void forget(const Key& key) { writes_.erase(key); }
    template <class Pred>
    void forget_if(Pred&& pred) {
        std::erase_if(writes_, [&](const auto& kv) { return pred(kv.first); });
    }
    // Renamed files: every key for which `rename` gives a new key is known by that key from now
    // on, so writes not yet reported are reported under the new name.
    template <class Rename>
    void rename_keys(Rename&& rename) {
        std::vector<std::pair<Key, Writes>> renamed;
        for (auto it = writes_.begin(); it != writes_.end();) {
            if (std::optional<Key> to = rename(it->first)) {
                renamed.emplace_back(std::move(*to), it->second);
                it = writes_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [key, w] : renamed) writes_.insert_or_assign(std::move(key), w);
    }
    void clear() { writes_.clear(); }

private:
    struct Writes {
        Clock::time_point first;
        std::optional<Clock::time_point> reported;
        bool unreported = true;
    };
    static Clock::time_point due(const Writes& w) {
        Clock::time_point d = w.first + kInterval;
        if (w.reported) d = std::max(d, *w.reported + kInterval);
        return d;
    }

    std::unordered_map<Key, Writes, Hash> writes_;
};

}  // namespace salvadex
