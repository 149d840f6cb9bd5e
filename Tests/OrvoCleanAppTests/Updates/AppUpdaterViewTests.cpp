// The app updates page over fake app lists and checks that wait at a gate until
// the test lets them end: what the page shows before, during and after the
// listing and the check, the consent, the pages it opens (web pages only), and
// the card of the application's own update in each of the updater's states.

#include "OrvoCleanAppTests/Support/AnsweringQuestions.hpp"
#include "OrvoCleanAppTests/Support/BackgroundFakes.hpp"
#include "OrvoCleanApp/Style/ClampedLabel.hpp"
#include "OrvoCleanApp/Style/FormSection.hpp"
#include "OrvoCleanApp/Updates/AppUpdaterView.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/AppUpdates.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Errors.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace orvo;
using namespace orvo::test;

namespace {

// Drives the app updates page against fake app-listing and update-check services whose calls can
// be held at a WorkGate until the test opens it, so a test can look at the page while work is
// pending and again once it settles. The fixture builds a SelfUpdateManager from fake environment
// hooks and puts it into a fresh AppState. makeView then builds the page over services(), and
// awaitIdle runs the main executor until no background work, listing or check is left. The
// FakeApps record is shared by pointer between the fixture and the service lambdas, which the page
// is expected to call off the main thread, so its lists sit behind its mutex and its flags are
// atomic. checkNow presses the check button and answers the consent dialog, which stands before
// every call to the fake check.
QString shown(std::string_view text) { return QString::fromStdString(S::shown(text)); }

InstalledApp app(const std::string& name, const std::string& version = "1.0", bool feed = true) {
    InstalledApp made;
    made.url = "/usr/share/applications/" + name + ".desktop";
    made.name = name;
    made.bundleID = "org.example." + name;
    made.version = version;
    if (feed) made.feed = "https://" + name + ".example/appcast.xml";
    return made;
}

// The page decides whether the update row gets an open button, and only pages that pass
// opensAsWebPage get one. The source defaults to the feed.
AppUpdate update(const InstalledApp& of, const std::string& available, std::optional<std::string> page,
                 std::optional<std::string> notes = std::nullopt, UpdateSource source = UpdateSource::feed) {
    return AppUpdate{of, available, std::move(page), std::move(notes), source};
}

// The apps and the checks: what they give, how often they were asked, and gates.
struct FakeApps {
    // Guards apps, result and checked, which the test thread writes and the service lambdas read
    // or append to from other threads.
    std::mutex mutex;
    std::vector<InstalledApp> apps;
    UpdateCheckResult result;
    // One entry per call to check, holding the exact apps it was handed, so tests can count checks
    // and compare what was sent.
    std::vector<std::vector<InstalledApp>> checked;
    // Counts only the listing calls that got past listingGate.
    std::atomic<int> listings = 0;
    // Set if either service runs on the thread that built this record, which is the test thread,
    // since the fixture creates it as a member initializer.
    std::atomic<bool> ranOnMainThread = false;
    std::thread::id mainThread = std::this_thread::get_id();
    // A closed gate holds a service call inside pass(); awaitWaiter lets the test wait until a
    // call is actually held there.
    WorkGate listingGate, checkGate;
};

// The feed fetch always returns feedBody, and the placement reports an unwritable, read-only
// location. Process runs throw, so nothing is ever installed. Only openURL leaves a trace, in
// opened. A version of nullopt makes the bundle report no version.
std::shared_ptr<SelfUpdateManager> fakeUpdater(std::shared_ptr<MainExecutor> main, std::string feedBody,
                                               std::shared_ptr<std::vector<std::string>> opened,
                                               std::optional<std::string> version = "1.0") {
    SelfUpdateManager::Environment e;
    e.feedURL = [] { return std::optional<std::string>("https://orvo.example/feed.json"); };
    e.fetch = [feedBody](const std::string&) { return feedBody; };
    e.bundleVersion = [version] { return version; };
    e.runningBundle = [] { return std::filesystem::path("/nowhere/OrvoClean.app"); };
    e.temporaryDirectory = [] { return std::filesystem::path("/nowhere/tmp"); };
    e.downloadsFolder = [] { return std::optional<std::filesystem::path>(); };
    e.placement.isWritable = [](const std::filesystem::path&) { return false; };
    e.placement.isOnReadOnlyMount = [](const std::filesystem::path&) { return true; };
    e.placement.isInstalledByPackageManager = [](const std::filesystem::path&) { return false; };
    e.run.run = [](const std::vector<std::string>&, const platform::ProcessOptions&) -> platform::ProcessResult {
        throw UserError("nothing runs here");
    };
    // Records into updaterOpened. The tests expect this to stay empty, because the card's page
    // button goes through the page's own openWebPage instead.
    e.openURL = [opened](const std::string& url) { opened->push_back(url); };
    e.openFile = [](const std::filesystem::path&) {};
    e.terminate = [] {};
    e.launchSwap = [](int, const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&) {};
    e.processID = [] { return 1; };
    return SelfUpdateManager::make(std::move(e), std::move(main));
}

// Each test gets its own FakeApps, BackgroundWork and updater. main, state, stateObject, context()
// and settle() come from WidgetFixture.
class AppUpdaterViewTest : public WidgetFixture {
protected:
    std::shared_ptr<FakeApps> fake = std::make_shared<FakeApps>();
    // Background work posts its results to the fixture's main executor, which tests pump with
    // runUntil, waitForWork and drain.
    std::shared_ptr<BackgroundWork> work = std::make_shared<BackgroundWork>(main);
    std::shared_ptr<std::vector<std::string>> updaterOpened = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<SelfUpdateManager> updater;
    std::vector<std::string> opened;
    // Empty by default; placeOf returns it for any pane, and it decides whether the system update
    // settings button is built.
    std::optional<DesktopPlace> updatesPlace;
    std::unique_ptr<AppUpdaterView> view;

    // Starts from a feed whose version equals the bundle version 1.0.
    void SetUp() override { useUpdater(R"({"version":"1.0","page":"https://orvo.example/1.0"})"); }
    // The view goes first, then both gates open so a listing or check still held in pass() can
    // return before the background work is released. If the gates stayed closed, a held thread
    // would never finish.
    void TearDown() override {
        view.reset();
        fake->listingGate.open();
        fake->checkGate.open();
        work.reset();
    }
    // Replaces state and stateObject, so only views made after this call see the new updater. The
    // tests that pick their own updater call it before makeView.
    void useUpdater(std::string feedBody, std::optional<std::string> version = "1.0") {
        updater = fakeUpdater(main, std::move(feedBody), updaterOpened, std::move(version));
        auto made = dependencies();
        made.selfUpdater = updater;
        state = AppState::make(made);
        stateObject = std::make_unique<AppStateObject>(state);
    }

    // The service lambdas copy the shared pointer, so FakeApps outlives any background call.
    // openWebPage and placeOf capture this, so they must not run after the fixture is gone.
    UpdaterServices services() {
        auto fakeApps = fake;
        return UpdaterServices{
            .installed =
                [fakeApps] {
                    if (std::this_thread::get_id() == fakeApps->mainThread) fakeApps->ranOnMainThread = true;
                    // Passing the gate before taking the mutex means a held call does not lock out
                    // setApps or setResult on the test thread.
                    fakeApps->listingGate.pass();
                    ++fakeApps->listings;
                    std::lock_guard lock(fakeApps->mutex);
                    return fakeApps->apps;
                },
            .check =
                [fakeApps](const std::vector<InstalledApp>& apps) {
                    // The check records a main-thread call the same way, and passes its own gate
                    // before the lock for the same reason.
                    if (std::this_thread::get_id() == fakeApps->mainThread) fakeApps->ranOnMainThread = true;
                    fakeApps->checkGate.pass();
                    std::lock_guard lock(fakeApps->mutex);
                    fakeApps->checked.push_back(apps);
                    return fakeApps->result;
                },
            .openWebPage = [this](const std::string& url) { opened.push_back(url); },
            .places = DesktopPlaces{.placeOf = [this](SystemPane) { return updatesPlace; }, .open = [](const DesktopPlace&) {}},
            .work = work,
        };
    }
    // Locked because a listing may be reading apps on another thread.
    void setApps(std::vector<InstalledApp> apps) {
        std::lock_guard lock(fake->mutex);
        fake->apps = std::move(apps);
    }
    void setResult(UpdateCheckResult result) {
        std::lock_guard lock(fake->mutex);
        fake->result = std::move(result);
    }
    // Each call builds a new view and replaces the previous one. settle only runs pending events,
    // so the listing may still be under way afterwards.
    void makeView() {
        view = std::make_unique<AppUpdaterView>(context(), services());
        view->resize(900, 800);
        view->show();
        settle();
    }
    // Waits until no background job runs and the page is neither loading nor checking. It then
    // drains what the jobs posted and settles the widgets. A failed ASSERT here returns only from
    // this helper.
    void awaitIdle() {
        ASSERT_TRUE(main->runUntil([&] { return work->running() == 0 && !view->loadingApps() && !view->checking(); }));
        main->drain();
        settle();
    }
    // Returns nullptr when no child has that name; many tests use that absence to mean a control
    // was not built for the current state.
    template <class T = QWidget>
    T* find(const QString& name) { return view->findChild<T*>(name); }
    QString appsHeader() { return find<FormSection>("updaterAppsSection")->header()->text(); }
    // Presses the check button and answers the consent dialog.
    void checkNow(bool agree = true) {
        find<QPushButton>("updaterCheck")->click();
        QMessageBox* consent = view->consentDialog();
        ASSERT_TRUE(consent);
        consent->findChild<QAbstractButton*>(agree ? "updaterConsentConfirm" : "updaterConsentCancel")->click();
        settle();
    }
};

} // namespace

TEST_F(AppUpdaterViewTest, ThreeHundredAppsPaintBeforeTheListingEndsAndArriveWithoutHoldingTheMainThread) {
    std::vector<InstalledApp> many;
    // Names run App1000 to App1299 and versions 2.0 to 2.299, so every row is distinct.
    for (int i = 0; i < 300; ++i) many.push_back(app("App" + std::to_string(1000 + i), "2." + std::to_string(i)));
    setApps(many);
    // Closing the gate before the view exists holds the very first listing, so the page can be
    // inspected mid-load.
    fake->listingGate.close();
    makeView();
    fake->listingGate.awaitWaiter();
    // The listing waits at its gate: the page has painted, shows its spinner, and answers.
    EXPECT_FALSE(view->grab().isNull());
    EXPECT_TRUE(view->loadingApps());
    EXPECT_TRUE(find("updaterAppsLoading")->isVisible());
    EXPECT_FALSE(find("updaterNoApps")->isVisible());
    EXPECT_FALSE(find<QPushButton>("updaterCheck")->isEnabled());
    // One "Check for Updates" (the application's own); the other apps' button says whose.
    int checks = 0;
    for (auto* button : view->findChildren<QPushButton*>())
        if (button->text().startsWith(QStringLiteral("Check for Updates"))) ++checks;
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(find<QPushButton>("updaterCheck")->text().toStdString(), S::updaterCheckApps);
    saveScreen(*view, "updates-loading");

    // waitForWork returns once the finished listing has posted its result to the main executor.
    fake->listingGate.open();
    ASSERT_TRUE(main->waitForWork());
    // What remains for the main thread is showing the list it was handed (how
    // long that takes is measured by AppUpdaterScreenBenchmark).
    main->drain();
    awaitIdle();

    // Neither the 300-app listing nor the check ran on the main thread.
    EXPECT_FALSE(fake->ranOnMainThread);
    EXPECT_EQ(appsHeader(), shown("300 apps"));
    EXPECT_EQ(find<QTableView>("updaterApps")->model()->rowCount(), 300);
    EXPECT_FALSE(find("updaterAppsLoading")->isVisible());
    EXPECT_TRUE(find<QPushButton>("updaterCheck")->isEnabled());

    // The check of all 300 waits too; the page stays usable meanwhile.
    fake->checkGate.close();
    UpdateCheckResult result;
    // One update for many[3] and 296 up-to-date apps from many[4] onward. many[0] to many[2]
    // appear nowhere in the result, so the summary counts 296.
    result.updates = {update(many[3], "3.0", "https://App1003.example/")};
    result.upToDate.assign(many.begin() + 4, many.end());
    setResult(result);
    checkNow();
    fake->checkGate.awaitWaiter();
    EXPECT_TRUE(view->checking());
    EXPECT_FALSE(view->grab().isNull());
    fake->checkGate.open();
    ASSERT_TRUE(main->waitForWork());
    main->drain();
    awaitIdle();
    EXPECT_FALSE(fake->ranOnMainThread);
    EXPECT_EQ(find<QLabel>("updaterUpToDate")->text(), shown(S::updaterUpToDate(296)));
}

// No apps are set, so the listing returns an empty list. The updates section is not built before
// any check.
TEST_F(AppUpdaterViewTest, NoAppsSaysSoAndLeavesTheCheckDisabled) {
    makeView();
    awaitIdle();
    EXPECT_EQ(appsHeader(), shown("0 apps"));
    EXPECT_TRUE(find("updaterNoApps")->isVisible());
    EXPECT_EQ(find<QLabel>("updaterNoApps")->text(), shown(S::updaterNoApps));
    EXPECT_FALSE(find("updaterApps")->isVisible());
    EXPECT_FALSE(find<QPushButton>("updaterCheck")->isEnabled());
    EXPECT_FALSE(find("updaterUpdates"));
    saveScreen(*view, "updates-no-apps");
}

TEST_F(AppUpdaterViewTest, OneCurrentAppReadsOneAppAndAfterACheckOneAppIsUpToDate) {
    const auto one = app("Solo");
    setApps({one});
    UpdateCheckResult result;
    result.upToDate = {one};
    setResult(result);
    makeView();
    awaitIdle();
    EXPECT_EQ(appsHeader(), shown("1 app"));
    EXPECT_FALSE(find("updaterUpdates"));

    checkNow();
    awaitIdle();
    ASSERT_EQ(fake->checked.size(), 1u);
    // The check receives exactly the listed apps, nothing more.
    EXPECT_EQ(fake->checked[0], std::vector<InstalledApp>{one});
    // With no updates the header carries no count, while three updates read "Updates available
    // (3)".
    EXPECT_EQ(find<FormSection>("updaterUpdates")->header()->text(), shown("Updates available"));
    EXPECT_EQ(find<QLabel>("updaterNoUpdates")->text(), shown(S::updaterNoUpdates));
    EXPECT_EQ(find<QLabel>("updaterUpToDate")->text(), shown("1 app is up to date."));
}

TEST_F(AppUpdaterViewTest, CancellingTheConsentChecksNothingAndTheNextPressAsksAgain) {
    setApps({app("Alpha")});
    makeView();
    awaitIdle();
    // Cancelling must start no background job and leave no result behind.
    checkNow(false);
    main->drain();
    EXPECT_EQ(work->running(), 0);
    EXPECT_TRUE(fake->checked.empty());
    EXPECT_FALSE(view->checking());
    EXPECT_FALSE(view->result());

    // A second press opens a fresh consent rather than remembering the earlier refusal.
    find<QPushButton>("updaterCheck")->click();
    QMessageBox* consent = view->consentDialog();
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->text(), shown(S::updaterConfirmTitle));
    EXPECT_EQ(consent->informativeText(), shown(S::updaterConfirmBody));
    saveScreen(*consent, "updates-consent");
    consent->findChild<QAbstractButton*>("updaterConsentConfirm")->click();
    awaitIdle();
    EXPECT_EQ(fake->checked.size(), 1u);
}

// However the consent is answered, the window it stood over has its keys back
// at once (Ctrl+Q among them).
TEST_F(AppUpdaterViewTest, TheConsentAnsweredLeavesTheWindowActiveForItsKeys) {
    setApps({app("Alpha")});
    makeView();
    awaitIdle();
    QuitKeys keys(*view);
    // Cancel, Escape and confirm in turn; only the last one starts a check, which is why checked
    // ends at one.
    for (const Answer& answer : {clicking("updaterConsentCancel"), pressingEscape(), clicking("updaterConsentConfirm")}) {
        SCOPED_TRACE(answer.how);
        // Each round first makes the view active again, so every answer starts from the same
        // window state.
        QApplication::setActiveWindow(view.get());
        settle();
        EXPECT_TRUE(answerOnceActive(named("updaterConsent"), [&] { find<QPushButton>("updaterCheck")->click(); }, answer));
        EXPECT_FALSE(view->consentDialog());
        EXPECT_TRUE(keys.reachTheWindow());
    }
    awaitIdle();
    EXPECT_EQ(fake->checked.size(), 1u) << "only the consent checked";
}

TEST_F(AppUpdaterViewTest, WhileACheckRunsThePreviousResultStaysAndTheNewOneReplacesItWhole) {
    const auto alpha = app("Alpha"), beta = app("Beta");
    setApps({alpha, beta});
    UpdateCheckResult first;
    first.updates = {update(alpha, "2.0", "https://alpha.example/")};
    first.upToDate = {beta};
    setResult(first);
    makeView();
    awaitIdle();
    checkNow();
    awaitIdle();
    // The first result put a card for alpha on the page.
    ASSERT_TRUE(find(QString::fromStdString("update." + alpha.id())));

    UpdateCheckResult second;
    second.upToDate = {alpha};
    second.failed = {{beta, "no version in the reply"}};
    setResult(second);
    // The second check is held at its gate so the page can be inspected while the old result still
    // shows.
    fake->checkGate.close();
    checkNow();
    fake->checkGate.awaitWaiter();
    main->drain();
    settle();
    EXPECT_TRUE(view->checking());
    EXPECT_FALSE(find<QPushButton>("updaterCheck")->isEnabled());
    EXPECT_TRUE(find("updaterChecking")->isVisible());
    // During the check the alpha card from the first result stays.
    EXPECT_TRUE(find(QString::fromStdString("update." + alpha.id())));
    saveScreen(*view, "updates-checking");

    fake->checkGate.open();
    awaitIdle();
    EXPECT_FALSE(find("updaterChecking")->isVisible());
    EXPECT_TRUE(find<QPushButton>("updaterCheck")->isEnabled());
    // Once the second result arrives it replaces the first entirely: the alpha card is gone and
    // beta shows as failed.
    EXPECT_FALSE(find(QString::fromStdString("update." + alpha.id())));
    EXPECT_EQ(find<QLabel>(QString::fromStdString("updaterFailed." + beta.id()))->text(),
              shown("Beta: couldn't check (no version in the reply)"));
}

TEST_F(AppUpdaterViewTest, UpdatesShowTheirSourceVersionsNotesAndAnOpenButtonOnlyWithAPage) {
    // Long enough to need more than three lines at the view's width, so the clamped label must
    // elide it.
    const std::string longNotes =
        "Line one of the notes explains the first change in some detail so that it wraps. "
        "Line two adds more about the second change and its consequences for everyone. "
        "Line three goes on about the third change. Line four is about the fourth. "
        "Line five should never be seen on the page because three lines are the most it shows. "
        "Line six repeats that once more, at length, so nothing of it can fit at all. "
        "Line seven: the notes of a busy release run on and on, far past what a row of a list should show. "
        "Line eight closes them with thanks to everyone who reported the problems these changes fix.";
    const auto withPage = app("Editor", "1.2"), withoutPage = app("Viewer", "4.0", false), none = app("Plain", "1.0", false);
    // Exported by a Flatpak deployment: its store is Flatpak, not the package manager.
    auto flatpak = app("Paint", "2.0", false);
    // Marked both as store-managed and as Flatpak, so its source reads "Flatpak" rather than the
    // package manager wording.
    flatpak.appStore = flatpak.flatpak = true;
    setApps({withPage, withoutPage, none, flatpak});
    UpdateCheckResult result;
    result.updates = {update(withPage, "1.3", "https://editor.example/download", longNotes),
                      update(withoutPage, "4.1", std::nullopt, std::nullopt, UpdateSource::appStore),
                      update(flatpak, "2.1", std::nullopt, std::nullopt, UpdateSource::appStore)};
    // Plain has no source, so it appears under neither updates nor failures, and the up-to-date
    // count is zero.
    result.noSource = {none};
    setResult(result);
    makeView();
    awaitIdle();
    checkNow();
    awaitIdle();

    EXPECT_EQ(find<FormSection>("updaterUpdates")->header()->text(), shown("Updates available (3)"));
    auto* editor = find(QString::fromStdString("update." + withPage.id()));
    auto* viewer = find(QString::fromStdString("update." + withoutPage.id()));
    ASSERT_TRUE(editor && viewer);
    EXPECT_EQ(editor->findChild<QLabel*>("updateVersions")->text(), shown("Installed 1.2 · available 1.3"));
    EXPECT_EQ(editor->findChild<QLabel*>("updateSource")->text(), shown(S::updaterSourceFeed));
    EXPECT_EQ(viewer->findChild<QLabel*>("updateSource")->text(), shown(S::updaterSourceAppStore));
    EXPECT_EQ(viewer->findChild<QLabel*>("updateSource")->text().toStdString(), "Package manager");
    auto* paint = find(QString::fromStdString("update." + flatpak.id()));
    ASSERT_TRUE(paint);
    EXPECT_EQ(paint->findChild<QLabel*>("updateSource")->text().toStdString(), "Flatpak");
    auto* notes = editor->findChild<ClampedLabel*>("updateNotes");
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->isElided()) << notes->width();
    // Clamped to three lines, with two pixels of slack.
    EXPECT_LE(notes->height(), 3 * QFontMetrics(notes->font()).lineSpacing() + 2);
    EXPECT_FALSE(viewer->findChild<ClampedLabel*>("updateNotes"));
    EXPECT_TRUE(find(QString::fromStdString("updateOpen." + withPage.id())));
    // Viewer's update has no page, so it gets no open button.
    EXPECT_FALSE(find(QString::fromStdString("updateOpen." + withoutPage.id())));
    // An app without a source is in neither the updates nor the summary.
    EXPECT_FALSE(find(QString::fromStdString("update." + none.id())));
    EXPECT_FALSE(find(QString::fromStdString("updaterFailed." + none.id())));
    EXPECT_EQ(find<QLabel>("updaterUpToDate")->text(), shown("0 apps are up to date."));
    auto* apps = find<QTableView>("updaterApps");
    EXPECT_EQ(apps->model()->index(2, 2).data().toString(), shown(S::updaterNoSource)); // "Plain" sorts third here
    EXPECT_EQ(apps->model()->index(3, 2).data().toString().toStdString(), "Flatpak");
    saveScreen(*view, "updates-result");

    // The open button hands the page to the service's openWebPage.
    find<QPushButton>(QString::fromStdString("updateOpen." + withPage.id()))->click();
    EXPECT_EQ(opened, std::vector<std::string>{"https://editor.example/download"});
}

TEST_F(AppUpdaterViewTest, OnlyWebAddressesWithAHostAreEverHandedToTheDesktop) {
    struct Case {
        std::string page;
        bool opens;
    };
    // Nine pages: only addresses with an http or https scheme, in any letter case, and a host
    // pass. "http:nohost" fails for want of a host, and an empty page fails too.
    const std::vector<Case> cases = {
        {"https://vendor.example/release", true}, {"HTTP://vendor.example/", true},
        {"file:///etc/passwd", false},            {"foo://x", false},
        {"smb://server/share/setup.exe", false},  {"javascript:alert(1)", false},
        {"http:nohost", false},                   {"/etc/passwd", false},
        {"", false},
    };
    std::vector<InstalledApp> apps;
    UpdateCheckResult result;
    // Each app gets one update whose page is that case's address, so app i matches case i.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        apps.push_back(app("App" + std::to_string(i)));
        result.updates.push_back(update(apps.back(), "9.0", cases[i].page));
    }
    setApps(apps);
    setResult(result);
    makeView();
    awaitIdle();
    checkNow();
    awaitIdle();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].page);
        EXPECT_EQ(opensAsWebPage(cases[i].page), cases[i].opens);
        auto* open = find<QPushButton>(QString::fromStdString("updateOpen." + apps[i].id()));
        EXPECT_EQ(open != nullptr, cases[i].opens);
        // Every button that exists is clicked, in case order, so opened must match expected
        // exactly.
        if (open) {
            open->click();
            expected.push_back(cases[i].page);
        }
    }
    EXPECT_EQ(opened, expected);

    // The application's own release page passes the same test.
    auto* card = find<SelfUpdateCard>("selfUpdateCard");
    // The self-update card applies the same rule: file and unknown schemes get no page button, and
    // neither record of opened pages grows.
    card->showState(SelfUpdateManager::State::available({"2.0", "file:///etc/passwd", std::nullopt, std::nullopt}));
    EXPECT_FALSE(find("selfUpdatePage"));
    card->showState(SelfUpdateManager::State::available({"2.0", "foo://x", std::nullopt, std::nullopt}));
    EXPECT_FALSE(find("selfUpdatePage"));
    EXPECT_EQ(opened, expected);
    EXPECT_TRUE(updaterOpened->empty());
}

TEST_F(AppUpdaterViewTest, TheSystemsUpdateSettingsButtonIsLeftOutWhereTheDesktopHasNone) {
    makeView();
    EXPECT_FALSE(find("updaterOpenSoftwareUpdate"));
    // With a place for the settings pane, a freshly made view does build the button.
    updatesPlace = DesktopPlace{DesktopPlace::Kind::program, "/usr/bin/gnome-software"};
    makeView();
    EXPECT_TRUE(find("updaterOpenSoftwareUpdate"));
}

TEST_F(AppUpdaterViewTest, TheSelfUpdateCardShowsEachStatesControlsAndStatusLine) {
    using State = SelfUpdateManager::State;
    // 64 hex characters, shaped like a SHA-256 digest.
    const std::string digest(64, 'a');
    struct Case {
        const char* name;
        State state;
        // Listed in the same fixed order the probe below uses, so the vectors can be compared
        // directly.
        std::vector<const char*> controls; // in order
        // An empty status means the card must not build a status label at all.
        QString status;                    // empty: no status line
        QString symbol;
    };
    const std::vector<Case> cases = {
        {"upToDate", State::upToDate("1.0"), {"selfUpdateCheck"}, shown(S::upToDate("1.0")), "checkmark.circle.fill"},
        {"availableWithArchive", State::available({"2.0", "https://orvo.example/2.0", "https://orvo.example/2.0.tar.xz", digest}),
         {"selfUpdateInstall", "selfUpdatePage"}, shown(S::updateAvailable("2.0")), "arrow.down.circle.fill"},
        {"availablePageOnly", State::available({"2.0", "https://orvo.example/2.0", std::nullopt, digest}),
         {"selfUpdatePage"}, shown(S::updateAvailable("2.0")), "arrow.down.circle.fill"},
        {"downloading", State::downloading(0.25), {"selfUpdateSpinner"}, QString(), QString()},
        {"manualDrag", State::manualDrag("Drag it in."), {"selfUpdateCheck"}, "Drag it in.", "info.circle"},
        {"failed", State::failed("The update server didn't answer."), {"selfUpdateCheck"},
         "The update server didn't answer.", "exclamationmark.triangle"},
        {"idle", State::idle(), {"selfUpdateCheck"}, QString(), QString()},
        {"checking", State::checking(), {"selfUpdateSpinner"}, shown("Check for Updates…"), QString()},
        {"verifying", State::verifying(), {"selfUpdateSpinner"}, shown(S::updateVerifying), "checkmark.shield"},
        {"installing", State::installing(), {"selfUpdateSpinner"}, shown(S::updateInstalling), "arrow.triangle.2.circlepath"},
    };
    makeView();
    auto* card = find<SelfUpdateCard>("selfUpdateCard");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card->showState(c.state);
        settle();
        std::vector<std::string> controls;
        // Probes the four controls in a fixed order, so the collected names can be compared with
        // the expected list.
        for (const char* name : {"selfUpdateCheck", "selfUpdateInstall", "selfUpdatePage", "selfUpdateSpinner"})
            if (card->findChild<QWidget*>(name)) controls.push_back(name);
        EXPECT_EQ(controls, std::vector<std::string>(c.controls.begin(), c.controls.end()));
        auto* status = card->findChild<SymbolLabel*>("selfUpdateStatus");
        if (c.status.isEmpty()) {
            EXPECT_FALSE(status);
        } else {
            ASSERT_TRUE(status);
            EXPECT_EQ(status->textLabel()->text(), c.status);
            EXPECT_EQ(status->symbol(), c.symbol);
        }
        if (std::string(c.name) == "downloading") {
            auto* bar = card->findChild<QProgressBar*>("selfUpdateProgress");
            ASSERT_TRUE(bar);
            // Progress 0.25 must show as a quarter of whatever maximum the bar uses.
            EXPECT_EQ(double(bar->value()) / bar->maximum(), 0.25);
            saveScreen(*card, "updates-self-downloading");
        }
    }
}

TEST_F(AppUpdaterViewTest, ABuildWithoutAVersionSaysItIsADevelopmentBuild) {
    // A bundle version of nullopt is what marks a development build.
    useUpdater(R"({"version":"2.0","page":"https://orvo.example/2.0"})", std::nullopt);
    makeView();
    EXPECT_EQ(find<QLabel>("selfUpdateVersion")->text().toStdString(),
              "Development build (built from source, without a version)");
    saveScreen(*view, "updates-development-build");
}

TEST_F(AppUpdaterViewTest, TheCardFollowsTheUpdaterAndItsButtonsDriveIt) {
    // The feed offers 2.0 over the bundle's 1.0 and names no archive.
    useUpdater(R"({"version":"2.0","page":"https://orvo.example/2.0"})");
    makeView();
    EXPECT_TRUE(find("selfUpdateCheck"));
    EXPECT_FALSE(find("selfUpdateStatus"));
    EXPECT_EQ(find<QLabel>("selfUpdateVersion")->text(), shown(S::updateCurrentVersion("1.0")));
    find<QPushButton>("selfUpdateCheck")->click();
    // The spinner replaces the check button as soon as it is pressed, before the fetch result
    // arrives.
    EXPECT_TRUE(find("selfUpdateSpinner"));
    // Pumps the main executor until the updater reports an available update.
    ASSERT_TRUE(main->runUntil([&] { return updater->state().kind == SelfUpdateManager::State::Kind::available; }));
    settle();
    // The feed body carries no archive, so there is nothing to install.
    EXPECT_FALSE(find("selfUpdateInstall")); // the feed offers no archive
    ASSERT_TRUE(find("selfUpdatePage"));
    saveScreen(*view, "updates-self-available");
    find<QPushButton>("selfUpdatePage")->click();
    // The page goes to the view's openWebPage, not to the updater's openURL.
    EXPECT_EQ(opened, std::vector<std::string>{"https://orvo.example/2.0"});
    // The page button opens the page itself; the updater's state stays.
    EXPECT_EQ(updater->state().kind, SelfUpdateManager::State::Kind::available);
}
