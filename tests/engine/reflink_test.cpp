// On a file system with shared extents (btrfs here), a copy shares the source's blocks.
#include <sys/statfs.h>

#include <cstring>
#include <random>

#include "engine/copy_file_posix.h"
#include "engine/engine_fixture.h"
#include "engine/file_system_image.h"

namespace salvadex::test {
namespace {

// Measures the used space of a mounted btrfs image around a 50 MiB copy to show that the copy
// takes no data blocks of its own. The test sets mnt and mounts the image before the first
// used_bytes() reading, then compares readings taken before the source, after it and after the
// copy.
class ReflinkTest : public EngineFixture {
public:
    // Syncs first, since written data may not have its blocks yet. Gives -1 on failure.
    int64_t used_bytes() {
        ::sync();
        struct statfs s {};
        if (::statfs(mnt.c_str(), &s) != 0) return -1;
        return int64_t(s.f_blocks - s.f_bfree) * int64_t(s.f_bsize);
    }

    std::string mnt;
    MountedImage image;
};

TEST_F(ReflinkTest, CopyOnBtrfsAddsNoDataSpace) {
    mnt = make_dir("mnt", root);
    if (const std::string why = image.mount(kBtrfsImage, root + "/btrfs.img", mnt); !why.empty()) GTEST_SKIP() << why;

    constexpr size_t kSize = 50u << 20;
    std::string data(kSize, '\0');
    // Random bytes resist compression, which could shrink the source's footprint; the fixed seed
    // repeats them.
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= kSize; i += 8) {
        const uint64_t v = rng();
        std::memcpy(&data[i], &v, 8);
    }
    const int64_t empty = used_bytes();
    const std::string src = write_file("big.bin", data, 1'700'000'000 * kSec + 42, mnt);
    const int64_t with_source = used_bytes();
    ASSERT_GT(with_source - empty, int64_t(kSize) * 9 / 10) << "the measure does not see written data";

    ASSERT_EQ(copy_keeping_times(src, mnt + "/copy.bin", guard, false), CopyOutcome::copied);
    const int64_t with_copy = used_bytes();
    RecordProperty("source_added_bytes", std::to_string(with_source - empty));
    RecordProperty("copy_added_bytes", std::to_string(with_copy - with_source));

    // Allows 1 MiB for metadata, far below 50 MiB.
    EXPECT_LT(with_copy - with_source, int64_t(1) << 20) << "the copy took its own data blocks";
    // A plain comparison avoids printing 50 MiB on failure.
    EXPECT_TRUE(read_file(mnt + "/copy.bin") == data);
    EXPECT_EQ(stat_mtime_ns(lstat_or_throw(mnt + "/copy.bin")), 1'700'000'000 * kSec + 42);
}

}  // namespace
}  // namespace salvadex::test
