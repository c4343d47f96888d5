// A change watcher that cannot start (the system's table of watchers full) is said in the log and
// the status line and tried again later, until it runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "mirror/change_notifier.h"

namespace salvadex {
namespace {

using test::AppHarness;
using test::TempDir;
using test::wait_until;
using namespace std::chrono_literals;

// Refuses its first `refusals` starts, counted across every notifier made.
class RefusingNotifier : public ChangeNotifier {
public:
    RefusingNotifier(std::shared_ptr<std::atomic<int>> starts, int refusals) : starts_(std::move(starts)), refusals_(refusals) {}
    bool start(const std::string&, NotifierCallbacks, std::vector<FolderId>) override {
        alive_ = ++*starts_ > refusals_;
        return alive_;
    }
    void stop() override { alive_ = false; }
    bool stop_within(std::chrono::milliseconds) override {
        alive_ = false;
        return true;
    }
    bool alive() const override { return alive_; }

private:
    std::shared_ptr<std::atomic<int>> starts_;
    int refusals_;
    bool alive_ = false;
};

TEST(WatcherRetry, AWatcherThatCannotStartIsSaidAndTriedAgainUntilItRuns) {
    TempDir data;
    test::write_file(data / "src" / "a.txt", "a");
    const auto starts = std::make_shared<std::atomic<int>>(0);
    AppHarness h(Json{{"source_folder", (data / "src").string()}, {"destination_folder", (data / "dst").string()}},
                 system_now, nullptr, [starts](AppOptions& options) {
                     options.make_notifier = [starts] { return std::make_unique<RefusingNotifier>(starts, 2); };
                     options.watcher_retry = 50ms;
                 });

    h->start_monitoring();
    EXPECT_EQ(*starts, 1);
    EXPECT_EQ(h->status_text(), "Controllo delle modifiche non attivo: nuovo tentativo tra un minuto");
    EXPECT_EQ(h->file_observer(), nullptr);
    h->start_monitoring();  // asked again meanwhile (the restart rule does): refused again

    ASSERT_TRUE(wait_until([&] { return h->file_observer() && h->file_observer()->alive(); }, 5s));
    EXPECT_EQ(*starts, 3) << "two refused starts, then the retry that ran";
    const std::string line = "Impossibile avviare il controllo delle modifiche di " + (data / "src").string() +
                             ": nuovo tentativo tra un minuto";
    const auto lines = h.log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
}

}  // namespace
}  // namespace salvadex
