// A real file system of a given kind in an image file, mounted for a test's lifetime. Tests run
// as root; where the kind cannot be made or mounted here, mount() says why and the test skips.
#pragma once

#include <sys/mount.h>

#include <cstdlib>
#include <string>

namespace salvadex::test {

// How to make and mount one kind: shell text where $IMG stands for the image file and $MNT for
// the folder it is mounted on.
struct ImageKind {
    const char* name;
    const char* make;
    const char* mount;
};

inline constexpr ImageKind kExt4Image{"ext4", "truncate -s 64M $IMG && mkfs.ext4 -q -F $IMG", "mount -o loop $IMG $MNT"};
inline constexpr ImageKind kBtrfsImage{"btrfs", "truncate -s 300M $IMG && mkfs.btrfs -q $IMG", "mount -o loop $IMG $MNT"};
inline constexpr ImageKind kExfatFuseImage{"exfat_fuse", "truncate -s 32M $IMG && mkfs.exfat $IMG",
                                           "mount.exfat-fuse \"$(losetup -f --show $IMG)\" $MNT"};
inline constexpr ImageKind kXfsImage{"xfs", "truncate -s 320M $IMG && mkfs.xfs -q -f -m reflink=1 $IMG",
                                     "mount -o loop $IMG $MNT"};

class MountedImage {
public:
    MountedImage() = default;
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;
    ~MountedImage() {
        // Loop devices of `mount -o loop` go with their unmount.
        if (mounted_ && ::umount(mnt_.c_str()) != 0) ::umount2(mnt_.c_str(), MNT_DETACH);
        // One set up by hand for a FUSE file system that wants a block device goes here.
        if (!img_.empty())
            (void)std::system(("losetup -j '" + img_ + "' | cut -d: -f1 | xargs -r -n1 losetup -d").c_str());
    }

    // Makes the image file img and mounts it on the existing folder mnt: "" when mounted, else why
    // not (for the skip message).
    std::string mount(const ImageKind& kind, const std::string& img, const std::string& mnt) {
        img_ = img;
        mnt_ = mnt;
        if (std::system((with(kind.make) + " >/dev/null 2>&1").c_str()) != 0)
            return std::string("cannot make a ") + kind.name + " image here";
        if (std::system((with(kind.mount) + " >/dev/null 2>&1").c_str()) != 0)
            return std::string("cannot mount ") + kind.name + " here";
        mounted_ = true;
        return {};
    }

private:
    std::string with(std::string text) const {
        for (size_t at; (at = text.find("$IMG")) != std::string::npos;) text.replace(at, 4, "'" + img_ + "'");
        for (size_t at; (at = text.find("$MNT")) != std::string::npos;) text.replace(at, 4, "'" + mnt_ + "'");
        return text;
    }

    std::string img_, mnt_;
    bool mounted_ = false;
};

}  // namespace salvadex::test
