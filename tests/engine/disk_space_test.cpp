// The room on the destination's disk, asked of the open folder, agrees with what the standard
// library reads by path; a destination that is not there tells nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "engine/disk_space.h"
#include "settings/path_text.h"
#include "support/test_platform.h"

namespace salvadex::test {
namespace {

namespace fs = std::filesystem;

TEST(DiskSpace, AgreesWithTheSystemsOwnAnswerForTheFolder) {
    const fs::path root = make_temp_folder("salvadex-space-");
    const std::optional<DiskSpace> space = destination_disk_space(path_to_utf8(root));
    const fs::space_info reference = fs::space(root);
    std::error_code ec;
    fs::remove_all(root, ec);

    ASSERT_TRUE(space);
    EXPECT_EQ(space->total_bytes, reference.capacity);
    EXPECT_LE(space->free_bytes, space->total_bytes);
    // Other programs write meanwhile: the two looks agree to within a little.
    constexpr std::uintmax_t kSlack = 256u << 20;
    EXPECT_LT(space->free_bytes > reference.available ? space->free_bytes - reference.available
                                                      : reference.available - space->free_bytes,
              kSlack);
}

TEST(DiskSpace, AMissingDestinationTellsNothing) {
    const fs::path root = make_temp_folder("salvadex-space-");
    EXPECT_EQ(destination_disk_space(path_to_utf8(root / "unplugged")), std::nullopt);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace salvadex::test
