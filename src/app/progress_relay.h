// Carries a run's progress from the worker to the UI thread without flooding it: the worker
// leaves only the latest (value, text), and posts a delivery only when none is on its way.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace salvadex {

struct ProgressUpdate {
    double value = 0.0;
    std::string text;
};

class ProgressRelay {
public:
    // Worker: keeps the update; true when the caller must post a delivery.
    bool offer(double value, std::string text);
    // UI thread, in a delivery: the latest update, if any.
    std::optional<ProgressUpdate> take();
    // UI thread, before the run's report is applied: the update still waiting, if any; from now
    // on offers are ignored, so no progress can overwrite what the report shows.
    std::optional<ProgressUpdate> finish();

private:
    std::mutex mutex_;
    std::optional<ProgressUpdate> latest_;
    bool delivery_posted_ = false;
    bool finished_ = false;
};

}  // namespace salvadex
