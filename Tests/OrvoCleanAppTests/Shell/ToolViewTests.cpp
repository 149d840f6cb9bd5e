/*
 * Tests the page that shows one tool's session: which step widget it shows for each session phase
 * and result, when its header and wash show, the error banner after a failed scan, and what it
 * announces aloud. The fixture registers a plain label for every step, named after that step, so
 * the step on screen can be read back from the step view's object name. Each test drives the
 * session (scope, scan, stop, reset) and settles the event loop before it checks the page.
 * toolStep and announcementText are also checked on their own, as plain functions of phase, result
 * and report.
 */
#include "OrvoCleanApp/Shell/Banner.hpp"
#include "OrvoCleanApp/Shell/ToolView.hpp"
#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"
#include "Support/PinnedLocale.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QLabel>

#include <stdexcept>

using namespace orvo;
using namespace orvo::test;
using Phase = Session::Phase;

namespace {

// Gives each step the text used both for its label and for its object name; the empty string after
// the switch is reached only by a value outside the listed cases.
const char* stepName(ToolStep step) {
    switch (step) {
    case ToolStep::scope: return "scope";
    case ToolStep::scanning: return "scanning";
    case ToolStep::results: return "results";
    case ToolStep::storageMap: return "storageMap";
    case ToolStep::acting: return "acting";
    case ToolStep::completion: return "completion";
    }
    return "";
}

class ToolViewTest : public WidgetFixture {
protected:
    ToolViewTest() {
        // Every step shows a label named after it, so the page's choice is visible.
        for (ToolStep step : {ToolStep::scope, ToolStep::scanning, ToolStep::results, ToolStep::storageMap,
                              ToolStep::acting, ToolStep::completion})
            screens.registerStep(step, [step](const ScreenContext&, const AppState::Tool&) {
                auto* made = new QLabel(stepName(step));
                // The "step." prefix plus the step's name is what shownStep reads back, so the two
                // must stay in step.
                made->setObjectName(QString("step.") + stepName(step));
                return made;
            });
    }

    // Builds, sizes and shows a page for the entry and settles, so its first step is in place
    // before the caller checks it; resetting the returned pointer destroys the page.
    std::unique_ptr<ToolView> page(const AppState::Tool& entry) {
        auto made = std::make_unique<ToolView>(context(), entry);
        made->resize(900, 600);
        made->show();
        settle();
        return made;
    }
    // An empty string when no step view is set, so a check against a step name fails instead of
    // dereferencing null.
    static std::string shownStep(const ToolView& view) {
        return view.stepView() ? view.stepView()->objectName().toStdString() : "";
    }
};

// Only outcome and path are set, which is all the announcement counts read.
LogEntry entry(Outcome outcome, const std::string& path) {
    LogEntry made;
    made.outcome = outcome;
    made.originalPath = path;
    return made;
}

} // namespace

TEST_F(ToolViewTest, EachPhaseShowsItsStep) {
    // The scanner parks on this gate, holding the session in its scanning phase until the gate is
    // released.
    auto parked = std::make_shared<Gate>();
    makeStateWith({tool("junk", std::make_shared<FakeScanner>("junk", [parked](ScanContext&) { parked->park(); }))});
    auto entry = state->tools()[0];
    auto view = page(entry);
    EXPECT_EQ(view->windowTitle(), "Title of junk");
    EXPECT_EQ(shownStep(*view), "step.scope");
    EXPECT_TRUE(view->header()->isVisible());
    EXPECT_TRUE(view->showsWash());

    entry.session->setScope({temp.path()});
    entry.session->startScan();
    settle();
    EXPECT_EQ(view->step(), ToolStep::scanning);
    EXPECT_EQ(shownStep(*view), "step.scanning");

    parked->release();
    // Runs the main executor until the scan has ended; settle then lets the page follow the new
    // phase.
    ASSERT_TRUE(main->runUntil([&] { return !entry.session->isBusy(); }));
    settle();
    EXPECT_EQ(shownStep(*view), "step.results");
    // No header and no wash while the results show.
    EXPECT_FALSE(view->header()->isVisible());
    EXPECT_FALSE(view->showsWash());

    // Resetting returns the session to idle, which maps back to the scope step with its header.
    entry.session->reset();
    settle();
    EXPECT_EQ(shownStep(*view), "step.scope");
    EXPECT_TRUE(view->header()->isVisible());
}

TEST_F(ToolViewTest, AResultWithAStorageTreeOpensTheStorageMap) {
    temp.write("disk/a.bin", std::string(5000, 'a'));
    URL disk = temp / "disk";
    auto mapping = std::make_shared<FakeScanner>("storageMap", [](ScanContext& context) {
        StorageMapScanner::Environment environment{.files = &platform::FileFacts::live(),
                                                   .mountPoints = [] { return std::vector<std::string>{}; },
                                                   .volume = [](const URL& url) { return VolumeInfo::of(url); }};
        // The real storage map scanner runs inside the fake, so the result carries a StorageTree
        // payload, and that payload, not the tool's name, is what selects the storage map step.
        StorageMapScanner(StorageProtection("/nonexistent-home", {}, {}), environment).scan(context);
    });
    makeStateWith({tool("storageMap", mapping), tool("junk")});
    auto map = state->tools()[0];
    auto view = page(map);
    map.session->setScope({disk});
    scan(map.session);
    settle();
    ASSERT_TRUE(map.session->result());
    ASSERT_TRUE(dynamic_cast<StorageTree*>(map.session->result()->payload.get()));
    EXPECT_EQ(shownStep(*view), "step.storageMap");
    EXPECT_FALSE(view->showsWash());

    // The same rule without the tree: the results list.
    auto other = state->tools()[1];
    auto list = page(other);
    scan(other.session);
    settle();
    EXPECT_EQ(shownStep(*list), "step.results");
}

TEST_F(ToolViewTest, StepsOfPhasesAndResults) {
    // The phase alone decides these; results with or without a ScanResult both give the results
    // step.
    EXPECT_EQ(toolStep(Phase::idle, std::nullopt), ToolStep::scope);
    EXPECT_EQ(toolStep(Phase::scanning, std::nullopt), ToolStep::scanning);
    EXPECT_EQ(toolStep(Phase::results, std::nullopt), ToolStep::results);
    EXPECT_EQ(toolStep(Phase::results, ScanResult{}), ToolStep::results);
    EXPECT_EQ(toolStep(Phase::acting, ScanResult{}), ToolStep::acting);
    EXPECT_EQ(toolStep(Phase::completed, ScanResult{}), ToolStep::completion);
}

TEST_F(ToolViewTest, AFinishedScanIsAnnouncedButNotTheFirstPhaseSeen) {
    makeStateWith({tool("junk", countingScanner("junk", 1234, 2))});
    auto entry = state->tools()[0];
    auto view = page(entry);
    scan(entry.session);
    // With 1234 items and 2 unchecked locations the count is grouped as "1,234" and "locations" is
    // plural.
    EXPECT_EQ(announcer.said, std::vector<std::string>{"Scan finished. 1,234 found. 2 locations not checked."});

    // A page made while the session already holds results says nothing.
    view.reset();
    announcer.said.clear();
    view = page(entry);
    settle();
    EXPECT_TRUE(announcer.said.empty());
    // ... until the phase changes again.
    scan(entry.session);
    EXPECT_EQ(announcer.said.size(), 1u);
}

TEST_F(ToolViewTest, AStoppedScanIsAnnouncedAsStopped) {
    auto parked = std::make_shared<Gate>();
    makeStateWith({tool("junk", std::make_shared<FakeScanner>("junk", [parked](ScanContext& context) {
                       // One unreadable location is recorded before parking, and stopping at once
                       // leaves a partial result in the results phase, hence "stopped" with "1
                       // location".
                       context.notChecked(context.scope.locations.front() / "unread",
                                          NotCheckedReason::permissionDenied());
                       parked->park();
                   }))});
    auto entry = state->tools()[0];
    auto view = page(entry);
    entry.session->setScope({temp.path()});
    entry.session->startScan();
    entry.session->stop();
    ASSERT_TRUE(main->runUntil([&] { return !entry.session->isBusy(); }));
    ASSERT_EQ(entry.session->phase(), Phase::results);
    EXPECT_EQ(announcer.said, std::vector<std::string>{"Scan stopped. 0 found. 1 location not checked."});
}

TEST_F(ToolViewTest, AFailedScanShowsTheErrorAboveTheScopeAndSaysNothing) {
    makeStateWith({tool("junk", std::make_shared<FakeScanner>("junk", [](ScanContext&) {
                       throw std::runtime_error("The disk went away.");
                   }))});
    auto entry = state->tools()[0];
    auto view = page(entry);
    // No banner exists until something fails.
    EXPECT_EQ(view->banner(), nullptr);
    scan(entry.session);
    settle();
    // A scan that throws returns the session to idle, so the scope step stays and the banner
    // carries the exception's message.
    ASSERT_EQ(entry.session->phase(), Phase::idle);
    ASSERT_TRUE(view->banner());
    EXPECT_EQ(view->banner()->objectName(), "errorBanner");
    EXPECT_EQ(view->banner()->text(), "The disk went away.");
    EXPECT_EQ(view->banner()->symbol(), "exclamationmark.triangle");
    EXPECT_EQ(shownStep(*view), "step.scope");
    EXPECT_TRUE(announcer.said.empty());
}

TEST_F(ToolViewTest, APageThatIsGoneNoLongerListens) {
    makeStateWith({tool("junk", countingScanner("junk", 3, 0))});
    auto entry = state->tools()[0];
    // The page is destroyed before the scan, so a later scan must announce nothing at all.
    page(entry).reset();
    scan(entry.session);
    EXPECT_TRUE(announcer.said.empty());
}

TEST(ToolAnnouncements, TextsForEachPhase) {
    ActionReport report;
    // Eight moved to trash count as done; the in-use skip and the failure together give "2 skipped
    // or failed".
    for (int i = 0; i < 8; ++i) report.entries.push_back(entry(Outcome::movedToTrash, "/a/" + std::to_string(i)));
    report.entries.push_back(entry(Outcome::skippedInUse, "/a/in-use"));
    report.entries.push_back(entry(Outcome::failed, "/a/failed"));
    EXPECT_EQ(announcementText(Phase::completed, std::nullopt, report), "Finished. 8 done. 2 skipped or failed.");

    ActionReport clean;
    for (int i = 0; i < 10; ++i) clean.entries.push_back(entry(Outcome::movedToTrash, "/b/" + std::to_string(i)));
    // With nothing skipped or failed the second sentence is left out.
    EXPECT_EQ(announcementText(Phase::completed, std::nullopt, clean), "Finished. 10 done.");

    ScanResult result;
    result.items.resize(1234);
    result.notChecked.resize(2);
    EXPECT_EQ(announcementText(Phase::results, result, std::nullopt),
              "Scan finished. 1,234 found. 2 locations not checked.");
    result.items.clear();
    result.notChecked.resize(1);
    // isPartial turns "finished" into "stopped", and a count of 1 gives the singular "location".
    result.isPartial = true;
    EXPECT_EQ(announcementText(Phase::results, result, std::nullopt), "Scan stopped. 0 found. 1 location not checked.");

    // Completed needs a report and results needs a result; idle, scanning and acting say nothing
    // whatever they are given.
    EXPECT_FALSE(announcementText(Phase::completed, result, std::nullopt));
    EXPECT_FALSE(announcementText(Phase::results, std::nullopt, report));
    for (Phase quiet : {Phase::idle, Phase::scanning, Phase::acting})
        EXPECT_FALSE(announcementText(quiet, result, report));
}
