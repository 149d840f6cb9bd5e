/*
 * Checks how trashed programs are recognised and reported. TrashedAppDetector filters a listing by
 * program-like name endings and remembers each name with the time it was last reported.
 * TrashWatcher feeds it from a folder, either on demand through check or, after start, by calling
 * a handler with batches of names. The live tests use real temporary folders and wait on
 * WatchReports for a named arrival, because reports come from another thread. Descriptor counts
 * from /proc/self/fd show that a failed start, stop and destruction each give back what start
 * opened.
 */
#include "OrvoCore/System/TrashedApps.hpp"
#include "Support/TempFolder.hpp"
#include "Support/WatchReports.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

using namespace orvo;
namespace fs = std::filesystem;
using URL = TrashWatcher::URL;

namespace {

// A fixed instant that later times in the detector test are offsets from, so one day after it is t
// plus 86'400 seconds.
const Date t{800'000'000};

int openDescriptors() {
    int n = 0;
    // Each entry has a non-empty path, so this counts open descriptors. Tests compare two counts
    // taken the same way, so anything the listing itself holds open appears on both sides.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) n += !entry.path().empty();
    return n;
}

} // namespace

TEST(TrashedAppDetector, ReportsProgramsByExtensionOnceADay) {
    TrashedAppDetector detector;
    const std::vector<URL> listing{"/T/Zed.app",        "/T/notes.txt",       "/T/Tool.APP",    "/T/Tool.app",
                                   "/T/Foo.AppImage",   "/T/bar.appimage",    "/T/x.desktop",   "/T/Tool.app",
                                   "/T/app",            "/T/.app",            "/T/x.desktop~"};
    // The order follows the listing. Tool.APP is left out while both Foo.AppImage and bar.appimage
    // pass. The second Tool.app adds nothing, and app, .app and x.desktop~ have no accepted
    // ending.
    EXPECT_EQ(test::entryNames(detector.newApps(listing, t)),
              (std::vector<std::string>{"Zed.app", "Tool.app", "Foo.AppImage", "bar.appimage", "x.desktop"}));

    // Within the day nothing repeats, however often the Trash changes.
    EXPECT_TRUE(detector.newApps(listing, t.addingSeconds(86'399)).empty());
    // A name that stayed past its day is met again at the next change; the memory
    // moves on with it.
    EXPECT_EQ(test::entryNames(detector.newApps({"/T/Tool.app"}, t.addingSeconds(86'400))), std::vector<std::string>{"Tool.app"});
    // The map is keyed by bare name and holds the time of the last report, so Tool.app moved to t
    // + 86'400 while Zed.app kept t.
    EXPECT_EQ(detector.reported.at("Tool.app"), t.addingSeconds(86'400));
    EXPECT_EQ(detector.reported.at("Zed.app"), t);
    EXPECT_TRUE(detector.newApps({"/T/Tool.app"}, t.addingSeconds(86'401)).empty());
    // The same name from another place is the same program.
    EXPECT_TRUE(detector.newApps({"/Other/Zed.app"}, t.addingSeconds(10)).empty());
}

TEST(TrashWatcher, CheckSortsTheListingByNameAndSkipsWhatIsReported) {
    test::TempFolder tmp;
    tmp.folder("files/b.app");
    tmp.folder("files/A.app");
    tmp.write("files/.hidden.desktop");
    tmp.write("files/readme.txt");
    TrashWatcher watcher(tmp / "files");
    // Names come back in byte order, where '.' sorts before 'A' and 'A' before 'b'. Hidden entries
    // count, and readme.txt has no program ending.
    EXPECT_EQ(test::entryNames(watcher.check()), (std::vector<std::string>{".hidden.desktop", "A.app", "b.app"}));
    // Everything was reported a moment ago, still within its day.
    EXPECT_TRUE(watcher.check().empty());

    TrashWatcher missing(tmp / "nowhere");
    // A folder that does not exist gives an empty result rather than an error.
    EXPECT_TRUE(missing.check().empty());
}

TEST(TrashWatcher, StartAnswersFalseForAFolderThatCannotBeWatched) {
    test::TempFolder tmp;
    const int before = openDescriptors();
    TrashWatcher missing(tmp / "files");
    EXPECT_FALSE(missing.start([](std::vector<URL>) {}));
    TrashWatcher file(tmp.write("files-as-file"));
    EXPECT_FALSE(file.start([](std::vector<URL>) {}));
    // Neither failed start leaves a descriptor open.
    EXPECT_EQ(openDescriptors(), before);
}

TEST(TrashWatcher, ReportsNewArrivalsButNotWhatWasThereBefore) {
    test::TempFolder tmp;
    const URL files = tmp.folder("Trash/files");
    tmp.folder("Trash/files/Old.app");
    test::WatchReports reports;
    TrashWatcher watcher(files);
    // Old.app was already there when the watch began, and must never show up in a batch.
    ASSERT_TRUE(watcher.start(reports.handler()));
    EXPECT_FALSE(watcher.start(reports.handler())); // one watch per watcher

    // A program moved in, the way the Trash receives it.
    tmp.write("Downloads/Editor-x86_64.AppImage", "ELF");
    // Written outside and renamed in, so the file appears in the watched folder already complete.
    fs::rename(tmp / "Downloads/Editor-x86_64.AppImage", files / "Editor-x86_64.AppImage");
    ASSERT_TRUE(reports.waitFor("Editor-x86_64.AppImage"));
    // Exactly one batch, holding only the new arrival.
    EXPECT_EQ(reports.batches(), (std::vector<std::vector<std::string>>{{"Editor-x86_64.AppImage"}}));
    EXPECT_EQ(reports.count("Old.app"), 0);
}

TEST(TrashWatcher, TheSameNameTwiceInADayIsReportedOnce) {
    test::TempFolder tmp;
    const URL files = tmp.folder("files");
    test::WatchReports reports;
    TrashWatcher watcher(files);
    ASSERT_TRUE(watcher.start(reports.handler()));

    tmp.folder("files/Tool.app");
    ASSERT_TRUE(reports.waitFor("Tool.app"));
    fs::remove(files / "Tool.app"); // put back
    tmp.folder("files/Tool.app");   // and trashed again
    // Something later shows that the second arrival has been looked at.
    tmp.write("files/marker.desktop");
    // Changes are handled in order, so once marker.desktop is reported, the second Tool.app has
    // been looked at too.
    ASSERT_TRUE(reports.waitFor("marker.desktop"));
    EXPECT_EQ(reports.count("Tool.app"), 1);

    // Emptying the Trash is a change with nothing to report.
    fs::remove_all(files / "Tool.app");
    fs::remove(files / "marker.desktop");
    tmp.folder("files/Later.app");
    ASSERT_TRUE(reports.waitFor("Later.app"));
    // The removals made no batch of their own; the last batch holds only Later.app.
    EXPECT_EQ(reports.batches().back(), std::vector<std::string>{"Later.app"});
    EXPECT_EQ(reports.count("Tool.app"), 1);
}

TEST(TrashWatcher, NothingIsReportedAfterStopAndTheWatchIsReleased) {
    test::TempFolder tmp;
    const URL files = tmp.folder("files");
    const int before = openDescriptors();
    test::WatchReports stopped;
    TrashWatcher watcher(files);
    ASSERT_TRUE(watcher.start(stopped.handler()));
    // start holds at least one descriptor while the watch runs, and stop gives it back.
    EXPECT_GT(openDescriptors(), before);
    watcher.stop();
    EXPECT_EQ(openDescriptors(), before);
    watcher.stop(); // twice is harmless

    // A second watcher sees the arrival, so the stopped one had every chance to.
    test::WatchReports witness;
    TrashWatcher other(files);
    ASSERT_TRUE(other.start(witness.handler()));
    tmp.folder("files/After.app");
    ASSERT_TRUE(witness.waitFor("After.app"));
    // The witness has already been told, so an empty list here means the stopped watcher sent
    // nothing.
    EXPECT_TRUE(stopped.batches().empty());
}

TEST(TrashWatcher, DestroyingTheWatcherEndsItsReports) {
    test::TempFolder tmp;
    const URL files = tmp.folder("files");
    const int before = openDescriptors();
    // The reports live outside the inner scope so they can still be read after the watcher is
    // gone.
    auto gone = std::make_shared<test::WatchReports>();
    {
        TrashWatcher watcher(files);
        ASSERT_TRUE(watcher.start(gone->handler()));
    }
    // Leaving the scope destroys the watcher, which must release its watch the way stop does.
    EXPECT_EQ(openDescriptors(), before);

    test::WatchReports witness;
    TrashWatcher other(files);
    ASSERT_TRUE(other.start(witness.handler()));
    tmp.folder("files/After.app");
    ASSERT_TRUE(witness.waitFor("After.app"));
    EXPECT_TRUE(gone->batches().empty());
}

TEST(TrashWatcher, AHandlerMayStopItsOwnWatcher) {
    test::TempFolder tmp;
    const URL files = tmp.folder("files");
    // Shared with the handler: its thread may still be returning when the test ends.
    auto reports = std::make_shared<test::WatchReports>();
    auto watcher = std::make_unique<TrashWatcher>(files);
    TrashWatcher* self = watcher.get();
    ASSERT_TRUE(watcher->start([self, reports](std::vector<URL> urls) {
        // Stopping from inside the handler has to return, or this handler could never finish.
        self->stop();
        reports->handler()(std::move(urls));
    }));
    tmp.folder("files/First.app");
    ASSERT_TRUE(reports->waitFor("First.app"));
    tmp.folder("files/Second.app");
    watcher.reset(); // already stopped: returns at once
    // Second.app came after the stop, so it is never reported.
    EXPECT_EQ(reports->count("Second.app"), 0);
}

TEST(TrashWatcher, TheUsersTrashIsTheFilesFolderOfTheHomeTrash) {
    const auto paths = platform::Paths::forHome("/home/a");
    // The result depends on the home folder alone: Trash/files under its .local/share.
    EXPECT_EQ(TrashWatcher::userTrashFolder(paths), "/home/a/.local/share/Trash/files");
}
