#include "Platform/MountTable.hpp"

#include "Support/TempFolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

using namespace orvo::platform;

TEST(MountTable, ParsesMountInfoLinesWithEscapesAndOptionalFields) {
    const std::string text =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "35 22 0:31 / /media/me/My\\040Disk rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
        "36 22 0:32 / /proc rw - proc proc rw\n"
        "not a mount line\n"
        "x 22 0:33 / /bad rw - tmpfs tmpfs rw\n"
        "40 22 0:34 / /no-separator rw tmpfs tmpfs rw\n"
        "41 22 0:35 /sub /back\\134slash rw - btrfs /dev/sdc1 rw";
    const std::vector<MountEntry> expected{
        {22, "/", "ext4", "/dev/vda"},
        {35, "/media/me/My Disk", "vfat", "/dev/sdb1"},
        {36, "/proc", "proc", "proc"},
        {41, "/back\\slash", "btrfs", "/dev/sdc1"},
    };
    EXPECT_EQ(parseMountInfo(text), expected);
    EXPECT_TRUE(parseMountInfo("").empty());
}

namespace {

// The kernel's own word on which mount holds a path.
std::optional<uint64_t> kernelMountID(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return sx.stx_mnt_id;
}

// The line of `table` for the mount the kernel says holds `path` (the last, where mounts are stacked).
std::optional<MountEntry> lineHolding(const std::vector<MountEntry>& table, const std::string& path) {
    const auto id = kernelMountID(path);
    for (auto it = table.rbegin(); id && it != table.rend(); ++it)
        if (it->id == *id) return *it;
    return std::nullopt;
}

} // namespace

// Checked against what this process's mount table says, whatever it holds: a chroot whose root is no
// mount point has no line for "/", as the mount its root lies on is mounted outside it.
TEST(MountTable, ThisSystemsRootAndTheVolumeOfAFolder) {
    const auto table = parseMountInfo(orvo::test::readFile("/proc/self/mountinfo"));
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(mountTable(), table);
    auto points = mountPoints();
    for (const auto& entry : table) EXPECT_NE(std::find(points.begin(), points.end(), entry.mountPoint), points.end());
    EXPECT_EQ(std::set<std::string>(points.begin(), points.end()).size(), points.size()) << "each point once";

    auto root = mountHolding("/");
    EXPECT_EQ(root, lineHolding(table, "/"));
    if (root) {
        EXPECT_EQ(root->mountPoint, "/");
    }

    orvo::test::TempFolder tmp;
    auto mount = mountHolding(tmp.path().string());
    EXPECT_EQ(mount, lineHolding(table, tmp.path().string()));
    if (mount) {
        EXPECT_TRUE(mount->mountPoint == "/" || (tmp.path().string() + "/").starts_with(mount->mountPoint + "/"))
            << mount->mountPoint;
    }
    EXPECT_EQ(mountHolding((tmp / "missing").string()), std::nullopt);

    // Pseudo file systems never share blocks between files.
    EXPECT_FALSE(fileSystemMayShareBlocks("/proc"));
}
