// A request that can change nothing writes nothing and makes nothing: what
// can't be done is found before its line, a move that fails leaves no folder,
// what failed after its line counts against the user's day, and the records
// of what is held and what came back stay true through a lost key, a partial
// put back, an emptying and the expiry.
#include "OrvoHelper/HelperService.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/UUID.hpp"
#include "Support/Helper/JunkList.hpp"
#include "Support/Helper/LogDiskDouble.hpp"
#include "Platform/TextServices.hpp"
#include "Support/Helper/MacOSHelperLayout.hpp"
#include "Support/TempFolder.hpp"

#include <chrono>
#include <condition_variable>
#include <any>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <sstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;
using test::FakeDisk;
using test::has;
using test::messagesOf;
using test::quotedItem;

namespace {

// Why an item wasn't put back, its wait left aside: a failure says its wait
// from the first call on, in the words of the pause it starts.
std::string unpaced(const std::string& reason) {
    static const std::string opening = "It couldn't be put back when it was last tried (";
    static const std::string closing = "); it can be tried again in ";
    if (!reason.starts_with(opening)) return reason;
    const auto end = reason.rfind(closing);
    if (end == std::string::npos || end < opening.size()) return reason;
    return reason.substr(opening.size(), end - opening.size());
}

const std::string actionID = "7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
constexpr uid_t user = 61200;

class NothingToDo : public testing::Test {
protected:
    test::TempFolder root;
    FakeDisk fake;
    std::atomic<int> snapshotStatus = 0;
    // What the service reads and moves through: a test changes a part of it
    // for a while, and the service keeps its count of the user's day.
    platform::FileFacts facts = platform::FileFacts::live();
    HelperService service = serviceOver(facts);

    HelperService serviceOver(const platform::FileFacts& files) {
        return HelperService(
            root.path(),
            [this](const std::vector<std::string>& commandLine) {
                return CommandResult{commandLine.at(0), snapshotStatus.load(), 0.1, "done"};
            },
            [](const std::string&) { return true; }, macOSHelperLayout(), files, fake.disk());
    }

    fs::path changeLog() const { return HelperService::changeLogOf(root / service.layout.helperLog); }
    fs::path logFile() const { return root / service.layout.helperLog; }
    fs::path holding() const { return root / service.layout.holdingFolder; }
    fs::path keyFile() const { return fs::path(holding()).concat(HoldingArea::keySuffix); }
    std::uintmax_t changeLogSize() const { return fs::exists(changeLog()) ? fs::file_size(changeLog()) : 0; }

    // Files in the junk list, and the requests that hold them as they are.
    std::vector<HoldRequest> junk(int count, const std::string& stem = "item") {
        std::vector<HoldRequest> requests;
        for (int i = 0; i < count; ++i) {
            const auto item = root.write("Library/Caches/" + stem + "-" + std::to_string(i) + ".bin", "x");
            struct stat facts {};
            EXPECT_EQ(::lstat(item.c_str(), &facts), 0);
            requests.push_back({item.string(), int64_t{facts.st_blocks} * 512, std::nullopt});
        }
        return requests;
    }
    std::vector<HoldOutcome> hold(const std::vector<HoldRequest>& requests, const std::string& id = actionID) {
        return HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(requests).value(), id)).value();
    }
    std::vector<HoldOutcome> putBack(const std::string& id = actionID) {
        return HelperJSON::decodeHoldOutcomes(service.putBack(id)).value();
    }
    std::vector<HoldOutcome> heldOf(const std::string& id = actionID) {
        return HelperJSON::decodeHoldOutcomes(service.heldOf(id)).value();
    }
    static int count(const std::vector<HoldOutcome>& outcomes, bool ok, std::optional<std::string> reason = {}) {
        return static_cast<int>(std::count_if(outcomes.begin(), outcomes.end(), [&](const HoldOutcome& o) {
            return o.ok == ok && (!reason || o.reason == reason || unpaced(o.reason.value_or("")) == *reason);
        }));
    }
    std::size_t linesWith(const std::string& part) const {
        const auto lines = messagesOf(changeLog());
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
    // The folders and files in the holding folder, records of what came back aside.
    std::vector<std::string> actionsHeld() const {
        std::vector<std::string> names;
        if (!fs::exists(holding())) return names;
        for (const auto& entry : fs::directory_iterator(holding()))
            if (!entry.path().filename().string().starts_with(".back-")) names.push_back(entry.path().filename());
        return names;
    }
    std::string emptyingRefusal(int64_t days) {
        try {
            service.emptyHolding(days);
        } catch (const HelperRefusal& refusal) {
            return refusal.what();
        }
        return "(not refused)";
    }
    // Spends what is left of the user's changes of the day with holds that are put back.
    void spendTheDay() {
        const auto requests = junk(500, "spent");
        const std::string spent = MaintenanceTasks::changesSpent(HelperService::changesPerUserPerDay, 24);
        for (int round = 0; round < 10; ++round) {
            const std::string id = UUID::random().uuidString();
            const auto held = hold(requests, id);
            if (count(held, true) > 0) {
                ASSERT_EQ(count(putBack(id), true), count(held, true));
            }
            if (count(held, false, spent) > 0) return;
        }
        FAIL() << "the day's bound never came";
    }
};

} // namespace

// A put back whose places are taken is asked in a loop: nothing can come
// back, so nothing is written down, nothing locked, and the log grows by one
// short line a call at most; once the places are free every item comes back.
TEST_F(NothingToDo, APutBackWhosePlacesAreTakenWritesNoChangeLineHoweverOftenItIsAsked) {
    HelperService::CallerScope as(user);
    const auto requests = junk(100);
    ASSERT_EQ(count(hold(requests), true), 100);
    for (const auto& request : requests) root.write(fs::path(request.path).lexically_relative(root.path()), "taken");
    const std::uintmax_t before = changeLogSize();
    const auto logBefore = fs::file_size(logFile());
    const auto start = std::chrono::steady_clock::now();
    constexpr int calls = 400;
    for (int i = 0; i < calls; ++i) ASSERT_EQ(count(putBack(), false, std::string(S::rOccupied)), 100);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uintmax_t grown = changeLogSize() - before;
    std::cout << "put back loop: " << calls << " calls of 100 taken places in " << seconds << " s; change log +"
              << grown << " bytes (" << static_cast<double>(grown) / seconds * 60 << " bytes a minute), log +"
              << fs::file_size(logFile()) - logBefore << " bytes\n";
    // Far below a line per entry per call (40,000 lines): none at all.
    EXPECT_EQ(grown, 0u);
    EXPECT_EQ(linesWith("about to put back"), 0u);
    // The plain log takes one line a call, whatever the number of items.
    EXPECT_LE(fs::file_size(logFile()) - logBefore, static_cast<std::uintmax_t>(calls) * 1000);

    for (const auto& request : requests) fs::remove(request.path);
    const auto back = putBack();
    EXPECT_EQ(count(back, true), 100);
    for (const auto& request : requests) EXPECT_EQ(fs::file_size(request.path), 1u) << request.path;
    EXPECT_EQ(linesWith("about to put back"), 100u);
    EXPECT_TRUE(actionsHeld().empty());
}

// An item on another volume than the holding area can only fail to move: it
// is refused before its line, and no folder is made for it. A move that fails
// after its line all the same (a race) leaves no folder behind and counts
// against the user's day.
TEST_F(NothingToDo, AHoldThatCanOnlyFailWritesNothingAndMakesNoFolder) {
    HelperService::CallerScope as(user);
    const auto requests = junk(3);
    facts.values = [](const platform::Place& place) {
        auto values = platform::FileFacts::live().values(place);
        if (values && std::string_view(place.path).find("/Library/Caches/") != std::string_view::npos)
            values->volume.device += 1;
        return values;
    };
    for (int i = 0; i < 50; ++i) {
        const auto outcomes = hold(requests, UUID::random().uuidString());
        ASSERT_EQ(outcomes.size(), 3u);
        for (const auto& o : outcomes) {
            EXPECT_NE(o.reason.value_or("").find("it is on another volume"), std::string::npos) << o.reason.value_or("(ok)");
        }
    }
    EXPECT_EQ(changeLogSize(), 0u);
    EXPECT_TRUE(actionsHeld().empty());

    // The rename itself fails: each line counts, and nothing stays of the attempt.
    facts = platform::FileFacts::live();
    facts.renameNoReplace = [](const platform::Place&, const platform::Place&) { return EXDEV; };
    const auto many = junk(500, "raced");
    for (int round = 0; round < HelperService::changesPerUserPerDay / 500; ++round)
        EXPECT_EQ(count(hold(many, UUID::random().uuidString()), true), 0);
    EXPECT_TRUE(actionsHeld().empty());
    EXPECT_EQ(linesWith("about to hold"), static_cast<std::size_t>(HelperService::changesPerUserPerDay));
    const auto spent = hold(requests, UUID::random().uuidString());
    EXPECT_EQ(count(spent, false, MaintenanceTasks::changesSpent(HelperService::changesPerUserPerDay, 24)), 3);
}

// The same on a real second volume, where the machine lets a test mount one
// in a namespace of its own (as root): a tmpfs among the caches.
TEST_F(NothingToDo, AnItemOnARealSecondVolumeIsRefusedBeforeItsLine) {
    const fs::path volume = root.path() / "Library/Caches/mounted";
    fs::create_directories(volume);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0)
            ::_exit(77);
        // The item is the mount's own folder, a direct child of the caches.
        int status = 0;
        struct stat facts {};
        if (::lstat(volume.c_str(), &facts) != 0) ::_exit(2);
        const std::vector<HoldRequest> request{{volume.string(), 0, std::nullopt}};
        auto outcomes = HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(request).value(), actionID));
        if (!outcomes || outcomes->size() != 1 || outcomes->at(0).ok) status = 3;
        else if (fs::exists(changeLog()) && fs::file_size(changeLog()) != 0) status = 4;
        else if (!actionsHeld().empty()) status = 5;
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: held, 4: a line written, 5: a folder made";
}

// An action held before its key was lost, or replaced by one that can't be
// used, is found by its record and answered held by the next process, which
// says at its start what was wrong and holds again with a new key.
TEST_F(NothingToDo, AnActionHeldBeforeTheKeyWasLostIsHeldAndPutBackByTheNextProcess) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* said;
    };
    const std::vector<Case> cases{
        {"removed", [](const fs::path& key) { fs::remove(key); }, "it was missing"},
        {"emptied", [](const fs::path& key) { std::ofstream(key, std::ios::trunc); }, "it held 0 bytes in place of 32"},
        {"cut to 16 bytes", [](const fs::path& key) { fs::resize_file(key, 16); }, "it held 16 bytes in place of 32"},
        {"readable by others", [](const fs::path& key) { fs::permissions(key, fs::perms(0644)); },
         "others could read it (mode 0644)"},
        {"a link", [](const fs::path& key) {
             fs::rename(key, fs::path(key).concat(".real"));
             fs::create_symlink(fs::path(key).concat(".real"), key);
         }, "it was a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperService::CallerScope as(user);
        const std::string id = UUID::random().uuidString();
        const auto requests = junk(2, std::string("key-") + std::to_string(&c - cases.data()));
        ASSERT_EQ(count(hold(requests, id), true), 2);
        c.damage(keyFile());
        // The next process starts.
        const auto said = service.checkHoldingKey();
        ASSERT_TRUE(said.has_value());
        EXPECT_NE(said->find(c.said), std::string::npos) << *said;
        EXPECT_NE(said->find("a new one was made"), std::string::npos) << *said;
        // Its words whole, and in the change log too, a change of root's own
        // kept where no user's lines push it out: only the key's path in it is
        // cut where the temporary folder's path is long.
        const std::string words = said->substr(said->find(" couldn't be used: "));
        for (const auto& file : {logFile(), changeLog()}) {
            const auto messages = messagesOf(file);
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
                return m.starts_with("start: the holding area's key ") && m.ends_with(words);
            })) << file;
        }
        const auto held = heldOf(id);
        EXPECT_EQ(count(held, true), 2);
        EXPECT_EQ(count(putBack(id), true), 2);
        for (const auto& request : requests) EXPECT_TRUE(fs::exists(request.path));
        EXPECT_EQ(count(heldOf(id), false, std::string(S::rAlreadyPutBack)), 2);
        // Held again with the new key, and nothing to say at the next start.
        EXPECT_EQ(count(hold(requests, UUID::random().uuidString()), true), 2);
        EXPECT_EQ(service.checkHoldingKey(), std::nullopt);
        struct stat facts {};
        ASSERT_EQ(::lstat(keyFile().c_str(), &facts), 0);
        EXPECT_TRUE(S_ISREG(facts.st_mode));
        EXPECT_EQ(facts.st_mode & 077, 0u);
    }
    // A new area's first key is made without a word.
    fs::remove_all(holding());
    fs::remove(keyFile());
    fs::create_directories(holding());
    EXPECT_EQ(service.checkHoldingKey(), std::nullopt);
    EXPECT_TRUE(fs::exists(keyFile()));
}

// Where the key's path is long, the start's line still says what was wrong
// and what was done: the path is cut, not those words.
TEST_F(NothingToDo, AKeyMessageKeepsItsWordsWhereTheKeysPathIsLong) {
    const fs::path deep = root.path() / ("a b \u00fc'q " + std::string(180, 'd'));
    HelperService there(deep, [](const std::vector<std::string>& line) { return CommandResult{line.at(0), 0, 0.1, ""}; },
                        [](const std::string&) { return true; }, macOSHelperLayout(), facts, fake.disk());
    const fs::path key = fs::path(deep / there.layout.holdingFolder).concat(HoldingArea::keySuffix);
    fs::create_directories(deep / there.layout.holdingFolder);
    std::ofstream(key, std::ios::trunc).close();
    fs::permissions(key, fs::perms(0600));
    const auto said = there.checkHoldingKey();
    ASSERT_TRUE(said.has_value());
    const std::string words =
        " couldn't be used: it held 0 bytes in place of 32; a new one was made, and 0 actions held before are found by "
        "their records";
    ASSERT_TRUE(said->ends_with(words)) << *said;
    ASSERT_GT(said->size() + 22, HelperService::longestLine) << "the path is not long enough to be cut";
    for (const auto& file : {deep / there.layout.helperLog, HelperService::changeLogOf(deep / there.layout.helperLog)}) {
        const auto messages = messagesOf(file);
        ASSERT_EQ(messages.size(), 1u) << file;
        const std::string& line = messages.front();
        EXPECT_LE(line.size() + 22, HelperService::longestLine) << line;
        EXPECT_TRUE(line.starts_with("start: the holding area's key " + root.path().string().substr(0, 8))) << line;
        EXPECT_TRUE(line.ends_with("Holding.key" + words)) << line;
        EXPECT_NE(line.find(" bytes, #"), std::string::npos) << line;
    }
}

// What came back stays answered so, whatever removes the rest of its action.
TEST_F(NothingToDo, AfterAPartialPutBackAndARemovalTheReturnedItemStillAnswersAlreadyPutBack) {
    for (const bool byExpiry : {false, true}) {
        SCOPED_TRACE(byExpiry ? "the expiry" : "an emptying");
        HelperService::CallerScope as(user);
        fake.clockShift = 0;
        const std::string id = UUID::random().uuidString();
        const auto requests = junk(2, byExpiry ? "expired" : "emptied");
        ASSERT_EQ(count(hold(requests, id), true), 2);
        root.write(fs::path(requests[1].path).lexically_relative(root.path()), "taken");
        const auto back = putBack(id);
        ASSERT_EQ(count(back, true), 1);
        if (byExpiry) {
            fake.clockShift = 8 * 86400.0;
            EXPECT_EQ(service.expireHolding(), 1);
        } else {
            EXPECT_EQ(service.emptyHolding(0), 1);
        }
        EXPECT_TRUE(actionsHeld().empty());
        const auto answer = heldOf(id);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].path, requests[0].path);
        EXPECT_EQ(answer[0].reason, std::string(S::rAlreadyPutBack));
    }
}

// An emptying that looked at an action before the lock removes nothing a put
// back returned meanwhile, nor writes it down as removed; of two emptyings
// that looked at one leftover, one alone removes it and says so, and the
// other, choosing again under the lock, finds it gone and writes nothing of it.
TEST_F(NothingToDo, AnEmptyingWritesDownOnlyWhatItRemoved) {
    HelperService::CallerScope as(user);
    const auto requests = junk(2, "raced");
    ASSERT_EQ(count(hold(requests), true), 2);
    std::once_flag putBackOnce;
    platform::FileFacts listing = platform::FileFacts::live();
    listing.list = [&](const platform::Place& place) {
        auto listed = platform::FileFacts::live().list(place);
        // Listed as held; put back before the emptying takes the lock.
        if (std::string_view(place.path).ends_with("/0"))
            std::call_once(putBackOnce, [&] { EXPECT_EQ(count(putBack(), true), 2); });
        return listed;
    };
    HelperService emptying = serviceOver(listing);
    emptying.emptyHolding(0);
    for (const auto& request : requests) {
        EXPECT_TRUE(fs::exists(request.path)) << request.path;
        EXPECT_EQ(linesWith("removed " + quotedItem(request.path)), 0u);
    }

    // A leftover: the folder's content can't be listed while it is removed.
    const auto folder = root.write("Library/Caches/com.example.left/kept.bin", std::string(5000, 'm')).parent_path();
    const std::string leftID = UUID::random().uuidString();
    auto listed = test::listedItems(service.scanSystemJunk()).value();
    const auto item = std::find_if(listed.begin(), listed.end(), [&](const auto& i) { return i.path == folder.string(); });
    ASSERT_NE(item, listed.end());
    ASSERT_EQ(count(hold({{folder.string(), item->size, item->modified}}, leftID), true), 1);
    platform::FileFacts failing = platform::FileFacts::live();
    failing.list = [](const platform::Place& place) {
        if (std::string_view(place.path).ends_with("com.example.left")) return platform::DirectoryListing::failure(EIO);
        return platform::FileFacts::live().list(place);
    };
    EXPECT_EQ(serviceOver(failing).emptyHolding(0), 0);
    ASSERT_FALSE(actionsHeld().empty());
    // The second emptying runs whole while the first one lists the leftover.
    std::once_flag otherOnce;
    platform::FileFacts racing = platform::FileFacts::live();
    racing.list = [&](const platform::Place& place) {
        auto result = platform::FileFacts::live().list(place);
        if (std::string_view(place.path).find("/.gone-") != std::string_view::npos)
            std::call_once(otherOnce, [&] { service.emptyHolding(0); });
        return result;
    };
    EXPECT_EQ(serviceOver(racing).emptyHolding(0), 0);
    EXPECT_TRUE(actionsHeld().empty());
    EXPECT_EQ(linesWith("(what an earlier emptying left): removed " + quotedItem(folder.string())), 1u);
    EXPECT_EQ(linesWith("about to empty " + leftID), 2u); // the failing emptying's and the second's
    EXPECT_EQ(linesWith(" not made: "), 0u);
}

// A question about an action whose put back is moving its items waits for
// it, and answers them back, never as neither held nor back; the action
// stays open to its owner.
TEST_F(NothingToDo, AQuestionDuringAPutBackAnswersWhatCameBack) {
    HelperService::CallerScope as(user);
    const auto requests = junk(2, "asked");
    ASSERT_EQ(count(hold(requests), true), 2);
    std::mutex lock;
    std::condition_variable changed;
    bool moving = false, release = false;
    platform::FileFacts pausing = platform::FileFacts::live();
    pausing.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        const int result = platform::FileFacts::live().renameNoReplace(from, to);
        std::unique_lock guard(lock);
        moving = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        return result;
    };
    HelperService slow = serviceOver(pausing);
    auto putting = std::async(std::launch::async, [&] {
        HelperService::CallerScope inThread(user);
        return HelperJSON::decodeHoldOutcomes(slow.putBack(actionID)).value();
    });
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return moving; }));
    }
    auto asking = std::async(std::launch::async, [&] {
        HelperService::CallerScope inThread(user);
        return heldOf();
    });
    // Still waiting while the items move.
    EXPECT_EQ(asking.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(count(putting.get(), true), 2);
    const auto answer = asking.get();
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_EQ(count(answer, false, std::string(S::rAlreadyPutBack)), 2);
}

// Nothing to empty waits for no lock and is answered at once.
TEST_F(NothingToDo, AnEmptyingWithNothingToRemoveIsAnsweredAtOnceWhileTheAreaIsLocked) {
    HelperService::CallerScope as(user);
    fs::create_directories(holding());
    fs::permissions(holding(), fs::perms::owner_all);
    platform::Descriptor lock(::open(fs::path(holding()).concat(HoldingArea::lockSuffix).c_str(),
                                     O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock.ok());
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(emptyingRefusal(0), "(not refused)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(HoldingArea::lockWaitSeconds));
}

// One identifier held, put back and held again keeps one record of what came
// back, a line for each path, dated by its first put back.
TEST_F(NothingToDo, AnIdentifierHeldAndPutBackInALoopKeepsOneEntryAPath) {
    HelperService::CallerScope as(user);
    const auto requests = junk(2, "looped");
    std::optional<Date> first;
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(count(hold(requests), true), 2) << round;
        ASSERT_EQ(count(putBack(), true), 2) << round;
        for (const auto& entry : fs::directory_iterator(holding())) {
            if (!entry.path().filename().string().starts_with(".back-")) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const auto record = HoldingArea::Manifest::fromJSON(text.str());
            ASSERT_TRUE(record);
            if (!first) first = record->created;
            EXPECT_EQ(record->created, *first);
        }
    }
    EXPECT_EQ(count(heldOf(), false, std::string(S::rAlreadyPutBack)), 2);
    EXPECT_EQ(heldOf().size(), 2u);
}

// Past the user's day, what failed after its line and would fail again is
// not tried again, and writes no line; what can succeed still is: a put back
// whose item can come back, an emptying, a snapshot deletion not refused
// before, the expiry. Another user's calls are untouched throughout.
TEST_F(NothingToDo, PastTheDayWhatWouldFailAgainIsNotTriedWhileWhatCanSucceedStillIs) {
    HelperService::CallerScope as(user);
    const std::string stuckID = UUID::random().uuidString();
    const auto stuck = junk(2, "stuck");
    ASSERT_EQ(count(hold(stuck, stuckID), true), 2);
    const auto folder = root.write("Library/Caches/com.example.stuck/kept.bin", std::string(5000, 'm')).parent_path();
    auto listed = test::listedItems(service.scanSystemJunk()).value();
    const auto item = std::find_if(listed.begin(), listed.end(), [&](const auto& i) { return i.path == folder.string(); });
    ASSERT_NE(item, listed.end());
    ASSERT_EQ(count(hold({{folder.string(), item->size, item->modified}}, UUID::random().uuidString()), true), 1);
    spendTheDay();
    const std::string again = MaintenanceTasks::failedAndSpent(
        MaintenanceTasks::changesSpent(HelperService::changesPerUserPerDay, 24));
    EXPECT_TRUE(MaintenanceTasks::isWordedRefusal(again));
    {
        HelperService::CallerScope other(user + 1);
        EXPECT_EQ(count(hold(junk(1, "another-user"), UUID::random().uuidString()), true), 1);
    }

    // A snapshot its tool won't delete: tried once, then not again today.
    snapshotStatus = 1;
    const auto deleted = [&] { return HelperJSON::decodeCommandResult(service.deleteSnapshot("/", "2026-12-01-120000")).value(); };
    EXPECT_EQ(deleted().status, 1);
    const auto snapshotLines = linesWith("about to delete snapshot");
    EXPECT_EQ(deleted().output, again);
    EXPECT_EQ(linesWith("about to delete snapshot"), snapshotLines);
    snapshotStatus = 0;
    EXPECT_EQ(HelperJSON::decodeCommandResult(service.deleteSnapshot("/", "2026-12-02-120000")).value().status, 0);

    // A put back whose move fails (another volume by then) is never refused:
    // it waits out its pause, with no line, and is tried again after it.
    facts.renameNoReplace = [](const platform::Place& from, const platform::Place& to) {
        if (std::string_view(to.path).ends_with("stuck-1.bin")) return EXDEV;
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    EXPECT_EQ(count(putBack(stuckID), true), 1); // the item that can come back comes back, past the day
    const auto putBackLines = linesWith("about to put back");
    const auto waiting = putBack(stuckID);
    ASSERT_EQ(count(waiting, false), 2);
    EXPECT_NE(waiting[1].reason.value_or("").find("it can be tried again in 1 minute"), std::string::npos)
        << waiting[1].reason.value_or("(ok)");
    EXPECT_EQ(linesWith("about to put back"), putBackLines);
    fake.clockShift = fake.clockShift + 61;
    EXPECT_EQ(count(putBack(stuckID), false), 2);
    EXPECT_EQ(linesWith("about to put back"), putBackLines + 1);
    facts = platform::FileFacts::live();

    // What an emptying left: not tried again today, and the expiry takes it.
    facts.list = [](const platform::Place& place) {
        if (std::string_view(place.path).ends_with("com.example.stuck")) return platform::DirectoryListing::failure(EIO);
        return platform::FileFacts::live().list(place);
    };
    service.emptyHolding(0); // the folder's action ends partway
    ASSERT_FALSE(actionsHeld().empty());
    const auto emptyLines = linesWith("about to empty");
    try {
        service.emptyHolding(0);
        ADD_FAILURE() << "not refused";
    } catch (const HelperRefusal& refusal) {
        EXPECT_EQ(std::string(refusal.what()), again);
    }
    EXPECT_EQ(linesWith("about to empty"), emptyLines);
    facts = platform::FileFacts::live();
    fake.clockShift = 8 * 86400.0;
    EXPECT_GE(service.expireHolding(), 1);
    EXPECT_TRUE(actionsHeld().empty());
}

namespace {

// An undo is never refused, only paced; what the helper remembers of a
// failure lasts no longer than its cause; every line it writes before a
// change gets its outcome.
class AnUndo : public NothingToDo {
protected:
    // Holds `count` fresh items, each one a change of the user's day: all of
    // them are held, and one more is refused for the day's bound.
    void expectDayLeft(int left, const std::string& stem) {
        const auto fresh = junk(left + 1, stem);
        const std::vector<HoldRequest> within(fresh.begin(), fresh.end() - 1);
        for (std::size_t from = 0; from < within.size(); from += HelperService::maxHoldItems) {
            const std::vector<HoldRequest> part(within.begin() + static_cast<std::ptrdiff_t>(from),
                                                within.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                     within.size(), from + HelperService::maxHoldItems)));
            EXPECT_EQ(count(hold(part, UUID::random().uuidString()), true), static_cast<int>(part.size()));
        }
        EXPECT_EQ(count(hold({fresh.back()}, UUID::random().uuidString()), false,
                        MaintenanceTasks::changesSpent(HelperService::changesPerUserPerDay, 24)),
                  1);
    }
    // Every "about to" line of a kind has its outcome ("user N: <kind> ..."):
    // made, failed or not made.
    void expectEveryLineHasItsOutcome(const std::string& kind) {
        EXPECT_GT(linesWith("about to " + kind + " "), 0u) << kind;
        EXPECT_EQ(linesWith("about to " + kind + " "), linesWith(": " + kind + " ")) << kind;
    }
};

std::string reasonOf(const std::vector<HoldOutcome>& outcomes, std::size_t at = 0) {
    return at < outcomes.size() ? outcomes[at].reason.value_or("(ok)") : "(none)";
}

} // namespace

// A put back whose every move finds its place taken at the last instant (a
// folder swapped in after the check) writes its lines and their outcomes
// once, and then waits out a pause that grows with each failure: a loop of
// calls writes nothing more. Once the race is over, the items come back.
TEST_F(AnUndo, APutBackThatLosesARaceAtEveryCallIsPacedAndComesBackOnceTheRaceIsOver) {
    HelperService::CallerScope as(user);
    // However long the calls take, no pause is over until the clock is moved.
    fake.frozenAt = Date::now().secondsSinceReferenceDate;
    const auto requests = junk(100);
    ASSERT_EQ(count(hold(requests), true), 100);
    std::atomic<bool> racing = true;
    facts.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        if (racing && std::string_view(to.path).find("/Library/Caches/") != std::string_view::npos) return EEXIST;
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    const std::uintmax_t before = changeLogSize();
    const auto start = std::chrono::steady_clock::now();
    constexpr int calls = 400;
    // The first failure already says when the item can be tried again.
    const auto first = putBack();
    EXPECT_EQ(count(first, false, MaintenanceTasks::putBackWaits(S::rOccupied, "1 minute")), 100) << reasonOf(first);
    for (int i = 1; i < calls; ++i) {
        const auto paced = putBack();
        ASSERT_EQ(count(paced, false), 100);
        ASSERT_NE(reasonOf(paced).find("It couldn't be put back when it was last tried ("), std::string::npos)
            << reasonOf(paced);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uintmax_t grown = changeLogSize() - before;
    std::cout << "put back race loop: " << calls << " calls of 100 items in " << seconds << " s; change log +"
              << grown << " bytes (" << static_cast<double>(grown) / seconds * 60 << " bytes a minute); bound: "
              << HelperService::putBackTriesPerDay() << " tries an item a day, 2 lines each\n";
    // One try of each item: never a line an item a call (40,000 lines).
    EXPECT_EQ(linesWith("about to put back"), 100u);
    expectEveryLineHasItsOutcome("put back");

    // The pause grows with each failure: one minute, then two.
    fake.clockShift = 61;
    const auto lines = linesWith("about to put back");
    EXPECT_EQ(count(putBack(), false, MaintenanceTasks::putBackWaits(S::rOccupied, "2 minutes")), 100);
    EXPECT_EQ(linesWith("about to put back"), lines + 100);
    fake.clockShift = 62;
    EXPECT_NE(reasonOf(putBack()).find("again in 2 minutes"), std::string::npos) << reasonOf(putBack());
    EXPECT_EQ(linesWith("about to put back"), lines + 100);

    // An hour later, the race over: every item comes back.
    racing = false;
    fake.clockShift = 3600;
    EXPECT_EQ(count(putBack(), true), 100);
    for (const auto& request : requests) EXPECT_EQ(fs::file_size(request.path), 1u) << request.path;
    expectEveryLineHasItsOutcome("put back");
    EXPECT_TRUE(actionsHeld().empty());
}

// The pace: the first pause a minute, each next twice the last, never past a
// day, so an item is tried a bounded number of times a day.
TEST_F(AnUndo, ThePauseGrowsFromAMinuteToADayAtMost) {
    using std::chrono::seconds;
    EXPECT_EQ(HelperService::putBackPause(1), seconds(60));
    EXPECT_EQ(HelperService::putBackPause(2), seconds(120));
    EXPECT_EQ(HelperService::putBackPause(11), seconds(61440));
    EXPECT_EQ(HelperService::putBackPause(12), seconds(86400));
    EXPECT_EQ(HelperService::putBackPause(1000), seconds(86400));
    // Tried at 0, 1, 3, 7, ... 1,023 minutes.
    EXPECT_EQ(HelperService::putBackTriesPerDay(), 11);
}

// A moment's failure (the volume read-only for a while) with the user's day
// spent: the put back is paced, never refused, and once the cause is gone
// every item comes back within the hour.
TEST_F(AnUndo, APutBackThatMetAPassingFailureGivesEveryItemBackOnceItIsGoneEvenPastTheDay) {
    HelperService::CallerScope as(user);
    const std::string id = UUID::random().uuidString();
    const auto requests = junk(50, "passing");
    ASSERT_EQ(count(hold(requests, id), true), 50);
    spendTheDay();
    facts.renameNoReplace = [](const platform::Place& from, const platform::Place& to) {
        if (std::string_view(to.path).find("/Library/Caches/passing-") != std::string_view::npos) return EROFS;
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    const auto failed = putBack(id);
    EXPECT_EQ(count(failed, false), 50);
    EXPECT_NE(reasonOf(failed).find("Read-only file system"), std::string::npos) << reasonOf(failed);
    const auto paced = putBack(id);
    EXPECT_NE(reasonOf(paced).find("Read-only file system"), std::string::npos) << reasonOf(paced);
    EXPECT_NE(reasonOf(paced).find("it can be tried again in 1 minute"), std::string::npos) << reasonOf(paced);
    facts = platform::FileFacts::live();
    fake.clockShift = 3600;
    EXPECT_EQ(count(putBack(id), true), 50);
    for (const auto& request : requests) EXPECT_TRUE(fs::exists(request.path)) << request.path;
}

// One user's emptying of a thousand actions that were put back in part
// keeps the holding area locked for renames alone: the records of what came
// back are all on the disk before the lock is taken. Another user's put back
// meanwhile brings its items back and costs that user nothing.
TEST_F(AnUndo, AnotherUsersPutBackDuringAnEmptyingComesBackAndCostsThatUserNothing) {
    constexpr uid_t other = user + 1;
    constexpr int actions = 1000;
    const std::string otherID = UUID::random().uuidString();
    const auto theirs = junk(1000, "theirs");
    {
        HelperService::CallerScope as(other);
        ASSERT_EQ(count(hold(theirs, otherID), true), 1000);
    }
    HelperService::CallerScope as(user);
    const auto mine = junk(2 * actions, "mine");
    for (int i = 0; i < actions; ++i) {
        const std::string id = UUID::random().uuidString();
        ASSERT_EQ(count(hold({mine[2 * i], mine[2 * i + 1]}, id), true), 2) << i;
        // Its second item's place taken: put back in part.
        root.write(fs::path(mine[2 * i + 1].path).lexically_relative(root.path()), "taken");
        ASSERT_EQ(count(putBack(id), true), 1) << i;
    }
    std::once_flag once;
    std::size_t recordsBeforeTheFirstSetAside = 0;
    std::future<std::vector<HoldOutcome>> theirPutBack;
    platform::FileFacts watching = platform::FileFacts::live();
    watching.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        if (std::string_view(to.path).find("/.gone-") != std::string_view::npos)
            std::call_once(once, [&] {
                for (const auto& entry : fs::directory_iterator(holding()))
                    if (entry.path().filename().string().starts_with(".back-")) ++recordsBeforeTheFirstSetAside;
                theirPutBack = std::async(std::launch::async, [&] {
                    HelperService::CallerScope inThread(other);
                    return HelperJSON::decodeHoldOutcomes(service.putBack(otherID)).value();
                });
            });
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    EXPECT_EQ(serviceOver(watching).emptyHolding(0), actions);
    EXPECT_GE(recordsBeforeTheFirstSetAside, static_cast<std::size_t>(actions));
    ASSERT_TRUE(theirPutBack.valid());
    const auto back = theirPutBack.get();
    EXPECT_EQ(count(back, true), 1000) << reasonOf(back);
    for (const auto& request : theirs) EXPECT_TRUE(fs::exists(request.path)) << request.path;
    HelperService::CallerScope asOther(other);
    expectDayLeft(HelperService::changesPerUserPerDay - 1000, "theirs-later");
}

// A call turned away because another call kept the holding area locked did
// nothing the caller brought about: neither its hold nor its put back costs
// anything of the day, nor makes the put back wait; the put back, turned
// away before any line, writes down nothing it was about to do.
TEST_F(AnUndo, ACallTurnedAwayByAnotherCallsLockCostsNothing) {
    HelperService::CallerScope as(user);
    const auto requests = junk(2, "locked-out");
    ASSERT_EQ(count(hold(requests), true), 2);
    {
        platform::Descriptor lock(::open(fs::path(holding()).concat(HoldingArea::lockSuffix).c_str(),
                                         O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(lock.ok());
        ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
        EXPECT_EQ(count(putBack(), false, std::string(HoldingArea::busy)), 2);
        EXPECT_EQ(count(hold(junk(1, "locked-out-new"), UUID::random().uuidString()), false,
                        std::string(HoldingArea::busy)),
                  1);
    }
    EXPECT_EQ(linesWith("about to put back "), 0u);
    expectEveryLineHasItsOutcome("hold");
    EXPECT_EQ(count(putBack(), true), 2);
    expectEveryLineHasItsOutcome("put back");
    expectDayLeft(HelperService::changesPerUserPerDay - 2, "locked-out-later");
}

// What came back in every round of an identifier stays answered so once an
// emptying removed the rest.
TEST_F(AnUndo, AfterAnEmptyingEveryItemThatCameBackInAnyRoundAnswersAlreadyPutBack) {
    HelperService::CallerScope as(user);
    const auto first = junk(2, "first-round");
    ASSERT_EQ(count(hold(first), true), 2);
    ASSERT_EQ(count(putBack(), true), 2);
    const auto second = junk(3, "second-round");
    ASSERT_EQ(count(hold(second), true), 3);
    root.write(fs::path(second[2].path).lexically_relative(root.path()), "taken");
    ASSERT_EQ(count(putBack(), true), 2);
    EXPECT_EQ(service.emptyHolding(0), 1);
    EXPECT_TRUE(actionsHeld().empty());
    const auto answer = heldOf();
    std::set<std::string> back;
    for (const auto& o : answer)
        if (o.reason == S::rAlreadyPutBack) back.insert(o.path);
    EXPECT_EQ(back, (std::set<std::string>{first[0].path, first[1].path, second[0].path, second[1].path}));
    EXPECT_EQ(answer.size(), 4u);
}

// A question whose look a put back of the same action begins during looks
// again: it names every item, back, never none.
TEST_F(AnUndo, AQuestionAsAPutBackOfTheSameActionBeginsNamesEveryItem) {
    HelperService::CallerScope as(user);
    const auto requests = junk(2, "begun");
    ASSERT_EQ(count(hold(requests), true), 2);
    std::once_flag once;
    platform::FileFacts looking = platform::FileFacts::live();
    looking.values = [&](const platform::Place& place) {
        if (std::string_view(place.path).starts_with(holding().string() + "/"))
            std::call_once(once, [&] {
                std::thread putting([&] {
                    HelperService::CallerScope inThread(user);
                    EXPECT_EQ(count(putBack(), true), 2);
                });
                putting.join();
            });
        return platform::FileFacts::live().values(place);
    };
    const auto answer = HelperJSON::decodeHoldOutcomes(serviceOver(looking).heldOf(actionID)).value();
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_EQ(count(answer, false, std::string(S::rAlreadyPutBack)), 2);
}

// A hold whose record can't be written moves its items back and leaves no
// folder of its own behind.
TEST_F(AnUndo, AHoldWhoseRecordCantBeWrittenLeavesNoFolderOfItsOwn) {
    HelperService::CallerScope as(user);
    const auto requests = junk(2, "unrecorded");
    const auto action = HoldingArea(root.path(), service.layout, facts, user).actionFolder(*UUID::fromString(actionID));
    // Something the record can't replace stands in its place.
    fs::create_directories(action / HoldingArea::manifestName / "in-the-way");
    const auto outcomes = hold(requests);
    EXPECT_EQ(count(outcomes, true), 0);
    for (const auto& request : requests) EXPECT_TRUE(fs::exists(request.path)) << request.path;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(action)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{std::string(HoldingArea::manifestName)});
}

// The holding area's key at a start: a sound key that can't be read for a
// moment stays; a bad key is said also where no holding folder is yet.
TEST_F(AnUndo, TheKeyIsReplacedOnlyWhenItIsBadAndThenAlwaysSaid) {
    HelperService::CallerScope as(user);
    const std::string id = UUID::random().uuidString();
    ASSERT_EQ(count(hold(junk(1, "keyed"), id), true), 1);
    const auto sound = fs::file_size(keyFile());
    std::ifstream in(keyFile(), std::ios::binary);
    const std::string key((std::istreambuf_iterator<char>(in)), {});
    // No descriptor left to read it with, in a process of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int highest = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        const rlimit none{static_cast<rlim_t>(highest + 1), static_cast<rlim_t>(highest + 1)};
        // Every number up to the limit taken: the next open fails with EMFILE.
        for (int fd = 0; fd <= highest; ++fd)
            if (::fcntl(fd, F_GETFD) < 0) (void)::open("/dev/null", O_RDONLY);
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(77);
        const auto said = service.checkHoldingKey();
        ::_exit(said && said->find("it was left as it is") != std::string::npos ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not said as left";
    ASSERT_EQ(fs::file_size(keyFile()), sound);
    std::ifstream again(keyFile(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), key);
    EXPECT_EQ(count(heldOf(id), true), 1);

    // A bad key beside no holding folder at all.
    fs::remove_all(holding());
    fs::resize_file(keyFile(), 16);
    const auto said = service.checkHoldingKey();
    ASSERT_TRUE(said.has_value());
    EXPECT_NE(said->find("it held 16 bytes in place of 32"), std::string::npos) << *said;
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
}

// Actions named by a lost key are found by their records even when the
// first look at the holding folder couldn't list it.
TEST_F(AnUndo, AFailedFirstListingDoesNotHideActionsHeldUnderALostKey) {
    HelperService::CallerScope as(user);
    const std::string id = UUID::random().uuidString();
    ASSERT_EQ(count(hold(junk(2, "listed"), id), true), 2);
    fs::remove(keyFile());
    ASSERT_TRUE(service.checkHoldingKey().has_value());
    platform::FileFacts failing = platform::FileFacts::live();
    failing.list = [&](const platform::Place& place) {
        if (fs::path(place.path) == holding()) return platform::DirectoryListing::failure(EMFILE);
        return platform::FileFacts::live().list(place);
    };
    (void)serviceOver(failing).heldOf(id);
    EXPECT_EQ(count(heldOf(id), true), 2);
}

namespace {

// A service over the fixture's root and files, with a disk of the test's own.
HelperService serviceOn(const fs::path& root, const platform::FileFacts& files, HelperService::LogDisk disk) {
    return HelperService(
        root, [](const std::vector<std::string>& commandLine) { return CommandResult{commandLine.at(0), 0, 0.1, "done"}; },
        [](const std::string&) { return true; }, macOSHelperLayout(), files, std::move(disk));
}

// Whether an answer says its item waits, and for how long.
bool waitsFor(const std::vector<HoldOutcome>& outcomes, const std::string& after) {
    return !outcomes.empty() && std::all_of(outcomes.begin(), outcomes.end(), [&](const HoldOutcome& o) {
        return !o.ok && o.reason.value_or("").find("can be tried again in " + after) != std::string::npos;
    });
}

} // namespace

// One file held again and again under one action (written anew after each
// hold, with the same size): a put back tries one of its twins a call, since
// once it is back the others could only fail. A loop that takes the file
// away after each put back writes a line and its outcome a twin, never a
// line for every twin each call, and every twin comes back.
TEST_F(AnUndo, TwinsOfOnePathComeBackOneACallAndTheirLoopWritesALineATwin) {
    HelperService::CallerScope as(user);
    constexpr int twins = 300;
    const HoldRequest item = junk(1, "twin").front();
    const fs::path relative = fs::path(item.path).lexically_relative(root.path());
    for (int i = 0; i < twins; ++i) {
        ASSERT_EQ(count(hold({item}), true), 1) << i;
        root.write(relative, "x");
    }
    fs::remove(item.path);
    const std::uintmax_t before = changeLogSize();
    const auto start = std::chrono::steady_clock::now();
    int back = 0, calls = 0;
    while (back < twins && calls < 2 * twins) {
        const auto answer = putBack();
        ++calls;
        ASSERT_EQ(answer.size(), static_cast<std::size_t>(twins));
        const int now = count(answer, true);
        ASSERT_EQ(now, 1) << reasonOf(answer, static_cast<std::size_t>(back + 1));
        back += now;
        fs::remove(item.path); // taken away, and asked for again
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uintmax_t grown = changeLogSize() - before;
    std::cout << "twins loop: " << twins << " twins of one path, " << calls << " put backs in " << seconds
              << " s; change log +" << grown << " bytes, " << linesWith("about to put back")
              << " \"about to put back\" lines; share: " << HelperService::changeLinesPerUserPerDay << " lines a day\n";
    EXPECT_EQ(back, twins);
    EXPECT_EQ(linesWith("about to put back"), static_cast<std::size_t>(twins));
    EXPECT_LE(linesWith("about to "), static_cast<std::size_t>(HelperService::changeLinesPerUserPerDay));
    expectEveryLineHasItsOutcome("put back");
    EXPECT_TRUE(actionsHeld().empty());
}

// A twin whose move back lost a race waits out its own pause: another
// twin's return ends no pause but its own.
TEST_F(AnUndo, OneTwinsReturnEndsNoOtherTwinsPause) {
    HelperService::CallerScope as(user);
    const HoldRequest item = junk(1, "paired").front();
    const fs::path relative = fs::path(item.path).lexically_relative(root.path());
    ASSERT_EQ(count(hold({item}), true), 1);
    root.write(relative, "x");
    ASSERT_EQ(count(hold({item}), true), 1);
    fs::remove(item.path);
    std::atomic<bool> racing = true;
    facts.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        if (racing && std::string_view(to.path).find("/Library/Caches/") != std::string_view::npos) return EEXIST;
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    const auto raced = putBack();
    ASSERT_EQ(raced.size(), 2u);
    EXPECT_EQ(unpaced(reasonOf(raced, 0)), std::string(S::rOccupied));
    EXPECT_EQ(unpaced(reasonOf(raced, 1)), std::string(HoldingArea::samePlaceFirst));
    racing = false;
    const auto second = putBack();
    EXPECT_TRUE(waitsFor({second[0]}, "1 minute")) << reasonOf(second, 0);
    EXPECT_TRUE(second[1].ok) << reasonOf(second, 1);
    fs::remove(item.path);
    const auto lines = linesWith("about to put back");
    EXPECT_TRUE(waitsFor({putBack()[0]}, "1 minute"));
    EXPECT_EQ(linesWith("about to put back"), lines);
    fake.clockShift = 61;
    EXPECT_TRUE(putBack()[0].ok);
    expectEveryLineHasItsOutcome("put back");
}

// A put back that a hold of the caller's under the same identifier turns
// away (the hold registered, measuring a large folder, and asked with a
// wrong size, so refused at no cost) is answered so before it writes
// anything: thirty such rounds write no line and spend no try, and once the
// user stops every item comes back at once.
TEST_F(AnUndo, APutBackTheCallersOwnHoldTurnsAwayWritesNothingAndComesBackOnceTheUserStops) {
    HelperService::CallerScope as(user);
    constexpr int items = 100, rounds = 30;
    const auto requests = junk(items, "turned");
    ASSERT_EQ(count(hold(requests), true), items);
    const HoldRequest blocker = junk(1, "blocker").front();
    std::mutex m;
    std::condition_variable changed;
    bool measuring = false, released = false;
    facts.values = [&](const platform::Place& place) {
        if (std::string_view(place.path).ends_with("/blocker-0.bin")) {
            std::unique_lock lock(m);
            measuring = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        return platform::FileFacts::live().values(place);
    };
    HelperService attacked = serviceOn(root.path(), facts, fake.disk());
    for (int round = 0; round < rounds; ++round) {
        {
            std::lock_guard lock(m);
            measuring = released = false;
        }
        std::thread holding([&] {
            HelperService::CallerScope inThread(user);
            const HoldRequest wrong{blocker.path, blocker.size + 1, std::nullopt};
            (void)attacked.hold(HelperJSON::encode(std::vector<HoldRequest>{wrong}).value(), actionID);
        });
        {
            std::unique_lock lock(m);
            changed.wait(lock, [&] { return measuring; });
        }
        const auto answer = HelperJSON::decodeHoldOutcomes(attacked.putBack(actionID)).value();
        {
            std::lock_guard lock(m);
            released = true;
        }
        changed.notify_all();
        holding.join();
        ASSERT_EQ(reasonOf(answer), std::string(HoldingArea::stillMoving)) << round;
        fake.clockShift = fake.clockShift + 60;
    }
    EXPECT_EQ(linesWith("about to put back"), 0u);
    // The user stops: every item comes back at once, on its first try.
    EXPECT_EQ(count(HelperJSON::decodeHoldOutcomes(attacked.putBack(actionID)).value(), true), items);
    for (const auto& request : requests) EXPECT_TRUE(fs::exists(request.path)) << request.path;
    expectEveryLineHasItsOutcome("put back");
}

// An honest day, a whole list held, put back, held again and emptied, meets
// no refusal and no pause, and stays well inside the share of lines.
TEST_F(AnUndo, AnHonestDayMeetsNoRefusalAndNoPause) {
    HelperService::CallerScope as(user);
    const auto requests = junk(static_cast<int>(HelperService::maxHoldItems), "honest");
    const std::string first = UUID::random().uuidString(), second = UUID::random().uuidString();
    EXPECT_EQ(count(hold(requests, first), true), static_cast<int>(requests.size()));
    EXPECT_EQ(count(putBack(first), true), static_cast<int>(requests.size()));
    EXPECT_EQ(count(hold(requests, second), true), static_cast<int>(requests.size()));
    EXPECT_EQ(service.emptyHolding(0), 1);
    EXPECT_TRUE(actionsHeld().empty());
    EXPECT_LE(linesWith("about to "), static_cast<std::size_t>(HelperService::changeLinesPerUserPerDay) / 4);
    EXPECT_EQ(linesWith("not made"), 0u);
}

// Past the user's share of the day's lines, whatever wrote them: a hold, an
// emptying and a snapshot deletion are refused before their line, saying
// when there is room again; a put back is never refused, it waits and says
// until when, and comes back once the day is over. Another user is untouched.
TEST_F(AnUndo, PastTheShareOfLinesAPutBackWaitsAndEverythingElseIsRefused) {
    HelperService::CallerScope as(user);
    const auto requests = junk(3, "shared");
    ASSERT_EQ(count(hold(requests), true), 3);
    const auto deleted = [&] {
        return HelperJSON::decodeCommandResult(service.deleteSnapshot("/", "2026-12-01-120000")).value();
    };
    // The hold wrote three lines: the rest of the share goes on snapshot deletions.
    for (int i = 3; i < HelperService::changeLinesPerUserPerDay; ++i) ASSERT_EQ(deleted().status, 0) << i;
    const std::string spentOn = deleted().output;
    EXPECT_EQ(spentOn, MaintenanceTasks::changeLinesSpent(24));
    EXPECT_TRUE(MaintenanceTasks::isWordedRefusal(spentOn));
    const auto lines = linesWith("about to ");
    EXPECT_EQ(lines, static_cast<std::size_t>(HelperService::changeLinesPerUserPerDay));
    EXPECT_EQ(count(hold(junk(1, "shared-new"), UUID::random().uuidString()), false,
                    MaintenanceTasks::changeLinesSpent(24)),
              1);
    const auto waiting = putBack();
    EXPECT_EQ(count(waiting, false, MaintenanceTasks::putBackWaitsForShare("24 hours")), 3) << reasonOf(waiting);
    EXPECT_EQ(linesWith("about to "), lines);
    {
        HelperService::CallerScope other(user + 1);
        EXPECT_EQ(count(hold(junk(1, "another-user"), UUID::random().uuidString()), true), 1);
    }
    fake.clockShift = 86400 + 1;
    EXPECT_EQ(count(putBack(), true), 3);
}

// A pause never lasts longer than its own length: a clock set back ten
// hours leaves a minute's pause a minute.
TEST_F(AnUndo, APauseSurvivesAClockSetBack) {
    HelperService::CallerScope as(user);
    ASSERT_EQ(count(hold(junk(1, "clock")), true), 1);
    facts.renameNoReplace = [](const platform::Place&, const platform::Place&) { return EEXIST; };
    EXPECT_EQ(unpaced(reasonOf(putBack())), std::string(S::rOccupied));
    facts = platform::FileFacts::live();
    fake.clockShift = -10 * 3600.0;
    EXPECT_TRUE(waitsFor(putBack(), "1 minute")) << reasonOf(putBack());
    fake.clockShift = -10 * 3600.0 + 61;
    EXPECT_EQ(count(putBack(), true), 1);
}

// The expiry keeps an action whose put back was asked in its last day and
// left it held, whatever that put back meets, a day more at most; what it
// knows of that ask is on the disk, so a restart just after the seven days
// keeps the rule.
TEST_F(AnUndo, AnActionAskedBackInItsLastDayIsKeptADayMoreAtMostAlsoAcrossARestart) {
    HelperService::CallerScope as(user);
    const std::string retried = UUID::random().uuidString(), leftAlone = UUID::random().uuidString(),
                      keptPaced = UUID::random().uuidString(), neverAsked = UUID::random().uuidString();
    const auto retriedItem = junk(1, "retried");
    for (const auto& [id, items] : {std::pair{retried, retriedItem}, {leftAlone, junk(1, "left-alone")},
                                    {keptPaced, junk(1, "kept-paced")}, {neverAsked, junk(1, "never-asked")}})
        ASSERT_EQ(count(hold(items, id), true), 1);
    constexpr double day = 86400, week = HoldingArea::keptDays * day;
    facts.renameNoReplace = [](const platform::Place&, const platform::Place&) { return EROFS; };
    fake.clockShift = week - 55;
    for (const auto& id : {retried, leftAlone, keptPaced}) EXPECT_EQ(count(putBack(id), false), 1) << id;

    // The helper starts again ten seconds past the seven days and expires at once.
    facts = platform::FileFacts::live();
    fake.clockShift = week + 10;
    HelperService restarted = serviceOver(facts);
    EXPECT_EQ(restarted.expireHolding(), 1); // only the action nobody asked back
    EXPECT_EQ(actionsHeld().size(), 3u);
    fake.clockShift = week + 70;
    EXPECT_EQ(HelperJSON::decodeHoldOutcomes(restarted.putBack(retried)).value().front().ok, true);
    EXPECT_TRUE(fs::exists(retriedItem.front().path));

    // The owner of the third keeps its put back failing, asking every few hours.
    facts.renameNoReplace = [](const platform::Place&, const platform::Place&) { return EROFS; };
    for (double at = week + 3600; at < week + day; at += 5 * 3600) {
        fake.clockShift = at;
        EXPECT_EQ(HelperJSON::decodeHoldOutcomes(restarted.putBack(keptPaced)).value().front().ok, false);
    }
    // Asked last a day ago: the second goes; the third, asked an hour ago, stays.
    facts = platform::FileFacts::live();
    fake.clockShift = week + day - 50;
    EXPECT_EQ(restarted.expireHolding(), 1);
    EXPECT_EQ(actionsHeld().size(), 1u);
    // Eight days old: it goes, whatever its put backs meet.
    fake.clockShift = week + day;
    EXPECT_EQ(restarted.expireHolding(), 1);
    EXPECT_TRUE(actionsHeld().empty());
}

// Items held under one action at days 0, 6 and 12 each go by their own age,
// also across restarts (each item's time is in the action's record): the
// expiry at seven days takes the first item alone, and its lines say what goes
// and what stays; a hold into the action makes no earlier item young again;
// the action goes once nothing of it is held.
TEST_F(AnUndo, EachItemHeldIntoAnActionGoesByItsOwnAgeAcrossARestart) {
    HelperService::CallerScope as(user);
    constexpr double day = 86400, week = HoldingArea::keptDays * day;
    const auto first = junk(1, "day-0"), second = junk(1, "day-6"), third = junk(1, "day-12");
    ASSERT_EQ(count(hold(first), true), 1);
    fake.clockShift = 6 * day;
    ASSERT_EQ(count(hold(second), true), 1);
    fake.clockShift = week - 10;
    EXPECT_EQ(service.expireHolding(), 0);
    EXPECT_EQ(linesWith("about to expire"), 0u);

    fake.clockShift = week + 10;
    {
        HelperService restarted = serviceOver(facts);
        EXPECT_EQ(restarted.expireHolding(), 0); // the action stays, with its younger item
    }
    EXPECT_EQ(linesWith("user 61200: about to expire " + actionID + ": 1 item, 1 item held later stays"), 1u);
    EXPECT_EQ(linesWith("user 61200: expired " + actionID + ": removed " + quotedItem(first[0].path)), 1u);
    EXPECT_EQ(linesWith("user 61200: expired " + actionID + ": 1 item held later stays held"), 1u);
    EXPECT_EQ(linesWith("expire holding (older than 7 days): 0 actions, 1 item"), 1u);
    EXPECT_EQ(linesWith("partway"), 0u);
    EXPECT_FALSE(fs::exists(first[0].path));
    auto held = heldOf();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path, second[0].path);

    fake.clockShift = 12 * day;
    ASSERT_EQ(count(hold(third), true), 1);
    fake.clockShift = 13 * day + 10;
    HelperService again = serviceOver(facts);
    EXPECT_EQ(again.expireHolding(), 0);
    EXPECT_EQ(linesWith("user 61200: expired " + actionID + ": removed " + quotedItem(second[0].path)), 1u);
    held = heldOf();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path, third[0].path);
    EXPECT_EQ(actionsHeld().size(), 1u);

    fake.clockShift = 19 * day + 10;
    EXPECT_EQ(again.expireHolding(), 1);
    EXPECT_EQ(linesWith("user 61200: about to expire " + actionID + ": 1 item"), 3u);
    EXPECT_TRUE(actionsHeld().empty());
    for (const auto& gone : {first, second, third}) EXPECT_FALSE(fs::exists(gone[0].path));
    EXPECT_EQ(linesWith("user 61200: expired " + actionID + ": removed "), 3u);
}

// The day's keep after a put back asked is each item's too: the older item is
// kept until it is eight days old, however recently its put back was asked,
// and the younger, held two days, stays and comes back.
TEST_F(AnUndo, AnItemAskedBackInItsLastDayIsKeptUntilItIsEightDaysOldAndAYoungerOneStays) {
    HelperService::CallerScope as(user);
    constexpr double day = 86400, week = HoldingArea::keptDays * day;
    const auto older = junk(1, "older"), younger = junk(1, "younger");
    ASSERT_EQ(count(hold(older), true), 1);
    fake.clockShift = 6 * day;
    ASSERT_EQ(count(hold(younger), true), 1);
    facts.renameNoReplace = [](const platform::Place&, const platform::Place&) { return EROFS; };
    fake.clockShift = week - 55;
    EXPECT_EQ(count(putBack(), false), 2);
    facts = platform::FileFacts::live();

    fake.clockShift = week + 10;
    EXPECT_EQ(service.expireHolding(), 0);
    EXPECT_EQ(linesWith("about to expire"), 0u);
    EXPECT_EQ(heldOf().size(), 2u);

    facts.renameNoReplace = [](const platform::Place&, const platform::Place&) { return EROFS; };
    fake.clockShift = week + day - 3600;
    EXPECT_EQ(count(putBack(), false), 2);
    facts = platform::FileFacts::live();
    fake.clockShift = week + day;
    EXPECT_EQ(service.expireHolding(), 0);
    EXPECT_FALSE(fs::exists(older[0].path));
    EXPECT_EQ(linesWith("expired " + actionID + ": removed " + quotedItem(older[0].path)), 1u);

    fake.clockShift = week + day + 3600;
    const auto back = putBack();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].ok) << reasonOf(back);
    EXPECT_EQ(back[0].path, younger[0].path);
    EXPECT_TRUE(fs::exists(younger[0].path));
    EXPECT_TRUE(actionsHeld().empty());
}

namespace {

// A log disk of `capacity` bytes, the files in the log's folder all it holds:
// its room shrinks as the logs grow, and a write past it is cut short as a
// full disk cuts it.
struct SmallLogDisk {
    int64_t capacity;
    fs::path folder;
    std::atomic<std::uintmax_t> longest = 0;

    int64_t used() const {
        int64_t bytes = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.is_regular_file(error)) bytes += static_cast<int64_t>(entry.file_size(error));
        return bytes;
    }
    HelperService::LogDisk over(HelperService::LogDisk disk) {
        disk.room = [this](const fs::path&) {
            return std::optional<HelperService::LogDisk::Room>({std::max<int64_t>(0, capacity - used()), capacity});
        };
        disk.write = [this](int fd, const char* bytes, std::size_t size) -> long {
            for (std::size_t from = 0, at = 0; (at = std::string_view(bytes, size).find('\n', from)) != std::string::npos;
                 from = at + 1)
                longest = std::max<std::uintmax_t>(longest, at - from + 1);
            const int64_t left = capacity - used();
            if (left <= 0) {
                errno = ENOSPC;
                return -1;
            }
            return ::write(fd, bytes, std::min<std::size_t>(size, static_cast<std::size_t>(left)));
        };
        return disk;
    }
};

// A name of 240 control characters: each byte is written "\x01" in a line.
std::string controlName(int index) { return std::string(240, '\x01') + "-" + std::to_string(index); }

} // namespace

// Items named with control characters, held and put back by a user whose
// every move back loses a race as its pause ends, on a 16 MiB log disk: no
// line passes the bound, the user's tries again stop at its part of the room
// the disk keeps, and another user's put backs of 2,000 items in all are
// carried out.
TEST_F(AnUndo, OneUsersPacedPutBacksLeaveAnotherUsersPutBackItsRoomOnASmallLogDisk) {
    constexpr uid_t other = user + 1;
    constexpr int64_t capacity = int64_t{16} << 20;
    const std::string theirs = UUID::random().uuidString();
    SmallLogDisk small{capacity, logFile().parent_path()};
    fs::create_directories(small.folder);
    HelperService onSmallDisk = serviceOn(root.path(), facts, small.over(fake.disk()));
    auto call = [&](uid_t who, auto&& what) {
        HelperService::CallerScope as(who);
        return HelperJSON::decodeHoldOutcomes(what()).value();
    };
    // The other user's thousand items are held before anything happens.
    const auto kept = junk(1000, "kept");
    ASSERT_EQ(count(call(other, [&] { return onSmallDisk.hold(HelperJSON::encode(kept).value(), theirs); }), true), 1000);
    // And a thousand more: two put backs of theirs take more than a user's
    // part of the reserve, which a first try never waits for.
    const std::string alsoTheirs = UUID::random().uuidString();
    const auto alsoKept = junk(1000, "also-kept");
    ASSERT_EQ(
        count(call(other, [&] { return onSmallDisk.hold(HelperJSON::encode(alsoKept).value(), alsoTheirs); }), true),
        1000);

    // Two thousand of them, in holds of 500 (each name takes 1.4 KB of a request).
    std::vector<std::string> actions;
    for (int part = 0; part < 4; ++part) {
        std::vector<HoldRequest> requests;
        for (int i = 0; i < 500; ++i) {
            const auto item = root.write("Library/Caches/" + controlName(part * 500 + i), "x");
            struct stat facts {};
            ASSERT_EQ(::lstat(item.c_str(), &facts), 0);
            requests.push_back({item.string(), int64_t{facts.st_blocks} * 512, std::nullopt});
        }
        actions.push_back(UUID::random().uuidString());
        ASSERT_EQ(count(call(user, [&] { return onSmallDisk.hold(HelperJSON::encode(requests).value(), actions.back()); }),
                        true),
                  500);
    }
    // Each of the user's moves back finds its place taken at the last instant.
    facts.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        if (std::string_view(to.path).find('\x01') != std::string_view::npos) return EEXIST;
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    // Said as `df` counts what is free: below the reserve itself, or only
    // beside the helper's own logs and what is kept for putting back.
    auto waitsForRoom = [&] {
        return MaintenanceTasks::putBackWaitsForRoom(platform::formatByteCount(HelperService::reserveFor(capacity), "en_US"),
                                                     capacity - small.used() >= HelperService::reserveFor(capacity));
    };
    int rounds = 0, failures = 0;
    bool stopped = false;
    for (; rounds < 40 && !stopped; ++rounds) {
        stopped = true;
        for (const auto& id : actions) {
            const auto answer = call(user, [&] { return onSmallDisk.putBack(id); });
            ASSERT_EQ(answer.size(), 500u);
            if (count(answer, false, waitsForRoom()) < 500) stopped = false;
        }
        // As soon as the pause is over, it is asked again.
        fake.clockShift = fake.clockShift + static_cast<double>(HelperService::putBackPause(++failures).count()) + 1;
    }
    const auto attackerLines = linesWith("user " + std::to_string(user) + ": about to put back");
    std::cout << "small log disk: " << rounds << " rounds, " << attackerLines << " \"about to put back\" lines of the user; "
              << capacity - small.used() << " bytes left of " << capacity << "; reserve "
              << HelperService::reserveFor(capacity) << ", a user's part " << HelperService::reservePart(HelperService::reserveFor(capacity))
              << "; longest line " << small.longest << " bytes\n";
    EXPECT_TRUE(stopped) << "the user's put backs never stopped at its part of the room";

    // The other user's put back is carried out, every line of it written.
    const auto back = call(other, [&] { return onSmallDisk.putBack(theirs); });
    EXPECT_EQ(count(back, true), 1000) << reasonOf(back);
    for (const auto& item : kept) EXPECT_TRUE(fs::exists(item.path)) << item.path;
    EXPECT_EQ(linesWith("user " + std::to_string(other) + ": put back " + theirs + " ok"), 1000u);
    const auto alsoBack = call(other, [&] { return onSmallDisk.putBack(alsoTheirs); });
    EXPECT_EQ(count(alsoBack, true), 1000) << reasonOf(alsoBack);
    EXPECT_GT(2000 * HelperService::reserveTakenPerLine, HelperService::reservePart(HelperService::reserveFor(capacity)));
    EXPECT_LE(small.longest, HelperService::longestLine);
    for (const auto& file : {changeLog(), logFile()})
        for (const auto& message : messagesOf(file)) ASSERT_LE(message.size() + 22, HelperService::longestLine) << message;
}

namespace {

// The service on a log disk of 16 MiB, the log's folder all it holds, and
// users who hold and put back there.
class OnASmallLogDisk : public AnUndo {
protected:
    static constexpr int64_t capacity = int64_t{16} << 20;
    SmallLogDisk small{capacity, logFile().parent_path()};
    HelperService onSmallDisk = serviceOn(root.path(), facts, small.over(fake.disk()));
    // The service the calls go to: the first one, or the one a restart made.
    HelperService* running = &onSmallDisk;
    std::unique_ptr<HelperService> restarted;

    void SetUp() override { fs::create_directories(small.folder); }

    // The helper starts again: a service of its own over the same root and disk.
    // It sets aside what is held and reads back what each user took of the
    // reserve at once, as the helper program does at its start.
    void restart() {
        restarted = std::make_unique<HelperService>(root.path(), onSmallDisk.run, onSmallDisk.isLocalVolume,
                                                    macOSHelperLayout(), facts, small.over(fake.disk()));
        running = restarted.get();
        running->setAsideAtStart();
    }

    std::vector<HoldOutcome> holdAs(uid_t who, const std::vector<HoldRequest>& requests, const std::string& id) {
        HelperService::CallerScope as(who);
        return HelperJSON::decodeHoldOutcomes(running->hold(HelperJSON::encode(requests).value(), id)).value();
    }
    std::vector<HoldOutcome> putBackAs(uid_t who, const std::string& id) {
        HelperService::CallerScope as(who);
        return HelperJSON::decodeHoldOutcomes(running->putBack(id)).value();
    }
    // Whether what is free as `df` counts it is not below the reserve itself:
    // the words then say the room is short beside the helper's own logs and
    // what is kept for putting back, never that the disk has less free.
    bool besideNow() const { return capacity - small.used() >= HelperService::reserveFor(capacity); }
    std::string waitsForRoomWords() const {
        return MaintenanceTasks::putBackWaitsForRoom(
            platform::formatByteCount(HelperService::reserveFor(capacity), "en_US"), besideNow());
    }
    // The disk's room is short, whatever the user took of its part.
    std::string waitsForDiskWords() const {
        return MaintenanceTasks::putBackWaitsForDisk(
            platform::formatByteCount(HelperService::reserveFor(capacity), "en_US"), true, besideNow());
    }
    // Something else takes the disk until `left` bytes are free beside the
    // plain logs and their room, less `setAside`.
    fs::path fillUntil(int64_t left, int64_t setAside = 0) {
        const fs::path ballast = small.folder / "ballast";
        std::ofstream(ballast, std::ios::app).close();
        const auto now = static_cast<int64_t>(fs::file_size(ballast));
        fs::resize_file(ballast, static_cast<std::uintmax_t>(now + freeBesideThePlainLogs() - setAside - left));
        return ballast;
    }
    fs::path reserveRecord() const { return HelperService::reserveRecordOf(logFile()); }
    // The users put back their actions (`actions[k]` is `users[k]`'s), all at
    // once, and again as soon as each pause is over, until no call writes a
    // line. The rounds it took.
    int putBackUntilNoLine(const std::vector<uid_t>& users, const std::vector<std::string>& actions) {
        auto linesOfThem = [&] {
            std::size_t lines = 0;
            for (uid_t who : std::set<uid_t>(users.begin(), users.end())) lines += linesOf(who, "about to put back ");
            return lines;
        };
        int rounds = 0;
        for (bool wrote = true; wrote && rounds < 40; ++rounds) {
            if (rounds > 0)
                fake.clockShift = fake.clockShift + static_cast<double>(HelperService::putBackPause(rounds).count()) + 1;
            const std::size_t before = linesOfThem();
            std::vector<std::thread> racing;
            for (std::size_t k = 0; k < actions.size(); ++k)
                racing.emplace_back([&, k] { (void)putBackAs(users[k], actions[k]); });
            for (auto& thread : racing) thread.join();
            wrote = linesOfThem() > before;
        }
        return rounds;
    }
    // Bytes free on the disk beside the helper's plain logs and the room they keep.
    int64_t freeBesideThePlainLogs() const {
        int64_t plain = 0;
        for (const auto& file : {logFile(), fs::path(logFile()).concat(".1")})
            if (fs::exists(file)) plain += static_cast<int64_t>(fs::file_size(file));
        return capacity - small.used() - std::max<int64_t>(0, HelperService::plainLogRoom(capacity) - plain);
    }
    // In the change log and the older one it may have been moved to.
    std::size_t linesOf(uid_t who, const std::string& part) const {
        const std::string wanted = "user " + std::to_string(who) + ": " + part;
        std::size_t found = 0;
        // Read plainly: a week's lines are many for a pattern match each time.
        for (const auto& file : {fs::path(changeLog()).concat(".1"), changeLog()}) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) found += line.find(wanted) != std::string::npos ? 1 : 0;
        }
        return found;
    }
    // Every "about to put back" line of the user's is followed by its outcome.
    void expectEachPutBackLineHasItsOutcome(uid_t who) {
        EXPECT_EQ(linesOf(who, "about to put back "), linesOf(who, "put back ")) << who;
    }
    std::string noRoomWords() const {
        return MaintenanceTasks::noRoom(platform::formatByteCount(HelperService::reserveFor(capacity), "en_US"));
    }
    // Every move back into the cache folder of the items named `stem...` finds its place taken.
    void everyTryLoses(const std::string& stem) {
        facts.renameNoReplace = [stem](const platform::Place& from, const platform::Place& to) {
            if (std::string_view(to.path).find("/Library/Caches/" + stem) != std::string_view::npos) return EEXIST;
            return platform::FileFacts::live().renameNoReplace(from, to);
        };
    }

    // Another user's two actions of 1,000 items are held; then one user holds
    // 2,000 items a day for seven days while there is room, and puts them all
    // back, each try coming back or, with `racing`, losing a race. The other
    // user's put backs are carried out, every line with its outcome.
    void aWeekOfHoldsAndTheirPutBacks(bool racing) {
        constexpr uid_t other = user + 1;
        const std::string theirs = UUID::random().uuidString(), alsoTheirs = UUID::random().uuidString();
        const auto kept = junk(1000, "kept"), alsoKept = junk(1000, "also-kept");
        ASSERT_EQ(count(holdAs(other, kept, theirs), true), 1000);
        ASSERT_EQ(count(holdAs(other, alsoKept, alsoTheirs), true), 1000);
        std::vector<std::string> actions;
        int held = 0, refused = 0;
        bool roomLeft = true;
        for (int day = 0; day < 7; ++day) {
            fake.clockShift = day * 86400.0 + 60;
            for (int call = 0; call < 2; ++call) {
                // Once the room is out, a few a call show it stays out.
                const auto requests = junk(roomLeft ? 1000 : 10, "week-" + std::to_string(day) + "-" + std::to_string(call));
                const std::string id = UUID::random().uuidString();
                const auto answer = holdAs(user, requests, id);
                const int ok = count(answer, true);
                ASSERT_EQ(count(answer, false, noRoomWords()), static_cast<int>(requests.size()) - ok) << reasonOf(answer);
                held += ok;
                refused += static_cast<int>(requests.size()) - ok;
                if (ok > 0) actions.push_back(id);
                if (ok < static_cast<int>(requests.size())) roomLeft = false;
            }
        }
        EXPECT_FALSE(roomLeft) << "the disk never ran out of room for holds";
        EXPECT_GT(held, 1000);
        if (racing) everyTryLoses("week-");
        int rounds = 0, back = 0;
        std::size_t linesBefore = 0;
        fake.clockShift = 6 * 86400.0 + 3600;
        for (bool wrote = true; wrote && rounds < 40; ++rounds) {
            // As soon as each pause is over, it is asked again.
            if (rounds > 0) fake.clockShift = fake.clockShift + static_cast<double>(HelperService::putBackPause(rounds).count()) + 1;
            linesBefore = linesOf(user, "about to put back ");
            for (const auto& id : actions) back += count(putBackAs(user, id), true);
            wrote = linesOf(user, "about to put back ") > linesBefore && back < held;
        }
        const auto theirsBack = putBackAs(other, theirs), alsoTheirsBack = putBackAs(other, alsoTheirs);
        const int64_t used = small.used();
        std::cout << "a week on a 16 MiB log disk" << (racing ? ", every try losing a race" : "") << ": " << held
                  << " items held, " << refused << " refused for room; " << back << " came back in " << rounds
                  << " rounds, " << linesOf(user, "about to put back ") << " \"about to put back\" lines; "
                  << HelperService::roomPerHeldItem << " bytes set aside an item held; " << used << " of " << capacity
                  << " bytes used; the other user's 2,000 came back: " << count(theirsBack, true) + count(alsoTheirsBack, true)
                  << "\n";
        EXPECT_EQ(count(theirsBack, true), 1000) << reasonOf(theirsBack);
        EXPECT_EQ(count(alsoTheirsBack, true), 1000) << reasonOf(alsoTheirsBack);
        for (const auto& item : kept) ASSERT_TRUE(fs::exists(item.path)) << item.path;
        EXPECT_EQ(linesOf(other, "about to put back "), 2000u);
        EXPECT_EQ(linesOf(other, "put back " + theirs + " ok "), 1000u);
        EXPECT_EQ(linesOf(other, "put back " + alsoTheirs + " ok "), 1000u);
        expectEachPutBackLineHasItsOutcome(user);
        expectEachPutBackLineHasItsOutcome(other);
        EXPECT_EQ(back, racing ? 0 : held);
        EXPECT_LT(used, capacity);
        EXPECT_LT(rounds, 40) << "the user's put backs never stopped at its part of the reserve";
        EXPECT_LE(small.longest, HelperService::longestLine);
        messagesOf(changeLog()); // every line whole
    }
};

} // namespace

TEST_F(OnASmallLogDisk, AWeekOfHoldsPutBackLeavesAnotherUsersPutBacksTheirRoom) { aWeekOfHoldsAndTheirPutBacks(false); }

TEST_F(OnASmallLogDisk, AWeekOfHoldsWhosePutBacksLoseEveryRaceLeavesAnotherUsersPutBacksTheirRoom) {
    aWeekOfHoldsAndTheirPutBacks(true);
}

// Eight users race their own put backs at once, every move back losing a
// race, until their parts of the reserve are spent, and again after each
// restart of the helper, which gives back no first try they had: a ninth
// user's put back of 1,000 items held before is carried out, every line with
// its outcome.
class EightUsersRacing : public OnASmallLogDisk, public testing::WithParamInterface<int> {};

TEST_P(EightUsersRacing, LeaveANinthUsersPutBackCarriedOut) {
    constexpr int racers = 8;
    constexpr uid_t ninth = user + racers + 1;
    std::vector<uid_t> users;
    std::vector<std::string> ids;
    for (int k = 0; k < racers; ++k) {
        users.push_back(user + static_cast<uid_t>(k));
        ids.push_back(UUID::random().uuidString());
        ASSERT_EQ(count(holdAs(users.back(), junk(500, "racer" + std::to_string(k) + "-"), ids.back()), true), 500);
    }
    const std::string ninths = UUID::random().uuidString();
    const auto items = junk(1000, "ninth");
    ASSERT_EQ(count(holdAs(ninth, items, ninths), true), 1000);
    everyTryLoses("racer");
    const int restarts = GetParam();
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    for (int run = 0; run <= restarts; ++run) {
        if (run > 0) restart();
        const int these = putBackUntilNoLine(users, ids);
        EXPECT_LT(these, 40) << "the racers never stopped at their parts of the reserve, run " << run;
        rounds += these;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t racersLines = 0;
    for (uid_t racer : users) racersLines += linesOf(racer, "about to put back ");
    const int64_t left = capacity - small.used(), beside = freeBesideThePlainLogs();
    const auto back = putBackAs(ninth, ninths);
    std::cout << "eight users racing on a 16 MiB log disk, " << restarts << " restarts: " << rounds << " rounds in "
              << seconds << " s, " << racersLines << " \"about to put back\" lines, "
              << linesWith(std::string(HoldingArea::busy)) << " turned away busy; they left " << left << " bytes of "
              << capacity << ", " << beside << " beside the plain logs and their room (reserve "
              << HelperService::reserveFor(capacity) << ", a user's part "
              << HelperService::reservePart(HelperService::reserveFor(capacity)) << "; the ninth user's items "
              << 1000 * HelperService::roomPerHeldItem << " set aside); the ninth user's put back: "
              << count(back, true) << " of 1000 back; longest line " << small.longest << " bytes\n";
    EXPECT_EQ(count(back, true), 1000) << reasonOf(back);
    for (const auto& item : items) ASSERT_TRUE(fs::exists(item.path)) << item.path;
    for (uid_t racer : users) expectEachPutBackLineHasItsOutcome(racer);
    expectEachPutBackLineHasItsOutcome(ninth);
    EXPECT_EQ(linesOf(ninth, "put back " + ninths + " ok "), 1000u);
    EXPECT_EQ(linesWith("couldn't record the change"), 0u);
    EXPECT_LE(small.longest, HelperService::longestLine);
}

INSTANTIATE_TEST_SUITE_P(OnASmallLogDisk, EightUsersRacing, testing::Values(0, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("InOneRun")
                                                    : "Across" + std::to_string(info.param) + "Restarts";
                         });

// One user's put backs lose every race, until its part of the reserve is
// spent, and again after each of eight restarts of the helper: each restart
// gives it a part of the reserve anew but no first try it had, and another
// user's put back of 1,000 items held before is carried out, every line with
// its outcome.
TEST_F(OnASmallLogDisk, OneUsersPutBacksLosingEveryRaceAcrossEightRestartsLeaveAnotherUsersPutBackCarriedOut) {
    constexpr uid_t other = user + 1;
    const std::string theirs = UUID::random().uuidString();
    const auto kept = junk(1000, "kept");
    ASSERT_EQ(count(holdAs(other, kept, theirs), true), 1000);
    std::vector<std::string> actions;
    for (int call = 0; call < 2; ++call) {
        actions.push_back(UUID::random().uuidString());
        ASSERT_EQ(count(holdAs(user, junk(1000, "racing" + std::to_string(call) + "-"), actions.back()), true), 1000);
    }
    everyTryLoses("racing");
    std::vector<int64_t> leftAfter;
    for (int run = 0; run <= 8; ++run) {
        if (run > 0) restart();
        EXPECT_LT(putBackUntilNoLine({user, user}, actions), 40) << "run " << run;
        leftAfter.push_back(freeBesideThePlainLogs());
    }
    const auto back = putBackAs(other, theirs);
    std::cout << "one user racing across eight restarts on a 16 MiB log disk: bytes free beside the plain logs after each run:";
    for (const int64_t left : leftAfter) std::cout << " " << left;
    std::cout << "; " << linesOf(user, "about to put back ") << " \"about to put back\" lines; the other user's put back: "
              << count(back, true) << " of 1000 back, " << capacity - small.used() << " bytes left; longest line "
              << small.longest << " bytes\n";
    EXPECT_EQ(count(back, true), 1000) << reasonOf(back);
    for (const auto& item : kept) ASSERT_TRUE(fs::exists(item.path)) << item.path;
    EXPECT_EQ(linesOf(other, "put back " + theirs + " ok "), 1000u);
    expectEachPutBackLineHasItsOutcome(user);
    expectEachPutBackLineHasItsOutcome(other);
    EXPECT_EQ(linesWith("couldn't record the change"), 0u);
    // The restarts gave the user's items no first try again: after the first
    // run each took of its part of the reserve alone, never of the other's room.
    for (std::size_t run = 1; run < leftAfter.size(); ++run)
        EXPECT_GE(leftAfter[run], 1000 * HelperService::roomPerHeldItem) << "run " << run;
    EXPECT_LE(small.longest, HelperService::longestLine);
}

// A start on a disk with less room than what is held needs sets aside only
// what is there and says so; the first tries past it wait as tries again do,
// never failing for a full disk, and come back once there is room.
TEST_F(OnASmallLogDisk, AStartWithLessRoomThanWhatIsHeldSetsAsideWhatThereIsAndTheOtherFirstTriesWait) {
    const std::string id = UUID::random().uuidString();
    const auto items = junk(1000, "held");
    ASSERT_EQ(count(holdAs(user, items, id), true), 1000);
    // Something else takes the disk meanwhile: it leaves room for 300 first tries.
    const fs::path ballast = small.folder / "ballast";
    std::ofstream(ballast).close();
    fs::resize_file(ballast, static_cast<std::uintmax_t>(freeBesideThePlainLogs() - 300 * HelperService::roomPerHeldItem - 100));
    restart();
    // Said at the start, before anyone asks for anything.
    auto startLine = [&] {
        const auto said = messagesOf(logFile());
        return std::count_if(said.begin(), said.end(), [](const std::string& m) {
            return m.starts_with("start: the log's disk has room for the first put back of 300 of the 1000 items held (");
        });
    };
    EXPECT_EQ(startLine(), 1);
    const auto back = putBackAs(user, id);
    EXPECT_EQ(count(back, true), 300) << reasonOf(back);
    // The user took nothing of its part: what is short is the disk's room.
    EXPECT_EQ(count(back, false, waitsForDiskWords()), 700) << reasonOf(back);
    EXPECT_EQ(startLine(), 1);
    const auto said = messagesOf(logFile());
    EXPECT_EQ(std::count_if(said.begin(), said.end(), [](const std::string& m) {
                  return m.starts_with("start: the log's disk has room for the first put back of 300 of the 1000 items held (") &&
                         m.ends_with("); the first tries of the other 700 wait for room as tries again do");
              }),
              1);
    expectEachPutBackLineHasItsOutcome(user);
    EXPECT_EQ(linesWith("couldn't record the change"), 0u);
    EXPECT_EQ(linesOf(user, "about to put back "), 300u);

    fs::remove(ballast);
    const auto rest = putBackAs(user, id);
    EXPECT_EQ(count(rest, true), 700) << reasonOf(rest);
    for (const auto& item : items) EXPECT_TRUE(fs::exists(item.path)) << item.path;
    expectEachPutBackLineHasItsOutcome(user);
}

// What a restart keeps of each item's tries: an item tried before, whatever
// became of the try, has had its first try, and a start sets aside room for
// the items never tried alone. An action whose folder has no record of its
// tries (one held by an earlier version) has none of its first tries spent.
TEST_F(OnASmallLogDisk, ARestartSetsAsideRoomForTheItemsNeverTriedAlone) {
    const std::string tried = UUID::random().uuidString(), fresh = UUID::random().uuidString();
    ASSERT_EQ(count(holdAs(user, junk(500, "tried"), tried), true), 500);
    everyTryLoses("tried");
    EXPECT_EQ(count(putBackAs(user, tried), false, std::string(S::rOccupied)), 500);
    const auto untried = junk(200, "fresh");
    ASSERT_EQ(count(holdAs(user, untried, fresh), true), 200);
    // Room beside the logs for the 200 never tried, and not for the 500 tried before.
    const fs::path ballast = small.folder / "ballast";
    std::ofstream(ballast).close();
    fs::resize_file(ballast, static_cast<std::uintmax_t>(freeBesideThePlainLogs() - 200 * HelperService::roomPerHeldItem - 100));
    auto startLines = [&] {
        const auto said = messagesOf(logFile());
        return std::count_if(said.begin(), said.end(), [](const std::string& m) { return m.starts_with("start: "); });
    };
    restart();
    // Its part untouched (first tries take none of it): the disk's room is what is short.
    EXPECT_EQ(count(putBackAs(user, tried), false, waitsForDiskWords()), 500);
    const auto back = putBackAs(user, fresh);
    EXPECT_EQ(count(back, true), 200) << reasonOf(back);
    EXPECT_EQ(startLines(), 0);

    // Without the record, as an earlier version left its actions, the tried
    // items' first tries are not spent: the start has room for none of them.
    std::size_t records = 0;
    for (const auto& action : fs::directory_iterator(holding()))
        if (action.is_directory()) records += fs::remove(action.path() / HoldingArea::putBackTriedName) ? 1 : 0;
    EXPECT_EQ(records, 1u);
    restart();
    const auto again = putBackAs(user, tried);
    const int waiting = count(again, false, waitsForDiskWords()), firstTries = count(again, false, std::string(S::rOccupied));
    EXPECT_GT(waiting, 0);
    EXPECT_GT(firstTries, 0);
    EXPECT_EQ(waiting + firstTries, 500);
    EXPECT_EQ(startLines(), 1);
    expectEachPutBackLineHasItsOutcome(user);
    EXPECT_EQ(linesWith("couldn't record the change"), 0u);
}

// The expiry of an action's older items gives back the room their put backs
// kept, while the items held into it later keep theirs: once the disk's room
// for holds is spent, what the expiry took can be held again.
TEST_F(OnASmallLogDisk, TheExpiryOfAnActionsOlderItemsGivesBackTheirRoomAndTheYoungerOnesKeepTheirs) {
    const std::string older = UUID::random().uuidString();
    fake.clockShift = 60;
    ASSERT_EQ(count(holdAs(user, junk(1000, "first-"), older), true), 1000);
    fake.clockShift = 6 * 86400.0;
    const auto later = junk(10, "later-");
    ASSERT_EQ(count(holdAs(user, later, older), true), 10);
    // Other users' holds take the rest of the room, until one is refused for it.
    bool roomLeft = true;
    for (int call = 0; roomLeft && call < 20; ++call) {
        const auto requests = junk(1000, "fill-" + std::to_string(call) + "-");
        const auto answer = holdAs(user + 1 + static_cast<uid_t>(call), requests, UUID::random().uuidString());
        ASSERT_EQ(count(answer, false, noRoomWords()), static_cast<int>(requests.size()) - count(answer, true))
            << reasonOf(answer);
        roomLeft = count(answer, true) == static_cast<int>(requests.size());
    }
    ASSERT_FALSE(roomLeft) << "the disk never ran out of room for holds";
    fake.clockShift = 7 * 86400.0 + 3600;
    onSmallDisk.expireHolding();
    for (const auto& item : later) EXPECT_FALSE(fs::exists(item.path)) << "held later, it stays held: " << item.path;
    // 1,000 items' room is free again: 400 holds' lines and their put backs fit.
    const auto again = junk(400, "again-");
    const auto answer = holdAs(user, again, UUID::random().uuidString());
    EXPECT_EQ(count(answer, true), 400) << reasonOf(answer);
    // The younger items' put backs still have their room.
    const auto back = putBackAs(user, older);
    EXPECT_EQ(count(back, true), 10) << reasonOf(back);
    for (const auto& item : later) EXPECT_TRUE(fs::exists(item.path)) << item.path;
}

// A hold refused for items named with control characters, and a failed one,
// writes lines within the bound too, each name cut with how long it was and
// the start of its digest; the line of all a call refused names its first
// items as every change line writes them, each with its reason whole, as
// many as the line has room for, and says how many it named.
TEST_F(AnUndo, LinesNamingSeveralLongNamesStayWithinTheBound) {
    HelperService::CallerScope as(user);
    const std::string reason(S::rHelperNotInCatalog);
    for (const bool longNames : {true, false}) {
        const std::string id = UUID::random().uuidString();
        std::vector<HoldRequest> outside;
        for (int i = 0; i < 3; ++i) {
            const std::string name = longNames ? controlName(i) : "o-" + std::to_string(i);
            outside.push_back({root.write("Library/Elsewhere/" + name, "x").string(), 1, std::nullopt});
        }
        EXPECT_EQ(count(hold(outside, id), false), 3);
        const auto plain = messagesOf(logFile());
        const auto refused = std::find_if(plain.begin(), plain.end(), [&](const std::string& m) {
            return m.starts_with("hold " + id + " refused 3 items");
        });
        ASSERT_NE(refused, plain.end());
        // Each item named stands whole, or cut with how long it was and the start of its digest.
        std::size_t named = 0;
        for (std::size_t i = 0; i < outside.size(); ++i) {
            const std::string after = test::quoted(reason) + " ", path = outside[i].path;
            const bool whole = refused->find(after + test::quoted(path)) != std::string::npos;
            const bool cut = std::regex_search(*refused, std::regex(after + R"("[^"]*\()" + std::to_string(path.size()) +
                                                                    R"( bytes, #[0-9a-f]{16}\)[^"]*-)" +
                                                                    std::to_string(i) + "\""));
            named += whole || cut ? 1 : 0;
        }
        EXPECT_GE(named, 1u) << *refused;
        const std::string counted = named == 3 ? ": " : named == 1 ? ", the first: " : ", the first 2: ";
        EXPECT_TRUE(refused->starts_with("hold " + id + " refused 3 items" + counted)) << *refused;
        if (longNames) {
            EXPECT_EQ(named, 1u) << *refused;
        }
    }
    const auto held = junk(1, "once");
    ASSERT_EQ(count(hold(held), true), 1);
    facts.renameNoReplace = [](const platform::Place&, const platform::Place&) { return EROFS; };
    EXPECT_EQ(count(putBack(), false), 1);
    const auto plain = messagesOf(logFile());
    const auto failed = std::find_if(plain.begin(), plain.end(), [](const std::string& m) {
        return m.starts_with("user " + std::to_string(user) + ": put back " + actionID + " failed: \"");
    });
    ASSERT_NE(failed, plain.end());
    EXPECT_TRUE(failed->ends_with("\" " + test::quoted(held[0].path))) << *failed;
    for (const auto& file : {changeLog(), logFile()})
        for (const auto& message : messagesOf(file)) EXPECT_LE(message.size() + 22, HelperService::longestLine) << message;
}

// Names alike but for their middle, as a thousand rotated logs of one
// service are: each is written as a text of its own, the same in the line
// that says it is about to change and in the line of what became of it,
// whether it was made or not.
TEST_F(AnUndo, NamesThatShareALongHeadAndEndAreWrittenApartAndPairedWithTheirOutcomes) {
    HelperService::CallerScope as(user);
    auto name = [](int i) { return std::string(100, '\x01') + std::to_string(1000 + i) + std::string(100, 'z') + ".bin"; };
    std::vector<std::string> actions;
    for (int part = 0; part < 2; ++part) {
        std::vector<HoldRequest> requests;
        for (int i = part * 500; i < (part + 1) * 500; ++i) {
            const auto item = root.write("Library/Caches/" + name(i), "x");
            struct stat facts {};
            ASSERT_EQ(::lstat(item.c_str(), &facts), 0);
            requests.push_back({item.string(), int64_t{facts.st_blocks} * 512, std::nullopt});
        }
        actions.push_back(UUID::random().uuidString());
        ASSERT_EQ(count(hold(requests, actions.back()), true), 500);
    }
    // A third of the moves back find their place taken: their outcome says so, and when to try again.
    facts.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        const std::string_view path(to.path);
        const auto at = path.find_first_not_of('\x01', path.find('\x01'));
        if (at != std::string_view::npos && std::stoi(std::string(path.substr(at, 4))) % 3 == 0) return EEXIST;
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    int back = 0;
    for (const auto& id : actions) back += count(putBack(id), true);
    EXPECT_EQ(back, 667);

    const auto lines = messagesOf(changeLog());
    std::size_t longest = 0;
    std::string longestLine;
    for (const auto& line : lines)
        if (line.size() + 22 > longest) longest = line.size() + 22, longestLine = line;
    std::cout << "names alike: " << lines.size() << " change lines, the longest " << longest << " bytes: " << longestLine
              << "\n";
    EXPECT_LE(longest, HelperService::longestLine);
    const std::string me = "user " + std::to_string(user) + ": ";
    for (const std::string change : {"hold ", "put back "}) {
        std::set<std::string> named; // the items as the "about to" lines name them
        for (const auto& id : actions) {
            const std::string about = me + "about to " + change + id + " ";
            for (const auto& line : lines) {
                if (!line.starts_with(about)) continue;
                const std::string item = line.substr(about.size());
                EXPECT_NE(item.find(" bytes, #"), std::string::npos) << "not cut: " << item;
                EXPECT_TRUE(named.insert(id + " " + item).second) << "written alike: " << item;
                // Exactly one outcome names it as its line did.
                const std::string made = me + change + id + " ok " + item;
                const std::string notMade = me + change + id + " not made: ";
                const auto outcomes = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                    return l == made || (l.starts_with(notMade) && l.find("\" " + item + "; it can be tried again after ") !=
                                                                     std::string::npos);
                });
                EXPECT_EQ(outcomes, 1) << change << item;
            }
        }
        EXPECT_EQ(named.size(), 1000u) << change;
    }
}

// An emptying or expiry of an action that holds nothing still writes the
// outcome of its line.
TEST_F(AnUndo, AnActionThatHoldsNothingHasItsOutcomeWhenItIsRemoved) {
    HelperService::CallerScope as(user);
    for (const bool expiry : {false, true}) {
        const std::string id = UUID::random().uuidString();
        ASSERT_EQ(count(hold(junk(1, expiry ? "expired-nothing" : "emptied-nothing"), id), true), 1);
        const auto held = heldOf(id);
        ASSERT_EQ(held.size(), 1u);
        fs::remove(held.front().heldPath.value());
        if (expiry) {
            fake.clockShift = HoldingArea::keptDays * 86400.0 + 60;
            EXPECT_EQ(service.expireHolding(), 1);
        } else {
            EXPECT_EQ(service.emptyHolding(0), 1);
        }
        const std::string kind = expiry ? "expire" : "empty";
        EXPECT_EQ(linesWith("about to " + kind + " " + id + ": 0 items"), 1u) << kind;
        EXPECT_EQ(linesWith(std::string(expiry ? "expired " : "emptied ") + id + ": it held nothing"), 1u) << kind;
    }
}

namespace {

// The records of what came back that an emptying drafted, as they lie in the holding folder.
std::vector<fs::path> draftsIn(const fs::path& holding) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(holding))
        if (entry.path().filename().string().find(".draft-") != std::string::npos) found.push_back(entry.path());
    return found;
}

} // namespace

// An emptying puts the records of what came back on the disk before it
// renames anything, through a descriptor that can be flushed; a flush that
// fails renames nothing and removes nothing, and every answer stays true.
TEST_F(AnUndo, TheEmptyingsRecordsAreOnTheDiskBeforeTheFirstRename) {
    HelperService::CallerScope as(user);
    constexpr int actions = 5;
    std::vector<std::string> ids;
    const auto items = junk(2 * actions, "drafted");
    for (int i = 0; i < actions; ++i) {
        ids.push_back(UUID::random().uuidString());
        ASSERT_EQ(count(hold({items[2 * i], items[2 * i + 1]}, ids.back()), true), 2);
        root.write(fs::path(items[2 * i + 1].path).lexically_relative(root.path()), "taken");
        ASSERT_EQ(count(putBack(ids.back()), true), 1);
    }
    std::atomic<int> flushError = EIO;
    std::atomic<int> flushes = 0, renamesBeforeFlush = 0;
    std::size_t draftsAtFlush = 0, wholeAtFlush = 0;
    platform::FileFacts watched = platform::FileFacts::live();
    watched.flushFileSystem = [&](int fd) {
        ++flushes;
        struct stat facts {};
        EXPECT_EQ(::fstat(fd, &facts), 0);
        EXPECT_TRUE(S_ISDIR(facts.st_mode));
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_PATH, 0) << "a descriptor that can't be flushed";
        const auto drafts = draftsIn(holding());
        draftsAtFlush = drafts.size();
        wholeAtFlush = 0;
        for (const auto& draft : drafts) {
            std::ifstream in(draft);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            if (HoldingArea::Manifest::fromJSON(text)) ++wholeAtFlush;
        }
        return flushError.load();
    };
    watched.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        if (flushes == 0) ++renamesBeforeFlush;
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    HelperService emptying = serviceOver(watched);
    // The flush fails: nothing is renamed, nothing removed, no draft left, and the emptying says why.
    try {
        emptying.emptyHolding(0);
        ADD_FAILURE() << "not refused";
    } catch (const HelperRefusal& refusal) {
        EXPECT_EQ(std::string(refusal.what()),
                  "The records of what came back couldn't be written to the disk (Input/output error); nothing was "
                  "emptied.");
    }
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(draftsAtFlush, static_cast<std::size_t>(actions));
    EXPECT_EQ(actionsHeld().size(), static_cast<std::size_t>(actions));
    EXPECT_TRUE(draftsIn(holding()).empty());
    EXPECT_EQ(linesWith("not made: \"" + std::string(HoldingArea::backRecordNotWritten)), static_cast<std::size_t>(actions));
    for (const auto& id : ids) {
        const auto answer = heldOf(id);
        EXPECT_EQ(count(answer, true), 1) << id;
        EXPECT_EQ(count(answer, false, std::string(S::rAlreadyPutBack)), 1) << id;
    }
    // It succeeds: every draft was whole on the disk before the first rename.
    flushError = 0;
    flushes = 0;
    EXPECT_EQ(emptying.emptyHolding(0), actions);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(renamesBeforeFlush, 0);
    EXPECT_EQ(wholeAtFlush, static_cast<std::size_t>(actions));
    EXPECT_TRUE(actionsHeld().empty());
    for (const auto& id : ids) EXPECT_EQ(count(heldOf(id), false, std::string(S::rAlreadyPutBack)), 1) << id;
}

// A draft an emptying left when it ended before it was done goes with the
// next emptying; the expiry never takes a draft from under an emptying that
// is writing it.
TEST_F(AnUndo, ADraftLeftBehindGoesAndALiveOneStays) {
    HelperService::CallerScope as(user);
    const std::string id = UUID::random().uuidString();
    const auto items = junk(2, "live-draft");
    ASSERT_EQ(count(hold(items, id), true), 2);
    root.write(fs::path(items[1].path).lexically_relative(root.path()), "taken");
    ASSERT_EQ(count(putBack(id), true), 1);
    const fs::path left = holding() / (".back-0123456789ABCDEF0123456789ABCDEF.draft-" + std::to_string(::getpid()) + ".1");
    {
        std::ofstream out(left);
        out << "{\"created\":8";
    }
    std::size_t survived = 0;
    platform::FileFacts watched = platform::FileFacts::live();
    watched.flushFileSystem = [&](int fd) {
        // Half written, as the expiry could meet it: the expiry leaves it.
        for (const auto& draft : draftsIn(holding())) {
            std::ifstream in(draft);
            const std::string whole((std::istreambuf_iterator<char>(in)), {});
            fs::resize_file(draft, whole.size() / 2);
            (void)service.expireHolding();
            if (fs::exists(draft)) ++survived;
            std::ofstream(draft, std::ios::trunc) << whole;
        }
        return platform::FileFacts::live().flushFileSystem(fd);
    };
    EXPECT_EQ(serviceOver(watched).emptyHolding(0), 1);
    EXPECT_EQ(survived, 1u);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(draftsIn(holding()).empty());
    EXPECT_EQ(count(heldOf(id), false, std::string(S::rAlreadyPutBack)), 1);
}

// A put back writes its lines with the holding area's lock already had: no
// other call of the caller's (an emptying, one of the action's older items
// alone, another put back) comes between its lines and its moves. Each finds
// the area busy and changes nothing, and every item written down comes back,
// none told as turned away.
TEST_F(AnUndo, NoOtherCallComesBetweenAPutBacksLinesAndItsMoves) {
    struct Case {
        std::string name;
        std::function<void(HoldingArea&, const UUID&)> between; // another call of the caller's, and what it did
    };
    const std::vector<Case> cases{
        {"emptied", [](HoldingArea& area, const UUID&) { EXPECT_EQ(area.empty(0, Date::now()), 0); }},
        {"older emptied",
         [](HoldingArea& area, const UUID&) {
             const auto emptying = area.emptied(1, Date::now());
             EXPECT_EQ(emptying.refused, std::optional<std::string>(HoldingArea::busy));
         }},
        {"put back",
         [](HoldingArea& area, const UUID& action) {
             EXPECT_EQ(count(area.putBack(action), false, std::string(HoldingArea::busy)), 2);
         }}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto requests = junk(2, "meanwhile-" + std::to_string(round++) + "-");
        const UUID action = UUID::random();
        HoldingArea area(root.path(), service.layout, facts, user);
        const Date now = Date::now();
        ASSERT_EQ(count(area.hold({requests[0]}, action, now.addingSeconds(-2 * 86400.0)), true), 1);
        ASSERT_EQ(count(area.hold({requests[1]}, action, now), true), 1);
        std::vector<std::pair<std::string, HoldingArea::Unmade>> told;
        bool between = true;
        area.ahead = [&](const std::vector<HoldingArea::Change>& changes) {
            if (between) {
                between = false;
                HoldingArea other(root.path(), service.layout, facts, user);
                c.between(other, action);
            }
            return std::vector<std::optional<std::string>>(changes.size());
        };
        area.unmade = [&](const HoldingArea::Change&, const std::string& reason, HoldingArea::Unmade how) {
            told.emplace_back(reason, how);
        };
        EXPECT_EQ(count(area.putBack(action), true), 2);
        for (const auto& request : requests) EXPECT_TRUE(fs::exists(request.path)) << request.path;
        EXPECT_TRUE(told.empty());
    }
}

// The day's share runs as the clock runs forward, as a pause does: a clock
// set back neither lengthens what is left of it nor begins a new one.
TEST_F(AnUndo, TheDaysShareRunsAsTheClockRunsForward) {
    HelperService::CallerScope as(user);
    spendTheDay();
    auto refusal = [&] { return reasonOf(hold(junk(1, "late"), UUID::random().uuidString())); };
    auto spent = [](int hours) { return MaintenanceTasks::changesSpent(HelperService::changesPerUserPerDay, hours); };
    fake.clockShift = 2 * 3600.0;
    EXPECT_EQ(refusal(), spent(22));
    for (const double back : {0.0, -3 * 3600.0}) {
        fake.clockShift = back;
        EXPECT_EQ(refusal(), spent(22)) << back;
    }
    fake.clockShift = -3 * 3600.0 + 22 * 3600.0 + 1;
    EXPECT_EQ(count(hold(junk(1, "next-day"), UUID::random().uuidString()), true), 1);
}

// A draft is a running emptying's only while the process that wrote it runs:
// its id and when it started tell, so one whose id a later process was given
// goes with the next emptying, and one of a process that runs stays.
TEST_F(AnUndo, ADraftWhoseWritersIdALaterProcessHasGoes) {
    HelperService::CallerScope as(user);
    ASSERT_EQ(count(hold(junk(1, "draft-owner")), true), 1);
    const pid_t running = ::getppid();
    std::ifstream stat("/proc/" + std::to_string(running) + "/stat");
    std::string text;
    ASSERT_TRUE(std::getline(stat, text));
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string started;
    for (int i = 3; i <= 22; ++i) fields >> started;
    ASSERT_FALSE(started.empty());
    auto draft = [&](const std::string& start) {
        const fs::path path = holding() / (".back-0123456789ABCDEF0123456789ABCDEF.draft-" + std::to_string(running) +
                                           "." + start + ".1");
        std::ofstream(path) << "{\"created\":8";
        return path;
    };
    const fs::path ofRunning = draft(started), ofLater = draft(started + "7");
    (void)service.emptyHolding(30);
    EXPECT_TRUE(fs::exists(ofRunning));
    EXPECT_FALSE(fs::exists(ofLater));
}

namespace {

// Holds the holding area's lock as another process would, while it lives.
struct LockedByAnother {
    platform::Descriptor fd;
    explicit LockedByAnother(const fs::path& holding)
        : fd(::open(fs::path(holding).concat(HoldingArea::lockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_TRUE(fd.ok());
        EXPECT_EQ(::flock(fd.get(), LOCK_EX), 0);
    }
};

} // namespace

// Eight users race their own put backs, every move back losing a race, while
// a ninth user asks for its 1,000 items back and is turned away busy; the
// helper restarts, and the next day the racers race again. The call turned
// away tried no move: it spent no first try, so the ninth user's items come
// back on the room set aside for them, every line with its outcome.
TEST_F(OnASmallLogDisk, APutBackTurnedAwayBusySpendsNoTryAndComesBackAfterARestartAndASecondDaysRacers) {
    constexpr int racers = 8;
    constexpr uid_t victim = user + racers + 1;
    std::vector<uid_t> users;
    std::vector<std::string> ids;
    for (int k = 0; k < racers; ++k) {
        users.push_back(user + static_cast<uid_t>(k));
        ids.push_back(UUID::random().uuidString());
        ASSERT_EQ(count(holdAs(users.back(), junk(500, "racer" + std::to_string(k) + "-"), ids.back()), true), 500);
    }
    const std::string victims = UUID::random().uuidString();
    const auto items = junk(1000, "victim");
    ASSERT_EQ(count(holdAs(victim, items, victims), true), 1000);
    everyTryLoses("racer");
    {
        const LockedByAnother locked(holding());
        const auto busy = putBackAs(victim, victims);
        EXPECT_EQ(count(busy, false, std::string(HoldingArea::busy)), 1000) << reasonOf(busy);
    }
    // Turned away before its lines: it wrote down nothing it was about to do.
    EXPECT_EQ(linesOf(victim, "about to put back "), 0u);
    EXPECT_EQ(linesOf(victim, "put back " + victims + " not made: "), 0u);
    EXPECT_LT(putBackUntilNoLine(users, ids), 40);
    restart();
    fake.clockShift = fake.clockShift + 86400;
    EXPECT_LT(putBackUntilNoLine(users, ids), 40);
    const auto back = putBackAs(victim, victims);
    std::cout << "a put back turned away busy among eight racers, a restart and a second day's racers: "
              << count(back, true) << " of 1000 back; " << capacity - small.used() << " bytes left of " << capacity
              << ", " << freeBesideThePlainLogs() << " beside the plain logs and their room\n";
    EXPECT_EQ(count(back, true), 1000) << reasonOf(back);
    for (const auto& item : items) ASSERT_TRUE(fs::exists(item.path)) << item.path;
    for (uid_t racer : users) expectEachPutBackLineHasItsOutcome(racer);
    expectEachPutBackLineHasItsOutcome(victim);
    EXPECT_EQ(linesOf(victim, "put back " + victims + " ok "), 1000u);
    EXPECT_EQ(linesWith("couldn't record the change"), 0u);
}

// A call turned away before its moves, by another's lock or by a lock that
// can't be had at all, writes no change line and leaves every first try the
// item's: in the action's record of tries too, and on a disk
// whose room is short, where only first tries go, the items come back.
TEST_F(OnASmallLogDisk, ACallTurnedAwayBeforeItsMovesLeavesEveryFirstTryAsItWas) {
    const fs::path lockFile = fs::path(holding()).concat(HoldingArea::lockSuffix);
    struct Case {
        std::string name;
        std::function<std::any()> turnAway; // what keeps the lock from the call while it lives
    };
    const std::vector<Case> cases{
        {"busy", [&] { return std::any(std::make_shared<LockedByAnother>(holding())); }},
        {"its lock refused", [&] {
             std::error_code ignored;
             fs::remove(lockFile, ignored);
             fs::create_symlink(small.folder / "elsewhere", lockFile);
             return std::any(std::shared_ptr<void>(nullptr, [&](void*) { fs::remove(lockFile); }));
         }}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = UUID::random().uuidString();
        const auto items = junk(200, "turned-" + std::to_string(round++) + "-");
        ASSERT_EQ(count(holdAs(user, items, id), true), 200);
        std::string turnedAway;
        {
            const auto keeping = c.turnAway();
            const auto answer = putBackAs(user, id);
            EXPECT_EQ(count(answer, false), 200) << reasonOf(answer);
            turnedAway = reasonOf(answer);
        }
        EXPECT_EQ(linesOf(user, "about to put back " + id), 0u) << turnedAway;
        EXPECT_EQ(linesOf(user, "put back " + id + " not made: "), 0u) << turnedAway;
        for (const auto& action : fs::directory_iterator(holding())) {
            const fs::path tried = action.path() / HoldingArea::putBackTriedName;
            if (action.is_directory()) {
                EXPECT_TRUE(!fs::exists(tried) || fs::file_size(tried) == 0) << test::readFile(tried);
            }
        }
        // Room for the items' own first tries alone.
        const fs::path ballast = fillUntil(100, 200 * HelperService::roomPerHeldItem);
        const auto back = putBackAs(user, id);
        EXPECT_EQ(count(back, true), 200) << reasonOf(back);
        for (const auto& item : items) EXPECT_TRUE(fs::exists(item.path)) << item.path;
        fs::remove(ballast);
    }
    expectEachPutBackLineHasItsOutcome(user);
}

// A put back turned away before its moves (here its lock can't be had at
// all, which answers at once) writes one line for the call and no change
// line, no more than turnedAwayLinesPerUserPerDay of them a user a day: past
// it none, while another user's calls still write theirs, and a day later
// one again.
TEST_F(OnASmallLogDisk, PutBacksTurnedAwayWriteALineEachUpToTheUsersBoundOfTheDay) {
    constexpr uid_t other = user + 1;
    const std::string id = UUID::random().uuidString(), theirs = UUID::random().uuidString();
    ASSERT_EQ(count(holdAs(user, junk(3, "bounded-"), id), true), 3);
    ASSERT_EQ(count(holdAs(other, junk(3, "theirs-"), theirs), true), 3);
    const fs::path lockFile = fs::path(holding()).concat(HoldingArea::lockSuffix);
    fs::remove(lockFile);
    fs::create_symlink(small.folder / "elsewhere", lockFile);
    // Each names the user it was turned away for.
    auto failedLines = [&](uid_t who, const std::string& action) {
        std::size_t found = 0;
        for (const auto& file : {fs::path(logFile()).concat(".1"), logFile()}) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);)
                found += line.find(" user " + std::to_string(who) + ": put back " + action + " failed") !=
                                 std::string::npos
                             ? 1
                             : 0;
        }
        return found;
    };
    const auto bound = static_cast<std::size_t>(HelperService::turnedAwayLinesPerUserPerDay);
    for (std::size_t call = 0; call < bound + 5; ++call) ASSERT_EQ(count(putBackAs(user, id), false), 3);
    EXPECT_EQ(failedLines(user, id), bound);
    ASSERT_EQ(count(putBackAs(other, theirs), false), 3);
    EXPECT_EQ(failedLines(other, theirs), 1u);
    fake.clockShift = fake.clockShift + static_cast<double>(HelperService::logSharePeriod.count()) + 1;
    ASSERT_EQ(count(putBackAs(user, id), false), 3);
    EXPECT_EQ(failedLines(user, id), bound + 1);
    EXPECT_EQ(linesOf(user, "about to put back "), 0u);

    fs::remove(lockFile);
    EXPECT_EQ(count(putBackAs(user, id), true), 3);
    expectEachPutBackLineHasItsOutcome(user);
}

namespace {

// When a user asks for an action back, turned away busy each time, and when
// the expiry runs after (the lock free), both from the hold; and whether the
// expiry keeps every item for the owner.
struct BusyAsks {
    std::string name;
    std::vector<double> asks;
    double expiry;
    bool keeps;
};
constexpr double aDay = 86400;

class PutBacksTurnedAwayBusy : public OnASmallLogDisk, public testing::WithParamInterface<BusyAsks> {};

} // namespace

// A user's put backs turned away busy again and again, on a log disk below
// its reserve, across a restart, and the clock moved to the expiry and past:
// no turned-away call spends a try, takes of the user's part of the reserve
// or writes a change line; the expiry keeps what was asked back and never
// tried, says so once a day, and the owner's next put back brings back every
// item. The keep has an end: asked no more, what is left goes once the ask
// is a day old, and asked on and on, once it is keptUntriedDays past its time.
TEST_P(PutBacksTurnedAwayBusy, LoseNoItemTheOwnerStillAsksFor) {
    const BusyAsks& c = GetParam();
    constexpr int items = 1000;
    const std::string id = UUID::random().uuidString();
    const auto held = junk(items, "victim");
    ASSERT_EQ(count(holdAs(user, held, id), true), items);
    fillUntil(3'000'000);
    for (std::size_t k = 0; k < c.asks.size(); ++k) {
        fake.clockShift = c.asks[k];
        const LockedByAnother locked(holding());
        const auto busy = putBackAs(user, id);
        ASSERT_EQ(count(busy, false, std::string(HoldingArea::busy)), items) << reasonOf(busy);
        if (k == 0) restart();
    }
    EXPECT_EQ(linesOf(user, "about to put back "), 0u);
    EXPECT_FALSE(fs::exists(reserveRecord())) << test::readFile(reserveRecord());
    fake.clockShift = c.expiry;
    running->expireHolding();
    fake.clockShift = c.expiry + 3600;
    running->expireHolding(); // the next hour's: the keep is said once a day
    if (!c.keeps) {
        for (const auto& item : held) EXPECT_FALSE(fs::exists(item.path)) << item.path;
        EXPECT_EQ(count(putBackAs(user, id), true), 0);
        return;
    }
    EXPECT_EQ(linesOf(user, "expire "), 1u);
    EXPECT_EQ(linesWith("asked back and never tried stay held"), 1u);
    const auto back = putBackAs(user, id);
    EXPECT_EQ(count(back, true), items) << reasonOf(back);
    for (const auto& item : held) EXPECT_TRUE(fs::exists(item.path)) << item.path;
    expectEachPutBackLineHasItsOutcome(user);
    EXPECT_EQ(linesWith("your part of that room is spent"), 0u);
    EXPECT_LE(small.longest, HelperService::longestLine);
}

INSTANTIATE_TEST_SUITE_P(
    OnASmallLogDisk, PutBacksTurnedAwayBusy,
    testing::Values(BusyAsks{"ThreeTimesAndInItsLastDay", {0, 60, 120, 7 * aDay + 12 * 3600}, 8 * aDay, true},
                    BusyAsks{"UpToItsLastDay", {0, aDay, 6 * aDay + 23 * 3600, 7 * aDay + 12 * 3600}, 8 * aDay, true},
                    BusyAsks{"OnPastTheWeek", {0, 7 * aDay + 12 * 3600, 8 * aDay + 6 * 3600}, 9 * aDay, true},
                    BusyAsks{"NoMore", {0, 60, 120}, 9 * aDay, false},
                    BusyAsks{"PastTheKeepsEnd", {0, 13 * aDay, 14 * aDay}, 14 * aDay + 3600, false}),
    [](const testing::TestParamInfo<BusyAsks>& info) { return info.param.name; });

namespace {

// One user's 1,000 items, each first try lost to a race, below the reserve
// with `left` bytes free beside the logs: each try from now takes of the
// user's part.
class WhatAUserTookOfTheReserve : public OnASmallLogDisk {
protected:
    const std::string id = UUID::random().uuidString();
    const int64_t part = HelperService::reservePart(HelperService::reserveFor(capacity));
    const int linesAPart = static_cast<int>(part / HelperService::reserveTakenPerLine);
    int failures = 0;

    void SetUp() override {
        OnASmallLogDisk::SetUp();
        ASSERT_EQ(count(holdAs(user, junk(1000, "tried"), id), true), 1000);
        everyTryLoses("tried");
        ASSERT_EQ(count(putBackAs(user, id), false, std::string(S::rOccupied)), 1000);
        ASSERT_LT(3'000'000, HelperService::reserveFor(capacity));
        fillUntil(3'000'000);
    }
    // Asked again once the pause of its last failure is over: how many were tried, and how many wait for room.
    std::pair<int, int> askedAgain() {
        fake.clockShift = fake.clockShift + static_cast<double>(HelperService::putBackPause(++failures).count()) + 1;
        const auto answer = putBackAs(user, id);
        return {count(answer, false, std::string(S::rOccupied)), count(answer, false, waitsForRoomWords())};
    }
    double now() { return fake.disk().now().secondsSinceReferenceDate; }
};

} // namespace

// What a user took of the reserve is written beside the logs before its
// lines, and read back at every start: a restart gives no part anew.
TEST_F(WhatAUserTookOfTheReserve, IsKnownAgainAtEveryStart) {
    EXPECT_EQ(askedAgain(), std::make_pair(1000, 0));
    struct stat facts {};
    ASSERT_EQ(::lstat(reserveRecord().c_str(), &facts), 0);
    EXPECT_TRUE(S_ISREG(facts.st_mode));
    EXPECT_EQ(facts.st_mode & 07777, 0600u);
    EXPECT_EQ(facts.st_uid, ::geteuid());
    EXPECT_TRUE(test::readFile(reserveRecord()).starts_with(std::to_string(user) + " " + std::to_string(1000 * HelperService::reserveTakenPerLine) + " "))
        << test::readFile(reserveRecord());
    restart();
    // What is left of the part, and no more.
    EXPECT_EQ(askedAgain(), std::make_pair(linesAPart - 1000, 2000 - linesAPart));
    restart();
    EXPECT_EQ(askedAgain(), std::make_pair(0, 1000));
    expectEachPutBackLineHasItsOutcome(user);
}

// A record that is damaged, a link, open to others' writes or a day old is
// read no further than it can be believed: its lines that read as such
// count, the rest are passed over and said so, a link is never followed and
// is replaced by a record of the helper's own.
TEST_F(WhatAUserTookOfTheReserve, ADamagedRecordIsReadSafely) {
    const fs::path elsewhere = root.path() / "elsewhere-record";
    const std::string u = std::to_string(user);
    std::string linked; // what the link led to
    struct Case {
        std::string name;
        std::function<void(const std::string& spent)> write; // the record, given a line of a part spent now
        bool read;  // the user's part is spent after the start
        bool said;  // the start says what was wrong
    };
    auto plain = [&](std::string text, mode_t mode = 0600) {
        std::error_code ignored;
        fs::remove(reserveRecord(), ignored);
        std::ofstream(reserveRecord()) << text;
        fs::permissions(reserveRecord(), static_cast<fs::perms>(mode));
    };
    const std::vector<Case> cases{
        {"a spent part among damaged lines",
         [&](const std::string& spent) { plain("garbage\n-5 100 0\n" + u + " 12 nan\n" + spent + u + " 1 2 3\n" + u + " 99 9"); },
         true, true},
        {"a count past any reserve",
         [&](const std::string&) { plain(u + " 99999999999999999999 " + std::to_string(now()) + "\n" + u + " 9223372036854775807 " + std::to_string(now()) + "\n"); },
         true, true},
        {"a part spent two days ago",
         [&](const std::string&) { plain(u + " " + std::to_string(part) + " " + std::to_string(now() - 2 * 86400) + "\n"); },
         false, false},
        {"open to others' writes", [&](const std::string& spent) { plain(spent, 0622); }, false, true},
        {"a link to a spent record", [&](const std::string& spent) {
             std::error_code ignored;
             fs::remove(reserveRecord(), ignored);
             linked = spent;
             std::ofstream(elsewhere) << spent;
             fs::create_symlink(elsewhere, reserveRecord());
         }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string spent = u + " " + std::to_string(part) + " " + std::to_string(now()) + "\n";
        c.write(spent);
        const auto startLines = [&] {
            const auto said = messagesOf(logFile());
            return std::count_if(said.begin(), said.end(), [](const std::string& m) {
                return m.starts_with("start: ") && m.find("took of the log disk's reserve") != std::string::npos;
            });
        };
        const auto before = startLines();
        restart();
        EXPECT_EQ(startLines() - before, c.said ? 1 : 0);
        // Each restart forgets the pauses: the items are asked again at once.
        const auto [tried, waiting] = askedAgain();
        EXPECT_EQ(waiting, c.read ? 1000 : 0);
        EXPECT_EQ(tried, c.read ? 0 : 1000);
        // What the service writes next is its own regular file, in place of a link.
        struct stat facts {};
        if (!c.read) {
            ASSERT_EQ(::lstat(reserveRecord().c_str(), &facts), 0);
            EXPECT_TRUE(S_ISREG(facts.st_mode));
            EXPECT_EQ(facts.st_mode & 07777, 0600u);
        }
    }
    EXPECT_EQ(test::readFile(elsewhere), linked);
    expectEachPutBackLineHasItsOutcome(user);
}
