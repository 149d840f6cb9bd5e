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
#include "Support/Helper/LogDiskDouble.hpp"
#include "Support/Helper/MacOSHelperLayout.hpp"
#include "Support/TempFolder.hpp"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;
using test::FakeDisk;
using test::has;
using test::messagesOf;
using test::quoted;

namespace {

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
            return o.ok == ok && (!reason || o.reason == reason);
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
        EXPECT_TRUE(has(messagesOf(logFile()), "start: " + *said));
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

// An emptying that chose an action before the lock removes nothing a put
// back returned meanwhile, nor writes it down as removed; of two emptyings
// that chose one leftover, one alone removes it and says so.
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
        EXPECT_EQ(linesWith("removed " + quoted(request.path)), 0u);
    }

    // A leftover: the folder's content can't be listed while it is removed.
    const auto folder = root.write("Library/Caches/com.example.left/kept.bin", std::string(5000, 'm')).parent_path();
    const std::string leftID = UUID::random().uuidString();
    auto listed = HelperJSON::decodeSystemJunkItems(service.scanSystemJunk()).value();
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
    serviceOver(racing).emptyHolding(0);
    EXPECT_TRUE(actionsHeld().empty());
    EXPECT_EQ(linesWith("(what an earlier emptying left): removed " + quoted(folder.string())), 1u);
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
    auto listed = HelperJSON::decodeSystemJunkItems(service.scanSystemJunk()).value();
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

    // A put back whose move fails for good (another volume by then): tried once.
    facts.renameNoReplace = [](const platform::Place& from, const platform::Place& to) {
        if (std::string_view(to.path).ends_with("stuck-1.bin")) return EXDEV;
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    EXPECT_EQ(count(putBack(stuckID), true), 1); // the item that can come back comes back, past the day
    const auto putBackLines = linesWith("about to put back");
    EXPECT_EQ(count(putBack(stuckID), false, again), 1);
    EXPECT_EQ(linesWith("about to put back"), putBackLines);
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
