/*
 * Tests the screen shown while a tool's session scans: its counters, the current-path label, the
 * colour style taken from the owning tool, and the Stop question. The fixture's fake scanners add
 * a set number of items, report progress, then park on a shared gate, so each test decides when
 * the scan may end and must release the gate before finishing. Tool pages are built as ToolView
 * objects sized and shown on screen, and the scanning step is read back through stepView. Counts
 * are checked as text, so the pinned locale decides their separators.
 */
#include "OrvoCleanApp/Scan/ScanScreens.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Scan/ScanningView.hpp"
#include "OrvoCleanApp/Shell/ToolView.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"
#include "Support/PinnedLocale.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

namespace {

class ScanningViewTest : public WidgetFixture {
protected:
    // Registers the scan screens before any test builds a ToolView, so a page made by page() can
    // show a ScanningView as its step view.
    ScanningViewTest() { registerScanScreens(screens); }

    // A scan that finds `found` items, reports once (after 256 entries, the
    // last one at `current`) and then waits at the gate.
    std::shared_ptr<FakeScanner> parkedScanner(const std::string& id, int found, std::string current = "deep") {
        // The gate's shared pointer is copied into the body, so the scanner keeps the gate alive
        // however long its body runs.
        return std::make_shared<FakeScanner>(id, [parked = parked, found, current](ScanContext& context) {
            // Items are named under the first scope location, so the session's scope must be set
            // and non-empty before the scan starts.
            URL root = context.scope.locations.front();
            for (int i = 0; i < found; ++i) {
                ScanItem item;
                item.url = root / ("found-" + std::to_string(i));
                item.logicalSize = item.allocatedSize = 10;
                context.add(std::move(item));
            }
            // Each call counts one examined entry; the test that reads the counters expects
            // exactly "256" from this loop.
            for (int i = 0; i < 256; ++i) context.examining(root / current);
            // Blocks the scan here until the test releases the gate, keeping the session busy and
            // the page on its scanning step.
            parked->park();
        });
    }

    // The page is shown and made the active window so key clicks and visibility checks behave as
    // on screen; settle lets its first layout run.
    std::unique_ptr<ToolView> page(const AppState::Tool& entry) {
        auto made = std::make_unique<ToolView>(context(), entry);
        made->resize(900, 600);
        made->show();
        made->activateWindow();
        settle();
        return made;
    }

    // Starts the scan and lets its first report arrive.
    void startAndReport(const std::shared_ptr<Session>& session) {
        session->setScope({temp.path()});
        session->startScan();
        // runUntil yields false if no progress arrives in time, and the assertion then stops the
        // test before it reads counters that were never set.
        ASSERT_TRUE(main->runUntil([&] { return session->progress().has_value(); }));
        settle();
    }

    // Yields null when the current step view is not a ScanningView, which the tests assert against
    // before using it.
    static ScanningView* scanning(const ToolView& view) { return qobject_cast<ScanningView*>(view.stepView()); }
    static QString figure(QWidget& view, const char* name) {
        auto* number = view.findChild<BigNumber*>(name);
        return number ? number->valueLabel()->text() : QString("<none>");
    }

    std::shared_ptr<Gate> parked = std::make_shared<Gate>();
};

} // namespace

TEST_F(ScanningViewTest, CountersFollowTheReportsAndStartHidden) {
    // 12,345 items exercise the thousands separator, and a 400-character folder name forces the
    // path label to elide.
    makeStateWith({tool("junk", parkedScanner("junk", 12345, std::string(400, 'x')))});
    auto entry = state->tools()[0];
    auto view = page(entry);
    entry.session->setScope({temp.path()});
    entry.session->startScan();
    // Only settles, without waiting for a report, so the checks below see the screen before any
    // progress exists.
    settle();
    ScanningView* screen = scanning(*view);
    ASSERT_TRUE(screen);
    // Before the first report: ring, title and Stop only.
    EXPECT_FALSE(screen->findChild<BigNumber*>("examined")->isVisibleTo(screen));
    EXPECT_FALSE(screen->findChild<PathLabel*>("currentPath")->isVisibleTo(screen));
    EXPECT_TRUE(screen->findChild<QAbstractButton*>("stopScan")->isVisibleTo(screen));
    saveScreen(*view, "scanning-starting");

    ASSERT_TRUE(main->runUntil([&] { return entry.session->progress().has_value(); }));
    settle();
    EXPECT_EQ(figure(*screen, "examined"), "256");
    EXPECT_EQ(figure(*screen, "found"), "12,345");
    // A long path stays on one line, cut in its middle, whole in its tooltip.
    auto* current = screen->findChild<PathLabel*>("currentPath");
    ASSERT_TRUE(current->isVisibleTo(screen));
    std::string whole = (temp / std::string(400, 'x')).string();
    EXPECT_EQ(current->toolTip().toStdString(), whole);
    // U+2026 is the ellipsis, which shows the path was shortened rather than wrapped.
    EXPECT_TRUE(current->text().contains(QChar(0x2026)));
    EXPECT_LE(current->width(), screen->width());
    EXPECT_EQ(current->text().count('\n'), 0);
    EXPECT_EQ(screen->styleID(), "junk");
    // The figures' new widths reach the row one layout pass at a time.
    for (int i = 0; i < 5; ++i) settle();
    saveScreen(*view, "scanning-progress");
    // Lets the parked scan finish so no scan thread is left blocked when the test ends.
    parked->release();
}

TEST_F(ScanningViewTest, TheStorageMapCountsOnlyWhatItExamined) {
    // The screen is built straight from the session with no scan run; the choice of counters
    // depends only on the tool.
    auto mapping = std::make_shared<StorageMapScanner>(StorageProtection("/nonexistent-home", {}, {}));
    makeStateWith({tool("storageMap", mapping)});
    ScanningView screen(context(), state->tools()[0].session);
    EXPECT_TRUE(screen.findChild<BigNumber*>("examined"));
    EXPECT_FALSE(screen.findChild<BigNumber*>("found"));
}

TEST_F(ScanningViewTest, ASessionOfNoToolTakesTheOverviewColours) {
    makeStateWith({tool("junk")});
    auto stray = makeSession(std::make_shared<FakeScanner>("junk"));
    // A session made outside the state's tools has no tool to take colours from, so it falls back
    // to the overview style.
    EXPECT_EQ(ScanningView(context(), stray).styleID(), "overview");
    EXPECT_EQ(ScanningView(context(), state->tools()[0].session).styleID(), "junk");
}

TEST_F(ScanningViewTest, EscapeAsksAndKeepScanningLeavesTheScanRunning) {
    makeStateWith({tool("junk", parkedScanner("junk", 3))});
    auto entry = state->tools()[0];
    auto view = page(entry);
    startAndReport(entry.session);
    ScanningView* screen = scanning(*view);
    ASSERT_TRUE(screen);

    QTest::keyClick(screen, Qt::Key_Escape);
    settle();
    QMessageBox* box = screen->stopQuestion();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->objectName(), "stopScanConfirm");
    EXPECT_EQ(box->text(), "Stop scanning?");
    EXPECT_EQ(box->informativeText(), "Results so far will be kept as a partial result.");
    EXPECT_FALSE(box->isModal());
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->buttonRole(box->findChild<QAbstractButton*>("confirmStop")), QMessageBox::DestructiveRole);
    saveScreen(*box, "scanning-stop-question");
    // Escape again while it is open does not open a second one.
    screen->askStop();
    EXPECT_EQ(screen->stopQuestion(), box);

    box->findChild<QAbstractButton*>("keepScanning")->click();
    settle();
    EXPECT_FALSE(screen->stopQuestion());
    // Keep Scanning only closes the question; the session stays busy.
    EXPECT_TRUE(entry.session->isBusy());

    // Escape inside the question answers Keep Scanning too. The keys reach
    // the question once it is the active window, as the desktop makes it.
    QTest::mouseClick(screen->findChild<QAbstractButton*>("stopScan"), Qt::LeftButton);
    box = screen->stopQuestion();
    ASSERT_TRUE(box);
    settle();
    // The Escape key below only reaches the box once it is the active window.
    ASSERT_TRUE(box->isActiveWindow());
    QTest::keyClick(box, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(screen->stopQuestion());
    EXPECT_EQ(entry.session->phase(), Session::Phase::scanning);
    parked->release();
    ASSERT_TRUE(main->runUntil([&] { return !entry.session->isBusy(); }));
    // Released after the question was dismissed, the scan ends normally, so its result is complete
    // rather than partial.
    EXPECT_FALSE(entry.session->result()->isPartial);
}

TEST_F(ScanningViewTest, StopEndsTheScanWithAPartialResult) {
    makeStateWith({tool("junk", parkedScanner("junk", 3))});
    auto entry = state->tools()[0];
    auto view = page(entry);
    startAndReport(entry.session);
    ScanningView* screen = scanning(*view);
    ASSERT_TRUE(screen);
    screen->findChild<QAbstractButton*>("stopScan")->click();
    ASSERT_TRUE(screen->stopQuestion());
    screen->stopQuestion()->findChild<QAbstractButton*>("confirmStop")->click();
    ASSERT_TRUE(main->runUntil([&] { return !entry.session->isBusy(); }));
    settle();
    ASSERT_TRUE(entry.session->result());
    EXPECT_TRUE(entry.session->result()->isPartial);
    // All 3 items were added before the scan parked, so stopping keeps every one of them.
    EXPECT_EQ(entry.session->result()->items.size(), 3u);
    EXPECT_EQ(view->step(), ToolStep::results);

    // Confirming Stop after the scan has ended does nothing.
    ScanningView late(context(), entry.session);
    late.askStop();
    late.stopQuestion()->findChild<QAbstractButton*>("confirmStop")->click();
    settle();
    EXPECT_EQ(entry.session->phase(), Session::Phase::results);
}
