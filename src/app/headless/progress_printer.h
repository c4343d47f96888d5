// Shows a run's progress on standard output without slowing the run: on a terminal one line
// redrawn in place, elsewhere (a log file, a pipe) plain lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace salvadex::headless {

class ProgressPrinter {
public:
    using Clock = std::chrono::steady_clock;

    struct Output {
        std::FILE* file = stdout;
        bool terminal = false;
        std::function<int()> columns;          // terminal width; 80 when unset
        std::function<Clock::time_point()> now;  // Clock::now when unset
        std::function<void(const std::string&)> log;  // writes one diagnostic log line
    };

    // A terminal redraws at most this often, plain output prints at most one line this often
    // (the last update is always shown, by finish).
    static constexpr std::chrono::milliseconds kRedrawGap{50};
    static constexpr std::chrono::milliseconds kPlainGap{100};

    explicit ProgressPrinter(Output out);

    // Any thread, as often as the run likes.
    void update(double percent, const std::string& text);
    // A diagnostic log line, written whole; on a terminal the progress line is drawn again below it.
    void log(const std::string& line);
    // Shows the last update if it is not shown yet and ends the progress line.
    void finish();

private:
    void show_latest();  // with mutex_ held
    void clear_line();   // with mutex_ held

    Output out_;
    std::mutex mutex_;
    std::optional<Clock::time_point> last_shown_;
    double percent_ = 0;
    std::string text_;
    bool pending_ = false;     // an update not shown yet
    bool line_open_ = false;   // the terminal line holds a progress bar without a line end
};

}  // namespace salvadex::headless
