// The progress line of salvadex-backup: what one line says, how wide it may get, and how
// often it is drawn.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/headless/progress_line.h"
#include "app/headless/progress_printer.h"

namespace salvadex::headless {
namespace {

// Compares the exact text of bar_line() and plain_line(), then drives ProgressPrinter and compares
// the bytes it leaves in a temporary file. PrinterRig connects the printer to that file and to a
// clock that moves only when a test sets it, so the drawing limits can be checked to the
// millisecond without sleeping. The printer tests keep one order: update() or log() first, then
// finish(), which brings out an update still held back, then written() to read the result.
TEST(ProgressLine, BarPercentageAndItemFitTheColumns) {
    struct Case {
        double percent;
        std::string text;
        int columns;
        std::string expected;
    };
    // The bar has 20 cells of 5% each, rounded down: 42% fills 8 and 99.99% fills 19. Percentages
    // outside 0 to 100 are clamped, and NAN counts as 0. Bar, percentage and gaps take 29 columns,
    // so a width of 30 leaves room for just the F.
    const std::vector<Case> cases = {
        {42, "File: report.docx", 80, "[########............]  42%  File: report.docx"},
        {99.99, "File: z", 80, "[###################.]  99%  File: z"},  // 100% only when done
        {100, "", 80, "[####################] 100%"},
        {-3, "Eliminato: x", 80, "[....................]   0%  Eliminato: x"},
        {NAN, "x", 80, "[....................]   0%  x"},
        {250, "x", 80, "[####################] 100%  x"},
        {42, "File: report.docx", 30, "[########............]  42%  F"},
        {42, "File: report.docx", 10, "[########."},
        {42, "File: report.docx", 0, ""},
        // A file name cannot steer the terminal nor break the line.
        {5, "File: \x1b[31mred\x1b[0m\nx\x7f\xc2\x9b", 80, "[#...................]   5%  File: ?[31mred?[0m?x??"},
        {5, "File: \xff\xfe.bin", 80, "[#...................]   5%  File: ??.bin"},
        // Cut between characters, wide ones counted as two columns.
        {0, "File: àèì", 35, "[....................]   0%  File: "},
        {0, "File: àèì", 36, "[....................]   0%  File: à"},
        {0, "File: 日本", 36, "[....................]   0%  File: "},
        {0, "File: 日本", 37, "[....................]   0%  File: 日"},
    };
    for (const Case& c : cases) {
        const std::string line = bar_line(c.percent, c.text, c.columns);
        EXPECT_EQ(line, c.expected) << c.text << " @" << c.columns;
        // Width is counted in columns, not bytes: the line ending in 日 takes 37 columns but 38
        // bytes.
        EXPECT_LE(display_width(line), c.columns) << c.text;
    }
}

TEST(ProgressLine, PlainLineKeepsTheTextOnOneLine) {
    // 42.7 is cut to 42, not rounded up, and padded to the width of 100%.
    EXPECT_EQ(plain_line(42.7, "File: report.docx"), " 42%  File: report.docx");
    EXPECT_EQ(plain_line(100, "Cartella: a\nb"), "100%  Cartella: a?b");
}

// A printer writing into a temporary file, on a clock the test moves.
struct PrinterRig {
    // The callbacks keep a pointer to this rig, so it must not be copied or moved while the
    // printer is in use.
    explicit PrinterRig(bool terminal, int columns = 80) {
        ProgressPrinter::Output out;
        out.file = file;
        out.terminal = terminal;
        out.columns = [columns] { return columns; };
        out.now = [this] { return now; };
        // Log lines share the file with the bar, so their order relative to the redraws can be
        // checked; the LOG mark shows that they came through this callback.
        out.log = [this](const std::string& line) {
            std::fputs(("LOG " + line + "\n").c_str(), file);
        };
        printer.emplace(out);
    }
    ~PrinterRig() { std::fclose(file); }

    std::string written() {
        // The flush pushes buffered output into the file before it is read from the start, so the
        // result holds everything written so far.
        std::fflush(file);
        std::string text;
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
        return text;
    }

    std::FILE* file = std::tmpfile();
    ProgressPrinter::Clock::time_point now{};
    std::optional<ProgressPrinter> printer;
};

// 1000 updates over one second, one per millisecond, "File: f0" at 0% to "File: f999" at 99.9%.
void feed_one_second(PrinterRig& rig) {
    for (int i = 0; i < 1000; ++i) {
        rig.now = ProgressPrinter::Clock::time_point(std::chrono::milliseconds(i));
        rig.printer->update(i / 10.0, "File: f" + std::to_string(i));
    }
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ProgressPrinter, TerminalRedrawsAtMostTwentyTimesASecondAndEndsWithTheLastUpdate) {
    PrinterRig rig(true);
    feed_one_second(rig);
    rig.printer->finish();
    const std::string out = rig.written();
    // Redraws come 50 ms apart, at 0, 50 and so on up to 950 ms. The update at 999 ms falls inside
    // the last interval and appears through finish().
    EXPECT_EQ(count_of(out, "\r"), 21u) << "20 redraws in the second, plus the last update";
    EXPECT_EQ(count_of(out, "\n"), 1u);
    const std::string last = "\r[###################.]  99%  File: f999\x1b[K\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST(ProgressPrinter, PlainOutputPrintsAtMostOneLineEveryHundredMillisecondsAndAlwaysTheLast) {
    PrinterRig rig(false);
    feed_one_second(rig);
    rig.printer->finish();
    rig.printer->finish();  // a second finish adds nothing
    const std::string out = rig.written();
    // Ten lines at 0, 100 and so on up to 900 ms, plus f999, which came 99 ms after the last
    // printed line.
    EXPECT_EQ(count_of(out, "\n"), 11u);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find("\x1b"), std::string::npos);
    EXPECT_EQ(out.substr(0, out.find('\n')), "  0%  File: f0");
    EXPECT_NE(out.find("\n 99%  File: f999\n"), std::string::npos);
}

TEST(ProgressPrinter, ALogLineClearsTheBarAndTheBarComesBackBelowIt) {
    PrinterRig rig(true);
    rig.printer->update(50, "File: a");
    rig.printer->log("Errore nell'eliminare il file /b/x: Permission denied");
    rig.printer->finish();
    // The clock stands still in this test, so the bar's return after the log line cannot depend on
    // the drawing interval having passed.
    EXPECT_EQ(rig.written(),
              "\r[##########..........]  50%  File: a\x1b[K"
              "\r\x1b[K"
              "LOG Errore nell'eliminare il file /b/x: Permission denied\n"
              "\r[##########..........]  50%  File: a\x1b[K\n");

    // Without a bar on screen the log line is all there is.
    PrinterRig quiet(true);
    // With no update before it, finish() does not even add a line end.
    quiet.printer->log("riga");
    quiet.printer->finish();
    EXPECT_EQ(quiet.written(), "LOG riga\n");
}

}  // namespace
}  // namespace salvadex::headless
