#include "Platform/MountTable.hpp"

#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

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

TEST(MountTable, ThisSystemsRootAndTheVolumeOfAFolder) {
    auto points = mountPoints();
    EXPECT_NE(std::find(points.begin(), points.end(), "/"), points.end());
    auto root = mountHolding("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mountPoint, "/");

    orvo::test::TempFolder tmp;
    auto mount = mountHolding(tmp.path().string());
    ASSERT_TRUE(mount);
    EXPECT_EQ(mountHolding((tmp / "missing").string()), std::nullopt);

    // Pseudo file systems never share blocks between files.
    EXPECT_FALSE(fileSystemMayShareBlocks("/proc"));
}
