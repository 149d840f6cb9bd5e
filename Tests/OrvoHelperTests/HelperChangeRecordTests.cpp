// What root changes for a user is written down before it is made, within
// bounds: a log that can't take the line refuses the change, a user's day of
// changes and the disk's reserve end, the periodic scripts take turns, and the
// kept change lines survive a clock set forward.
#include "OrvoHelper/HelperService.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/TextServices.hpp"
#include "Support/Helper/JunkList.hpp"
#include "Support/Helper/LogDiskDouble.hpp"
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
#include <fcntl.h>
#include <sys/file.h>
#include "Platform/Descriptor.hpp"
#include "Platform/UUID.hpp"

using namespace orvo;
namespace fs = std::filesystem;

namespace {

using test::FakeDisk;
using test::has;
using test::messagesOf;
using test::quotedItem;

const std::string actionID = "6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
constexpr double day = 86400;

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
    // Where a hold of the user's under `id` lies.
    fs::path actionFolderOf(const std::string& id, uid_t user = ::getuid()) const {
        return HoldingArea(root.path(), service.layout, platform::FileFacts::live(), user)
            .actionFolder(*UUID::fromString(id));
    }
    // The words an emptying refused whole answers with.
    std::string emptyingRefusal(int64_t days) {
        try {
            service.emptyHolding(days);
        } catch (const HelperRefusal& refusal) {
            return refusal.what();
        }
        return "(not refused)";
    }

    // Files in the system caches, and the requests that hold them as they are.
    std::vector<HoldRequest> cacheItems(int count, const std::string& stem) {
        std::vector<HoldRequest> requests;
        for (int i = 0; i < count; ++i) {
            const auto item = root.write("Library/Caches/" + stem + "-" + std::to_string(i) + ".bin", "x");
            struct stat facts {};
            EXPECT_EQ(::lstat(item.c_str(), &facts), 0);
            requests.push_back({item.string(), int64_t{facts.st_blocks} * 512, std::nullopt});
        }
        return requests;
    }

    std::vector<HoldOutcome> holdItem(const fs::path& item, const std::string& id = actionID) {
        struct stat facts {};
        EXPECT_EQ(::lstat(item.c_str(), &facts), 0) << item;
        int64_t size = int64_t{facts.st_blocks} * 512;
        if (S_ISDIR(facts.st_mode)) {
            auto listed = test::listedItems(service.scanSystemJunk());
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
    const fs::path heldB = actionFolderOf(heldID) / "0/b.bin";
    ASSERT_TRUE(fs::exists(heldB));
    const std::string changesBefore = test::readFile(changeLog());

    fake.full = true;
    const std::string refusal = MaintenanceTasks::notRecorded(std::strerror(ENOSPC));
    const auto held = holdItem(a);
    EXPECT_EQ(held, (std::vector<HoldOutcome>{{a.string(), false, refusal, std::nullopt}}));
    EXPECT_EQ(test::readFile(a), std::string(5000, 'a'));
    EXPECT_FALSE(fs::exists(actionFolderOf(actionID)));

    const auto back = HelperJSON::decodeHoldOutcomes(service.putBack(heldID)).value();
    EXPECT_EQ(back, (std::vector<HoldOutcome>{{b.string(), false, refusal, std::nullopt}}));
    EXPECT_TRUE(fs::exists(heldB));
    EXPECT_FALSE(fs::exists(b));

    EXPECT_EQ(emptyingRefusal(0), refusal); // in words, not a bare 0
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
              (std::vector<std::string>{user + "about to hold " + actionID + " " + quotedItem(a.string()),
                                        user + "hold " + actionID + " ok " + quotedItem(a.string())}));
}

// Below the reserve only what adds to the disk at a user's request is refused:
// what gives back or frees room, and what writes nothing, goes ahead.
TEST_F(ChangeRecordTest, BelowTheReserveOnlyWhatAddsToTheDiskIsRefused) {
    const auto a = root.write("Library/Caches/a.bin", std::string(5000, 'a'));
    const auto b = root.write("Library/Caches/b.bin", std::string(5000, 'b'));
    const auto c = root.write("Library/Caches/c.bin", std::string(5000, 'c'));
    ASSERT_TRUE(holdItem(b).at(0).ok);
    const std::string emptied = "5C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F";
    ASSERT_TRUE(holdItem(c, emptied).at(0).ok);
    EXPECT_EQ(HelperService::reserveFor(int64_t{1} << 40), 256'000'000);
    EXPECT_EQ(HelperService::reserveFor(100'000'000), 8'000'000);
    EXPECT_EQ(HelperService::reserveFor(1'000'000'000), 20'000'000);

    // Below the reserve, with room beside what is set aside for the held items and the helper's own log.
    fake.available = 200'000'000;
    const std::string refusal = MaintenanceTasks::noRoom(platform::formatByteCount(256'000'000, "en_US"));
    EXPECT_EQ(holdItem(a, "1A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
              (std::vector<HoldOutcome>{{a.string(), false, refusal, std::nullopt}}));
    EXPECT_TRUE(fs::exists(a));
    const auto reindex = HelperJSON::decodeCommandResults(service.maintenance("reindexSpotlight")).value();
    EXPECT_EQ(reindex.at(0).output, refusal);
    EXPECT_TRUE(ran.empty());

    // A put back gives its item back.
    EXPECT_EQ(HelperJSON::decodeHoldOutcomes(service.putBack(actionID)).value(),
              (std::vector<HoldOutcome>{{b.string(), true, std::nullopt, std::nullopt}}));
    EXPECT_EQ(test::readFile(b), std::string(5000, 'b'));
    // Emptying, a snapshot deletion and the tasks that write nothing free room or take none.
    EXPECT_EQ(service.emptyHolding(0), 1);
    EXPECT_FALSE(fs::exists(actionFolderOf(emptied)));
    const auto deletion = HelperJSON::decodeCommandResult(service.deleteSnapshot("/", "2024-01-01-000000"));
    ASSERT_TRUE(deletion);
    EXPECT_EQ(deletion->status, 0) << deletion->output;
    for (const char* task : {"flushDNS", "purgeMemory", "periodicScripts"}) {
        const auto results = HelperJSON::decodeCommandResults(service.maintenance(task)).value();
        EXPECT_NE(results.at(0).output, refusal) << task;
    }
    EXPECT_FALSE(ran.empty());
    // Each was written down first all the same.
    const auto changes = messagesOf(changeLog());
    const std::string user = "user " + std::to_string(::getuid()) + ": ";
    EXPECT_TRUE(has(changes, user + "about to put back " + actionID + " " + quotedItem(b.string())));
    EXPECT_TRUE(has(changes, user + "about to empty " + emptied + ": 1 item"));
}

// The helper's own logs count as used, and so does what its plain log may
// yet grow to before it is moved aside: a hold goes ahead only while the room
// above the reserve and all that covers its lines and its put back's room.
TEST_F(ChangeRecordTest, AHoldNeedsRoomBesideTheHelpersOwnLogsAndThePutBacksOfWhatIsHeld) {
    EXPECT_EQ(HelperService::logLimitFor(16 * 1024 * 1024), 2'000'000);
    EXPECT_EQ(HelperService::logLimitFor(int64_t{1} << 40), HelperService::logLimit);
    EXPECT_LE(HelperService::plainLogRoom(16 * 1024 * 1024), HelperService::reserveFor(16 * 1024 * 1024) / 2 + 512);
    constexpr int64_t disk = int64_t{1} << 40;
    const int64_t kept = HelperService::reserveFor(disk) + HelperService::plainLogRoom(disk);
    const auto a = root.write("Library/Caches/a.bin", std::string(5000, 'a'));
    const auto b = root.write("Library/Caches/b.bin", std::string(5000, 'b'));
    // A byte short of an item's lines and room: refused.
    fake.available = kept + HelperService::holdRoomPerItem - 1;
    EXPECT_EQ(holdItem(a).at(0).reason, MaintenanceTasks::noRoom(platform::formatByteCount(256'000'000, "en_US")));
    EXPECT_TRUE(fs::exists(a));
    fake.available = kept + HelperService::holdRoomPerItem;
    ASSERT_TRUE(holdItem(a).at(0).ok);
    // What the plain log now holds counts as used; what it may yet grow to is
    // set aside all the same. The held item keeps its put back's room, also
    // for a service started again, which reads what is held: the same room no
    // longer takes another item.
    HelperService restarted{root.path(), service.run, service.isLocalVolume, macOSHelperLayout(),
                            platform::FileFacts::live(), fake.disk()};
    auto holdAgain = [&](const fs::path& item) {
        struct stat facts {};
        EXPECT_EQ(::lstat(item.c_str(), &facts), 0);
        const std::vector<HoldRequest> exact{{item.string(), int64_t{facts.st_blocks} * 512, std::nullopt}};
        return HelperJSON::decodeHoldOutcomes(restarted.hold(HelperJSON::encode(exact).value(), UUID::random().uuidString()))
            .value()
            .at(0);
    };
    auto plain = [&] { return static_cast<int64_t>(fs::file_size(logFile())); };
    fake.available = kept - plain() + HelperService::holdRoomPerItem + HelperService::roomPerHeldItem - 1;
    EXPECT_FALSE(holdAgain(b).ok);
    fake.available = kept - plain() + HelperService::holdRoomPerItem + HelperService::roomPerHeldItem;
    EXPECT_TRUE(holdAgain(b).ok);
    // Emptied, the two give their room back: the room of one hold takes another.
    EXPECT_EQ(restarted.emptyHolding(0), 2);
    const auto c = root.write("Library/Caches/c.bin", std::string(5000, 'c'));
    fake.available = kept - plain() + HelperService::holdRoomPerItem;
    EXPECT_TRUE(holdAgain(c).ok);
}

// A hold tells what it held while the holding area's lock is still its own,
// its record written: the service keeps each item's put back room then, so no
// emptying can take an item before its room is kept and leave that room kept
// for an item gone.
TEST_F(ChangeRecordTest, AHoldTellsWhatItHeldBeforeItLetsTheHoldingAreasLockGo) {
    const auto item = root.write("Library/Caches/told.bin", "told");
    struct stat facts {};
    ASSERT_EQ(::lstat(item.c_str(), &facts), 0);
    const std::vector<HoldRequest> requests{{item.string(), int64_t{facts.st_blocks} * 512, std::nullopt},
                                            {(root / "Library/Caches/gone.bin").string(), 1, std::nullopt}};
    HoldingArea area(root.path(), service.layout, platform::FileFacts::live(), ::getuid());
    std::vector<std::string> told;
    bool lockKept = false, recordWritten = false;
    area.recorded = [&](const std::vector<std::string>& places) {
        told = places;
        const std::string lockFile = holding().string() + std::string(HoldingArea::lockSuffix);
        platform::Descriptor lock(::open(lockFile.c_str(), O_RDWR | O_CLOEXEC));
        lockKept = lock.ok() && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        recordWritten = !places.empty() &&
                        fs::exists(fs::path(places.front()).parent_path().parent_path() / HoldingArea::manifestName);
    };
    const auto outcomes = area.hold(requests, *UUID::fromString(actionID), Date::now());
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(outcomes[0].ok) << outcomes[0].reason.value_or("");
    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_EQ(told, std::vector<std::string>{outcomes[0].heldPath.value()});
    EXPECT_TRUE(lockKept);
    EXPECT_TRUE(recordWritten);
}

// The plain log is moved aside as it reaches its limit, also between the
// lines of one call: it and its older file never pass it by more than a line,
// the room set aside for them.
TEST_F(ChangeRecordTest, ThePlainLogAndItsOlderFileStayWithinTheirRoom) {
    HelperService small{root.path(),
                        [](const std::vector<std::string>& commandLine) {
                            return CommandResult{commandLine.at(0), 0, 0.1, "done"};
                        },
                        [](const std::string&) { return true; },
                        macOSHelperLayout(),
                        platform::FileFacts::live(),
                        [&] {
                            auto d = fake.disk();
                            d.room = [](const fs::path&) {
                                return std::optional<HelperService::LogDisk::Room>({int64_t{1} << 30, 16 * 1024 * 1024});
                            };
                            return d;
                        }()};
    const int64_t limit = HelperService::logLimitFor(16 * 1024 * 1024);
    // A log a hundred bytes short of its limit.
    const std::string filler = "2026-01-01T00:00:00Z " + std::string(178, 'x') + "\n";
    std::string text;
    while (static_cast<int64_t>(text.size() + filler.size()) <= limit - 100) text += filler;
    text += "2026-01-01T00:00:00Z " + std::string(static_cast<std::size_t>(limit - 100) - text.size() - 22, 'x') + "\n";
    const std::size_t before = messagesOf(root.write(logFile().lexically_relative(root.path()), text)).size();
    const auto requests = cacheItems(1000, "many");
    const auto held = HelperJSON::decodeHoldOutcomes(small.hold(HelperJSON::encode(requests).value(), actionID)).value();
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const HoldOutcome& o) { return o.ok; }), 1000);
    fs::path older = logFile();
    older += ".1";
    ASSERT_TRUE(fs::exists(older));
    EXPECT_LE(static_cast<int64_t>(fs::file_size(older)), limit + static_cast<int64_t>(HelperService::longestLine));
    EXPECT_LE(static_cast<int64_t>(fs::file_size(logFile())), limit + static_cast<int64_t>(HelperService::longestLine));
    EXPECT_LE(static_cast<int64_t>(fs::file_size(older) + fs::file_size(logFile())),
              HelperService::plainLogRoom(16 * 1024 * 1024));
    EXPECT_EQ(messagesOf(logFile()).size() + messagesOf(older).size(), before + 2000); // every line, in one of the two
}

TEST_F(ChangeRecordTest, ChangeLinesNameTheUserTheActionInOneSpellingAndThePathAsReached) {
    const auto a = root.write("Library/Caches/com.example.a/data.bin", std::string(5000, 'a')).parent_path();
    HelperService::CallerScope as(61010);
    auto listed = test::listedItems(service.scanSystemJunk()).value();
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
        "user 61010: about to hold " + actionID + " " + quotedItem(a.string()),
        "user 61010: hold " + actionID + " ok " + quotedItem(a.string()),
        "user 61010: about to empty " + actionID + ": 1 item",
        "user 61010: emptied " + actionID + ": removed " + quotedItem(a.string()),
        "user 61010: empty holding (older than 0 days): 1 actions, 1 item",
    };
    EXPECT_EQ(messagesOf(changeLog()), expected);
    EXPECT_EQ(test::readFile(changeLog()).find(lower), std::string::npos);
    EXPECT_EQ(test::readFile(logFile()).find("/./"), std::string::npos);
}

// The day's bound counts what a user has root add: each item held and each
// task run. What undoes a hold or frees room is neither counted nor refused.
TEST_F(ChangeRecordTest, AUsersLoopPastItsDayOfChangesIsRefusedWithWordsWhileItsUndoAndAnotherUsersChangeGoThrough) {
    const auto requests = cacheItems(500, "item");
    const std::string asked = HelperJSON::encode(requests).value();
    const auto kept = root.write("Library/Caches/kept.bin", std::string(5000, 'k'));
    const auto other = root.write("Library/Caches/other.bin", std::string(5000, 'b'));
    const std::string keptID = "3A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    int held = 0, back = 0;
    std::set<std::string> refusals, putBackRefusals;
    const std::string spent = MaintenanceTasks::changesSpent(HelperService::changesPerUserPerDay, 24);
    {
        HelperService::CallerScope as(61020);
        ASSERT_TRUE(holdItem(kept, keptID).at(0).ok);
        ++held;
        // Five rounds of 500: the fourth reaches the bound one short, the fifth is refused whole.
        for (int round = 0; round < 5; ++round) {
            const auto holds = HelperJSON::decodeHoldOutcomes(service.hold(asked, actionID)).value();
            for (const auto& outcome : holds) {
                if (outcome.ok) ++held;
                else refusals.insert(outcome.reason.value_or(""));
            }
            const auto backs = HelperJSON::decodeHoldOutcomes(service.putBack(actionID)).value();
            for (const auto& outcome : backs) {
                if (outcome.ok) ++back;
                else if (outcome.reason != S::rAlreadyPutBack) putBackRefusals.insert(outcome.reason.value_or(""));
            }
        }
        // Past the bound an emptying still frees what is held.
        EXPECT_EQ(service.emptyHolding(0), 1);
        EXPECT_FALSE(fs::exists(actionFolderOf(keptID, 61020)));
    }
    EXPECT_EQ(held, HelperService::changesPerUserPerDay);
    EXPECT_EQ(back, HelperService::changesPerUserPerDay - 1); // every item held in the loop came back
    EXPECT_EQ(refusals, std::set<std::string>{spent});
    EXPECT_EQ(putBackRefusals, std::set<std::string>{});
    EXPECT_TRUE(MaintenanceTasks::isWordedRefusal(spent));
    EXPECT_NE(spent.find("2,000 changes"), std::string::npos) << spent;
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
    // put back of the round refused whole answered that nothing is held, which closed the old one.
    fake.clockShift = day + 1;
    HelperService::CallerScope as(61020);
    const auto nextDay = HelperJSON::decodeHoldOutcomes(service.hold(asked, "5C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F"));
    ASSERT_TRUE(nextDay && !nextDay->empty());
    EXPECT_TRUE(nextDay->at(0).ok) << nextDay->at(0).reason.value_or("");
}

// A call's lines of what it is about to change are written and flushed
// together, before the holding area is locked: while a large hold flushes
// its thousand lines (here the flush lasts until another user's put back has
// the holding area's lock), the lock is free, the put back takes it and is
// carried out. Each step waits on the one before it, not on the time it took.
TEST_F(ChangeRecordTest, ALargeHoldOnASlowDiskNeverMakesAnotherUsersPutBackBusy) {
    const std::string othersID = UUID::random().uuidString();
    {
        HelperService::CallerScope as(61040);
        ASSERT_TRUE(holdItem(root.write("Library/Caches/other.bin", "o"), othersID).at(0).ok);
    }
    std::vector<HoldRequest> requests;
    for (std::size_t i = 0; i < HelperService::maxHoldItems; ++i) {
        const auto item = root.write("Library/Caches/many-" + std::to_string(i) + ".bin", "x");
        struct stat facts {};
        ASSERT_EQ(::lstat(item.c_str(), &facts), 0);
        requests.push_back({item.string(), int64_t{facts.st_blocks} * 512, std::nullopt});
    }
    const std::string asked = HelperJSON::encode(requests).value();
    const fs::path lockFile = fs::path(holding()).concat(HoldingArea::lockSuffix);
    // Whether anyone (another descriptor, this process's too) has the lock.
    auto lockTaken = [&] {
        platform::Descriptor fd(::open(lockFile.c_str(), O_RDWR | O_CLOEXEC));
        return fd.ok() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
    };
    std::mutex gateLock;
    std::condition_variable gateMoved;
    bool flushing = false, lockFreeAtTheLines = false, putBackHasTheLock = false;
    std::atomic<int> flushes = 0;
    std::thread::id holderThread;
    HelperService::LogDisk disk = fake.disk();
    disk.flush = [&, flush = disk.flush](int fd) {
        ++flushes;
        std::unique_lock gate(gateLock);
        if (std::this_thread::get_id() == holderThread && !flushing) {
            flushing = true;
            lockFreeAtTheLines = !lockTaken();
            gateMoved.notify_all();
            gateMoved.wait(gate, [&] { return putBackHasTheLock; });
        }
        return flush(fd);
    };
    HelperService slow(root.path(), service.run, service.isLocalVolume, macOSHelperLayout(), platform::FileFacts::live(),
                       disk);
    std::vector<HoldOutcome> large, back;
    std::atomic<bool> putBackAnswered = false;
    std::unique_lock gate(gateLock);
    std::thread holder([&] {
        HelperService::CallerScope as(61041);
        large = HelperJSON::decodeHoldOutcomes(slow.hold(asked, actionID)).value();
    });
    holderThread = holder.get_id();
    gateMoved.wait(gate, [&] { return flushing; });
    gate.unlock();
    std::thread other([&] {
        HelperService::CallerScope as(61040);
        back = HelperJSON::decodeHoldOutcomes(slow.putBack(othersID)).value();
        putBackAnswered = true;
    });
    // The put back has the lock once someone has it: the hold is still in its flush.
    while (!lockTaken() && !putBackAnswered) std::this_thread::yield();
    {
        std::lock_guard opened(gateLock);
        putBackHasTheLock = true;
    }
    gateMoved.notify_all();
    other.join();
    holder.join();
    EXPECT_TRUE(lockFreeAtTheLines);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].ok) << back[0].reason.value_or("");
    ASSERT_EQ(large.size(), requests.size());
    EXPECT_TRUE(std::all_of(large.begin(), large.end(), [](const HoldOutcome& o) { return o.ok; }))
        << large.front().reason.value_or("");
    // The large hold's thousand lines went to the disk in one flush, and their
    // outcomes in one more; the put back's in two of its own.
    EXPECT_LE(flushes.load(), 4);
}

// An emptying refused whole says why in words.
TEST_F(ChangeRecordTest, AnEmptyingRefusedWholeAnswersWithItsReason) {
    ASSERT_TRUE(holdItem(root.write("Library/Caches/a.bin", std::string(5000, 'a'))).at(0).ok);
    fs::path lockFile = holding();
    lockFile += HoldingArea::lockSuffix;
    platform::Descriptor lock(::open(lockFile.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(lock.ok());
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    EXPECT_EQ(emptyingRefusal(0), HoldingArea::busy);
    ::flock(lock.get(), LOCK_UN);
    EXPECT_EQ(service.emptyHolding(0), 1);
    // Nothing to empty is no refusal: none were there.
    EXPECT_EQ(service.emptyHolding(0), 0);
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
    EXPECT_EQ(partway.emptyHolding(0), 0); // no action folder went whole
    const std::string user = "user " + std::to_string(::getuid()) + ": ";
    auto changes = messagesOf(changeLog());
    EXPECT_TRUE(has(changes, user + "emptied " + actionID + ": removed " + quotedItem(file.string())));
    EXPECT_FALSE(has(changes, user + "emptied " + actionID + ": removed " + quotedItem(folder.string())));
    EXPECT_TRUE(has(changes, user + "emptied " + actionID + ": it ended partway; what is left goes with the next emptying"));

    // A later action under the same identifier is held and emptied beside what was left.
    const auto again = root.write("Library/Caches/again.bin", std::string(5000, 'g'));
    ASSERT_TRUE(holdItem(again).at(0).ok);
    EXPECT_EQ(service.emptyHolding(0), 2);
    changes = messagesOf(changeLog());
    EXPECT_TRUE(has(changes, user + "emptied " + actionID + " (what an earlier emptying left): removed " +
                                 quotedItem(folder.string())));
    EXPECT_TRUE(has(changes, user + "emptied " + actionID + ": removed " + quotedItem(again.string())));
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
                                 quotedItem(folder.string())));
    EXPECT_TRUE(has(changes, "expire holding (older than 7 days): 1 actions, 1 item"));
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
