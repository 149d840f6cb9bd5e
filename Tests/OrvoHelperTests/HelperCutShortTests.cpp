// What the helper does to a held item is on the disk before it happens: a
// hold killed among its moves, a Put Back cut short after its moves, an
// emptying killed among its removals and an expiry on a log disk with no room
// lose no item and leave no removal unwritten once the helper starts again.
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "OrvoHelper/HoldingSteps.hpp"
#include "Support/Helper/LogDiskDouble.hpp"
#include "Support/Helper/MacOSHelperLayout.hpp"
#include "Support/KilledRun.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

using test::FakeDisk;
using test::quotedItem;

const std::string actionID = "3C2B1A09-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

std::string itemCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " item" : " items"); }
constexpr double day = 86400;

class CutShortTest : public testing::Test {
protected:
    test::TempFolder root;
    FakeDisk fake;

    // A service as a start of the helper makes it, reading its files through `files`.
    std::unique_ptr<HelperService> serviceWith(const platform::FileFacts& files) {
        return std::make_unique<HelperService>(
            root.path(), [](const std::vector<std::string>& line) { return CommandResult{line.at(0), 0, 0, ""}; },
            [](const std::string&) { return true; }, macOSHelperLayout(), files, fake.disk());
    }
    std::unique_ptr<HelperService> service = serviceWith(platform::FileFacts::live());

    fs::path changeLog() const { return HelperService::changeLogOf(root / service->layout.helperLog); }
    fs::path holding() const { return root / service->layout.holdingFolder; }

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
    static std::vector<HoldOutcome> outcomesOf(const std::string& reply) {
        return HelperJSON::decodeHoldOutcomes(reply).value();
    }
    std::vector<HoldOutcome> hold(HelperService& by, const std::vector<HoldRequest>& requests) {
        return outcomesOf(by.hold(HelperJSON::encode(requests).value(), actionID));
    }
    std::vector<std::string> changes() const { return test::messagesOf(changeLog()); }
    // How many change lines say `item` was removed.
    std::size_t removedLines(const std::string& item) const {
        std::size_t count = 0;
        for (const auto& line : changes())
            if (line.ends_with(": removed " + quotedItem(item))) ++count;
        return count;
    }
    // A start (or expiry) after an emptying was killed or short of room:
    // every item is gone, each written removed once, and nothing of the
    // emptying is left.
    void expectTheStartWritesEachRemovalOnce(const std::vector<HoldRequest>& requests) {
        auto started = serviceWith(platform::FileFacts::live());
        (void)started->expireHolding();
        for (const auto& r : requests) {
            EXPECT_FALSE(fs::exists(r.path)) << r.path;
            EXPECT_EQ(removedLines(r.path), 1u) << r.path;
        }
        for (const auto& name : holdingNames()) EXPECT_FALSE(name.starts_with(".gone-")) << name;
    }
    // Names in the holding folder other than the area's own records of what came back.
    std::vector<std::string> holdingNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(holding())) names.push_back(entry.path().filename().string());
        return names;
    }
};

// The child blocks at its Nth rename into the holding area (before it is
// made) and says so: the parent kills it there.
platform::FileFacts blockingAtMove(const fs::path& holding, int64_t n,
                                   const std::function<void(int64_t)>& report) {
    platform::FileFacts facts = platform::FileFacts::live();
    auto moves = std::make_shared<int64_t>(0);
    const std::string into = holding.string() + "/";
    facts.renameNoReplace = [=](const platform::Place& from, const platform::Place& to) {
        if (std::string_view(to.path).starts_with(into) && ++*moves == n) {
            report(n);
            for (;;) ::pause();
        }
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    return facts;
}

struct HoldCase {
    const char* name;
    int earlier; // held and recorded under the action before the hold that is killed
};

class HoldKilledTest : public CutShortTest, public testing::WithParamInterface<HoldCase> {};

TEST_P(HoldKilledTest, EveryItemMovedIsRecordedAtTheStartAndComesBackWithItsOwner) {
    const HoldCase& c = GetParam();
    const auto before = cacheItems(c.earlier, "earlier");
    if (c.earlier > 0) {
        ASSERT_TRUE(hold(*service, before).at(0).ok);
    }
    const auto requests = cacheItems(40, "item");
    constexpr int64_t killedAt = 25; // 24 moved
    const auto run = test::runAndKill(
        [&](const std::function<void(int64_t)>& report) {
            const auto facts = blockingAtMove(holding(), killedAt, report);
            auto child = serviceWith(facts);
            (void)child->hold(HelperJSON::encode(requests).value(), actionID);
        },
        [&](int64_t done) { return done == killedAt; });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;

    std::set<std::string> moved;
    for (const auto& r : requests)
        if (!fs::exists(r.path)) moved.insert(r.path);
    ASSERT_EQ(moved.size(), static_cast<std::size_t>(killedAt - 1));

    // Before the start: neither an emptying nor the owner's Put Back of what
    // is recorded takes the folder the cut-short hold moved into.
    (void)service->emptyHolding(0);
    if (c.earlier > 0) {
        for (const auto& o : outcomesOf(service->putBack(actionID))) EXPECT_TRUE(o.ok) << o.path;
        for (const auto& r : before) EXPECT_TRUE(fs::exists(r.path)) << r.path;
    }
    for (const auto& path : moved) EXPECT_FALSE(fs::exists(path)) << "moved, then lost? " << path;

    // The start: each item moved is recorded held, with a line each and one for the hold.
    auto started = serviceWith(platform::FileFacts::live());
    EXPECT_EQ(started->recoverHolds(), 1u);
    const auto lines = changes();
    std::size_t cutShortLines = 0;
    for (const auto& line : lines)
        if (line.find("hold " + actionID + " was cut short: 24 items it had moved recorded held") != std::string::npos)
            ++cutShortLines;
    EXPECT_EQ(cutShortLines, 1u);
    for (const auto& path : moved)
        EXPECT_TRUE(test::has(lines, "user " + std::to_string(::getuid()) + ": hold " + actionID + " ok " +
                                         quotedItem(path)))
            << path;
    // Nothing expires that is a few seconds old, and the owner puts back every one.
    (void)started->expireHolding();
    const auto back = outcomesOf(started->putBack(actionID));
    std::size_t ok = 0;
    for (const auto& o : back) ok += o.ok ? 1 : 0;
    EXPECT_EQ(ok, moved.size());
    for (const auto& r : requests) EXPECT_TRUE(fs::exists(r.path)) << r.path;
    for (const auto& r : before) EXPECT_TRUE(fs::exists(r.path)) << r.path;
}

INSTANTIATE_TEST_SUITE_P(CutShort, HoldKilledTest,
                         testing::Values(HoldCase{"aFirstHold", 0}, HoldCase{"aSecondHoldIntoAnAction", 10}),
                         [](const testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

TEST_F(CutShortTest, APutBackCutShortAfterItsMoveAnswersWhatIsBackInPlace) {
    const auto requests = cacheItems(3, "back");
    const auto held = hold(*service, requests);
    ASSERT_TRUE(held.at(2).ok);
    // As a Put Back killed after its first two moves leaves it: the items
    // noted tried and moved back, the record not. The second's place has
    // since been taken by another file of the same name (the first kept
    // aside, so that the new one is another file).
    const fs::path action = fs::path(*held[0].heldPath).parent_path().parent_path();
    (void)HoldingArea::noteTried(action, {*held[0].heldPath, *held[1].heldPath});
    for (int i = 0; i < 2; ++i) fs::rename(*held[i].heldPath, requests[i].path);
    fs::rename(requests[1].path, root / "Library/aside.bin");
    root.write("Library/Caches/back-1.bin", "new");

    const auto back = outcomesOf(service->putBack(actionID));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].reason.value_or(""), HoldingArea::backInPlace);
    EXPECT_EQ(back[1].reason.value_or(""), "no longer in the holding area");
    EXPECT_TRUE(back[2].ok);
    // What the cut-short put back's line had no outcome for is written, once
    // however often the action is asked for again.
    auto backInPlaceLines = [&] {
        const auto lines = changes();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("put back " + actionID + " " + std::string(HoldingArea::backInPlace) + " ") !=
                       std::string::npos &&
                   line.find("back-0.bin") != std::string::npos;
        });
    };
    EXPECT_EQ(backInPlaceLines(), 1);
    (void)service->putBack(actionID);
    EXPECT_EQ(backInPlaceLines(), 1);
}

// The child blocks at its Nth rename out of the holding area (before it is
// made) and says so: the parent kills it there.
platform::FileFacts blockingAtMoveBack(const fs::path& holding, int64_t n, const std::function<void(int64_t)>& report) {
    platform::FileFacts facts = platform::FileFacts::live();
    auto moves = std::make_shared<int64_t>(0);
    const std::string from = holding.string() + "/";
    facts.renameNoReplace = [=](const platform::Place& at, const platform::Place& to) {
        if (std::string_view(at.path).starts_with(from) && !std::string_view(to.path).starts_with(from) &&
            ++*moves == n) {
            report(n);
            for (;;) ::pause();
        }
        return platform::FileFacts::live().renameNoReplace(at, to);
    };
    return facts;
}

// A log disk on which the first write that names `marker` never ends: the
// child says so, and the parent kills it there, before a byte of it is
// written, or, `after` it, once the whole of it is written.
HelperService::LogDisk blockingAtWrite(HelperService::LogDisk disk, std::string marker,
                                       const std::function<void(int64_t)>& report, bool after = false) {
    disk.write = [marker = std::move(marker), report, after, write = disk.write](int fd, const char* bytes,
                                                                                 std::size_t size) {
        const bool named = std::string_view(bytes, size).find(marker) != std::string_view::npos;
        if (named && !after) {
            report(1);
            for (;;) ::pause();
        }
        const long done = write(fd, bytes, size);
        if (named) {
            report(1);
            for (;;) ::pause();
        }
        return done;
    };
    return disk;
}

// Where a Put Back of 30 items is killed: at its 13th move back (12 back,
// its record not written), or once its record says every item back and
// before a byte of its "ok" lines.
struct PutBackCase {
    const char* name;
    int64_t killedAtMove; // 0: killed at its "ok" lines instead
    bool startKilledAfterItsLines = false;
    int items = 30;
};

class PutBackKilledTest : public CutShortTest, public testing::WithParamInterface<PutBackCase> {};

// The next start writes the outcome of each "about to put back" line the
// killed call left without one: not moved back, or back for what its record
// says is back or for the very file held found back in place, which it
// records back; so each line has its outcome whether or not the owner asks
// again. The owner's next Put Back brings the rest back. Every "about to"
// line has one outcome, however often the start runs and the action is
// asked for again.
TEST_P(PutBackKilledTest, EachAboutToLineHasOneOutcome) {
    const PutBackCase& c = GetParam();
    const auto requests = cacheItems(c.items, "putback");
    for (const auto& o : hold(*service, requests)) ASSERT_TRUE(o.ok);
    const std::string user = "user " + std::to_string(::getuid()) + ": ";
    const std::string putBack = user + "put back " + actionID + " ";
    // How many lines of each kind name the item: its "about to" lines, and
    // their outcomes ("ok", found back in place, not made).
    struct Said {
        std::ptrdiff_t aboutTo = 0, ok = 0, inPlace = 0, notMoved = 0, notMade = 0;
    };
    auto saidOf = [&](const std::vector<std::string>& lines, const std::string& path) {
        const std::string item = " " + quotedItem(path);
        Said said;
        for (const auto& line : lines) {
            if (!line.ends_with(item)) continue;
            said.aboutTo += line == user + "about to put back " + actionID + item;
            said.ok += line == putBack + "ok" + item;
            said.inPlace += line == putBack + std::string(HoldingArea::backInPlace) + item;
            said.notMade += line.starts_with(putBack + "not made: ");
            said.notMoved += line.starts_with(putBack + "not made: ") &&
                             line.find("the helper stopped before it was moved back") != std::string::npos;
        }
        return said;
    };
    const auto run = test::runAndKill(
        [&](const std::function<void(int64_t)>& report) {
            const auto facts = c.killedAtMove > 0 ? blockingAtMoveBack(holding(), c.killedAtMove, report)
                                                  : platform::FileFacts::live();
            const auto disk = c.killedAtMove > 0
                                  ? fake.disk()
                                  : blockingAtWrite(fake.disk(), ": put back " + actionID + " ok ", report);
            HelperService child(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(), facts, disk);
            (void)child.putBack(actionID);
        },
        [&](int64_t done) { return done > 0; });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    std::set<std::string> backBefore;
    for (const auto& r : requests)
        if (fs::exists(r.path)) backBefore.insert(r.path);
    ASSERT_EQ(backBefore.size(), c.killedAtMove > 0 ? static_cast<std::size_t>(c.killedAtMove - 1) : requests.size());

    if (c.startKilledAfterItsLines) {
        const auto start = test::runAndKill(
            [&](const std::function<void(int64_t)>& report) {
                const auto disk = blockingAtWrite(fake.disk(), ": put back " + actionID + " ", report, true);
                HelperService child(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(),
                                    platform::FileFacts::live(), disk);
                (void)child.recoverHolds();
            },
            [&](int64_t done) { return done > 0; });
        ASSERT_TRUE(WIFSIGNALED(start.status)) << start.status;
    }
    for (int start = 0; start < 2; ++start) (void)serviceWith(platform::FileFacts::live())->recoverHolds();
    // The starts alone, the owner not asking: each line has its outcome.
    {
        const auto lines = changes();
        for (const auto& r : requests) {
            const Said said = saidOf(lines, r.path);
            EXPECT_EQ(said.aboutTo, 1) << r.path;
            EXPECT_EQ(said.ok + said.notMade, 1) << r.path;
            EXPECT_EQ(said.ok, backBefore.contains(r.path) ? 1 : 0) << r.path;
        }
    }
    const auto back = outcomesOf(service->putBack(actionID));
    ASSERT_EQ(back.size(), requests.size());
    for (const auto& o : back) {
        if (backBefore.contains(o.path)) EXPECT_EQ(o.reason.value_or(""), S::rAlreadyPutBack) << o.path;
        else EXPECT_TRUE(o.ok) << o.path << ": " << o.reason.value_or("");
    }
    for (int again = 0; again < 2; ++again) {
        (void)serviceWith(platform::FileFacts::live())->recoverHolds();
        (void)serviceWith(platform::FileFacts::live())->putBack(actionID);
    }

    const auto lines = changes();
    for (const auto& r : requests) {
        EXPECT_TRUE(fs::exists(r.path)) << r.path;
        const Said said = saidOf(lines, r.path);
        EXPECT_EQ(said.aboutTo, said.ok + said.inPlace + said.notMade) << r.path;
        EXPECT_EQ(said.inPlace, 0) << r.path;
        if (backBefore.contains(r.path)) {
            EXPECT_EQ(said.aboutTo, 1) << r.path;
            EXPECT_EQ(said.ok, 1) << r.path;
        } else {
            // The killed call's line, and the next Put Back's that moved it.
            EXPECT_EQ(said.aboutTo, 2) << r.path;
            EXPECT_EQ(said.notMoved, 1) << r.path;
            EXPECT_EQ(said.ok, 1) << r.path;
        }
    }
    // The start says once what the killed call left.
    const std::size_t items = requests.size();
    const std::string counted = itemCount(backBefore.size()) + " back, " + itemCount(items - backBefore.size());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(" was cut short: ") != std::string::npos; }),
              1);
    EXPECT_TRUE(test::has(lines, "start: " + putBack + "was cut short: " + counted + " not moved back"));
    for (const auto& name : holdingNames()) EXPECT_FALSE(name.find(".put-back-") != std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(
    CutShort, PutBackKilledTest,
    testing::Values(PutBackCase{"amongItsMoves", 13}, PutBackCase{"betweenItsRecordAndItsLines", 0},
                    PutBackCase{"amongItsMovesAndAStartKilledAfterItsLines", 13, true},
                    PutBackCase{"betweenItsRecordAndItsLinesAndAStartKilledAfterThem", 0, true},
                    PutBackCase{"atItsHundredthMoveOfTwoHundred", 100, false, 200}),
    [](const testing::TestParamInfo<PutBackCase>& info) { return std::string(info.param.name); });

// Blocks at the Nth item folder an emptying's removal looks at.
platform::FileFacts blockingAtRemoval(int64_t n, const std::function<void(int64_t)>& report) {
    platform::FileFacts facts = platform::FileFacts::live();
    auto seen = std::make_shared<std::set<std::string>>();
    facts.values = [=](const platform::Place& place) {
        const std::string path(place.path);
        const auto mark = path.find("/.gone-");
        if (mark != std::string::npos) {
            const std::string rest = path.substr(path.find('/', mark + 1) + 1);
            if (path.find('/', mark + 1) != std::string::npos && rest.find('/') == std::string::npos &&
                rest.find_first_not_of("0123456789") == std::string::npos && seen->insert(path).second &&
                static_cast<int64_t>(seen->size()) == n) {
                report(n);
                for (;;) ::pause();
            }
        }
        return platform::FileFacts::live().values(place);
    };
    return facts;
}

TEST_F(CutShortTest, AnEmptyingKilledAmongItsRemovalsHasEveryRemovalWrittenAfterTheStart) {
    const auto requests = cacheItems(30, "gone");
    for (const auto& o : hold(*service, requests)) ASSERT_TRUE(o.ok);
    constexpr int64_t killedAt = 12;
    const auto run = test::runAndKill(
        [&](const std::function<void(int64_t)>& report) {
            const auto facts = blockingAtRemoval(killedAt, report);
            auto child = serviceWith(facts);
            (void)child->emptyHolding(0);
        },
        [&](int64_t done) { return done == killedAt; });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;

    expectTheStartWritesEachRemovalOnce(requests);
}

// A hold cut short whose draft can't be read: the start says so once, however
// often it starts, and the expiry takes its folder by the draft's time, not
// before.
TEST_F(CutShortTest, AnActionWhoseDraftCantBeReadGoesByItsAgeWithOneLine) {
    const auto requests = cacheItems(3, "undrafted");
    const auto held = hold(*service, requests);
    ASSERT_TRUE(held.at(0).ok);
    const fs::path action = fs::path(*held[0].heldPath).parent_path().parent_path();
    {
        std::ofstream draft(action / HoldingArea::holdDraftName);
        draft << "{not a record";
    }
    // In the change log and the older one it is moved to after a week.
    auto saidLines = [&] {
        std::ptrdiff_t said = 0;
        for (const auto& file : {fs::path(changeLog()).concat(".1"), changeLog()}) {
            const auto lines = test::messagesOf(file);
            said += std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("its draft can't be read") != std::string::npos;
            });
        }
        return said;
    };
    for (int start = 0; start < 3; ++start) (void)serviceWith(platform::FileFacts::live())->recoverHolds();
    EXPECT_EQ(saidLines(), 1);
    fake.clockShift = 6 * day;
    (void)serviceWith(platform::FileFacts::live())->expireHolding();
    EXPECT_TRUE(fs::exists(action));
    fake.clockShift = 8 * day;
    (void)serviceWith(platform::FileFacts::live())->expireHolding();
    EXPECT_FALSE(fs::exists(action));
    EXPECT_EQ(saidLines(), 1);
}

// How a removal that did not end whole says so: "it ended partway" only
// where something of it is left; where everything went and only the lines
// of what went couldn't be written, those words; each by the emptying and by
// the expiry, and the next of them writes each removal once.
struct EndedCase {
    const char* name;
    bool expiry;
    bool onlyTheLines; // else the listing of one held folder fails, and it stays
};

class RemovalEndedTest : public CutShortTest, public testing::WithParamInterface<EndedCase> {};

TEST_P(RemovalEndedTest, SaysWhatIsLeftInItsOwnWords) {
    const EndedCase& c = GetParam();
    auto requests = cacheItems(2, "ended");
    const auto folder = root.write("Library/Caches/com.example.kept/inside.bin", "k").parent_path();
    struct stat facts {};
    ASSERT_EQ(::lstat((folder / "inside.bin").c_str(), &facts), 0);
    requests.push_back({folder.string(), int64_t{facts.st_blocks} * 512, std::nullopt});
    for (const auto& o : hold(*service, requests)) ASSERT_TRUE(o.ok) << o.path << ": " << o.reason.value_or("");

    HelperService::LogDisk disk = fake.disk();
    platform::FileFacts files = platform::FileFacts::live();
    if (c.onlyTheLines) {
        disk.write = [write = disk.write](int fd, const char* bytes, std::size_t size) -> long {
            if (std::string_view(bytes, size).find(": removed ") != std::string_view::npos) {
                errno = ENOSPC;
                return -1;
            }
            return write(fd, bytes, size);
        };
    } else {
        files.list = [](const platform::Place& place) {
            if (std::string_view(place.path).find("com.example.kept") != std::string_view::npos)
                return platform::DirectoryListing::failure(EIO);
            return platform::FileFacts::live().list(place);
        };
    }
    if (c.expiry) fake.clockShift = 8 * day;
    HelperService ending(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(), files, disk);
    if (c.expiry) (void)ending.expireHolding();
    else (void)ending.emptyHolding(0);

    const std::string next = c.expiry ? "expiry" : "emptying";
    const std::string what =
        "user " + std::to_string(::getuid()) + ": " + (c.expiry ? "expired " : "emptied ") + actionID + ": ";
    const std::string partway = what + "it ended partway; what is left goes with the next " + next;
    const std::string linesOnly = what + "its items were removed, but their lines couldn't be written; the next " +
                                  next + " writes them and removes its folder";
    const auto lines = changes();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), partway), c.onlyTheLines ? 0 : 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), linesOnly), c.onlyTheLines ? 1 : 0);

    // The next call of the same kind says it is about to remove what it
    // then writes down: every item where none was written, the one left
    // where the others were.
    auto following = serviceWith(platform::FileFacts::live());
    if (c.expiry) (void)following->expireHolding();
    else (void)following->emptyHolding(0);
    const std::string aboutTo = "user " + std::to_string(::getuid()) + ": about to " +
                                (c.expiry ? "expire " : "empty ") + actionID + ": " +
                                (c.onlyTheLines ? "3 items" : "1 item");
    const auto all = changes();
    ASSERT_GE(all.size(), lines.size());
    const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(lines.size()), all.end());
    EXPECT_EQ(std::count(after.begin(), after.end(), aboutTo), 1) << aboutTo;
    for (const auto& r : requests) EXPECT_EQ(removedLines(r.path), 1u) << r.path;

    expectTheStartWritesEachRemovalOnce(requests);
}

INSTANTIATE_TEST_SUITE_P(CutShort, RemovalEndedTest,
                         testing::Values(EndedCase{"anEmptyingPartway", false, false},
                                         EndedCase{"anEmptyingShortOfItsLines", false, true},
                                         EndedCase{"theExpiryPartway", true, false},
                                         EndedCase{"theExpiryShortOfItsLines", true, true}),
                         [](const testing::TestParamInfo<EndedCase>& info) { return std::string(info.param.name); });

TEST_F(CutShortTest, TheExpiryOnALogDiskWithNoRoomRemovesNothingUnwritten) {
    const auto requests = cacheItems(20, "old");
    for (const auto& o : hold(*service, requests)) ASSERT_TRUE(o.ok);
    fake.clockShift = 8 * day;

    // The disk says it has no room for the lines: nothing goes, and it waits.
    fake.available = 1000;
    auto started = serviceWith(platform::FileFacts::live());
    EXPECT_EQ(started->expireHolding(), 0);
    for (const auto& r : requests) EXPECT_EQ(removedLines(r.path), 0u) << r.path;
    const auto area = HoldingArea(root.path(), started->layout, platform::FileFacts::live(), ::getuid());
    EXPECT_EQ(area.heldOf(*UUID::fromString(actionID)).size(), requests.size());

    // The disk says it has room, and fills as the items go: what went is
    // written once there is room again, from what is gone.
    fake.available = int64_t{1} << 40;
    platform::FileFacts filling = platform::FileFacts::live();
    filling.values = [&](const platform::Place& place) {
        if (std::string_view(place.path).find("/.gone-") != std::string_view::npos) fake.full = true;
        return platform::FileFacts::live().values(place);
    };
    auto onFullDisk = serviceWith(filling);
    (void)onFullDisk->expireHolding();
    for (const auto& r : requests) EXPECT_EQ(removedLines(r.path), 0u) << r.path;

    fake.full = false;
    expectTheStartWritesEachRemovalOnce(requests);
}

// Where the lines of what a hold moved are lost, if anywhere, between its
// record and its lines: the hold's own, or the start's that records a hold
// cut short among its moves.
struct LinesCase {
    const char* name;
    int earlier;     // held and written under the action before
    int movedBefore; // the hold is killed before its move past these; all of them move when 0
    enum class Start { none, killedAtLines, killedAfterLines, noRoom } start;
    // The hold is killed once its "ok" lines are written, before its draft goes.
    bool holdKilledAfterLines = false;
};

class LinesCutShortTest : public CutShortTest, public testing::WithParamInterface<LinesCase> {
protected:
    std::size_t countOf(const std::function<bool(const std::string&)>& said) const {
        const auto lines = changes();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), said));
    }
    std::size_t okLines(const std::string& item) const {
        const std::string line =
            "user " + std::to_string(::getuid()) + ": hold " + actionID + " ok " + quotedItem(item);
        return countOf([&](const std::string& each) { return each == line; });
    }
    std::size_t notMadeLines(const std::string& item) const {
        return countOf([&](const std::string& each) {
            return each.find("hold " + actionID + " not made: ") != std::string::npos &&
                   each.ends_with(" " + quotedItem(item));
        });
    }
};

TEST_P(LinesCutShortTest, EachItemsOutcomeIsWrittenOnceByTheNextStart) {
    const LinesCase& c = GetParam();
    const auto before = cacheItems(c.earlier, "earlier");
    if (c.earlier > 0) {
        for (const auto& o : hold(*service, before)) ASSERT_TRUE(o.ok);
    }
    const auto requests = cacheItems(30, "item");
    const auto run = test::runAndKill(
        [&](const std::function<void(int64_t)>& report) {
            const auto facts = c.movedBefore > 0 ? blockingAtMove(holding(), c.movedBefore + 1, report)
                                                 : platform::FileFacts::live();
            const auto disk =
                blockingAtWrite(fake.disk(), ": hold " + actionID + " ok ", report, c.holdKilledAfterLines);
            HelperService child(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(), facts, disk);
            (void)child.hold(HelperJSON::encode(requests).value(), actionID);
        },
        [&](int64_t done) { return done > 0; });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    std::vector<std::string> moved, notMoved;
    for (const auto& r : requests) (fs::exists(r.path) ? notMoved : moved).push_back(r.path);
    ASSERT_EQ(moved.size(), c.movedBefore > 0 ? static_cast<std::size_t>(c.movedBefore) : requests.size());
    for (const auto& path : moved) ASSERT_EQ(okLines(path), c.holdKilledAfterLines ? 1u : 0u) << path;

    if (c.start == LinesCase::Start::killedAtLines || c.start == LinesCase::Start::killedAfterLines) {
        const bool after = c.start == LinesCase::Start::killedAfterLines;
        const auto start = test::runAndKill(
            [&](const std::function<void(int64_t)>& report) {
                const auto disk = blockingAtWrite(fake.disk(), " was cut short: ", report, after);
                HelperService child(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(),
                                    platform::FileFacts::live(), disk);
                (void)child.recoverHolds();
            },
            [&](int64_t done) { return done > 0; });
        ASSERT_TRUE(WIFSIGNALED(start.status)) << start.status;
        for (const auto& path : moved) ASSERT_EQ(okLines(path), after ? 1u : 0u) << path;
    } else if (c.start == LinesCase::Start::noRoom) {
        fake.full = true;
        (void)serviceWith(platform::FileFacts::live())->recoverHolds();
        fake.full = false;
        for (const auto& path : moved) ASSERT_EQ(okLines(path), 0u) << path;
    }

    // Two starts: the first writes what is missing, the second nothing.
    for (int start = 0; start < 2; ++start) (void)serviceWith(platform::FileFacts::live())->expireHolding();
    for (const auto& path : moved) EXPECT_EQ(okLines(path), 1u) << path;
    for (const auto& path : notMoved) EXPECT_EQ(notMadeLines(path), 1u) << path;
    for (const auto& r : before) EXPECT_EQ(okLines(r.path), 1u) << r.path;
    // A hold that wrote every line it owed left the start nothing to say.
    const std::size_t said = c.holdKilledAfterLines ? 0u : 1u;
    const std::string counted = itemCount(moved.size()) + " it had moved recorded held, each with its own time, " +
                                "for its owner to put back; " + itemCount(notMoved.size()) + " not moved";
    EXPECT_EQ(countOf([&](const std::string& line) { return line.find(" was cut short: ") != std::string::npos; }),
              said);
    EXPECT_EQ(countOf([&](const std::string& line) { return line.ends_with(" was cut short: " + counted); }), said);
    for (const auto& name : holdingNames()) EXPECT_FALSE(name.starts_with(".hold-ahead-")) << name;
    for (const auto& entry : fs::recursive_directory_iterator(holding()))
        EXPECT_NE(entry.path().filename(), HoldingArea::holdDraftName) << entry.path();

    // What the owner held comes back, every item of it.
    std::size_t ok = 0;
    for (const auto& o : outcomesOf(service->putBack(actionID))) ok += o.ok ? 1 : 0;
    EXPECT_EQ(ok, moved.size() + before.size());
    for (const auto& r : requests) EXPECT_TRUE(fs::exists(r.path)) << r.path;
}

INSTANTIATE_TEST_SUITE_P(
    CutShort, LinesCutShortTest,
    testing::Values(LinesCase{"aHoldKilledBetweenItsRecordAndItsLines", 0, 0, LinesCase::Start::none},
                    LinesCase{"aSecondHoldKilledBetweenItsRecordAndItsLines", 10, 0, LinesCase::Start::none},
                    LinesCase{"aStartKilledBetweenItsRecordAndItsLines", 0, 18, LinesCase::Start::killedAtLines},
                    LinesCase{"aStartKilledAfterASecondHoldWasCutShort", 10, 18, LinesCase::Start::killedAtLines},
                    LinesCase{"aStartWithNoRoomForItsLines", 0, 18, LinesCase::Start::noRoom},
                    LinesCase{"aHoldKilledAfterItsLinesBeforeItsDraftWent", 0, 0, LinesCase::Start::none, true},
                    LinesCase{"aSecondHoldKilledAfterItsLines", 10, 0, LinesCase::Start::none, true},
                    LinesCase{"aStartKilledAfterItsLinesBeforeTheDraftWent", 0, 18,
                              LinesCase::Start::killedAfterLines},
                    LinesCase{"aStartKilledAfterItsLinesOnASecondHold", 10, 18, LinesCase::Start::killedAfterLines}),
    [](const testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

// A draft an earlier version left names the action's earlier items beside
// its own, and no first one of its own: those its manifest names had their
// lines, and none is written again; what it names beyond them has its line once.
TEST_F(LinesCutShortTest, ADraftOfAnEarlierVersionHasNoLineWrittenAgain) {
    const auto requests = cacheItems(3, "older");
    const auto held = hold(*service, requests);
    for (const auto& o : held) ASSERT_TRUE(o.ok);
    const fs::path action = fs::path(*held[0].heldPath).parent_path().parent_path();
    std::ifstream in(action / HoldingArea::manifestName);
    auto draft = HoldingArea::Manifest::fromJSON(std::string(std::istreambuf_iterator<char>(in), {})).value();
    ASSERT_FALSE(draft.draftedFrom);
    const std::string never = (root / "Library/Caches/never.bin").string();
    draft.items.push_back({never, (action / "9" / "never.bin").string(), 1, false, draft.created, 1, 1});
    {
        std::ofstream out(action / HoldingArea::holdDraftName);
        out << draft.json().value();
    }
    for (int start = 0; start < 2; ++start) (void)serviceWith(platform::FileFacts::live())->recoverHolds();
    for (const auto& r : requests) EXPECT_EQ(okLines(r.path), 1u) << r.path;
    EXPECT_EQ(notMadeLines(never), 1u);
    EXPECT_FALSE(fs::exists(action / HoldingArea::holdDraftName));
    EXPECT_EQ(outcomesOf(service->putBack(actionID)).size(), requests.size());
}

// A hold killed once its "about to" lines are written and before its draft
// is whole (waiting for the lock, or writing the draft): nothing moved, and
// each line gets the outcome that it wasn't moved, once, whether or not the
// start that writes them is killed right after.
TEST_F(LinesCutShortTest, AHoldKilledBeforeItsDraftHasEachLineAnsweredNotMovedOnce) {
    const auto requests = cacheItems(30, "undrafted");
    const auto run = test::runAndKill(
        [&](const std::function<void(int64_t)>& report) {
            const auto disk = blockingAtWrite(fake.disk(), ": about to hold ", report, true);
            HelperService child(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(),
                                platform::FileFacts::live(), disk);
            (void)child.hold(HelperJSON::encode(requests).value(), actionID);
        },
        [&](int64_t done) { return done > 0; });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    const auto start = test::runAndKill(
        [&](const std::function<void(int64_t)>& report) {
            const auto disk = blockingAtWrite(fake.disk(), " was cut short ", report, true);
            HelperService child(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(),
                                platform::FileFacts::live(), disk);
            (void)child.recoverHolds();
        },
        [&](int64_t done) { return done > 0; });
    ASSERT_TRUE(WIFSIGNALED(start.status)) << start.status;

    for (int again = 0; again < 2; ++again) (void)serviceWith(platform::FileFacts::live())->expireHolding();
    for (const auto& r : requests) {
        EXPECT_TRUE(fs::exists(r.path)) << r.path;
        EXPECT_EQ(notMadeLines(r.path), 1u) << r.path;
    }
    EXPECT_EQ(countOf([](const std::string& line) {
                  return line.ends_with(" was cut short before it moved anything: 30 items not moved");
              }),
              1u);
    for (const auto& name : holdingNames()) EXPECT_FALSE(name.find(".hold-ahead-") != std::string::npos) << name;
    // The owner holds them again as before.
    for (const auto& o : hold(*service, requests)) EXPECT_TRUE(o.ok) << o.path;
}

// A hold whose record can't be written moves its items back and writes that
// each failed, before its draft goes: killed before those lines, the start
// writes each item's outcome; killed after them, nothing. Each "about to"
// line has one outcome.
class FailedLinesKilledTest : public CutShortTest, public testing::WithParamInterface<bool> {};

TEST_P(FailedLinesKilledTest, EachAboutToLineHasOneOutcome) {
    const bool afterTheLines = GetParam();
    const auto requests = cacheItems(10, "unrecorded");
    const auto run = test::runAndKill(
        [&](const std::function<void(int64_t)>& report) {
            // Once the last item is in, a folder where the record goes: its write fails.
            platform::FileFacts facts = platform::FileFacts::live();
            auto moves = std::make_shared<int64_t>(0);
            const std::string into = holding().string() + "/";
            facts.renameNoReplace = [=](const platform::Place& from, const platform::Place& to) {
                const auto done = platform::FileFacts::live().renameNoReplace(from, to);
                if (std::string_view(to.path).starts_with(into) && ++*moves == 10)
                    fs::create_directory(fs::path(to.path).parent_path().parent_path() / HoldingArea::manifestName);
                return done;
            };
            const auto disk = blockingAtWrite(fake.disk(), ": hold " + actionID + " failed: ", report, afterTheLines);
            HelperService child(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(), facts, disk);
            (void)child.hold(HelperJSON::encode(requests).value(), actionID);
        },
        [&](int64_t done) { return done > 0; });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    for (const auto& r : requests) ASSERT_TRUE(fs::exists(r.path)) << r.path;

    for (int start = 0; start < 2; ++start) (void)serviceWith(platform::FileFacts::live())->recoverHolds();
    const std::string user = "user " + std::to_string(::getuid()) + ": ";
    const std::string hold = user + "hold " + actionID + " ";
    const auto lines = changes();
    for (const auto& r : requests) {
        const std::string item = " " + quotedItem(r.path);
        const auto said = [&](const std::function<bool(const std::string&)>& what) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& line) { return line.ends_with(item) && what(line); });
        };
        EXPECT_EQ(said([&](const std::string& line) { return line == user + "about to hold " + actionID + item; }), 1)
            << r.path;
        EXPECT_EQ(said([&](const std::string& line) {
                      return line.starts_with(hold + "failed: ") || line.starts_with(hold + "not made: ") ||
                             line == hold + "ok" + item;
                  }),
                  1)
            << r.path;
        EXPECT_EQ(said([&](const std::string& line) { return line.starts_with(hold + "failed: "); }),
                  afterTheLines ? 1 : 0)
            << r.path;
    }
}

INSTANTIATE_TEST_SUITE_P(CutShort, FailedLinesKilledTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "afterItsFailedLines" : "beforeItsFailedLines");
                         });

// An emptying killed once its items' "removed" lines are written: right
// after them, or as its folder goes. The next start removes what is left and
// writes none of them again.
class EmptyingKilledAfterLinesTest : public CutShortTest, public testing::WithParamInterface<bool> {};

TEST_P(EmptyingKilledAfterLinesTest, WritesNoneAgain) {
    const bool atTheFolder = GetParam();
    const auto requests = cacheItems(20, "written");
    for (const auto& o : hold(*service, requests)) ASSERT_TRUE(o.ok);
    const auto run = test::runAndKill(
        [&](const std::function<void(int64_t)>& report) {
            bool written = false;
            HelperService::LogDisk disk = atTheFolder ? fake.disk() : blockingAtWrite(fake.disk(), ": removed ", report, true);
            if (atTheFolder)
                disk.write = [&written, write = disk.write](int fd, const char* bytes, std::size_t size) {
                    const long done = write(fd, bytes, size);
                    if (std::string_view(bytes, size).find(": removed ") != std::string_view::npos) written = true;
                    return done;
                };
            // The folder's removal looks at it first: held there.
            platform::FileFacts facts = platform::FileFacts::live();
            facts.values = [&written, report](const platform::Place& place) {
                if (written && std::string_view(place.path).find("/.gone-") != std::string_view::npos) {
                    report(1);
                    for (;;) ::pause();
                }
                return platform::FileFacts::live().values(place);
            };
            HelperService child(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(), facts, disk);
            (void)child.emptyHolding(0);
        },
        [&](int64_t done) { return done == 1; });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    for (const auto& r : requests) ASSERT_EQ(removedLines(r.path), 1u) << r.path;

    expectTheStartWritesEachRemovalOnce(requests);
    expectTheStartWritesEachRemovalOnce(requests);
}

INSTANTIATE_TEST_SUITE_P(CutShort, EmptyingKilledAfterLinesTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "asItsFolderGoes" : "rightAfterThem");
                         });

// A record of lines written whose first line names the change log itself but
// a length no write of the helper's can have: at its start the helper reads
// it, says once that it can't be believed, takes its lines as not written and
// goes on; everything held comes back after, and nothing of the call that
// left it stays behind. The same for each record of lines written: a put
// back's mark, a hold's beside its draft and before it, and an emptying's.
struct DamagedCase {
    const char* name;
    enum class Record { putBack, holdDraft, holdAhead, emptying } record;
    const char* length;
};

class DamagedRecordTest : public CutShortTest, public testing::WithParamInterface<DamagedCase> {
protected:
    // The marks of lines written in the holding area, wherever they lie.
    std::vector<fs::path> marks() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(holding())) {
            const std::string name = entry.path().filename().string();
            if ((name.starts_with(HoldingArea::putBackMark) && !name.ends_with(HoldingArea::linesMarkName)) ||
                name.ends_with(HoldingArea::linesMarkName))
                found.push_back(entry.path());
        }
        return found;
    }
    std::vector<std::string> plainLines() const { return test::messagesOf(root / service->layout.helperLog); }
};

TEST_P(DamagedRecordTest, TheStartSaysSoOnceAndGoesOn) {
    const DamagedCase& c = GetParam();
    using Record = DamagedCase::Record;
    const auto requests = cacheItems(10, "damaged");
    if (c.record == Record::putBack || c.record == Record::emptying) {
        for (const auto& o : hold(*service, requests)) ASSERT_TRUE(o.ok) << o.path;
    }
    const auto run = test::runAndKill(
        [&](const std::function<void(int64_t)>& report) {
            platform::FileFacts facts = platform::FileFacts::live();
            HelperService::LogDisk disk = fake.disk();
            switch (c.record) {
            case Record::putBack: // at its third move back
                facts = blockingAtMoveBack(holding(), 3, report);
                break;
            case Record::holdDraft: // its items moved and recorded, before its lines of them
                disk = blockingAtWrite(disk, ": hold " + actionID + " ok ", report);
                break;
            case Record::holdAhead: // once its "about to" lines are written, before its draft
                disk = blockingAtWrite(disk, ": about to hold ", report, true);
                break;
            case Record::emptying: // once its "removed" lines are written, before its folder goes
                disk = blockingAtWrite(disk, ": removed ", report, true);
                break;
            }
            HelperService child(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(), facts, disk);
            if (c.record == Record::putBack) (void)child.putBack(actionID);
            else if (c.record == Record::emptying) (void)child.emptyHolding(0);
            else (void)child.hold(HelperJSON::encode(requests).value(), actionID);
        },
        [&](int64_t done) { return done > 0; });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;

    // Its first line as written, but for the length.
    const auto found = marks();
    ASSERT_EQ(found.size(), 1u);
    std::string text;
    {
        std::ifstream in(found[0]);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::istringstream head(text.substr(0, text.find('\n')));
    uint64_t device = 0, inode = 0;
    std::string offset, length, digest;
    ASSERT_TRUE(head >> device >> inode >> offset >> length >> digest) << text;
    struct stat log {};
    ASSERT_EQ(::stat(changeLog().c_str(), &log), 0);
    ASSERT_EQ(device, static_cast<uint64_t>(log.st_dev));
    ASSERT_EQ(inode, static_cast<uint64_t>(log.st_ino));
    {
        std::ofstream out(found[0], std::ios::trunc);
        out << device << ' ' << inode << ' ' << offset << ' ' << c.length << ' ' << digest
            << text.substr(text.find('\n'));
    }

    // Two starts of the helper, each as the program makes it, and an expiry.
    for (int start = 0; start < 2; ++start) {
        auto started = serviceWith(platform::FileFacts::live());
        EXPECT_NO_THROW({
            (void)started->checkHoldingKey();
            (void)started->recoverHolds();
            started->setAsideAtStart();
            (void)started->expireHolding();
        });
    }
    const auto plain = plainLines();
    EXPECT_EQ(std::count_if(plain.begin(), plain.end(),
                            [](const std::string& line) { return line.find("can't be believed") != std::string::npos; }),
              1)
        << found[0];
    EXPECT_TRUE(marks().empty());
    for (const auto& name : holdingNames()) EXPECT_FALSE(name.starts_with(".gone-")) << name;

    if (c.record == Record::emptying) {
        for (const auto& r : requests) EXPECT_FALSE(fs::exists(r.path)) << r.path;
        return;
    }
    // What lies held comes back with its owner; what never moved is held again and comes back too.
    if (c.record == Record::holdAhead) {
        for (const auto& o : hold(*service, requests)) EXPECT_TRUE(o.ok) << o.path;
    }
    (void)service->putBack(actionID);
    for (const auto& r : requests) EXPECT_TRUE(fs::exists(r.path)) << r.path;
}

INSTANTIATE_TEST_SUITE_P(
    CutShort, DamagedRecordTest,
    testing::Values(DamagedCase{"aPutBacksMarkOfTwoGB", DamagedCase::Record::putBack, "2000000000"},
                    DamagedCase{"aPutBacksMarkOfAHundredTB", DamagedCase::Record::putBack, "99999999999999"},
                    DamagedCase{"aHoldsDraftMarkOfTwoGB", DamagedCase::Record::holdDraft, "2000000000"},
                    DamagedCase{"aHoldsDraftMarkOfAHundredTB", DamagedCase::Record::holdDraft, "99999999999999"},
                    DamagedCase{"aHoldAheadMarkOfTwoGB", DamagedCase::Record::holdAhead, "2000000000"},
                    DamagedCase{"aHoldAheadMarkOfAHundredTB", DamagedCase::Record::holdAhead, "99999999999999"},
                    DamagedCase{"anEmptyingsMarkOfTwoGB", DamagedCase::Record::emptying, "2000000000"},
                    DamagedCase{"anEmptyingsMarkOfAHundredTB", DamagedCase::Record::emptying, "99999999999999"}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// Records the helper reads of its own that claim more than it reads, as a
// damaged disk may leave them (sparse): an action's manifest, a held action's
// record of tries, and the record of when the change log was moved aside.
// Each is read no further than its bound, and the helper goes on: it starts,
// puts back what is held and writes its next change.
TEST_F(CutShortTest, RecordsPastTheirBoundAreReadNoFurtherAndTheHelperGoesOn) {
    const auto requests = cacheItems(2, "bounded");
    const auto held = hold(*service, requests);
    ASSERT_TRUE(held.at(1).ok);
    const fs::path action = fs::path(*held[0].heldPath).parent_path().parent_path();
    auto sparse = [](const fs::path& file, off_t size) {
        std::ofstream(file, std::ios::app).close();
        ASSERT_EQ(::truncate(file.c_str(), size), 0) << file;
    };
    const fs::path other = holding() / "0B0E5C1A-2D3E-4F50-8A6B-7C8D9E0F1A2B";
    fs::create_directories(other);
    sparse(other / HoldingArea::manifestName, off_t{1} << 40);
    sparse(action / HoldingArea::putBackTriedName, off_t{1} << 36);
    sparse(fs::path(changeLog()).concat(".1.moved"), off_t{1} << 36);
    std::ofstream(fs::path(changeLog()).concat(".1")) << "2001-01-01T00:00:00Z old\n";

    auto started = serviceWith(platform::FileFacts::live());
    EXPECT_NO_THROW({
        (void)started->checkHoldingKey();
        (void)started->recoverHolds();
        started->setAsideAtStart();
        (void)started->expireHolding();
    });
    for (const auto& o : outcomesOf(started->putBack(actionID))) EXPECT_TRUE(o.ok) << o.path;
    for (const auto& r : requests) EXPECT_TRUE(fs::exists(r.path)) << r.path;
    // A week on, the change log's next line looks at when its older file was moved aside.
    fake.clockShift = 8 * day;
    EXPECT_TRUE(hold(*serviceWith(platform::FileFacts::live()), {requests[0]}).at(0).ok);
}

// What a call killed while it wrote a file whole leaves under the file's
// temporary name is swept at the next start (and with every expiry), each
// name of the one list: in the holding folder (a put back's record of what
// came back, its mark, a hold's record of what it is about to move and its
// mark), in an action's folder, beside the holding folder (its key) and
// beside the logs. Names of no kind of the list stay, as do the records.
TEST_F(CutShortTest, WhatWritingAFileLeftIsSweptByTheNextStart) {
    const auto held = hold(*service, cacheItems(1, "swept"));
    ASSERT_TRUE(held.at(0).ok);
    const fs::path action = fs::path(*held[0].heldPath).parent_path().parent_path();
    // A call of this process that is over, as a killed run of the same id leaves it.
    const std::string call = std::to_string(::getuid()) + "-" + actionID + "-" + std::to_string(::getpid()) + ".1.7";
    const fs::path logs = (root / service->layout.helperLog).parent_path();
    struct Left {
        fs::path path;
        bool goes;
    };
    const std::vector<Left> left{
        {holding() / ("..back-" + action.filename().string() + ".a1B2c3"), true},
        {holding() / ("." + std::string(HoldingArea::putBackMark) + call + ".Zz9Yy8"), true},
        {holding() / ("." + std::string(HoldingArea::announcedMark) + call + ".Qq1Ww2"), true},
        {holding() / ("." + std::string(HoldingArea::announcedMark) + call + "-lines-written.Ee3Rr4"), true},
        {action / ".manifest.json.Ab12Cd", true},
        {action / ".putback-tried.Xx00Yy", true},
        {action / ".hold-draft.Tt5Yy6", true},
        {fs::path(holding().string() + std::string(HoldingArea::keySuffix) + ".Uu7Ii8"), true},
        {logs / ".helper-reserve-taken.Oo9Pp0", true},
        {logs / ".helper-changes.log.1.moved.Aa1Ss2", true},
        // Not of the list: left as they are.
        {holding() / "..notes.Dd3Ff4", false},
        {holding() / ".back-notes", false},
        {action / ".notes.Gg5Hh6", false},
        {holding() / ("..back-" + action.filename().string() + ".a1B2"), false},
    };
    for (const auto& each : left) std::ofstream(each.path) << "part";

    auto started = serviceWith(platform::FileFacts::live());
    (void)started->checkHoldingKey();
    (void)started->recoverHolds();
    started->setAsideAtStart();
    for (const auto& each : left) EXPECT_EQ(fs::exists(each.path), !each.goes) << each.path;
    EXPECT_TRUE(fs::exists(action / HoldingArea::manifestName));
    EXPECT_TRUE(outcomesOf(started->putBack(actionID)).at(0).ok);
}

// A call of this process under way keeps its file, its mark and what it is
// writing of either (a hold's record of what it is about to move is written
// before the holding area's lock): the hourly expiry's look at what earlier
// runs left takes none of them, whatever process id they name; once the call
// is over, what it left goes.
TEST_F(CutShortTest, ANameOfALiveCallOfThisProcessIsNeverLeftBehind) {
    std::vector<fs::path> names;
    {
        const holding::CallFile live(holding(), HoldingArea::announcedMark, ::getuid(), actionID);
        fs::create_directories(holding());
        const HoldingArea::Manifest record{Date::now(), {}, static_cast<uint32_t>(::getuid()), actionID};
        names = {live.path(), fs::path(live.path()).concat("-lines-written"),
                 holding() / ("." + live.name() + ".Ab12Cd"), holding() / ("." + live.name() + "-lines-written.Cd34Ef")};
        std::ofstream(names[0]) << record.json().value();
        for (std::size_t i = 1; i < names.size(); ++i) std::ofstream(names[i]) << "part";
        for (const auto& name : names)
            EXPECT_FALSE(holding::CallFile::leftBehind(holding(), name.filename().string(), HoldingArea::announcedMark))
                << name;
        (void)service->expireHolding();
        for (const auto& name : names) EXPECT_TRUE(fs::exists(name)) << name;
    }
    for (const auto& name : names)
        EXPECT_TRUE(holding::CallFile::leftBehind(holding(), name.filename().string(), HoldingArea::announcedMark))
            << name;
    (void)service->expireHolding();
    for (const auto& name : names) EXPECT_FALSE(fs::exists(name)) << name;
}

// An emptying of two actions whose "removed" lines of the second can't be
// written tells only the first action's items; the next emptying writes and tells
// the second's: each item is told once, in its line and in the count of the
// emptying that wrote it.
TEST_F(CutShortTest, AnEmptyingWhoseRemovedLinesFailTellsEachItemOnce) {
    const std::string secondID = "5E6F7A8B-9C0D-4E1F-8A2B-3C4D5E6F7A8B";
    const auto first = cacheItems(100, "first"), second = cacheItems(100, "second");
    for (const auto& o : hold(*service, first)) ASSERT_TRUE(o.ok);
    for (const auto& o : outcomesOf(service->hold(HelperJSON::encode(second).value(), secondID))) ASSERT_TRUE(o.ok);

    // The disk is full for the second action's "removed" lines alone.
    HelperService::LogDisk disk = fake.disk();
    disk.write = [write = disk.write](int fd, const char* bytes, std::size_t size) -> long {
        const std::string_view text(bytes, size);
        if (text.find(": removed ") != std::string_view::npos && text.find("second-") != std::string_view::npos) {
            errno = ENOSPC;
            return -1;
        }
        return write(fd, bytes, size);
    };
    HelperService ending(root.path(), service->run, service->isLocalVolume, macOSHelperLayout(),
                         platform::FileFacts::live(), disk);
    EXPECT_EQ(ending.emptyHolding(0), 1);
    (void)service->emptyHolding(0);

    std::vector<std::pair<int, int>> told; // (actions, items) of each emptying
    static const std::regex summary(R"(: empty holding \(older than 0 days\): (\d+) actions, (\d+) items?$)");
    for (const auto& line : changes())
        if (std::smatch m; std::regex_search(line, m, summary)) told.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
    EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{1, 100}, {1, 100}}));
    for (const auto& r : first) EXPECT_EQ(removedLines(r.path), 1u) << r.path;
    for (const auto& r : second) EXPECT_EQ(removedLines(r.path), 1u) << r.path;
    for (const auto& name : holdingNames()) EXPECT_FALSE(name.starts_with(".gone-")) << name;
}

} // namespace
