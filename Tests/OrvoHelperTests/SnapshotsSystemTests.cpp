// Against the real snapper, on a btrfs image mounted from a temporary folder:
// only with ORVO_SYSTEM_TESTS=1, as root, where snapper and the btrfs tools
// are installed. snapper's --root keeps its configuration inside the folder,
// so nothing of this machine's own snapper set-up is read or changed; the
// image is unmounted and removed afterwards, whatever the outcome.

#include "OrvoCore/System/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "Support/LoopMountedImage.hpp"
#include "Support/ShellWord.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) { return test::shellWord(path); }

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

} // namespace

// Whether snapper runs as the helper's service unit lets it: with /etc (and
// the configuration's own etc under the test's root) read-only, in a mount
// namespace of its own, as ProtectSystem=full leaves it.
class SnapperOnBtrfs : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(EtcWritableOrReadOnly, SnapperOnBtrfs, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "EtcReadOnly" : "EtcWritable");
                         });

TEST_P(SnapperOnBtrfs, ListsAndDeletesRealSnapshots) {
    const bool etcReadOnly = GetParam();
    const char* enabled = std::getenv("ORVO_SYSTEM_TESTS");
    if (!enabled || std::string(enabled) != "1") GTEST_SKIP() << "system tests run with ORVO_SYSTEM_TESTS=1";
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
    for (const char* tool : {"/usr/bin/snapper", "/usr/sbin/mkfs.btrfs", "/usr/bin/btrfs", "/usr/bin/unshare"})
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";

    test::TempFolder temp;
    const fs::path root = temp.folder("root");
    // A btrfs image mounted at <root>/vol.
    test::LoopMountedImage image(root.parent_path() / "btrfs.img", root / "vol", "200M", "mkfs.btrfs -q");
    if (!image.mounted()) GTEST_SKIP() << "a loop device can't be mounted here";

    // A configuration "data" for the subvolume /vol under the folder's root.
    fs::create_directories(root / "etc/snapper/configs");
    fs::create_directories(root / "etc/default");
    {
        std::ifstream in("/usr/share/snapper/config-templates/default");
        std::ofstream out(root / "etc/snapper/configs/data");
        for (std::string line; std::getline(in, line);)
            out << (line.starts_with("SUBVOLUME=") ? std::string("SUBVOLUME=\"/vol\"") : line) << "\n";
    }
    std::ofstream(root / "etc/default/snapper") << "SNAPPER_CONFIGS=\"data\"\n";
    ASSERT_TRUE(run("btrfs subvolume create " + quoted(root / "vol/.snapshots")));
    // snapper bound to the folder's root, as the lister and the service run it.
    const fs::path snapper = temp / "snapper";
    if (etcReadOnly) {
        // The folder's root comes in as $0 of the inner shell, never pasted into its text.
        std::ofstream(snapper) << "#!/bin/sh\nexec unshare -m sh -c '"
                                  "mount --make-rprivate / && "
                                  "mount --bind /etc /etc && mount -o remount,bind,ro /etc && "
                                  "mount --bind \"$0/etc\" \"$0/etc\" && mount -o remount,bind,ro \"$0/etc\" && "
                                  "exec /usr/bin/snapper --root \"$0\" \"$@\"' "
                               << quoted(root) << " \"$@\"\n";
        ::chmod(snapper.c_str(), 0755);
        if (!run(quoted(snapper) + " --no-dbus --version")) GTEST_SKIP() << "a mount namespace can't be made here";
    } else {
        std::ofstream(snapper) << "#!/bin/sh\nexec /usr/bin/snapper --root " << quoted(root) << " \"$@\"\n";
    }
    ::chmod(snapper.c_str(), 0755);
    const Date before = Date::now().addingSeconds(-5);
    for (const char* description : {"first", "second", "third"})
        ASSERT_TRUE(run(quoted(snapper) + " --no-dbus -c data create -d " + description));

    SnapshotPlaces places = SnapshotPlaces::live();
    places.timeshift = (temp / "no-timeshift").string();
    places.snapper = snapper.string();

    auto listing = SnapshotLister::list(places);
    ASSERT_TRUE(listing.failures.empty()) << listing.failures.at(0).error;
    ASSERT_EQ(listing.volumes.size(), 1u);
    EXPECT_EQ(listing.volumes[0].path, "/vol");
    ASSERT_EQ(listing.volumes[0].snapshots.size(), 3u);
    const auto first = listing.volumes[0].snapshots[0];
    const auto third = listing.volumes[0].snapshots[2];
    EXPECT_EQ(first.name, "1");
    EXPECT_EQ(first.config, "data");
    EXPECT_EQ(first.description, "first");
    ASSERT_TRUE(first.date);
    EXPECT_GE(first.date->secondsSinceReferenceDate, before.secondsSinceReferenceDate);
    EXPECT_LE(first.date->secondsSinceReferenceDate, Date::now().addingSeconds(5).secondsSinceReferenceDate);
    ASSERT_EQ(third.name, "3");
    ASSERT_TRUE(third.date);

    // The service deletes the listed one through snapper, and then no longer finds it.
    HelperLayout layout = HelperLayout::linuxSystem();
    layout.snapshotPlaces = places;
    HelperService service(temp.folder("helper-root"), [](const std::vector<std::string>& commandLine) {
        return runCommand(commandLine);
    }, [](const std::string&) { return false; }, layout);
    auto result = HelperJSON::decodeCommandResult(service.deleteSnapshot("/vol", SnapshotLister::requestText(first)));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->output;
    listing = SnapshotLister::list(places);
    ASSERT_EQ(listing.volumes.size(), 1u);
    ASSERT_EQ(listing.volumes[0].snapshots.size(), 2u);
    EXPECT_EQ(listing.volumes[0].snapshots[0].name, "2");
    EXPECT_FALSE(fs::exists(root / "vol/.snapshots/1"));
    result = HelperJSON::decodeCommandResult(service.deleteSnapshot("/vol", SnapshotLister::requestText(first)));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, -1);
    // A bare number, as a request without the date names it, is refused.
    result = HelperJSON::decodeCommandResult(service.deleteSnapshot("/vol", "2"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, -1);
    EXPECT_TRUE(fs::exists(root / "vol/.snapshots/2"));

    // Snapshot 3 as the screen listed it is deleted meanwhile, and snapper
    // gives its number to the next one it makes: a request for the listed one
    // deletes nothing. The clock is let pass the listed second first, so the
    // two have different dates (snapper keeps whole seconds).
    ASSERT_TRUE(run(quoted(snapper) + " --no-dbus -c data delete 3"));
    for (int i = 0; i < 400 && Date::now().iso8601() == third.date->iso8601(); ++i) ::usleep(10'000);
    ASSERT_NE(Date::now().iso8601(), third.date->iso8601());
    ASSERT_TRUE(run(quoted(snapper) + " --no-dbus -c data create -d later"));
    listing = SnapshotLister::list(places);
    ASSERT_EQ(listing.volumes.at(0).snapshots.size(), 2u);
    ASSERT_EQ(listing.volumes[0].snapshots[1].name, "3"); // the number again
    ASSERT_EQ(listing.volumes[0].snapshots[1].description, "later");
    result = HelperJSON::decodeCommandResult(service.deleteSnapshot("/vol", SnapshotLister::requestText(third)));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (CommandResult{"deleteSnapshot", -1, 0, std::string(S::snapshotChanged)}));
    EXPECT_TRUE(fs::exists(root / "vol/.snapshots/3"));
    EXPECT_EQ(SnapshotLister::list(places).volumes.at(0).snapshots.size(), 2u);
}
