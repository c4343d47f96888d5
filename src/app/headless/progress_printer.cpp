/*
 * Keeps only the newest percentage and text, and writes them when enough time has passed since the
 * last write. update stores and may show, log makes room for a diagnostic line, and finish shows
 * what is still pending. The public methods share one mutex, so lines from different threads do
 * not mix.
 */
#include "app/headless/progress_printer.h"

#include "app/console_text.h"
#include "app/headless/progress_line.h"

namespace salvadex::headless {

ProgressPrinter::ProgressPrinter(Output out) : out_(std::move(out)) {
    if (!out_.columns) out_.columns = [] { return 80; };
    if (!out_.now) out_.now = [] { return Clock::now(); };
}

void ProgressPrinter::update(double percent, const std::string& text) {
    std::lock_guard lock(mutex_);
    percent_ = percent;
    text_ = text;
    pending_ = true;
    const Clock::time_point now = out_.now();
    const auto gap = out_.terminal ? kRedrawGap : kPlainGap;
    // The first update shows at once because last_shown_ is still empty. In plain output, updates
    // at 0, 40 and 120 ms print the first and third; the second is overwritten before its turn.
    if (!last_shown_ || now - *last_shown_ >= gap) show_latest();
}

void ProgressPrinter::log(const std::string& line) {
    std::lock_guard lock(mutex_);
    // Remembered before clear_line, which resets line_open_.
    const bool redraw = line_open_;
    if (line_open_) clear_line();
    if (out_.log) out_.log(line);
    if (redraw) {
        pending_ = true;
        show_latest();
    }
}

void ProgressPrinter::finish() {
    std::lock_guard lock(mutex_);
    if (pending_) show_latest();
    if (line_open_) {
        write_console_text(out_.file, "\n");
        std::fflush(out_.file);
        line_open_ = false;
    }
}

void ProgressPrinter::show_latest() {
    if (out_.terminal) {
        // One column short of the width, so the cursor never wraps to a new line.
        std::string line = "\r";
        line += bar_line(percent_, text_, out_.columns() - 1);
        line += "\x1b[K";  // whatever a longer earlier line left
        write_console_text(out_.file, line);
        line_open_ = true;
    } else {
        write_console_text(out_.file, plain_line(percent_, text_) + "\n");
    }
    std::fflush(out_.file);
    pending_ = false;
    // Read again after the write, so a slow terminal still gets the full gap before the next
    // redraw.
    last_shown_ = out_.now();
}

void ProgressPrinter::clear_line() {
    write_console_text(out_.file, "\r\x1b[K");
    std::fflush(out_.file);
    line_open_ = false;
}

}  // namespace salvadex::headless
