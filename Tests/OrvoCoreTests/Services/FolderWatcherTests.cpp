/*
 * Tests FolderWatcher, which follows the entries of one folder that pass a filter. check() lists
 * wanted entries it has not returned before, sorted by name. start() runs a background watch that
 * hands each batch of new entries to a handler until stop(). The tests show that each entry is
 * reported once and that start refuses a missing path, a file and a second start. They also show
 * that renames count, and that stop waits for a running report and may be called from inside one.
 */
#include "OrvoCore/Services/FolderWatcher.hpp"
#include "Support/TempFolder.hpp"
#include "Support/WatchReports.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace orvo;
namespace fs = std::filesystem;
using URL = FolderWatcher::URL;

namespace {

// The filter keeps names ending in .plist or .app, whether file or folder.
bool plistsAndApps(const URL& url) { return url.extension() == ".plist" || url.extension() == ".app"; }

} // namespace

TEST(FolderWatcher, CheckListsWantedEntriesOnceSortedByName) {
    test::TempFolder tmp;
    for (auto name : {"zeta.plist", ".hidden.plist", "Beta.plist", "alpha.plist", "notes.txt"}) tmp.write(name);
    tmp.folder("Tool.app");
    FolderWatcher watcher(tmp.path(), plistsAndApps);
    auto first = watcher.check();
    // Sorted in plain byte order, so "." and capitals come before lower case. Hidden names are
    // kept, and notes.txt fails the filter.
    EXPECT_EQ(test::entryNames(first),
              (std::vector<std::string>{".hidden.plist", "Beta.plist", "Tool.app", "alpha.plist", "zeta.plist"}));
    EXPECT_EQ(first.front(), tmp / ".hidden.plist");
    // Entries already returned are remembered, so a second check is empty and a third lists only
    // the new file.
    EXPECT_TRUE(watcher.check().empty());
    tmp.write("new.plist");
    EXPECT_EQ(test::entryNames(watcher.check()), std::vector<std::string>{"new.plist"});

    FolderWatcher missing(tmp / "missing", plistsAndApps);
    // A missing folder gives an empty list rather than an error.
    EXPECT_TRUE(missing.check().empty());
}

TEST(FolderWatcher, StartFailsOnWhatCannotBeWatched) {
    test::TempFolder tmp;
    test::WatchReports reports;
    FolderWatcher missing(tmp / "missing", plistsAndApps);
    EXPECT_FALSE(missing.start(reports.handler()));
    FolderWatcher file(tmp.write("file.plist"), plistsAndApps);
    EXPECT_FALSE(file.start(reports.handler()));

    FolderWatcher twice(tmp.path(), plistsAndApps);
    EXPECT_TRUE(twice.start(reports.handler()));
    // A watcher already started refuses a second start.
    EXPECT_FALSE(twice.start(reports.handler()));
}

TEST(FolderWatcher, ReportsOnlyNewWantedEntriesOnce) {
    test::TempFolder tmp;
    tmp.write("existing.plist");
    tmp.folder("Existing.app");
    test::WatchReports reports;
    FolderWatcher watcher(tmp.path(), plistsAndApps);
    // Entries present before start are taken as seen and are never reported.
    ASSERT_TRUE(watcher.start(reports.handler()));

    tmp.write("b.txt");
    tmp.write("c.plist");
    tmp.write("a.plist");
    tmp.folder("B.app");
    ASSERT_TRUE(reports.waitFor("a.plist") && reports.waitFor("c.plist") && reports.waitFor("B.app"));

    // A later arrival is the sync point proving nothing is reported twice.
    fs::remove(tmp / "a.plist");
    // Creating a.plist again under the same name must not report it a second time.
    tmp.write("a.plist");
    tmp.write("later.plist");
    ASSERT_TRUE(reports.waitFor("later.plist"));
    watcher.stop();

    for (auto name : {"a.plist", "c.plist", "B.app", "later.plist"}) EXPECT_EQ(reports.count(name), 1) << name;
    for (auto name : {"existing.plist", "Existing.app", "b.txt"}) EXPECT_EQ(reports.count(name), 0) << name;
    for (const auto& batch : reports.batches()) {
        // Each batch handed to the handler is sorted.
        EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end()));
    }
}

TEST(FolderWatcher, RenameToAWantedNameIsReported) {
    test::TempFolder tmp;
    test::WatchReports reports;
    FolderWatcher watcher(tmp.path(), plistsAndApps);
    ASSERT_TRUE(watcher.start(reports.handler()));

    auto download = tmp.write("agent.plist.part");
    // The ".part" name fails the filter; the rename is what brings the wanted name in.
    fs::rename(download, tmp / "agent.plist");
    ASSERT_TRUE(reports.waitFor("agent.plist"));
    // Moved in from elsewhere.
    test::TempFolder other;
    fs::rename(other.write("moved.plist"), tmp / "moved.plist");
    ASSERT_TRUE(reports.waitFor("moved.plist"));
    EXPECT_EQ(reports.count("agent.plist.part"), 0);
}

TEST(FolderWatcher, NothingIsReportedAfterStop) {
    test::TempFolder tmp;
    test::WatchReports reports;
    FolderWatcher watcher(tmp.path(), plistsAndApps);
    ASSERT_TRUE(watcher.start(reports.handler()));
    tmp.write("before.plist");
    ASSERT_TRUE(reports.waitFor("before.plist"));

    watcher.stop();
    auto batchesAtStop = reports.batches();
    tmp.write("after.plist");
    // No watcher thread claimed the new file: it is still unseen.
    EXPECT_EQ(test::entryNames(watcher.check()), std::vector<std::string>{"after.plist"});
    EXPECT_EQ(reports.batches(), batchesAtStop);
    watcher.stop(); // a second stop is harmless
}

TEST(FolderWatcher, StopWaitsForARunningReport) {
    test::TempFolder tmp;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> reportFinished{false};
    FolderWatcher watcher(tmp.path(), plistsAndApps);
    // The handler signals that it has begun, then blocks until released.
    ASSERT_TRUE(watcher.start([&](std::vector<URL>) {
        entered.set_value();
        released.wait();
        reportFinished = true;
    }));
    tmp.write("a.plist");
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    std::promise<void> stopping;
    // stop() runs on another thread while the handler is blocked, and reportFinished is read only
    // after stop() returns.
    auto stopper = std::async(std::launch::async, [&] {
        stopping.set_value();
        watcher.stop();
        return reportFinished.load();
    });
    stopping.get_future().wait();
    // Released only once the stopper thread is running, so stop() is already waiting, or about to.
    release.set_value();
    EXPECT_TRUE(stopper.get()); // stop() returned only after the report ended
}

TEST(FolderWatcher, CanBeStoppedAndDestroyedFromInsideItsReport) {
    test::TempFolder tmp;
    std::promise<void> done;
    auto watcher = std::make_unique<FolderWatcher>(tmp.path(), plistsAndApps);
    FolderWatcher* raw = watcher.get();
    int calls = 0;
    // The handler stops its watcher and writes a file that would otherwise be reported. It then
    // destroys the watcher from its own thread. calls staying at 1 shows no later report ran.
    ASSERT_TRUE(raw->start([&](std::vector<URL>) {
        ++calls;
        raw->stop();
        tmp.write("second.plist"); // would be a second report if the thread went on
        watcher.reset();
        done.set_value();
    }));
    tmp.write("first.plist");
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(calls, 1);
}
