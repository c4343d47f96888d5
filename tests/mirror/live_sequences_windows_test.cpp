// The sequences every platform's live mirror must leave as an exact copy at once, against the
// ReadDirectoryChangesW notifier and the whole live mirror; and an overflow of the system's
// buffer, after which the whole copy is brought in line.
#include <memory>

#include "mirror/live_sequence_cases.h"
#include "mirror/rdcw_notifier_windows.h"

namespace salvadex::test {
namespace {

class Sequences : public LiveSequenceFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(Sequences, LeaveTheBackupEqualToTheSourceAtOnce) {
    const SequenceCase& c = GetParam();
    c.arrange(*this);
    ops->align_immediately(source, true);  // the copy a run would have made
    ASSERT_EQ(difference(), "") << "before the sequence";
    start();
    c.act(*this);
    EXPECT_EQ(difference_after_wait(), "") << journal_text();
}

INSTANTIATE_TEST_SUITE_P(Mirror, Sequences, ::testing::ValuesIn(portable_sequences()),
                         [](const auto& info) { return std::string(info.param.name); });

// A buffer too small for the records of a few changes: the changes it lost reach the backup
// through the alignment of the whole copy.
TEST_F(LiveSequenceFixture, AnOverflowIsBroughtInLineByTheReread) {
    sequence::fill(*this, "kept", 10, 2);
    ops->align_immediately(source, true);
    start(std::make_unique<RdcwNotifier>(16));
    sequence::fill(*this, "burst", 60, 3, "un contenuto qualsiasi ");
    EXPECT_EQ(difference_after_wait(), "") << journal_text();
}

}  // namespace
}  // namespace salvadex::test
