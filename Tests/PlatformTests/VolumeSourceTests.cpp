/*
 * Tests VolumeSource, which lists the mounts a user would see from the text of a mountinfo table.
 * It measures each mount through its space callback and adds facts about its device through its
 * device callback. Its holding method finds the mount that holds a path, first by mount id,
 * otherwise by the deepest mount point. FakeSystem supplies these callbacks from maps, so each
 * test fixes what the system would answer and can check which paths were measured. The free
 * functions are tested on their own, and the live source is tested against this machine's table.
 */
#include "Platform/VolumeSource.hpp"

#include "Platform/Calendar.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace orvo::platform;
namespace fs = std::filesystem;

namespace {

// A laptop's mount table: the system disk, a USB stick under /run/media, a
// read-only DVD, a card reader mounted read-only by its superblock, a network
// share, RAM disks and the system's own mounts.
const char* const laptopMountInfo =
    "21 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "22 21 0:5 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "23 21 0:21 / /sys rw,nosuid shared:2 - sysfs sysfs rw\n"
    "24 21 0:6 / /dev rw,nosuid shared:8 - devtmpfs udev rw,size=8000000k\n"
    "25 21 0:25 / /run rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,mode=755\n"
    "26 21 259:1 / /boot/efi rw,relatime shared:30 - vfat /dev/nvme0n1p1 rw\n"
    "27 21 0:26 / /tmp rw,nosuid shared:6 - tmpfs tmpfs rw\n"
    "28 25 0:27 / /run/user/1000 rw,nosuid shared:40 - tmpfs tmpfs rw\n"
    "29 28 0:28 / /run/user/1000/doc rw,nosuid shared:41 - fuse.portal portal rw\n"
    "30 21 7:1 / /snap/core22/1033 ro,nodev,relatime shared:20 - squashfs /dev/loop1 ro\n"
    "31 25 8:17 / /run/media/ana/STICK rw,nosuid,nodev shared:50 - vfat /dev/sdb1 rw\n"
    "32 21 11:0 / /media/ana/Holiday\\040DVD ro,nosuid shared:51 - iso9660 /dev/sr0 ro\n"
    "33 21 179:1 / /media/ana/CARD rw,nosuid shared:52 - exfat /dev/mmcblk0p1 rw\n"
    "34 21 0:60 / /mnt/share rw,relatime shared:53 - cifs //nas/share rw\n"
    "35 21 0:61 / /home/ana/remote rw,nosuid shared:54 - fuse.sshfs ana@host: rw\n"
    "36 21 259:2 /var/lib/docker/containers/x/hosts /etc/hosts rw,relatime - ext4 /dev/nvme0n1p2 rw\n";

// spaces answers the space callback by mount point, devices answers the device callback by source,
// and measured lists every path the space callback was asked about, in order. The lambdas capture
// this, so the FakeSystem must outlive each VolumeSource made from it.
struct FakeSystem {
    std::map<std::string, SpaceFigures> spaces;
    std::map<std::string, DeviceFacts> devices;
    std::vector<std::string> measured;

    VolumeSource source(std::string mountInfo) {
        VolumeSource s;
        s.mountInfo = [mountInfo] { return mountInfo; };
        // A mount point missing from spaces yields nullopt, as an unmeasurable mount would.
        s.space = [this](const std::string& path) -> std::optional<SpaceFigures> {
            measured.push_back(path);
            auto it = spaces.find(path);
            return it == spaces.end() ? std::nullopt : std::optional<SpaceFigures>(it->second);
        };
        s.device = [this](const std::string& name) {
            auto it = devices.find(name);
            // An unknown source gets default-built facts, the same as readDeviceFacts gives for
            // tmpfs below.
            return it == devices.end() ? DeviceFacts{} : it->second;
        };
        // There are no mount ids, so holding falls back to matching mount points unless a test
        // replaces this callback.
        s.mountID = [](const std::string&) { return std::nullopt; };
        return s;
    }
};

// Returns a pointer into list, valid only while list lives, or nullptr when no volume has that
// mount point.
const MountedVolume* find(const std::vector<MountedVolume>& list, const std::string& mountPoint) {
    for (const auto& v : list)
        if (v.mountPoint == mountPoint) return &v;
    return nullptr;
}

} // namespace

TEST(VolumeSource, ListsWhatAUserSeesWithItsFlags) {
    FakeSystem system;
    // Every mount but the network ones and the file bind mount can be measured.
    for (auto point : {"/", "/proc", "/sys", "/dev", "/run", "/boot/efi", "/tmp", "/run/user/1000",
                       "/run/user/1000/doc", "/snap/core22/1033", "/run/media/ana/STICK", "/media/ana/Holiday DVD",
                       "/media/ana/CARD"})
        system.spaces[point] = SpaceFigures{1000, 400, false};
    // The card's mount options and superblock both say rw; only its measured figures say
    // read-only.
    system.spaces["/media/ana/CARD"].isReadOnly = true;
    // In readDeviceFacts below, the third flag follows the device's removable file and the fourth
    // is set for a disk behind a USB host.
    system.devices["/dev/nvme0n1p2"] = DeviceFacts{"System", true, false, false};
    system.devices["/dev/sdb1"] = DeviceFacts{std::nullopt, true, true, true};
    system.devices["/dev/sr0"] = DeviceFacts{"HOLIDAY", true, true, false};
    system.devices["/dev/mmcblk0p1"] = DeviceFacts{std::nullopt, true, false, false};

    // The order follows the mount table. The kernel's own mounts, RAM disks, the portal under
    // /run/user, the snap image and the file bind mount are left out.
    const auto listed = system.source(laptopMountInfo).volumes();
    std::vector<std::string> points;
    for (const auto& v : listed) points.push_back(v.mountPoint);
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/boot/efi", "/run/media/ana/STICK", "/media/ana/Holiday DVD",
                                                "/media/ana/CARD", "/mnt/share", "/home/ana/remote"}));

    const auto* root = find(listed, "/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "System");
    EXPECT_EQ(root->capacity, 1000);
    EXPECT_EQ(root->available, 400);
    EXPECT_EQ(root->isInternal, true);
    EXPECT_TRUE(root->isLocal);
    EXPECT_FALSE(root->isEjectable);
    EXPECT_FALSE(root->isReadOnly);

    const auto* stick = find(listed, "/run/media/ana/STICK");
    ASSERT_TRUE(stick);
    // With no label from the device, the name is the last component of the mount point.
    EXPECT_EQ(stick->name, "STICK");
    EXPECT_EQ(stick->isInternal, false);
    EXPECT_TRUE(stick->isEjectable);

    // Read-only by its mount options, by its superblock, by what statvfs says.
    const auto* dvd = find(listed, "/media/ana/Holiday DVD");
    ASSERT_TRUE(dvd);
    EXPECT_EQ(dvd->name, "HOLIDAY");
    EXPECT_TRUE(dvd->isReadOnly);
    EXPECT_TRUE(dvd->isRemovable);
    const auto* card = find(listed, "/media/ana/CARD");
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isReadOnly);
    // The card's device flags match the system disk's, so it counts as internal like the root.
    EXPECT_EQ(card->isInternal, true);

    // Network volumes are listed unmeasured, and never asked: a dead server would hang statvfs.
    for (auto point : {"/mnt/share", "/home/ana/remote"}) {
        const auto* share = find(listed, point);
        ASSERT_TRUE(share) << point;
        EXPECT_FALSE(share->isLocal);
        EXPECT_EQ(share->capacity, std::nullopt);
        // measured holds every path the space callback received, so a zero count proves the share
        // was never measured.
        EXPECT_EQ(std::count(system.measured.begin(), system.measured.end(), point), 0) << point;
    }
    // A file bind-mounted over a file can't be measured as a folder, so it isn't listed.
    EXPECT_FALSE(find(listed, "/etc/hosts"));

    // Writable: local, measured and not read-only; a share's flag is never read.
    EXPECT_EQ(system.source(laptopMountInfo).writableMountPoints(),
              (std::vector<std::string>{"/", "/boot/efi", "/run/media/ana/STICK"}));
}

TEST(VolumeSource, TheMountOnTopOfAStackIsTheOneSeen) {
    FakeSystem system;
    system.spaces["/"] = {100, 50, false};
    system.spaces["/media/x"] = {200, 20, false};
    // Mount 43 sits on 40 at /media/x, and 42 sits on 41 at /srv. For each point only the later
    // line is kept, so /media/x takes 43's source and its ro option.
    auto listed = system
                      .source("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "40 21 8:17 / /media/x rw - ext4 /dev/sdb1 rw\n"
                              "41 21 8:33 / /srv rw - ext4 /dev/sdc1 rw\n"
                              "42 41 0:50 / /srv rw - tmpfs tmpfs rw\n"
                              "43 40 8:18 / /media/x ro - ext4 /dev/sdb2 rw\n")
                      .volumes();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].mountPoint, "/media/x");
    EXPECT_EQ(listed[1].source, "/dev/sdb2");
    EXPECT_TRUE(listed[1].isReadOnly);
    // A RAM disk over /srv hides the disk below it.
    EXPECT_FALSE(find(listed, "/srv"));
}

// Hiding depends on the file system and the mount point together: overlay is shown only at "/".
// Prefixes such as /run/media match whole components, so "/running" stays visible while
// "/run/media" itself is hidden.
TEST(VolumeSource, HiddenMounts) {
    struct Case {
        const char* fileSystem;
        const char* mountPoint;
        bool hidden;
    };
    const Case cases[] = {
        {"ext4", "/", false},
        {"overlay", "/", false}, // a container's root
        {"overlay", "/var/lib/docker/overlay2/abc/merged", true},
        {"tmpfs", "/tmp", true},
        {"ext4", "/run/media/ana/disk", false},
        {"ext4", "/run/media", true},
        {"ext4", "/run/mount/x", true},
        {"ext4", "/running", false},
        {"squashfs", "/snap/core/1", true},
        {"ext4", "/dev/shm2", true},
        {"vfat", "/boot/efi", false},
        {"cgroup2", "/mnt/cgroup", true},
        {"btrfs", "/home", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isHiddenMount(c.fileSystem, c.mountPoint), c.hidden) << c.fileSystem << " " << c.mountPoint;
    // fuse.sshfs counts as a network file system; fuse.portal does not.
    EXPECT_TRUE(isNetworkFileSystem("nfs4"));
    EXPECT_TRUE(isNetworkFileSystem("fuse.sshfs"));
    EXPECT_FALSE(isNetworkFileSystem("fuse.portal"));
    EXPECT_FALSE(isNetworkFileSystem("ext4"));
}

// readDeviceFacts reads a fake sysfs and /dev built under root, which it treats as the file system
// root.
TEST(VolumeSource, DeviceFactsFromTheDeviceFiles) {
    orvo::test::TempFolder root;
    auto link = [&](const fs::path& at, const fs::path& target) {
        fs::create_directories((root / at).parent_path());
        fs::create_symlink(target, root / at);
    };
    // A USB stick's partition, a card reader with removable media, an internal NVMe disk.
    const std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
    // The partition file marks sdb1 as a partition; only its disk, sdb, has a removable file, and
    // that file says 0.
    root.write(usb + "/sdb1/partition", "1\n");
    root.write("sys/block/sdb/removable", "0\n");
    link("sys/class/block/sdb1", "../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1");
    root.write("dev/sdb1");
    // The link name escapes the space as \x20, and the label comes back decoded as "My Stick".
    link("dev/disk/by-label/My\\x20Stick", "../../sdb1");

    root.folder("sys/devices/pci0000:00/0000:00:1c.0/mmc_host/mmc0/mmc0:0001/block/mmcblk0");
    root.write("sys/block/mmcblk0/removable", "1\n");
    link("sys/class/block/mmcblk0", "../../devices/pci0000:00/0000:00:1c.0/mmc_host/mmc0/mmc0:0001/block/mmcblk0");
    root.write("dev/mmcblk0");

    root.write("sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/nvme0n1p2/partition", "2\n");
    root.write("sys/block/nvme0n1/removable", "0\n");
    link("sys/class/block/nvme0n1p2", "../../devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1/nvme0n1p2");
    root.write("dev/nvme0n1p2");
    link("dev/disk/by-uuid/1234-abcd", "../../nvme0n1p2");

    // The stick's fourth flag is set, as its sysfs path runs through a USB host. The card's third
    // flag is set, as its removable file reads 1.
    EXPECT_EQ(readDeviceFacts("/dev/sdb1", root.path()), (DeviceFacts{"My Stick", true, false, true}));
    EXPECT_EQ(readDeviceFacts("/dev/mmcblk0", root.path()), (DeviceFacts{std::nullopt, true, true, false}));
    // A source named through a udev link is the device it points at.
    EXPECT_EQ(readDeviceFacts("/dev/disk/by-uuid/1234-abcd", root.path()), (DeviceFacts{std::nullopt, true, false, false}));
    // A source that is no device file, or one with no sysfs entry, gets default facts.
    EXPECT_EQ(readDeviceFacts("tmpfs", root.path()), DeviceFacts{});
    EXPECT_EQ(readDeviceFacts("/dev/unknown9", root.path()), DeviceFacts{});
}

TEST(VolumeSource, HoldingFindsTheMountByIdEvenWhenHidden) {
    FakeSystem system;
    system.spaces["/"] = {100, 50, false};
    system.spaces["/tmp"] = {30, 10, false};
    auto source = system.source("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                "27 21 0:26 / /tmp rw - tmpfs tmpfs rw\n");
    // Paths under /tmp map to mount 27 and all others to 21, so holding finds /tmp's line even
    // though tmpfs is a hidden mount.
    source.mountID = [](const std::string& path) -> std::optional<uint64_t> {
        return path.starts_with("/tmp") ? 27 : 21;
    };
    auto tmp = source.holding("/tmp/some/file");
    ASSERT_TRUE(tmp);
    EXPECT_EQ(tmp->mountPoint, "/tmp");
    EXPECT_TRUE(tmp->isHidden);
    // The held volume is measured like a listed one, so 30 comes from spaces["/tmp"].
    EXPECT_EQ(tmp->capacity, 30);
    // Without mount ids the deepest mount point on the real path holds it.
    orvo::test::TempFolder root;
    const std::string disk = (root / "disk").string();
    root.folder("disk/inside");
    root.folder("diskette");
    system.spaces[disk] = {70, 7, false};
    auto fallback = system.source("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                  "30 21 8:17 / " + orvo::test::mountInfoField(disk) + " rw - ext4 /dev/sdb1 rw\n");
    EXPECT_EQ(fallback.holding(disk + "/inside")->mountPoint, disk);
    // "diskette" shares the disk's text but not its path component, so the root holds it.
    EXPECT_EQ(fallback.holding(disk + "ette")->mountPoint, "/");
    // A path that doesn't exist has no real path, so no mount holds it.
    EXPECT_EQ(fallback.holding(disk + "/missing"), std::nullopt);
}

// This system's sources, whatever its mount table holds: a chroot whose root is no mount point has no
// line for "/". The root is measured all the same, through a table that names it.
TEST(VolumeSource, ThisSystemListsItsRoot) {
    // live reads this machine's table, so the checks must hold for any table: available is never
    // above capacity, and a listed root is measured.
    auto source = VolumeSource::live();
    EXPECT_EQ(parseMountInfo(source.mountInfo()), mountTable());
    auto listed = source.volumes();
    for (const auto& volume : listed)
        EXPECT_LE(volume.available.value_or(0), volume.capacity.value_or(0)) << volume.mountPoint;
    if (const auto* root = find(listed, "/")) {
        EXPECT_GT(root->capacity.value_or(0), 0);
    }

    // A one-line table naming "/" by a device that may not exist here; the root is still measured
    // through the live space callback.
    auto rootOnly = VolumeSource::live();
    rootOnly.mountInfo = [] { return std::string("21 1 259:2 / / rw,relatime - ext4 /dev/root rw\n"); };
    listed = rootOnly.volumes();
    const auto* root = find(listed, "/");
    ASSERT_TRUE(root) << "no volume at /";
    EXPECT_GT(root->capacity.value_or(0), 0);
    EXPECT_LE(root->available.value_or(0), root->capacity.value_or(0));

    orvo::test::TempFolder tmp;
    auto held = source.holding(tmp.path().string());
    // mountHolding is asked the same question directly, and both must agree on whether a mount
    // holds the temp folder and on which one.
    auto mount = mountHolding(tmp.path().string());
    ASSERT_EQ(held.has_value(), mount.has_value());
    if (held) {
        EXPECT_EQ(held->mountPoint, mount->mountPoint);
    }
    EXPECT_EQ(source.holding((tmp / "missing").string()), std::nullopt);
}

// A mount is read-only when either the mount options before "-" or the superblock options after
// the source hold ro. errors=remount-ro is not ro, and a line without superblock options still
// parses.
TEST(MountTable, ReadOnlyFromTheMountOrItsFileSystem) {
    auto entries = parseMountInfo("1 0 8:1 / /a ro,relatime - ext4 /dev/sda1 rw\n"
                                  "2 0 8:2 / /b rw,relatime - ext4 /dev/sda2 ro,errors=remount-ro\n"
                                  "3 0 8:3 / /c rw,relatime - ext4 /dev/sda3 rw,errors=remount-ro\n"
                                  "4 0 8:4 / /d rw,relatime - ext4 /dev/sda4\n");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].isReadOnly);
    EXPECT_TRUE(entries[1].isReadOnly);
    EXPECT_FALSE(entries[2].isReadOnly);
    EXPECT_FALSE(entries[3].isReadOnly);
}

TEST(Calendar, StartOfDayInAZone) {
    auto at = [](const char* iso) { return *orvo::Date::fromISO8601(iso); };
    const Calendar paris{"Europe/Paris"};
    // 23:30 on the day clocks go forward: the day began at 00:00 CET.
    EXPECT_EQ(paris.startOfDay(at("2024-03-31T21:30:00Z")), at("2024-03-30T23:00:00Z"));
    // 00:30 on the day after: 00:00 CEST.
    EXPECT_EQ(paris.startOfDay(at("2024-03-31T22:30:00Z")), at("2024-03-31T22:00:00Z"));
    // Fractions of a second before midnight still belong to the day.
    EXPECT_EQ(Calendar{"GMT"}.startOfDay(orvo::Date{at("2024-01-02T00:00:00Z").secondsSinceReferenceDate - 0.25}),
              at("2024-01-01T00:00:00Z"));
    // Where summer time skips midnight, the day starts at the first clock time after the gap.
    EXPECT_EQ(Calendar{"America/Santiago"}.startOfDay(at("2023-09-03T12:00:00Z")), at("2023-09-03T04:00:00Z"));
}
