// What root changes for a user is written down before it is made, within
// bounds: a log that can't take the line refuses the change, a user's day of
// changes and the disk's reserve end, the periodic scripts take turns, and the
// kept change lines survive a clock set forward.
#include "OrvoHelper/HelperService.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/TextServices.hpp"
#include "Support/Helper/MacOSHelperLayout.hpp"
#include "Support/TempFolder.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

const std::string actionID = "6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
constexpr double day = 86400;

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : diagnostics::escapedForLog(diagnostics::quotedForLog(text))) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The disk the service writes its logs on, as a test sets it: full (each write
// takes half the line, as a disk that runs out does), with little room left,
// a clock moved, the machine's own count since it started moved apart.
struct FakeDisk {
    std::atomic<bool> full = false;
    std::atomic<int64_t> available = int64_t{1} << 40;
    std::atomic<double> clockShift = 0, bootSeconds = 1000;

    HelperService::LogDisk disk() {
        HelperService::LogDisk d = HelperService::LogDisk::live();
        d.write = [this](int fd, const char* bytes, std::size_t size) -> long {
            if (!full) return ::write(fd, bytes, size);
            const long taken = ::write(fd, bytes, size / 2);
            if (taken <= 0) errno = ENOSPC;
            return taken;
        };
        // What a test writes needn't outlive the machine: a loop of thousands of changes stays quick.
        d.flush = [](int) { return 0; };
        d.room = [this](const fs::path&) {
            return std::optional<HelperService::LogDisk::Room>({available.load(), int64_t{1} << 40});
        };
        d.now = [this] { return Date{Date::now().secondsSinceReferenceDate + clockShift.load()}; };
        d.bootTime = [this] { return std::optional<HelperService::LogDisk::BootTime>({"boot-1", bootSeconds.load()}); };
        return d;
    }
};

std::vector<std::string> messagesOf(const fs::path& file) {
    std::vector<std::string> messages;
    if (!fs::exists(file)) return messages;
    std::ifstream in(file);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    EXPECT_TRUE(text.empty() || text.back() == '\n') << file;
    static const std::regex shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*)$)");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, shape)) {
            ADD_FAILURE() << "not a whole log line: " << line;
            continue;
        }
        messages.push_back(m[1]);
    }
    return messages;
}

bool has(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

class ChangeRecordTest : public testing::Test {
protected:
    test::TempFolder root;
    FakeDisk fake;
    std::mutex ranLock;
    std::vector<std::vector<std::string>> ran;
    HelperService service{root.path(),
                          [this](const std::vector<std::string>& commandLine) {
                              std::lock_guard lock(ranLock);
                              ran.push_back(commandLine);
                              return CommandResult{commandLine.at(0), 0, 0.1, "done"};
                          },
                          [](const std::string&) { return true; },
                          macOSHelperLayout(),
                          platform::FileFacts::live(),
                          fake.disk()};

    fs::path logFile() const { return root / service.layout.helperLog; }
    fs::path changeLog() const { return HelperService::changeLogOf(logFile()); }
    fs::path holding() const { return root / service.layout.holdingFolder; }

    std::vector<HoldOutcome> holdItem(const fs::path& item, const std::string& id = actionID) {
        struct stat facts {};
        EXPECT_EQ(::lstat(item.c_str(), &facts), 0) << item;
        int64_t size = int64_t{facts.st_blocks} * 512;
        if (S_ISDIR(facts.st_mode)) {
            auto listed = HelperJSON::decodeSystemJunkItems(service.scanSystemJunk());
            for (const auto& each : *listed)
                if (each.path == item.string()) size = each.size;
        }
        const std::vector<HoldRequest> requests{{item.string(), size, std::nullopt}};
        return HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(requests).value(), id)).value();
    }
};

} // namespace

TEST_F(ChangeRecordTest, AChangeWhoseLineCantBeWrittenFirstIsRefusedAndTouchesNothing) {
    const auto a = root.write("Library/Caches/a.bin", std::string(5000, 'a'));
    const auto b = root.write("Library/Caches/b.bin", std::string(5000, 'b'));
    const std::string heldID = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    ASSERT_TRUE(holdItem(b, heldID).at(0).ok);
    const fs::path heldB = holding() / heldID / "0/b.bin";
    ASSERT_TRUE(fs::exists(heldB));
    const std::string changesBefore = test::readFile(changeLog());

    fake.full = true;
    const std::string refusal = MaintenanceTasks::notRecorded(std::strerror(ENOSPC));
    const auto held = holdItem(a);
    EXPECT_EQ(held, (std::vector<HoldOutcome>{{a.string(), false, refusal, std::nullopt}}));
    EXPECT_EQ(test::readFile(a), std::string(5000, 'a'));
    EXPECT_FALSE(fs::exists(holding() / actionID));

    const auto back = HelperJSON::decodeHoldOutcomes(service.putBack(heldID)).value();
    EXPECT_EQ(back, (std::vector<HoldOutcome>{{b.string(), false, refusal, std::nullopt}}));
    EXPECT_TRUE(fs::exists(heldB));
    EXPECT_FALSE(fs::exists(b));

    EXPECT_EQ(service.emptyHolding(0), 0);
    EXPECT_TRUE(fs::exists(heldB));

    const auto results = HelperJSON::decodeCommandResults(service.maintenance("periodicScripts")).value();
    EXPECT_EQ(results, (std::vector<CommandResult>{{"periodicScripts", -1, 0, refusal}}));
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(MaintenanceTasks::isWordedRefusal(refusal));

    // No line was cut, and none was glued onto another: the change log is as it was.
    EXPECT_EQ(test::readFile(changeLog()), changesBefore);
    messagesOf(logFile());

    // With room again the same hold is written down first, then made.
    fake.full = false;
    ASSERT_TRUE(holdItem(a).at(0).ok);
    const auto changes = messagesOf(changeLog());
    const std::string user = "user " + std::to_string(::getuid()) + ": ";
    EXPECT_EQ(std::vector<std::string>(changes.end() - 2, changes.end()),
              (std::vector<std::string>{user + "about to hold " + actionID + " " + quoted(a.string()),
                                        user + "hold " + actionID + " ok " + quoted(a.string())}));
}

TEST_F(ChangeRecordTest, BelowTheReserveOnlyAnEmptyingChangesAnything) {
    const auto a = root.write("Library/Caches/a.bin", std::string(5000, 'a'));
    const auto b = root.write("Library/Caches/b.bin", std::string(5000, 'b'));
    ASSERT_TRUE(holdItem(b).at(0).ok);
    EXPECT_EQ(HelperService::reserveFor(int64_t{1} << 40), 256'000'000);
    EXPECT_EQ(HelperService::reserveFor(100'000'000), 8'000'000);
    EXPECT_EQ(HelperService::reserveFor(1'000'000'000), 20'000'000);

    fake.available = 255'000'000;
    const std::string refusal = MaintenanceTasks::noRoom(platform::formatByteCount(256'000'000, "en_US"));
    EXPECT_EQ(holdItem(a, "1A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
              (std::vector<HoldOutcome>{{a.string(), false, refusal, std::nullopt}}));
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(HelperJSON::decodeHoldOutcomes(service.putBack(actionID))->at(0).reason, refusal);
    EXPECT_FALSE(fs::exists(b));
    // Emptying frees room: it goes through, written down.
    EXPECT_EQ(service.emptyHolding(0), 1);
    EXPECT_TRUE(has(messagesOf(changeLog()),
                    "user " + std::to_string(::getuid()) + ": emptied " + actionID + ": removed " + quoted(b.string())));
}

TEST_F(ChangeRecordTest, ChangeLinesNameTheUserTheActionInOneSpellingAndThePathAsReached) {
    const auto a = root.write("Library/Caches/com.example.a/data.bin", std::string(5000, 'a')).parent_path();
    HelperService::CallerScope as(61010);
    auto listed = HelperJSON::decodeSystemJunkItems(service.scanSystemJunk()).value();
    ASSERT_EQ(listed.size(), 1u);
    std::string padded = a.string();
    padded.insert(padded.rfind('/'), "/./Caches/..//");
    std::string lower = actionID;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    const std::vector<HoldRequest> requests{{padded, listed[0].size, listed[0].modified}};
    const auto held = HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(requests).value(), lower)).value();
    ASSERT_TRUE(held.at(0).ok) << held.at(0).reason.value_or("");
    EXPECT_EQ(held.at(0).path, padded); // the reply answers the request as it was asked
    EXPECT_EQ(service.emptyHolding(0), 1);

    const std::vector<std::string> expected{
        "user 61010: about to hold " + actionID + " " + quoted(a.string()),
        "user 61010: hold " + actionID + " ok " + quoted(a.string()),
        "user 61010: about to empty " + actionID + ": 1 items",
        "user 61010: emptied " + actionID + ": removed " + quoted(a.string()),
        "user 61010: empty holding (older than 0 days): 1 actions, 1 items",
    };
    EXPECT_EQ(messagesOf(changeLog()), expected);
    EXPECT_EQ(test::readFile(changeLog()).find(lower), std::string::npos);
    EXPECT_EQ(test::readFile(logFile()).find("/./"), std::string::npos);
}

TEST_F(ChangeRecordTest, AUsersLoopPastItsDayOfChangesIsRefusedWithWordsWhileAnotherUsersChangeGoesThrough) {
    // Each item held or put back is one change: a loop over 500 items spends a day's in two rounds.
    std::vector<HoldRequest> requests;
    for (int i = 0; i < 500; ++i) {
        const auto item = root.write("Library/Caches/item-" + std::to_string(i) + ".bin", "x");
        struct stat facts {};
        ASSERT_EQ(::lstat(item.c_str(), &facts), 0);
        requests.push_back({item.string(), int64_t{facts.st_blocks} * 512, std::nullopt});
    }
    const std::string asked = HelperJSON::encode(requests).value();
    const auto other = root.write("Library/Caches/other.bin", std::string(5000, 'b'));
    int changes = 0;
    std::set<std::string> refusals;
    {
        HelperService::CallerScope as(61020);
        for (int round = 0; round < 3; ++round) {
            auto count = [&](const std::vector<HoldOutcome>& outcomes) {
                for (const auto& outcome : outcomes) {
                    if (outcome.ok) ++changes;
                    else refusals.insert(outcome.reason.value_or(""));
                }
            };
            count(HelperJSON::decodeHoldOutcomes(service.hold(asked, actionID)).value());
            count(HelperJSON::decodeHoldOutcomes(service.putBack(actionID)).value());
        }
    }
    EXPECT_EQ(changes, HelperService::changesPerUserPerDay);
    const std::string spent = MaintenanceTasks::changesSpent(HelperService::changesPerUserPerDay, 24);
    EXPECT_EQ(refusals, std::set<std::string>{spent});
    EXPECT_TRUE(MaintenanceTasks::isWordedRefusal(spent));
    for (const auto& request : requests) EXPECT_TRUE(fs::exists(request.path)) << request.path;
    {
        HelperService::CallerScope as(61020);
        const auto results = HelperJSON::decodeCommandResults(service.maintenance("flushDNS")).value();
        EXPECT_EQ(results.at(0).output, spent);
        EXPECT_TRUE(ran.empty());
    }
    {
        HelperService::CallerScope as(61021);
        EXPECT_TRUE(holdItem(other, "2A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D").at(0).ok);
    }
    // A day later the first user's changes are its own again. A new action: the
    // put back past the bound was answered as holding nothing, which closed the old one.
    fake.clockShift = day + 1;
    HelperService::CallerScope as(61020);
    const auto nextDay = HelperJSON::decodeHoldOutcomes(service.hold(asked, "5C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F"));
    ASSERT_TRUE(nextDay && !nextDay->empty());
    EXPECT_TRUE(nextDay->at(0).ok) << nextDay->at(0).reason.value_or("");
}

TEST_F(ChangeRecordTest, AnEmptyingThatEndsPartwayWritesWhatItRemovedAndTheNextEmptyingTakesTheRest) {
    const auto file = root.write("Library/Caches/system.bin", std::string(5000, 's'));
    const auto folder = root.write("Library/Caches/com.example.mine/kept.bin", std::string(5000, 'm')).parent_path();
    ASSERT_TRUE(holdItem(file).at(0).ok);
    ASSERT_TRUE(holdItem(folder).at(0).ok);

    // The folder's content can't be listed while this emptying removes it: the
    // file goes, the folder stays.
    platform::FileFacts failing = platform::FileFacts::live();
    failing.list = [](const platform::Place& place) {
        if (std::string_view(place.path).ends_with("com.example.mine") || std::string_view(place.path).ends_with("com.example.mine/."))
            return platform::DirectoryListing::failure(EIO);
        return platform::FileFacts::live().list(place);
    };
    HelperService partway(root.path(), service.run, service.isLocalVolume, macOSHelperLayout(), failing, fake.disk());
    EXPECT_EQ(partway.emptyHolding(0), 0);
    const std::string user = "user " + std::to_string(::getuid()) + ": ";
    auto changes = messagesOf(changeLog());
    EXPECT_TRUE(has(changes, user + "emptied " + actionID + ": removed " + quoted(file.string())));
    EXPECT_FALSE(has(changes, user + "emptied " + actionID + ": removed " + quoted(folder.string())));
    EXPECT_TRUE(has(changes, user + "emptied " + actionID + ": it ended partway; what is left goes with the next emptying"));

    // A later action under the same identifier is held and emptied beside what was left.
    const auto again = root.write("Library/Caches/again.bin", std::string(5000, 'g'));
    ASSERT_TRUE(holdItem(again).at(0).ok);
    EXPECT_EQ(service.emptyHolding(0), 2);
    changes = messagesOf(changeLog());
    EXPECT_TRUE(has(changes, user + "emptied " + actionID + " (what an earlier emptying left): removed " +
                                 quoted(folder.string())));
    EXPECT_TRUE(has(changes, user + "emptied " + actionID + ": removed " + quoted(again.string())));
    EXPECT_TRUE(fs::is_empty(holding()));
}

TEST_F(ChangeRecordTest, TheExpiryRemovesAndCountsWhatAnEmptyingLeft) {
    const auto folder = root.write("Library/Caches/com.example.mine/kept.bin", std::string(5000, 'm')).parent_path();
    {
        HelperService::CallerScope as(61030);
        ASSERT_TRUE(holdItem(folder).at(0).ok);
    }
    platform::FileFacts failing = platform::FileFacts::live();
    failing.list = [](const platform::Place& place) {
        if (std::string_view(place.path).find("com.example.mine") != std::string_view::npos)
            return platform::DirectoryListing::failure(EIO);
        return platform::FileFacts::live().list(place);
    };
    HelperService partway(root.path(), service.run, service.isLocalVolume, macOSHelperLayout(), failing, fake.disk());
    {
        HelperService::CallerScope as(61030);
        EXPECT_EQ(partway.emptyHolding(0), 0);
    }
    ASSERT_FALSE(fs::is_empty(holding()));
    // Another user's emptying leaves it alone; the expiry takes it, whoever's it is.
    {
        HelperService::CallerScope as(61031);
        EXPECT_EQ(service.emptyHolding(0), 0);
    }
    EXPECT_EQ(service.expireHolding(), 1);
    EXPECT_TRUE(fs::is_empty(holding()));
    const auto changes = messagesOf(changeLog());
    EXPECT_TRUE(has(changes, "user 61030: expired " + actionID + " (what an earlier emptying left): removed " +
                                 quoted(folder.string())));
    EXPECT_TRUE(has(changes, "expire holding (older than 7 days): 1 actions, 1 items"));
}

TEST_F(ChangeRecordTest, ThePeriodicScriptsRunOnceAtATimeAndOncePerIntervalForEachUser) {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false, released = false;
    std::atomic<int> runs = 0;
    HelperService slow(root.path(),
                       [&](const std::vector<std::string>& commandLine) {
                           ++runs;
                           std::unique_lock lock(mutex);
                           running = true;
                           changed.notify_all();
                           changed.wait(lock, [&] { return released; });
                           return CommandResult{commandLine.at(0), 0, 0.1, "done"};
                       },
                       service.isLocalVolume, macOSHelperLayout(), platform::FileFacts::live(), fake.disk());
    std::string first;
    std::jthread one([&] {
        HelperService::CallerScope as(61040);
        first = slow.maintenance("periodicScripts");
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running; });
    }
    {
        HelperService::CallerScope as(61041);
        EXPECT_EQ(HelperJSON::decodeCommandResults(slow.maintenance("periodicScripts")),
                  (std::vector<CommandResult>{
                      {"periodicScripts", -1, 0, std::string(MaintenanceTasks::periodicRunning)}}));
    }
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    one.join();
    EXPECT_EQ(HelperJSON::decodeCommandResults(first)->at(0).status, 0);
    const int afterOne = runs;
    {
        HelperService::CallerScope as(61040);
        const auto again = HelperJSON::decodeCommandResults(slow.maintenance("periodicScripts")).value();
        EXPECT_EQ(again, (std::vector<CommandResult>{{"periodicScripts", -1, 0, MaintenanceTasks::periodicTooSoon(60)}}));
        EXPECT_TRUE(MaintenanceTasks::isWordedRefusal(again.at(0).output));
    }
    EXPECT_EQ(runs, afterOne);
    {
        HelperService::CallerScope as(61041);
        EXPECT_EQ(HelperJSON::decodeCommandResults(slow.maintenance("periodicScripts"))->at(0).status, 0);
    }
    fake.clockShift = 59 * 60;
    {
        HelperService::CallerScope as(61040);
        EXPECT_EQ(HelperJSON::decodeCommandResults(slow.maintenance("periodicScripts"))->at(0).output,
                  MaintenanceTasks::periodicTooSoon(1));
    }
    fake.clockShift = 60 * 60;
    HelperService::CallerScope as(61040);
    EXPECT_EQ(HelperJSON::decodeCommandResults(slow.maintenance("periodicScripts"))->at(0).status, 0);
}

TEST_F(ChangeRecordTest, TheAgeRotationUnderAClockSetForwardKeepsEveryLineYoungerThanTheKeptDays) {
    // Real time runs on both clocks; then the wall clock jumps 30 days ahead.
    auto at = [&](double realDays, double jumpDays = 0) {
        fake.clockShift = (realDays + jumpDays) * day;
        fake.bootSeconds = 1000 + realDays * day;
    };
    const fs::path previous = fs::path(changeLog()).concat(".1");
    auto change = [&](const std::string& name) {
        // A change line of its own: a snapshot deletion's.
        service.deleteSnapshot("/", name);
    };
    struct Line {
        std::string name;
        double writtenAt; // real days
    };
    std::vector<Line> written;
    auto write = [&](const std::string& name, double realDays, double jumpDays = 0) {
        at(realDays, jumpDays);
        change(name);
        written.push_back({name, realDays});
    };
    write("2024-05-01-000000", 0);
    write("2024-05-08-000000", 8);     // the first file is 8 days old: moved aside
    write("2024-05-14-220000", 14.9);  // the last line of what goes aside next
    write("2024-05-15-010000", 15.05); // moved aside again, just after
    write("2024-05-17-000000", 17);
    ASSERT_TRUE(test::readFile(previous).find("2024-05-14-220000") != std::string::npos);
    write("2024-06-17-000000", 17.1, 30); // the clock jumps

    auto keptEverythingYoungerThanAWeek = [&](double nowReal) {
        const std::string kept = test::readFile(changeLog()) + test::readFile(previous);
        for (const auto& line : written) {
            if (nowReal - line.writtenAt < HelperService::changeLogKeptDays) {
                EXPECT_NE(kept.find(line.name), std::string::npos) << line.name << " at " << nowReal;
            }
        }
    };
    keptEverythingYoungerThanAWeek(17.1);
    // Once the machine has run a week since, the older file goes as its age says.
    write("2024-06-24-000000", 22.6, 30);
    keptEverythingYoungerThanAWeek(22.6);
    EXPECT_EQ(test::readFile(changeLog()).find("2024-05-14-220000"), std::string::npos);
    EXPECT_EQ(test::readFile(previous).find("2024-05-14-220000"), std::string::npos);
}
