/*
 * Tests SystemFactsReader. It covers volume filtering from mountinfo text, read() assembling every
 * figure from injectable Sources, ps listing parsing, meminfo, load per core, battery arithmetic
 * from raw properties or sysfs power-supply folders, and Trash size. Sources let a test fix each
 * answer the machine gives. ThisMachine uses Sources::live and replaces only the mount table.
 */
#include "OrvoCore/System/SystemFacts.hpp"

#include "Support/RecordingProcessRunner.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

using namespace orvo;
using namespace orvo::SystemFactsReader;
using Pressure = SystemFacts::Pressure;

namespace {

// A volume source answering from a mountinfo text, with every local mount
// measuring 1000 bytes of which 250 are free, and devices from a table.
platform::VolumeSource fixtureVolumes(std::string mountInfo, std::map<std::string, platform::DeviceFacts> devices = {}) {
    platform::VolumeSource source;
    source.mountInfo = [mountInfo] { return mountInfo; };
    source.space = [](const std::string&) { return platform::SpaceFigures{1000, 250, false}; };
    // A device missing from the table gets default DeviceFacts.
    source.device = [devices](const std::string& name) {
        auto it = devices.find(name);
        return it == devices.end() ? platform::DeviceFacts{} : it->second;
    };
    source.mountID = [](const std::string&) { return std::nullopt; };
    return source;
}

// Root, /proc, a tmpfs, a read-only backup, an exFAT disk and an NFS share.
const char* const desktopMountInfo =
    "21 1 259:2 / / rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
    "22 21 0:5 / /proc rw - proc proc rw\n"
    "27 21 0:26 / /tmp rw,nosuid - tmpfs tmpfs rw\n"
    "31 21 8:17 / /media/ana/Backup ro,nosuid - ext4 /dev/sdb1 ro\n"
    "32 21 8:33 / /media/ana/Photos rw,nosuid - exfat /dev/sdc1 rw\n"
    "34 21 0:60 / /mnt/nas rw - nfs4 nas:/export rw\n";

// Capacity 1000 and free 250 match what fixtureVolumes reports for every mount.
SystemFacts::Volume volume(std::string path, std::string name, bool external, bool ejectable, bool readOnly) {
    return SystemFacts::Volume{path, std::move(name), 1000, 250, external, ejectable, readOnly};
}

} // namespace

TEST(SystemFactsReader, VolumesKeepLocalVisibleOnesWithTheirFlags) {
    // The root device has no name, so the volume's name is expected to fall back to its path "/".
    std::map<std::string, platform::DeviceFacts> devices{
        {"/dev/nvme0n1p2", {std::nullopt, true, false, false}},
        {"/dev/sdb1", {"Backup", true, false, true}},
        {"/dev/sdc1", {"PHOTOS", true, true, false}},
    };
    const auto listed = volumes(fixtureVolumes(desktopMountInfo, devices));
    // The network mount is dropped, the RAM disk and /proc are hidden; the
    // read-only backup disk is listed, flagged.
    const std::vector<SystemFacts::Volume> expected{
        volume("/", "/", false, false, false),
        volume("/media/ana/Backup", "Backup", true, true, true),
        volume("/media/ana/Photos", "PHOTOS", true, true, false),
    };
    EXPECT_EQ(listed, expected);

    // A disk the system can't tell about (a container's overlay root) is internal.
    const auto overlay = volumes(fixtureVolumes("1 0 0:40 / / rw - overlay overlay rw\n"));
    ASSERT_EQ(overlay.size(), 1u);
    EXPECT_FALSE(overlay[0].isExternal);
    EXPECT_FALSE(overlay[0].isEjectable);
}

TEST(SystemFactsReader, ReadAssemblesEveryFigureAndFindsTheStartupVolume) {
    // The ps line gives pid 17, a resident size of 2048 KiB, and a command path whose last part
    // becomes the name.
    test::RecordingProcessRunner ps(test::RecordingProcessRunner::exits(0, "  17  2048 /usr/bin/busy\n"));
    // Designated initializers must follow Sources' member order.
    Sources sources{
        .volumes = fixtureVolumes(desktopMountInfo),
        .trashSize = [](const URL& home) { return home == "/home/ana" ? std::optional<int64_t>(4096) : std::nullopt; },
        .memory = [] { return Memory{Pressure::warning, 3, 8, 1}; },
        .runner = ps.runner(),
        .cpuLoad = [] { return 0.5; },
        .uptime = [] { return 3600.0; },
        .battery = [] { return Battery{80, 95, 312, true}; },
    };
    // The 5 is how many top processes are wanted. The ps answer has one line, so only one process
    // comes back.
    const SystemFacts facts = read("/home/ana", 5, sources);
    ASSERT_TRUE(facts.startup);
    EXPECT_EQ(facts.startup->url, "/");
    // /proc and the tmpfs are hidden and the NFS share is dropped, which leaves 3 volumes.
    EXPECT_EQ(facts.volumes.size(), 3u);
    EXPECT_EQ(facts.trashSize, 4096);
    EXPECT_EQ(facts.memoryPressure, Pressure::warning);
    EXPECT_EQ(facts.memoryUsed, 3);
    EXPECT_EQ(facts.memoryTotal, 8);
    EXPECT_EQ(facts.swapUsed, 1);
    EXPECT_EQ(facts.topProcesses, (std::vector<SystemFacts::Process>{{17, "busy", 2048 * 1024}}));
    EXPECT_EQ(facts.cpuLoad, 0.5);
    EXPECT_EQ(facts.uptime, 3600.0);
    EXPECT_EQ(facts.batteryCharge, 80);
    EXPECT_EQ(facts.batteryHealth, 95);
    EXPECT_EQ(facts.batteryCycles, 312);
    EXPECT_EQ(facts.batteryCharging, true);
    // Sources has no Wi-Fi entry here, so the security stays unknown.
    EXPECT_EQ(facts.wifiSecurity, std::nullopt);

    // Nothing mounted at "/": no startup volume, every other figure still read;
    // and no processes wanted: ps is never started.
    sources.volumes = fixtureVolumes("31 21 8:17 / /media/x rw - ext4 /dev/sdb1 rw\n");
    // Asking for 0 processes must not start ps. The count of 1 is from the first read.
    const SystemFacts rootless = read("/home/ana", 0, sources);
    EXPECT_EQ(rootless.startup, std::nullopt);
    EXPECT_EQ(rootless.volumes.size(), 1u);
    EXPECT_EQ(rootless.memoryTotal, 8);
    EXPECT_TRUE(rootless.topProcesses.empty());
    EXPECT_EQ(ps.commandLines().size(), 1u);
}

TEST(SystemFactsReader, ThisMachine) {
    test::TempFolder home;
    // Every figure this machine's own, but the mount table: a chroot's may have no line for "/"
    // (VolumeSource's tests read the live one). The root is still measured live.
    auto sources = Sources::live();
    // Only the mount table is replaced. Space for "/" is still measured on this machine.
    sources.volumes.mountInfo = [] { return std::string("21 1 259:2 / / rw,relatime - ext4 /dev/root rw\n"); };
    const SystemFacts facts = read(home.path(), 3, sources);
    EXPECT_GT(facts.memoryTotal.value_or(0), 0);
    EXPECT_TRUE(facts.memoryPressure);
    ASSERT_TRUE(facts.startup) << "no volume listed at /";
    EXPECT_EQ(facts.startup->url, "/");
    EXPECT_GT(facts.startup->capacity, 0);
    EXPECT_GT(facts.uptime.value_or(0), 0);
    EXPECT_TRUE(facts.cpuLoad);
    EXPECT_LE(facts.topProcesses.size(), 3u);
    // The fake home has no Trash; the machine's mounts may hold the user's.
    EXPECT_GE(facts.trashSize.value_or(-1), 0);
}

TEST(SystemFactsReader, ProcessListing) {
    // Empty lines don't count toward the limit. The first five counted lines are firefox, the bad
    // line, Web Content, kworker and systemd, so never-reached is left out.
    const std::string listing = "  812 204800 /usr/lib/firefox/firefox\n"
                                "  bad line\n"
                                "\n"
                                " 1503  51200 Web Content\n"
                                "   77      0 kworker/0:1-events\n"
                                "    1  12288 systemd\n"
                                "    9   1024 never-reached\n";
    // The firefox path is cut to its last part. kworker/0:1-events, which does not start with a
    // slash, is kept whole. Resident sizes in KiB become bytes.
    const std::vector<SystemFacts::Process> expected{
        {812, "firefox", 204800LL * 1024},
        {1503, "Web Content", 51200LL * 1024},
        {77, "kworker/0:1-events", 0},
        {1, "systemd", 12288LL * 1024},
    };
    // The second of the first five lines doesn't parse: five asked, four given.
    EXPECT_EQ(parseProcessListing(listing, 5), expected);
    EXPECT_EQ(parseProcessListing(listing, 1).size(), 1u);

    struct Case {
        const char* line;
        bool parses;
    };
    // Fields must be separated by spaces, not tabs. The pid and size must be whole numbers, with
    // the pid within range. A name is required.
    const Case cases[] = {
        {"12 34 name", true},      {"12 34", false},           {"12 34 ", false},
        {"x 34 name", false},      {"12 3.5 name", false},     {"99999999999 1 name", false},
        {"\t12\t34 name\t", false}, {"12   34   /bin/sh", true},
    };
    for (const auto& c : cases) EXPECT_EQ(parseProcessListing(c.line, 1).size(), c.parses ? 1u : 0u) << c.line;
    EXPECT_EQ(parseProcessListing("12   34   /bin/sh", 1)[0].name, "sh");
    // id() is the name followed by the pid.
    EXPECT_EQ((SystemFacts::Process{42, "Mail", 0}.id()), "Mail42");

    test::RecordingProcessRunner ps(test::RecordingProcessRunner::exits(0, listing));
    // A count of 0 returns before ps is run, so no command line is recorded.
    EXPECT_TRUE(topProcesses(0, ps.runner()).empty());
    EXPECT_TRUE(ps.commandLines().empty());
    EXPECT_EQ(topProcesses(5, ps.runner()).size(), 4u);
    ASSERT_EQ(ps.commandLines().size(), 1u);
    // The =-suffixed column names suppress ps's header. The list comes sorted by CPU share,
    // highest first.
    EXPECT_EQ(ps.commandLines()[0], (std::vector<std::string>{"/bin/ps", "-eo", "pid=,rss=,comm=", "--sort=-%cpu"}));

    // A listing that can't be started gives nothing; bad bytes don't lose the line.
    test::RecordingProcessRunner missing([](const std::vector<std::string>&) { return platform::ProcessResult{}; });
    EXPECT_TRUE(topProcesses(5, missing.runner()).empty());
    // Byte 0xE9 is not valid UTF-8 and is replaced by U+FFFD, which keeps the line.
    test::RecordingProcessRunner latin(test::RecordingProcessRunner::exits(0, "5 8 caf\xe9\n"));
    ASSERT_EQ(topProcesses(5, latin.runner()).size(), 1u);
    EXPECT_EQ(topProcesses(5, latin.runner())[0].name, "caf\xEF\xBF\xBD");
}

TEST(SystemFactsReader, MemoryFromMeminfo) {
    // Total is 1000 kB and swap is 400 kB with 300 free, so 100 kB of swap is used. Only
    // MemAvailable changes from case to case.
    auto meminfo = [](int availableKiB) {
        return "MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     " + std::to_string(availableKiB) +
               " kB\nSwapTotal:        400 kB\nSwapFree:         300 kB\nHugePages_Total:       0\n";
    };
    struct Case {
        int available;
        Pressure level;
    };
    // Pressure is the available share: 199 of 1000 is 19.9%, which is critical. 200 is 20%, which
    // is warning. 500 is 50%, which is normal.
    const Case cases[] = {{190, Pressure::critical}, {199, Pressure::critical}, {200, Pressure::warning},
                          {490, Pressure::warning},  {500, Pressure::normal},   {1000, Pressure::normal}};
    for (const auto& c : cases) {
        const Memory m = memory(meminfo(c.available));
        EXPECT_EQ(m.pressure, c.level) << c.available;
        EXPECT_EQ(m.total, 1000 * 1024);
        // Used memory is total minus available, converted from kB to bytes.
        EXPECT_EQ(m.used, (1000 - c.available) * 1024);
        EXPECT_EQ(m.swap, 100 * 1024);
    }
    // pressureLevel takes a whole percentage: under 20 is critical, under 50 is warning, anything
    // else is normal.
    EXPECT_EQ(pressureLevel(19), Pressure::critical);
    EXPECT_EQ(pressureLevel(20), Pressure::warning);
    EXPECT_EQ(pressureLevel(49), Pressure::warning);
    EXPECT_EQ(pressureLevel(50), Pressure::normal);

    // Each figure stands alone: an old kernel without MemAvailable still gives the total.
    const Memory old = memory("MemTotal: 2048 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
    EXPECT_EQ(old, (Memory{std::nullopt, std::nullopt, 2048 * 1024, 0}));
    // A total that isn't a number leaves every figure unknown.
    EXPECT_EQ(memory("garbage\nMemTotal: lots kB\n"), Memory{});
}

TEST(SystemFactsReader, Load) {
    // The load is divided by the core count. A count of 0 leaves it unchanged.
    EXPECT_EQ(cpuLoad(1.75, 1), 1.75); // a single core divides by one
    EXPECT_EQ(cpuLoad(1.75, 0), 1.75);
    EXPECT_EQ(cpuLoad(3.0, 4), 0.75);
    EXPECT_EQ(cpuLoad(std::nullopt, 4), std::nullopt);
}

TEST(SystemFactsReader, BatteryArithmetic) {
    struct Case {
        const char* name;
        BatteryProperties properties;
        std::optional<int> charge;
        std::optional<int> health;
    };
    // A maximum of 100 means current capacity is already a percentage. Otherwise charge is current
    // over maximum, as in 2500/5000 = 50%, and 1/4000 is expected to give 0. Health is the raw
    // maximum over design when given, as in 5200/5000 = 104; otherwise it is maximum over design,
    // as in 4000/5000 = 80. In the µWh case, 45,000,000 × 100 exceeds a 32-bit int, and
    // 60,000,000/57,000,000 gives 105.
    const Case cases[] = {
        {"percentage already", {.currentCapacity = 87, .maxCapacity = 100}, 87, std::nullopt},
        {"share of the maximum", {.currentCapacity = 2500, .maxCapacity = 5000}, 50, std::nullopt},
        {"raw maximum of design", {.designCapacity = 5000, .appleRawMaxCapacity = 5200}, std::nullopt, 104},
        {"maximum of design", {.currentCapacity = 1, .maxCapacity = 4000, .designCapacity = 5000}, 0, 80},
        {"maximum of 100 is no capacity", {.currentCapacity = 87, .maxCapacity = 100, .designCapacity = 5000}, 87,
         std::nullopt},
        {"no maximum", {.currentCapacity = 87, .maxCapacity = 0}, std::nullopt, std::nullopt},
        {"µWh figures don't overflow", {.currentCapacity = 45'000'000, .maxCapacity = 60'000'000, .designCapacity = 57'000'000,
          .appleRawMaxCapacity = 60'000'000}, 75, 105},
    };
    for (const auto& c : cases) {
        const Battery b = battery(c.properties);
        EXPECT_EQ(b.charge, c.charge) << c.name;
        EXPECT_EQ(b.health, c.health) << c.name;
    }
    EXPECT_EQ(battery(std::nullopt), Battery{});
    // The cycle count and charging flag pass through even when there is no capacity.
    EXPECT_EQ(battery(BatteryProperties{.cycleCount = 7, .isCharging = false}), (Battery{std::nullopt, std::nullopt, 7, false}));
}

TEST(SystemFactsReader, BatteryFromPowerSupplyFolders) {
    test::TempFolder sys;
    // A laptop that gives the kernel's percentage and energy figures.
    sys.write("percent/AC/online", "1\n");
    // energy_full over energy_full_design is 52,000,000/50,000,000, so health is 104. The capacity
    // file gives the charge directly.
    sys.write("percent/BAT0/capacity", "87\n");
    sys.write("percent/BAT0/energy_full", "52000000\n");
    sys.write("percent/BAT0/energy_full_design", "50000000\n");
    sys.write("percent/BAT0/cycle_count", "412\n");
    sys.write("percent/BAT0/status", "Charging\n");
    // One with charge figures only, discharging.
    sys.write("charge/BAT1/charge_now", "2500000\n");
    sys.write("charge/BAT1/charge_full", "5000000\n");
    sys.write("charge/BAT1/status", "Discharging\n");
    // A desktop: mains only. A laptop whose battery is taken out.
    sys.write("desktop/AC/online", "1\n");
    // present set to 0 is expected to give an empty Battery, just as mains-only and a missing
    // folder do.
    sys.write("removed/BAT0/present", "0\n");

    // Reads the folder's properties and runs them through the same battery() arithmetic as the
    // cases above.
    auto read = [&](const char* folder) { return battery(batteryProperties(sys / folder)); };
    EXPECT_EQ(read("percent"), (Battery{87, 104, 412, true}));
    EXPECT_EQ(read("charge"), (Battery{50, std::nullopt, std::nullopt, false}));
    EXPECT_EQ(read("desktop"), Battery{});
    EXPECT_EQ(read("removed"), Battery{});
    EXPECT_EQ(read("missing"), Battery{});
}

// Every Trash of the user, as the overview sizes them: the home's among them,
// beside whatever the machine's mounts hold.
TEST(SystemFactsReader, TrashSizeCountsTheHomeTrashAmongEveryTrash) {
    test::TempFolder home;
    // An empty home still has a known size, possibly above zero from Trash on other mounts, hence
    // GE and not EQ.
    EXPECT_GE(trashSize(home.path()).value_or(-1), 0);
    home.write(".local/share/Trash/files/old.iso", std::string(10000, 'x'));
    home.write(".local/share/Trash/info/old.iso.trashinfo", "[Trash Info]\n");
    EXPECT_GE(trashSize(home.path()).value_or(0), 10000);
    // A home Trash that can't be read leaves the size unknown.
    std::filesystem::permissions(home.path() / ".local/share/Trash/files", std::filesystem::perms::none);
    if (::geteuid() != 0) {
        EXPECT_EQ(trashSize(home.path()), std::nullopt);
    }
    // Permissions are restored so TempFolder can remove the folder afterwards.
    std::filesystem::permissions(home.path() / ".local/share/Trash/files", std::filesystem::perms::owner_all);
}
