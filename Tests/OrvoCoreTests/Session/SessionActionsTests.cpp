/*
 * Tests the action side of a Session. This covers building a plan from the review selection or
 * from given items, confirming it onto a worker, stopping it, refusal by the gate, the executor's
 * last-moment recheck of kept copies, listing and quitting running apps, Put Back, going back to
 * the results, and ignoring with undo. Most tests use the SessionActions fixture: they write files
 * under a temp folder, scan them through a fake scanner, select in the review, then go through
 * preparePlan, confirm and settle, and read the report. The recheck tests call Session::recheck
 * directly and run an Executor through ExecutorFixture. takeTold() is called once to clear and
 * again to read the change names the session announced in between, in order.
 */
#include "OrvoCore/Scan/AsScanned.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Session/Session.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/S.hpp"
#include "SessionFixture.hpp"
#include "Support/EscapedPaths.hpp"

#include <gtest/gtest.h>
#include <mutex>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// Stands in for a scan's shared payload (the storage map's tree) and remembers
// what it was told.
struct RecordingPayload : ScanPayload {
    // One entry per itemsRemoved call, so a test can check both how many calls came and what each
    // carried; a single call with an empty set reads as {{}}.
    std::vector<std::set<std::string>> removed;
    void itemsRemoved(const std::set<std::string>& paths) override { removed.push_back(paths); }
};

// A copy of `group` as a scan records whatever is at `path` now, the object
// included.
ScanItem copyAsScanned(const URL& path, std::string group,
                       const platform::FileFacts& files = platform::FileFacts::live()) {
    // The item is built from the given file facts, so a test can pass its own facts in place of
    // the live ones.
    ScanItem item = scanned(path, files);
    // The walker's values are dereferenced without a check, so `path` must exist when this is
    // called. Session::recheck treats a kept copy that lacks these noted values as changed, as the
    // unrecorded case in SessionRecheck shows.
    AsScanned::note(item, *FileWalker::values(path, files));
    item.copyGroup = std::move(group);
    return item;
}

// Keeps the items' order, so comparing the result also checks the order.
std::vector<URL> urls(const std::vector<ScanItem>& items) {
    std::vector<URL> out;
    for (const auto& item : items) out.push_back(item.url);
    return out;
}

// The URLs of the planned items, in plan order.
std::vector<URL> urls(const std::vector<PlannedAction>& actions) {
    std::vector<URL> out;
    for (const auto& action : actions) out.push_back(action.item.url);
    return out;
}

// One outcome per report entry, in the order the executor wrote them.
std::vector<Outcome> outcomes(const ActionReport& report) {
    std::vector<Outcome> out;
    for (const auto& entry : report.entries) out.push_back(entry.outcome);
    return out;
}

// A result whose scan never counted hidden items reads as 0, so a fresh result and one with every
// ignore rule undone compare alike.
int64_t hidden(const ScanResult& result) {
    auto count = result.counts.find(ScanCount::hiddenByIgnoreList);
    return count == result.counts.end() ? 0 : count->second;
}

// Session tests that share the SessionFixture's temp folder, fake gate, log, main queue and trash
// layout.
class SessionActions : public SessionFixture {
protected:
    // A file written now and scanned as it is on disk.
    ScanItem fileItem(const fs::path& rel, const std::string& content = "content") {
        // The file is written before it is scanned, so the item's recorded facts match the disk.
        return scanned(temp.write(rel, content));
    }
    // Selects every reviewed item one by one. select() returns a refusal that is empty on success,
    // so any refusal fails the test and names the URL.
    void selectAll(Session& session) {
        session.changeReview([](ReviewModel& review) {
            // A failed ASSERT here returns only from the lambda, so the loop stops but the test
            // goes on.
            for (const auto& item : review.items()) ASSERT_FALSE(review.select(item.url)) << item.url;
        });
    }
    // A session that scanned `items` and has them all selected.
    std::shared_ptr<Session> selectedSession(std::vector<ScanItem> items,
                                             std::shared_ptr<FakeScanner> scanner = nullptr) {
        // When no scanner is given, the default one reports exactly `items`, which is why callers
        // that pass their own scanner can pass an empty list.
        if (!scanner) scanner = findingScanner(std::move(items));
        auto session = makeSession(scanner);
        scanNow(*session);
        // The review exists only once the scan has produced results, so selecting has to come
        // after scanNow.
        selectAll(*session);
        return session;
    }
    // Confirms the plan and waits for the action's report.
    void act(Session& session) {
        // confirm() must switch to acting at once; the report only arrives after settle() lets the
        // worker's result reach the session.
        session.confirm();
        ASSERT_EQ(session.phase(), Session::Phase::acting);
        settle(session);
        // On failure, the message shows the session's last error, or an empty string when there is
        // none.
        ASSERT_EQ(session.phase(), Session::Phase::completed) << session.lastError().value_or("");
    }
    // The fixture's trash lives under temp/data/Trash, with moved items in files/ and their
    // records in info/.
    fs::path inTrash(const std::string& name) const { return temp / "data/Trash/files" / name; }
};

} // namespace

// MARK: - Plans

TEST_F(SessionActions, EveryIncludeNoTrashItemsAssignmentRebuildsThePlanWithANewID) {
    // Paths under temp/usb count as a volume without a Trash, so items there land in noTrashVolume
    // rather than toTrash.
    withoutTrash = {(temp / "usb").string()};
    const ScanItem here = fileItem("here");
    const ScanItem away = fileItem("usb/away");
    auto session = selectedSession({here, away});

    session->preparePlan(Destination::trash);
    ASSERT_TRUE(session->plan());
    EXPECT_EQ(urls(session->plan()->toTrash), std::vector<URL>{here.url});
    EXPECT_EQ(urls(session->plan()->noTrashVolume), std::vector<URL>{away.url});
    EXPECT_TRUE(session->plan()->permanentlyDelete.empty());
    // The plan's ID is kept to show that each later setter call builds a new plan rather than
    // editing this one.
    const UUID first = session->plan()->id;

    takeTold();
    session->setIncludeNoTrashItems(true);
    // Changing the flag announces the flag first and the rebuilt plan second; with
    // includeNoTrashItems true, the usb item moves from noTrashVolume to permanentlyDelete.
    EXPECT_EQ(takeTold(), (Names{"includeNoTrashItems", "plan"}));
    EXPECT_NE(session->plan()->id, first);
    EXPECT_EQ(urls(session->plan()->permanentlyDelete), std::vector<URL>{away.url});

    // The value it already holds still rebuilds.
    const UUID second = session->plan()->id;
    session->setIncludeNoTrashItems(true);
    EXPECT_EQ(takeTold(), Names{"plan"});
    EXPECT_NE(session->plan()->id, second);

    // A rebuild reads the selection as it is now, with the destination chosen last.
    session->changeReview([&](ReviewModel& review) { review.deselect(here.url); });
    // The rebuild keeps Destination::trash from the last preparePlan but reads the selection anew,
    // so the deselected item is gone from toTrash.
    session->setIncludeNoTrashItems(false);
    EXPECT_TRUE(session->plan()->toTrash.empty());
    EXPECT_EQ(urls(session->plan()->noTrashVolume), std::vector<URL>{away.url});

    // cancelPlan() also resets includeNoTrashItems to false, and with no plan the setter builds
    // none.
    session->cancelPlan();
    EXPECT_FALSE(session->plan());
    EXPECT_FALSE(session->includeNoTrashItems());
    session->setIncludeNoTrashItems(true);
    EXPECT_FALSE(session->plan());

    // No selection: a plan without actions, which confirm() leaves alone.
    session->changeReview([](ReviewModel& review) { review.selectNone(); });
    // A selection of zero items still gives a plan, only an empty one.
    session->preparePlan(Destination::trash);
    ASSERT_TRUE(session->plan());
    EXPECT_FALSE(session->includeNoTrashItems());
    EXPECT_TRUE(session->plan()->actions().empty());
    takeTold();
    session->confirm();
    // Nothing is announced and the phase stays results, so an empty plan never reaches the worker.
    EXPECT_TRUE(takeTold().empty());
    EXPECT_EQ(session->phase(), Session::Phase::results);
}

TEST_F(SessionActions, ACustomPlanShowsWhatStaysAndKeepsItThroughARebuild) {
    // Plain path strings are enough here, since a custom plan is sorted by path and these items
    // are never touched on disk.
    withoutTrash = {"/usb"};
    const ScanItem here{.url = "/data/here"}, away{.url = "/usb/away"}, stays{.url = "/data/stays"};
    auto session = makeSession(findingScanner({}));

    // Items are given directly: the first list is planned for removal and the second is listed as
    // staying.
    session->preparePlan({here, away}, {stays}, {}, false); // no review needed
    ASSERT_TRUE(session->plan());
    EXPECT_EQ(urls(session->plan()->stays), std::vector<URL>{stays.url});
    EXPECT_EQ(urls(session->plan()->toTrash), std::vector<URL>{here.url});
    const UUID first = session->plan()->id;

    // The rebuild keeps both custom lists; only the unreachable-Trash item moves into
    // permanentlyDelete.
    session->setIncludeNoTrashItems(true);
    EXPECT_NE(session->plan()->id, first);
    EXPECT_EQ(urls(session->plan()->stays), std::vector<URL>{stays.url});
    EXPECT_EQ(urls(session->plan()->permanentlyDelete), std::vector<URL>{away.url});

    // An ordinary plan replaces the custom one, and a rebuild no longer finds it.
    scanNow(*session);
    // With nothing selected after the scan, the ordinary plan is empty, and the rebuild that
    // follows starts from it rather than from the earlier custom lists.
    session->preparePlan(Destination::trash);
    session->setIncludeNoTrashItems(true);
    EXPECT_TRUE(session->plan()->actions().empty());
    EXPECT_TRUE(session->plan()->stays.empty());
}

TEST_F(SessionActions, ATrashOnlyPlanSendsAPermittedCacheToTheTrash) {
    // A home whose one catalog row lets its caches be deleted at once.
    auto catalog = std::make_shared<JunkCatalog>(JunkCatalog{
        1, {{.id = "xdg", .category = "Caches", .path = ".cache", .listing = JunkLocation::Listing::children}}});
    // The removal settings name the home folder and a catalog whose only row covers .cache
    // children; the cache item below falls under it.
    const RemovalSettings settings{true, temp / "home", catalog};
    temp.write("home/.cache/tool/blob", "cached");
    ScanItem cache = scanned(temp / "home/.cache/tool");
    // Marking the item a regenerable cache is what lets the catalog row plan it for deletion at
    // once.
    cache.removalClass = RemovalClass::regenerableCache;
    auto session = makeSession(findingScanner({}), settings);

    // With the last argument false, the permitted cache is planned for permanent deletion.
    session->preparePlan({cache}, {}, {}, false);
    EXPECT_EQ(urls(session->plan()->permanentlyDelete), std::vector<URL>{cache.url});

    // With the last argument true, the same cache goes to the Trash instead.
    session->preparePlan({cache}, {}, {}, true);
    EXPECT_EQ(urls(session->plan()->toTrash), std::vector<URL>{cache.url});
    session->setIncludeNoTrashItems(true); // the rebuild keeps to the Trash too
    EXPECT_EQ(urls(session->plan()->toTrash), std::vector<URL>{cache.url});
    EXPECT_TRUE(session->plan()->permanentlyDelete.empty());
    EXPECT_EQ(session->settings(), settings); // the session's own settings stay as they were

    act(*session);
    EXPECT_EQ(outcomes(*session->report()), std::vector<Outcome>{Outcome::movedToTrash});
    // The trashed folder keeps its last path component as its name in the Trash, with its contents
    // inside.
    EXPECT_EQ(readFile(inTrash("tool") / "blob"), "cached");
    EXPECT_FALSE(present(cache.url));

    // Without a scan there is no result to go back to.
    session->backToResults();
    EXPECT_EQ(session->phase(), Session::Phase::idle);
    EXPECT_FALSE(session->report());
}

TEST_F(SessionActions, ALockedOptInForAFolderCoversTheItemsInsideIt) {
    // "/a/bc" starts with the string "/a/b" but is not inside that folder; the expected map shows
    // the opt-in follows path components, not a text prefix.
    auto session = selectedSession({{.url = "/a/b/c"}, {.url = "/a/bc"}, {.url = "/a/b"}});
    session->changeReview([](ReviewModel& review) { review.includeLocked("/a/b"); });
    session->preparePlan(Destination::trash);
    std::map<std::string, bool> optedIn;
    // Keyed by URL, so the check does not depend on the plan's order.
    for (const auto& action : session->plan()->actions()) optedIn[action.item.url.string()] = action.includeLocked;
    EXPECT_EQ(optedIn, (std::map<std::string, bool>{{"/a/b", true}, {"/a/b/c", true}, {"/a/bc", false}}));
}

// MARK: - The action

TEST_F(SessionActions, ConfirmRunsThePlanOnAWorkerAndEndsCompletedWithTheReport) {
    const ScanItem a = fileItem("a"), b = fileItem("b");
    auto session = selectedSession({a, b});
    session->preparePlan(Destination::trash);

    takeTold();
    session->confirm();
    // Confirm announces the phase, the progress, the plan it consumed, the cleared Put Back report
    // and the task, in that order.
    EXPECT_EQ(takeTold(), (Names{"phase", "actionProgress", "plan", "putBackReport", "task"}));
    EXPECT_EQ(session->phase(), Session::Phase::acting);
    // The progress is {done, total}: nothing done yet, out of two planned items.
    EXPECT_EQ(session->actionProgress(), (Session::ActionProgress{0, 2}));
    // The plan is consumed at confirm, which is why the second confirm finds nothing to run.
    EXPECT_FALSE(session->plan());
    session->confirm(); // busy, and no plan: nothing
    session->backToResults(); // the action goes on: nothing
    EXPECT_TRUE(takeTold().empty());
    EXPECT_EQ(session->phase(), Session::Phase::acting);

    settle(*session);
    EXPECT_EQ(session->phase(), Session::Phase::completed);
    EXPECT_EQ(session->actionProgress(), (Session::ActionProgress{2, 2}));
    ASSERT_TRUE(session->report());
    EXPECT_EQ(outcomes(*session->report()), (std::vector<Outcome>{Outcome::movedToTrash, Outcome::movedToTrash}));
    EXPECT_TRUE(present(inTrash("a")));
    EXPECT_TRUE(present(inTrash("b")));
    // The log keeps the action's entries under the report's action ID, one per item.
    const auto logged = log->entries(session->report()->actionID);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].module, "Junk");
    // The gate is released once the action ends, so a later scan or action can start.
    EXPECT_FALSE(gate->running());
    EXPECT_FALSE(session->lastError());
}

TEST_F(SessionActions, ConfirmWhileScanningDoesNothing) {
    // The parking scanner holds the scan until released or stopped; waiting until it parks
    // guarantees the session is still scanning when the plan is made.
    auto latch = std::make_shared<Latch>();
    const ScanItem a = fileItem("a");
    auto session = makeSession(parkingScanner(latch));
    session->setScope({temp.path()});
    session->startScan();
    ASSERT_TRUE(latch->waitUntilParked());
    session->preparePlan({a}, {}, {}, false); // no busy check for a plan
    ASSERT_TRUE(session->plan());
    // confirm() is refused while scanning, and the plan is left in place rather than dropped.
    session->confirm();
    EXPECT_EQ(session->phase(), Session::Phase::scanning);
    EXPECT_TRUE(session->plan());
    // Stopping the scan ends it without any action having run, so the file stays and no report
    // exists.
    session->stop();
    settle(*session);
    EXPECT_TRUE(present(a.url));
    EXPECT_FALSE(session->report());
}

TEST_F(SessionActions, AnActionRefusedByTheGateEndsInResultsWithTheBusyText) {
    const ScanItem a = fileItem("a");
    auto session = selectedSession({a});
    session->preparePlan(Destination::trash);
    // Another task holds the gate under this name; the busy text quotes it back.
    gate->begin("scan: Other");
    session->confirm();
    settle(*session);
    EXPECT_EQ(session->phase(), Session::Phase::results);
    EXPECT_EQ(session->lastError(), "Another task is running (scan: Other).");
    EXPECT_FALSE(session->report());
    // A refused confirm has already consumed the plan, so the session returns to results without
    // one.
    EXPECT_FALSE(session->plan()); // gone: the user makes a new one
    EXPECT_TRUE(present(a.url));
    EXPECT_EQ(gate->running(), "scan: Other");
    // The gate is freed here because the session never took it and so will not free it.
    gate->end();
}

TEST_F(SessionActions, AStoppedActionCompletesWithTheRestNotProcessed) {
    auto latch = std::make_shared<Latch>();
    const std::vector<ScanItem> items = {fileItem("a"), fileItem("b"), fileItem("c")};
    auto scanner = findingScanner(items);
    // The prepare hook runs for each item before it is acted on; it parks on "a", so the stop
    // arrives while the first item is in hand.
    scanner->prepare = [latch](const ScanItem& item) -> std::optional<std::string> {
        if (item.url.filename() == "a") latch->park();
        return std::nullopt;
    };
    auto session = selectedSession(items, scanner);
    session->preparePlan(Destination::trash);
    session->confirm();
    ASSERT_TRUE(latch->waitUntilParked());
    // The item already in hand still goes to the Trash; b and c are never started and are reported
    // notProcessed, not as failures.
    session->stop();
    settle(*session);

    EXPECT_EQ(session->phase(), Session::Phase::completed);
    EXPECT_FALSE(session->lastError());
    EXPECT_EQ(outcomes(*session->report()),
              (std::vector<Outcome>{Outcome::movedToTrash, Outcome::notProcessed, Outcome::notProcessed}));
    EXPECT_TRUE(present(items[1].url));
    EXPECT_TRUE(present(items[2].url));
}

// MARK: - The executor's last-moment test

TEST(SessionRecheck, AnItemGoesOnlyWhileACopyOfItsGroupStays) {
    // Real files back the kept copies whose disk state the recheck reads; the symlink points at
    // "kept" but is a different path.
    TempFolder temp;
    const URL keptThere = temp.write("kept", "x");
    const URL keptChanged = temp.write("changed", "x");
    const URL keptUnrecorded = temp.write("unrecorded", "x");
    const URL keptLink = temp / "link";
    fs::create_symlink(keptThere, keptLink);
    auto copy = [](const URL& url, std::optional<std::string> group) {
        return ScanItem{.url = url, .copyGroup = std::move(group)};
    };
    // The kept copies, one group per case: "gone" and "gone2" are not on disk, "changed" was
    // recorded but the scanner calls it changed, "valid" still has "kept" on disk, "link" is a
    // symlink, and "unrecorded" has no noted scan values.
    const std::vector<ScanItem> kept = {
        copy(temp / "gone", "gone"),           copyAsScanned(keptChanged, "changed"), copy(temp / "gone2", "valid"),
        copyAsScanned(keptThere, "valid"),     copyAsScanned(keptLink, "link"),
        copy(keptUnrecorded, "unrecorded"), // what the scan saw of it is not known
    };

    // Counts the scanner's recheck calls per file name. The lambda's copies share the counter and
    // the mutex through shared_ptr.
    auto looks = std::make_shared<std::map<std::string, int>>();
    auto mutex = std::make_shared<std::mutex>();
    auto scanner = findingScanner({});
    scanner->recheckAnswer = [=](const ScanItem& item) -> std::optional<std::string> {
        std::lock_guard lock(*mutex);
        ++(*looks)[item.url.filename().string()];
        // The scanner calls the changed kept copy, and any item named "refused", changed since the
        // scan.
        if (item.url == keptChanged || item.url.filename() == "refused") return "changed since the scan";
        return std::nullopt;
    };
    // The third argument lists groups that may go without a kept copy, which is why the "allowed"
    // case passes with none.
    auto test = Session::recheck(scanner, kept, {"allowed"});

    struct Case {
        ScanItem item;
        std::optional<std::string> reason;
    };
    // Group "valid" passes both of its items even though its "gone2" copy is missing, because one
    // kept copy that still matches is enough. Group "alone" has no kept copy at all and gets a
    // separate reason from a kept copy that changed.
    const std::vector<Case> cases = {
        {copy("/x/refused", "valid"), "changed since the scan"}, // the scanner's answer wins
        {copy("/x/plain", std::nullopt), std::nullopt},
        {copy("/x/valid1", "valid"), std::nullopt},
        {copy("/x/valid2", "valid"), std::nullopt},
        {copy("/x/gone", "gone"), std::string(S::rKeptCopyChanged)},
        {copy("/x/item-changed", "changed"), std::string(S::rKeptCopyChanged)},
        {copy("/x/link", "link"), std::string(S::rKeptCopyChanged)}, // a link is not the copy
        {copy("/x/unrecorded", "unrecorded"), std::string(S::rKeptCopyChanged)},
        {copy("/x/alone", "alone"), std::string(S::rNoCopyStays)},
        {copy("/x/allowed", "allowed"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(test(c.item), c.reason) << c.item.url;
    // The kept copies of a group are looked at once, however many copies go.
    EXPECT_EQ((*looks)["kept"], 1);
    EXPECT_EQ((*looks)["changed"], 1);
}

// A folder mounted a second time shows one file under two paths (the file
// facts here say so, as the tests cannot mount). The rule keeps the path inside
// the mount and ticks only the real copy; a tick by hand on the other path of
// the kept file is refused, as the last copy's is, and where a plan holds it
// all the same it is caught before the removal, and the file stays.
TEST(SessionRecheck, TheFileThatStaysIsNeverTakenByAnotherOfItsPaths) {
    ExecutorFixture fx;
    // All three files share this 6000-byte content, so they form one copy group.
    const std::string content(6000, 'r');
    const URL old = fx.tmp.write("Documents/dups/old/report-final.odt", content);
    const URL mirror = fx.tmp.write("Documents/mirror/report-final.odt", content);
    const URL real = fx.tmp.write("Documents/report-final.odt", content);
    // The fake file facts report the mirror path as the same file as the one under dups/old.
    fx.files.sameFileAs[mirror.native()] = old.native();
    // For the two paths of one file, the device, inode and link count are noted, which lets the
    // review and the recheck tell them apart from a separate copy.
    auto copy = [&](const URL& url, bool onePathOfTwo) {
        ScanItem item = copyAsScanned(url, "file:report", fx.files);
        const auto values = FileWalker::values(url, fx.files);
        if (onePathOfTwo) noteSharedFile(item, values->volume.device, values->inode, values->linkCount);
        return item;
    };
    ScanResult result;
    result.items = {copy(old, true), copy(mirror, true), copy(real, false)};
    ReviewModel review(result, SizeMeasure::onDisk, {});

    // The rule keeps everything inside the mirror folder and ticks the rest, but old is the
    // mirror's own file, so only the real separate copy ends up selected.
    review.apply(KeepRule::inside(mirror.parent_path()), review.groups());
    EXPECT_EQ(urls(review.selectedItems()), std::vector<URL>{real});
    // By hand: the only copy unticked is that very file at its other path.
    EXPECT_EQ(review.select(old), SelectionRefusal::lastCopy());

    // The plan holds old anyway, ahead of the selected real copy, to show that the executor
    // catches it.
    std::vector<PlannedAction> actions = {planned(result.items[0])};
    for (const auto& item : review.selectedItems()) actions.push_back(planned(item));
    const auto report =
        fx.run(actions, {.recheck = Session::recheck(findingScanner({}), review.keptCopies(), {}, fx.files)});
    ASSERT_EQ(report.entries.size(), 2u);
    EXPECT_EQ(report.entries[0].originalPath, old.native());
    EXPECT_EQ(report.entries[0].outcome, Outcome::skippedChangedSinceScan);
    // Old is held back because its only kept copy is itself at another path; real then goes, since
    // the mirror's file stays.
    EXPECT_EQ(report.entries[0].reason, std::string(S::rNoCopyStays));
    EXPECT_EQ(report.entries[1].outcome, Outcome::movedToTrash);
    EXPECT_TRUE(present(old));
    EXPECT_TRUE(present(mirror));
    EXPECT_FALSE(present(real));
}

// The copy that stays is looked at again before each removal: gone after the
// first copy went, it holds back the second.
TEST(SessionRecheck, AKeptCopyGoneDuringTheActionHoldsBackTheRest) {
    ExecutorFixture fx;
    // Every file has the same content and group, and each is recorded as scanned, so the kept one
    // matches at the start.
    auto copy = [&](const char* name) { return copyAsScanned(fx.tmp.write(name, "same"), "file:same", fx.files); };
    const ScanItem kept = copy("kept"), first = copy("first"), second = copy("second");
    Executor::Hooks hooks{.recheck = Session::recheck(findingScanner({}), {kept}, {}, fx.files)};
    // The after hook runs once an item is done; removing the kept copy after the first item makes
    // it gone before the second item's recheck.
    hooks.after = [&](const ScanItem& item) -> std::optional<std::string> {
        if (item.url == first.url) fs::remove(kept.url);
        return std::nullopt;
    };
    const auto report = fx.run({planned(first), planned(second)}, hooks);
    ASSERT_EQ(report.entries.size(), 2u);
    EXPECT_EQ(report.entries[0].outcome, Outcome::movedToTrash);
    // The recheck runs before each item, not once per action, so the second item sees the kept
    // copy gone and stays.
    EXPECT_EQ(report.entries[1].outcome, Outcome::skippedChangedSinceScan);
    EXPECT_EQ(report.entries[1].reason, std::string(S::rKeptCopyChanged));
    EXPECT_TRUE(present(second.url));
}

// MARK: - Running applications

TEST_F(SessionActions, RunningAppsInThePlanAreListedOnceEach) {
    // Every ID except com.stopped reports as running.
    isRunning = [](const std::string& id) { return id != "com.stopped"; };
    auto app = [](const char* url, std::optional<std::string> id, std::optional<std::string> title) {
        return ScanItem{.url = url, .title = std::move(title), .appBundleID = std::move(id)};
    };
    auto tagged = [](const char* url, std::map<std::string, std::string> tags, std::optional<URL> relatedTo = {}) {
        return ScanItem{.url = url, .relatedTo = std::move(relatedTo), .tags = std::move(tags)};
    };
    auto session = makeSession(findingScanner({}));
    EXPECT_TRUE(session->runningAppsInPlan().empty()); // no plan

    // The first list holds the planned items. An app is listed once per ID, so the cache tagged
    // with com.e adds nothing new; com.stopped is left out as not running.
    session->preparePlan(
        {
            app("/Apps/Editor.app", "com.e", "Editor"),
            app("/Apps/NoID.app", std::nullopt, "No ID"), // adds nothing
            tagged("/cache/e", {{"needsQuit", "com.e"}, {"app", "Editor again"}}),
            app("/Apps/Untitled.app", "com.u", std::nullopt),
            tagged("/data/s", {{"needsQuit", "com.stopped"}}),
            tagged("/Apps/Editor.app/Helper.app", {{"needsQuit", "com.h"}}, URL("/Apps/Editor.app")),
            tagged("/cache/plain", {}),
        },
        {}, {}, false);
    // The app's title is used when there is one, else the file name (Untitled.app), else the ID
    // itself (com.h).
    EXPECT_EQ(session->runningAppsInPlan(), (std::vector<Session::RunningApp>{
                                                {"com.e", "Editor"}, {"com.u", "Untitled.app"}, {"com.h", "com.h"}}));
}

// MARK: - Quit and continue

TEST_F(SessionActions, AnAppThatStopsAfterThreePollsLeadsToTheConfirm) {
    ScanItem a = fileItem("a");
    a.tags = {{"needsQuit", "com.e"}, {"app", "Editor"}};
    int looksAfterQuit = 0;
    // Running until a quit has been sent; after that, running for the first three looks and gone
    // on the fourth.
    isRunning = [&](const std::string&) { return quits.empty() || ++looksAfterQuit <= 3; };
    // The action parks at its item: the confirm's worker could otherwise end, and
    // its report be run by the same advance(), before the phase is read.
    auto latch = std::make_shared<Latch>();
    auto session = selectedSession({a}, actionParkingScanner({a}, latch));
    session->preparePlan(Destination::trash);

    int done = 0;
    // 10 is the wait's deadline in seconds on the fake main queue, and the closure runs once the
    // wait ends.
    session->quitAndContinue(10, [&] { ++done; });
    EXPECT_EQ(quits, std::vector<std::string>{"com.e"});
    EXPECT_EQ(looksAfterQuit, 1); // the first look is at once
    // Polls come every 0.2 seconds: at 0.0, 0.2 and 0.4 the app still runs, making three looks in
    // all.
    main->advance(0.5);           // looks at 0.2 and 0.4: still running
    EXPECT_EQ(looksAfterQuit, 3);
    EXPECT_EQ(session->phase(), Session::Phase::results);
    EXPECT_EQ(done, 0);
    // At 0.6 seconds the fourth look finds the app gone, so done runs and the plan is confirmed at
    // once.
    main->advance(0.2); // the fourth look finds it gone
    EXPECT_EQ(done, 1);
    EXPECT_EQ(session->phase(), Session::Phase::acting);
    // Only now may the parked action finish and deliver its report.
    latch->release();
    settle(*session);
    EXPECT_EQ(outcomes(*session->report()), std::vector<Outcome>{Outcome::movedToTrash});
}

TEST_F(SessionActions, AnAppStillRunningAtTheDeadlineDoesNotHoldTheConfirmUp) {
    ScanItem a = fileItem("a");
    a.tags = {{"needsQuit", "com.e"}};
    // The app never quits, so only the deadline can end the wait.
    isRunning = [](const std::string&) { return true; };
    auto latch = std::make_shared<Latch>(); // holds the action until its phase is read
    auto session = selectedSession({a}, actionParkingScanner({a}, latch));
    session->preparePlan(Destination::trash);
    session->quitAndContinue(10);
    // At 9.9 seconds the deadline of 10 has not been reached, so the plan is still waiting.
    main->advance(9.9);
    EXPECT_EQ(session->phase(), Session::Phase::results);
    main->advance(0.5); // the first look at or after the deadline gives up waiting
    EXPECT_EQ(session->phase(), Session::Phase::acting);
    latch->release();
    settle(*session);
}

// Each case changes the plan during the wait. Afterwards the wait still ends and calls back, but
// it must not confirm: its plan was dropped, or a new one with another ID took its place.
TEST_F(SessionActions, APlanCancelledOrReplacedDuringTheWaitIsNotConfirmed) {
    struct Case {
        const char* name;
        std::function<void(Session&)> meanwhile;
        bool planAfter;
    };
    const std::vector<Case> cases = {
        {"cancelled", [](Session& s) { s.cancelPlan(); }, false},
        {"replaced", [](Session& s) { s.preparePlan(Destination::trash); }, true},
        {"rebuilt", [](Session& s) { s.setIncludeNoTrashItems(false); }, true},
    };
    isRunning = [](const std::string&) { return true; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanItem a = fileItem(c.name);
        a.tags = {{"needsQuit", "com.e"}};
        auto session = selectedSession({a});
        session->preparePlan(Destination::trash);
        bool done = false;
        session->quitAndContinue(10, [&] { done = true; });
        // One second into the wait the app still runs, so the plan is not yet confirmed.
        main->advance(1);
        c.meanwhile(*session);
        // Advancing 10 more seconds passes the deadline, so the wait ends even though the app
        // still runs.
        main->advance(10);
        EXPECT_TRUE(done);
        EXPECT_EQ(session->phase(), Session::Phase::results);
        EXPECT_EQ(session->plan().has_value(), c.planAfter);
        EXPECT_FALSE(session->report());
        EXPECT_TRUE(present(a.url));
    }
}

TEST_F(SessionActions, APlanThatDeletesAtOnceQuitsTheAppsButLeavesTheConfirmToTheUser) {
    withoutTrash = {(temp / "usb").string()};
    ScanItem a = fileItem("usb/a");
    a.tags = {{"needsQuit", "com.e"}};
    // Running only until a quit is sent, so the first look after the quit finds it gone.
    isRunning = [&](const std::string&) { return quits.empty(); };
    auto session = selectedSession({a});
    session->preparePlan(Destination::trash);
    session->setIncludeNoTrashItems(true);
    ASSERT_EQ(urls(session->plan()->permanentlyDelete), std::vector<URL>{a.url});
    // The ID is kept to show that the same plan is still there, unconfirmed, after the wait.
    const UUID id = session->plan()->id;

    bool done = false;
    session->quitAndContinue(10, [&] { done = true; });
    EXPECT_EQ(quits, std::vector<std::string>{"com.e"});
    EXPECT_TRUE(done); // the app was gone at the first look
    EXPECT_EQ(session->phase(), Session::Phase::results);
    ASSERT_TRUE(session->plan());
    // A plan with permanent deletions waits for the user's own confirm: the apps are quit but the
    // plan stays in results.
    EXPECT_EQ(session->plan()->id, id);
    EXPECT_TRUE(present(a.url));
}

// MARK: - Put Back

TEST_F(SessionActions, PutBackAllReturnsTheItemsAndCanBeTriedAgainAfterAFailure) {
    auto session = makeSession(findingScanner({}));
    bool done = false;
    // With no action report there is nothing to put back, so the completion runs at once and no
    // work starts.
    session->putBackAll([&] { done = true; }); // no report: refused at once
    EXPECT_TRUE(done);
    EXPECT_FALSE(session->isPuttingBack());

    const ScanItem a = fileItem("a", "alpha");
    session = selectedSession({a});
    session->preparePlan(Destination::trash);
    act(*session);
    ASSERT_FALSE(present(a.url));

    // The gate is held by another task so the first Put Back fails.
    gate->begin("scan: Other");
    done = false;
    session->putBackAll([&] { done = true; });
    // The Put Back is under way before the gate answers, and it counts as busy.
    EXPECT_TRUE(session->isPuttingBack());
    EXPECT_TRUE(session->isBusy());
    settle(*session);
    EXPECT_TRUE(done);
    // A refused Put Back reports the busy text, makes no Put Back report, and keeps the action's
    // report so it can be tried again.
    EXPECT_EQ(session->lastError(), "Another task is running (scan: Other).");
    EXPECT_FALSE(session->putBackReport());
    EXPECT_TRUE(session->report());
    gate->end();

    takeTold();
    session->putBackAll();
    // Going back to the results waits while items are put back.
    session->backToResults();
    EXPECT_EQ(session->phase(), Session::Phase::completed);
    EXPECT_TRUE(session->report());
    settle(*session);
    // The flag is announced set, then the report, then the flag cleared.
    EXPECT_EQ(takeTold(), (Names{"isPuttingBack", "putBackReport", "isPuttingBack"}));
    ASSERT_TRUE(session->putBackReport());
    EXPECT_EQ(outcomes(*session->putBackReport()), std::vector<Outcome>{Outcome::putBack});
    EXPECT_EQ(readFile(a.url), "alpha");
    EXPECT_EQ(session->phase(), Session::Phase::completed);
    EXPECT_TRUE(session->report());
}

// MARK: - Back to the results

TEST_F(SessionActions, BackToResultsDropsWhatTheActionRemovedAndReviewsTheRestAfresh) {
    const ScanItem moved = fileItem("moved");
    ScanItem kept = fileItem("kept");
    // The score tag feeds the review's recommend score, checked below after the review is rebuilt.
    kept.tags["score"] = "7.5";
    const ScanItem refused = fileItem("refused");
    auto payload = std::make_shared<RecordingPayload>();
    // A scanner that adds three items and attaches the recording payload to its result.
    auto scanner = std::make_shared<FakeScanner>([=](ScanContext& context) {
        for (const auto& item : {moved, kept, refused}) context.add(item);
        context.setPayload(payload);
    });
    // The executor's recheck refuses "refused", so only "moved" goes to the Trash.
    scanner->recheckAnswer = [](const ScanItem& item) -> std::optional<std::string> {
        if (item.url.filename() == "refused") return "changed";
        return std::nullopt;
    };
    auto session = makeSession(scanner);
    scanNow(*session);
    // Only "moved" and "refused" are selected; "kept" stays unselected.
    session->changeReview([&](ReviewModel& review) {
        review.select(moved.url);
        review.select(refused.url);
    });
    session->preparePlan(Destination::trash);
    act(*session);
    ASSERT_EQ(outcomes(*session->report()),
              (std::vector<Outcome>{Outcome::movedToTrash, Outcome::skippedChangedSinceScan}));
    // Items put back since still go: the trimming follows the action's report.
    session->putBackAll();
    settle(*session);
    ASSERT_TRUE(present(moved.url));

    takeTold();
    session->backToResults();
    // The result is trimmed first, then the review is rebuilt, then both reports are dropped, and
    // the phase is announced last.
    EXPECT_EQ(takeTold(), (Names{"result", "review", "report", "putBackReport", "phase"}));
    EXPECT_EQ(session->phase(), Session::Phase::results);
    // Only the item the report moved is dropped; the refused item stays in the result.
    EXPECT_EQ(urls(session->result()->items), (std::vector<URL>{kept.url, refused.url}));
    // The payload describes the disk itself (a map's sizes): what came back to its place stays in it.
    EXPECT_EQ(payload->removed, std::vector<std::set<std::string>>{{}});
    ASSERT_TRUE(session->review());
    EXPECT_EQ(urls(session->review()->items()), (std::vector<URL>{kept.url, refused.url}));
    // The rebuilt review starts with nothing selected, even though "refused" was selected before.
    EXPECT_EQ(session->review()->selectedCount(), 0u);
    // The score tag of 7.5 is read as the recommend score.
    EXPECT_EQ(session->review()->recommendScore()(kept), 7.5);
    EXPECT_FALSE(session->report());
    EXPECT_FALSE(session->putBackReport());
}

// What came back stays known, with the results out of date, through later
// actions, until a scan finds it again.
TEST_F(SessionActions, ItemsPutBackAreRememberedUntilTheNextScan) {
    const ScanItem first = fileItem("first");
    const ScanItem second = fileItem("second");
    const ScanItem third = fileItem("third");
    auto session = selectedSession({first, second, third});
    // The third item stays unselected, so it alone remains in the result after the action.
    session->changeReview([&](ReviewModel& review) { review.deselect(third.url); });
    session->preparePlan(Destination::trash);
    act(*session);
    session->putBackAll();
    settle(*session);
    session->backToResults();
    ASSERT_TRUE(present(first.url) && present(second.url));
    // Put-back items are trimmed from the result all the same, since the trimming follows the
    // action's report.
    EXPECT_EQ(urls(session->result()->items), std::vector<URL>{third.url});
    EXPECT_EQ(urls(session->putBackSinceScan()), (std::vector<URL>{first.url, second.url}));
    // The review counts as possibly out of date as of its own finish time, since the disk changed
    // after the scan.
    EXPECT_TRUE(session->review()->mayBeOutOfDate(session->review()->finishedAt()));

    // A later action that nothing comes back from leaves the results just as out of date.
    session->changeReview([&](ReviewModel& review) { review.select(third.url); });
    session->preparePlan(Destination::trash);
    act(*session);
    session->backToResults();
    EXPECT_TRUE(session->result()->items.empty());
    EXPECT_EQ(urls(session->putBackSinceScan()), (std::vector<URL>{first.url, second.url}));
    EXPECT_TRUE(session->review()->mayBeOutOfDate(session->review()->finishedAt()));

    // A new scan clears the put-back list.
    scanNow(*session);
    EXPECT_TRUE(session->putBackSinceScan().empty());
}

TEST_F(SessionActions, BackToResultsScansAgainAfterAToggleOrForAToolThatRescans) {
    struct Case {
        const char* name;
        Destination destination;
        bool rescans;
    };
    const std::vector<Case> cases = {
        {"after a toggle", Destination::disable, false},
        {"for a tool that rescans", Destination::trash, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file under a folder named after the case, so the cases do not
        // share disk state.
        const ScanItem a = fileItem(std::string(c.name) + "/agent");
        auto scanner = findingScanner({a});
        // When set, the scanner asks for a fresh scan after any action.
        scanner->rescans = c.rescans;
        // The items come from the given scanner, which reports the file written above.
        auto session = selectedSession({}, scanner);
        session->preparePlan(c.destination);
        act(*session);
        if (c.destination == Destination::disable) {
            ASSERT_EQ(outcomes(*session->report()), std::vector<Outcome>{Outcome::disabled});
            // A disable action fills in the entry's destination text rather than moving the file.
            EXPECT_EQ(session->report()->entries[0].destination, "disabled agent");
        }

        // Going back starts a scan right away instead of trimming the old result.
        session->backToResults();
        EXPECT_EQ(session->phase(), Session::Phase::scanning);
        EXPECT_FALSE(session->report());
        settle(*session);
        EXPECT_EQ(session->phase(), Session::Phase::results);
        // The second result of this session comes from the rescan.
        EXPECT_EQ(session->resultsNumber(), 2);
    }
}

// MARK: - Ignoring

TEST_F(SessionActions, IgnoringTakesItemsAwayAndOneUndoBringsThemBack) {
    const URL one = temp / "one", two = temp / "two", three = temp / "three";
    // "two/helper" is related to "two", so ignoring "two" takes it along; the scanner also counts
    // 2 items already hidden.
    auto session = makeSession(std::make_shared<FakeScanner>([=](ScanContext& context) {
        context.add({.url = one});
        context.add({.url = two});
        context.add({.url = two / "helper", .relatedTo = two});
        context.add({.url = three});
        context.count(ScanCount::hiddenByIgnoreList, 2);
    }));
    // Without an ignore list, ignore() refuses and returns nothing.
    EXPECT_FALSE(session->ignore({one}, IgnoreEntry::Kind::exactPath, false)); // no ignore list
    auto list = std::make_shared<IgnoreList>(temp / "IgnoreList.json");
    session->setIgnoreList(list);
    scanNow(*session);

    // The last argument false makes the rule for this tool only, as the module "junk" on each
    // entry shows.
    auto undo = session->ignore({one, two}, IgnoreEntry::Kind::exactPath, false);
    ASSERT_TRUE(undo);
    // The undo holds the ignored items with their related helper, plus one list entry per ignored
    // path.
    EXPECT_EQ(urls(undo->items), (std::vector<URL>{one, two, two / "helper"}));
    ASSERT_EQ(undo->entries.size(), 2u);
    EXPECT_EQ(undo->entries[0].module, "junk");
    EXPECT_EQ(undo->entries[0].addedFrom, "junk");
    // The undo records which result it applies to (result 1), so it can later tell whether a new
    // scan has replaced that result.
    EXPECT_EQ(undo->results, 1);
    EXPECT_EQ(list->entries(), undo->entries);
    // 2 counted by the scan plus the 3 items just ignored give 5.
    EXPECT_EQ(hidden(*session->result()), 5);
    EXPECT_EQ(urls(session->result()->items), std::vector<URL>{three});
    EXPECT_EQ(urls(session->review()->items()), std::vector<URL>{three});

    session->undoIgnore(*undo);
    EXPECT_TRUE(list->entries().empty());
    EXPECT_EQ(hidden(*session->result()), 2);
    // Undone items come back after those still there, in the order they were ignored.
    EXPECT_EQ(urls(session->result()->items), (std::vector<URL>{three, one, two, two / "helper"}));
    EXPECT_EQ(session->review()->items().size(), 4u);

    // A second undo does nothing at all.
    takeTold();
    // The undo's entries are already off the list, so a second undo changes nothing and announces
    // nothing.
    session->undoIgnore(*undo);
    EXPECT_TRUE(takeTold().empty());
    EXPECT_EQ(hidden(*session->result()), 2);
    EXPECT_EQ(session->result()->items.size(), 4u);
}

TEST_F(SessionActions, AnUndoAfterANewScanRemovesTheRulesButRestoresNoItems) {
    const URL one = temp / "one";
    auto session = makeSession(findingScanner({{.url = one}, {.url = temp / "other"}}));
    auto list = std::make_shared<IgnoreList>(temp / "IgnoreList.json");
    session->setIgnoreList(list);
    scanNow(*session);

    // The last argument true makes the rule apply to every tool.
    auto undo = session->ignore({one}, IgnoreEntry::Kind::exactPath, true);
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->entries[0].module, std::nullopt); // a rule for every tool
    scanNow(*session); // a new result, which the undo no longer touches
    const auto before = session->result()->items;
    session->undoIgnore(*undo);
    EXPECT_TRUE(list->entries().empty());
    // The undo belongs to an earlier result, so only its rules are removed and the items stay as
    // the new scan found them.
    EXPECT_EQ(session->result()->items, before);
    EXPECT_EQ(hidden(*session->result()), 0);

    // Busy: refused, and nothing is added.
    auto latch = std::make_shared<Latch>();
    // A parked scan keeps the session busy, so the ignore that follows is refused.
    session->setScanner(parkingScanner(latch));
    session->startScan();
    ASSERT_TRUE(latch->waitUntilParked());
    EXPECT_FALSE(session->ignore({one}, IgnoreEntry::Kind::exactPath, false));
    EXPECT_TRUE(list->entries().empty());
    session->stop();
    settle(*session);
}

// MARK: - End to end

// A small tool over the real walker: every file in the scope.
class EveryFileScanner : public ModuleScanner {
public:
    // This name is what the log records as each entry's module.
    std::string name() const override { return "Every file"; }
    void scan(ScanContext& context) const override {
        // The walker reports each entry it visits in the context's scope, and each reported entry
        // becomes one item.
        FileWalker::walk(context, {}, false,
                         [&context](const URL& url, FileWalker::Entry entry, const platform::ResourceValues& values) {
                             context.add(ScanItem::from(url, entry, values, "a file", std::nullopt, std::nullopt));
                         });
    }
};

TEST_F(SessionActions, EndToEndAScanTrashedAndPutBackLeavesEveryFileAsItWas) {
    const fs::path home = temp.folder("home");
    // Files at three depths, so the walk and Put Back have to handle nested folders.
    const std::map<std::string, std::string> files = {
        {"notes.txt", "first notes"}, {"photos/cat.jpg", std::string(5000, 'c')}, {"deep/er/data.bin", "0123"}};
    for (const auto& [rel, content] : files) temp.write("home/" + rel, content);

    // The live executor environment moves real files into the temp trash.
    auto session = Session::make(std::make_shared<EveryFileScanner>(), log, gate, ExecutorEnvironment::live(),
                                 RemovalSettings{false, home, std::make_shared<JunkCatalog>()}, main);
    session->setExclusions(Exclusions({}, {}, home));
    session->setScope({home});
    session->startScan();
    settle(*session);
    ASSERT_EQ(session->phase(), Session::Phase::results);
    // Three items for three files: the folders on the way produce none.
    ASSERT_EQ(session->result()->items.size(), files.size());
    selectAll(*session);
    session->preparePlan(Destination::trash);
    ASSERT_EQ(session->plan()->toTrash.size(), files.size());
    act(*session);

    const auto report = *session->report();
    const auto logged = log->entries(report.actionID);
    ASSERT_EQ(logged.size(), files.size());
    for (const auto& entry : logged) {
        SCOPED_TRACE(entry.originalPath);
        EXPECT_EQ(entry.outcome, Outcome::movedToTrash);
        EXPECT_EQ(entry.module, "Every file");
        ASSERT_TRUE(entry.destination);
        const fs::path trashed = *entry.destination;
        // Every moved file lands directly in the Trash's files folder.
        EXPECT_EQ(trashed.parent_path(), temp / "data/Trash/files");
        EXPECT_FALSE(present(entry.originalPath));
        // Each trashed file keeps the content of the file at its original path relative to home.
        EXPECT_EQ(readFile(trashed), files.at(fs::path(entry.originalPath).lexically_relative(home).string()));
        // Each trashed file has a record in info named after it plus ".trashinfo", whose Path line
        // holds the original path in its escaped form.
        const auto info = readFile(temp / "data/Trash/info" / (trashed.filename().string() + ".trashinfo"));
        EXPECT_NE(info.find("Path=" + trashInfoPath(entry.originalPath) + "\n"), std::string::npos) << info;
    }

    session->putBackAll();
    settle(*session);
    ASSERT_TRUE(session->putBackReport());
    // Every file comes back, counted by outcome in the Put Back report.
    EXPECT_EQ(session->putBackReport()->count(Outcome::putBack), static_cast<int64_t>(files.size()));
    for (const auto& [rel, content] : files) EXPECT_EQ(readFile(home / rel), content) << rel;
    // Put Back empties both Trash folders, leaving no file and no record behind.
    EXPECT_TRUE(fs::is_empty(temp / "data/Trash/files"));
    EXPECT_TRUE(fs::is_empty(temp / "data/Trash/info"));
    // The Put Back is logged under its own action ID, one entry per file.
    EXPECT_EQ(log->entries(session->putBackReport()->actionID).size(), files.size());
}
