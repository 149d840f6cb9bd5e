#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCleanApp/Snapshots/SnapshotsView.hpp"
#include "OrvoCore/HelperProtocol/HelperPlaces.hpp"
#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/TextServices.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

Date utc(const char* iso) { return *Date::fromISO8601(iso); }

const LocalSnapshot weekly{"2026-03-01_10-15-00", utc("2026-03-01T09:15:00Z"), SnapshotTool::timeshift, "", std::nullopt,
                           "before the upgrade"};
const LocalSnapshot daily{"2026-03-02_10-15-00", utc("2026-03-02T09:15:00Z"), SnapshotTool::timeshift, "", std::nullopt, ""};
const LocalSnapshot apt{"41", utc("2026-03-03T08:00:00Z"), SnapshotTool::snapper, "root", 268'435'456, "apt"};
const LocalSnapshot undated{"42", std::nullopt, SnapshotTool::snapper, "root", std::nullopt, ""};
// A name its tool never gives: listed, but never offered for deletion.
const LocalSnapshot odd{"0", std::nullopt, SnapshotTool::snapper, "root", std::nullopt, "current"};

const SnapshotListing bothTools{{{"/media/backup", {weekly, daily}}, {"/", {apt, undated, odd}}, {"/home", {}}}, {}};

class SnapshotsViewTest : public AdminScreenFixture {
protected:
    std::unique_ptr<SnapshotsView> view;
    std::vector<SnapshotTool> installed{SnapshotTool::timeshift, SnapshotTool::snapper};
    std::optional<std::string> settings = "/usr/bin/timeshift-launcher";
    std::vector<std::string> opened;

    void SetUp() override {
        AdminScreenFixture::SetUp();
        answerListing(bothTools);
    }
    void answerListing(const SnapshotListing& listing) {
        const std::string json = SnapshotJSON::encode(listing).value();
        scripted.onListSnapshots = [json] { return json; };
    }
    // `settled`: wait for the deletions under way too, not only for the page's own calls.
    void open(bool settled = true) {
        SnapshotServices services;
        services.helper = helper;
        services.main = main;
        services.installedTools = [this] { return installed; };
        services.volumeName = [](const std::string& volume) -> std::optional<std::string> {
            if (volume == "/media/backup") return std::string("Backup");
            return std::nullopt;
        };
        services.settingsProgram = [this] { return settings; };
        services.openSettings = [this](const std::string& program) { opened.push_back(program); };
        ownActions();
        view = std::make_unique<SnapshotsView>(context(), services);
        view->resize(900, 720);
        view->show();
        if (settled) return finish(*view);
        ASSERT_TRUE(main->runUntil([&] {
            QCoreApplication::processEvents();
            return !view->loading() && !helper->checking();
        }));
        settle();
    }
    template <class T = QWidget>
    T* find(const QString& name) {
        return AdminScreenFixture::find<T>(*view, name);
    }
    QString text(const QString& name) {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<missing>");
    }
    static QString key(const std::string& volume, const LocalSnapshot& snapshot) {
        return SnapshotsView::rowKey(volume, snapshot);
    }
};

} // namespace

TEST_F(SnapshotsViewTest, EachVolumeListsItsSnapshotsWithToolDateAndSize) {
    useScriptedHelper();
    open();
    EXPECT_EQ(scripted.listed(), 1);
    ASSERT_EQ(view->volumes().size(), 3u);
    // Volumes in the listing's order, titled by name, "Startup disk" or path.
    EXPECT_EQ(text("title.volume./media/backup"), "Backup");
    EXPECT_EQ(text("title.volume./"), qshown(S::startupDisk));
    EXPECT_EQ(text("title.volume./home"), "/home");
    EXPECT_LT(find("volume./media/backup")->y(), find("volume./")->y());
    EXPECT_EQ(text("volumeNone./home"), qshown(S::snapshotsNone));
    EXPECT_EQ(find("volumeNone./"), nullptr);

    // Rows in the tool's order, each with its date, tool and (where measured) size.
    EXPECT_LT(find("snapshotDate." + key("/media/backup", weekly))->y(), find("snapshotDate." + key("/media/backup", daily))->y());
    EXPECT_EQ(text("snapshotDate." + key("/media/backup", weekly)).toStdString(),
              platform::abbreviatedDateShortTime(*weekly.date));
    EXPECT_EQ(text("snapshotTool." + key("/media/backup", weekly)), "Timeshift");
    EXPECT_EQ(text("snapshotTool." + key("/", apt)), "snapper");
    EXPECT_EQ(text("snapshotName." + key("/media/backup", weekly)), "Timeshift 2026-03-01_10-15-00 \u00B7 before the upgrade");
    EXPECT_EQ(text("snapshotName." + key("/", apt)), "snapper root 41 \u00B7 apt");
    EXPECT_EQ(text("snapshotSize." + key("/", apt)).toStdString(), S::snapshotHolds(platform::formatByteCount(268'435'456)));
    EXPECT_EQ(find("snapshotSize." + key("/media/backup", weekly)), nullptr);
    EXPECT_EQ(text("snapshotDate." + key("/", undated)), qshown(S::snapshotDateUnknown));

    // Delete for every name of its tool's form, none for the others, nor for a
    // snapper number without the date that tells it from a later one.
    for (const auto& [volume, snapshot] : std::vector<std::pair<std::string, LocalSnapshot>>{
             {"/media/backup", weekly}, {"/media/backup", daily}, {"/", apt}})
        EXPECT_NE(find("snapshotDelete." + key(volume, snapshot)), nullptr) << snapshot.name;
    EXPECT_EQ(find("snapshotDelete." + key("/", odd)), nullptr);
    EXPECT_EQ(find("snapshotDelete." + key("/", undated)), nullptr);

    // The texts speak of this desktop's tools, and its settings program opens.
    EXPECT_TRUE(text("snapshotsNote").contains("Timeshift"));
    EXPECT_FALSE(text("snapshotsNote").contains("Time Machine"));
    EXPECT_FALSE(find("snapshotsHelperCard")->isVisible());
    click(*view, "snapshotsOpenSettings");
    EXPECT_EQ(opened, (std::vector<std::string>{"/usr/bin/timeshift-launcher"}));
    saveScreen(*view, "snapshots-listed");

    // Refresh asks again.
    click(*view, "snapshotsRefresh");
    finish(*view);
    EXPECT_EQ(scripted.listed(), 2);
}

TEST_F(SnapshotsViewTest, NoToolInstalledSaysSoAndAsksNothing) {
    useScriptedHelper();
    installed.clear();
    settings.reset();
    open();
    EXPECT_EQ(text("snapshotsNoTool"), qtext(S::snapshotsNoTool));
    EXPECT_EQ(scripted.listed(), 0);
    EXPECT_TRUE(view->volumes().empty());
    // No dead buttons: nothing to refresh, no settings to open.
    EXPECT_EQ(find("snapshotsRefresh"), nullptr);
    EXPECT_EQ(find("snapshotsOpenSettings"), nullptr);
    EXPECT_FALSE(text("snapshotsNote").contains("keeps no"));
    saveScreen(*view, "snapshots-no-tool");
}

// snapper without a configuration, and Timeshift not set up, keep nothing:
// a listing with nothing in it says what was looked at and why, as a volume
// without snapshots says it has none; Refresh says it again.
TEST_F(SnapshotsViewTest, AListingWithNothingInItSaysWhatItLookedAt) {
    useScriptedHelper();
    answerListing({});
    struct Case {
        std::vector<SnapshotTool> installed;
        std::string said;
    };
    const Case cases[]{
        {{SnapshotTool::snapper}, "No local snapshots: snapper has no configuration, so it keeps none."},
        {{SnapshotTool::timeshift}, "No local snapshots: Timeshift isn't set up or keeps none on its backup device."},
        {{SnapshotTool::timeshift, SnapshotTool::snapper},
         "No local snapshots: snapper has no configuration, and Timeshift isn't set up or keeps none on its backup "
         "device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        installed = c.installed;
        view.reset();
        open();
        EXPECT_EQ(text("snapshotsNothingListed").toStdString(), c.said);
        click(*view, "snapshotsRefresh");
        finish(*view);
        EXPECT_EQ(text("snapshotsNothingListed").toStdString(), c.said);
    }
    saveScreen(*view, "snapshots-nothing-listed");
    EXPECT_EQ(scripted.listed(), 6);

    // A volume listed, even without snapshots, speaks for itself.
    answerListing({{{"/", {}}}, {}});
    click(*view, "snapshotsRefresh");
    finish(*view);
    EXPECT_EQ(find("snapshotsNothingListed"), nullptr);
    EXPECT_EQ(text("volumeNone./"), qshown(S::snapshotsNone));
}

TEST_F(SnapshotsViewTest, AToolThatFailsAndAnUnreadableAnswerAreShown) {
    useScriptedHelper();
    settings.reset();
    answerListing({{{"/media/backup", {weekly}}}, {{SnapshotTool::snapper, "No permissions."}}});
    open();
    EXPECT_EQ(text("title.tool.snapper"), "snapper");
    EXPECT_EQ(text("toolError.snapper"), "No permissions.");
    EXPECT_NE(find("snapshotDelete." + key("/media/backup", weekly)), nullptr);
    EXPECT_EQ(find("snapshotsOpenSettings"), nullptr);

    scripted.onListSnapshots = [] { return std::string("[]"); };
    click(*view, "snapshotsRefresh");
    finish(*view);
    EXPECT_EQ(text("snapshotsListError").toStdString(), "The helper's reply isn't a listing of snapshots.");
    EXPECT_TRUE(view->volumes().empty());
}

TEST_F(SnapshotsViewTest, WithTheHelperOffTheCardShowsAndNothingIsListedUntilItIsOn) {
    unit = "disabled";
    useScriptedHelper();
    open();
    EXPECT_TRUE(find("snapshotsHelperCard")->isVisible());
    EXPECT_EQ(text("snapshotsNeedHelper"), qshown(S::snapshotsNeedHelper));
    EXPECT_EQ(scripted.listed(), 0);
    EXPECT_EQ(find("snapshotsRefresh"), nullptr); // no one to list them yet
    saveScreen(*view, "snapshots-helper-off");

    unit = "active";
    ASSERT_TRUE(refreshed(*helper, *main));
    finish(*view);
    EXPECT_EQ(scripted.listed(), 1);
    EXPECT_NE(find("snapshotDelete." + key("/", apt)), nullptr);
    EXPECT_EQ(find("snapshotsNeedHelper"), nullptr);

    // Off again: the list stays as read, but nothing can be deleted.
    unit = "disabled";
    ASSERT_TRUE(refreshed(*helper, *main));
    settle();
    EXPECT_EQ(find("snapshotDelete." + key("/", apt)), nullptr);
}

// A helper that stops where nothing would start it again: Refresh shows its
// card at once, saying it is stopped and how to start it (not to install it
// again), in place of the listing's raw failure; started again, it lists.
TEST_F(SnapshotsViewTest, AHelperThatStopsShowsItsCardAtOnceSayingHowToStartIt) {
    auto environment = this->environment();
    environment.systemdRunning = [] { return false; };
    helper = HelperClient::make(environment, std::nullopt, main);
    helper->refresh();
    open();
    ASSERT_EQ(scripted.listed(), 1);
    EXPECT_FALSE(find("snapshotsHelperCard")->isVisible());

    const QString stopped = qshown(S::helperStoppedNoSystemd(std::string(HelperPlaces::installedProgram)));
    auto cardSaysStopped = [&] {
        EXPECT_TRUE(find("snapshotsHelperCard")->isVisible());
        EXPECT_EQ(text("helperReason"), stopped);
        EXPECT_FALSE(text("helperReason").contains(QStringLiteral("install-helper")));
        EXPECT_FALSE(find("helperInstall")->isVisible()) << "installing again is no answer";
        EXPECT_EQ(find("snapshotsListError"), nullptr) << "the card says it; no raw line besides";
    };
    // Refresh after the helper stopped.
    reachable = false;
    click(*view, "snapshotsRefresh");
    finish(*view);
    cardSaysStopped();
    saveScreen(*view, "snapshots-helper-stopped");

    // Started again, the card's Refresh brings the listing back.
    reachable = true;
    click(*view, "helperRefresh");
    finish(*view);
    EXPECT_FALSE(find("snapshotsHelperCard")->isVisible());
    EXPECT_EQ(scripted.listed(), 2);
    EXPECT_NE(find("snapshotDelete." + key("/", apt)), nullptr);

    // A listing the stopped helper doesn't answer, whoever asked for it, shows the card as well.
    reachable = false;
    view->refresh();
    finish(*view);
    cardSaysStopped();
}

TEST_F(SnapshotsViewTest, ADeletionTheHelperAnswersIsShownLoggedAndListedAgain) {
    useScriptedHelper();
    std::vector<CommandResult> replies{{"/usr/bin/snapper --no-dbus -c root delete 41", 0, 1.25, ""},
                                       {"deleteSnapshot", -1, 0, std::string(S::snapshotChanged)},
                                       {"/usr/bin/timeshift", 1, 0.5, std::string(130, 'x')}};
    std::size_t next = 0;
    scripted.onDeleteSnapshot = [&](const std::string&, const std::string&) {
        return HelperJSON::encode(replies.at(next++)).value();
    };
    open();

    // Cancel changes nothing.
    click(*view, "snapshotDelete." + key("/", apt));
    answer(*view, "snapshotDeleteConfirm", "confirmCancel");
    finish(*view);
    EXPECT_TRUE(logged().empty());
    EXPECT_TRUE(scripted.deleted().empty());

    click(*view, "snapshotDelete." + key("/", apt));
    EXPECT_EQ(find<QMessageBox>("snapshotDeleteConfirm")->text().toStdString(),
              S::shown(S::snapshotDeleteTitle(platform::abbreviatedDateShortTime(*apt.date) + " (" +
                                              text("snapshotName." + key("/", apt)).toStdString() + ")")))
        << "named as its row names it";
    EXPECT_EQ(find<QMessageBox>("snapshotDeleteConfirm")->informativeText().toStdString(),
              S::shown(S::snapshotDeleteBody));
    saveScreen(*find<QMessageBox>("snapshotDeleteConfirm"), "snapshots-confirm");
    answer(*view, "snapshotDeleteConfirm", "snapshotDeleteConfirmDelete");
    finish(*view);
    // The request names the snapshot with the date the list showed.
    EXPECT_EQ(scripted.deleted().back(), (std::pair<std::string, std::string>{"/", "41 2026-03-03T08:00:00Z"}));
    // The result says what was done.
    EXPECT_EQ(view->lastResult(), S::snapshotDeleted("snapper root 41", 1.25));
    EXPECT_EQ(text("snapshotsLastResult").toStdString(), S::shown(S::snapshotDeleted("snapper root 41", 1.25)));
    EXPECT_EQ(scripted.listed(), 2); // listed again
    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].module, "Local snapshots");
    EXPECT_EQ(records[0].action, Destination::permanentlyDelete);
    EXPECT_EQ(records[0].originalPath, "snapper root 41");
    EXPECT_EQ(records[0].destination, "/");
    EXPECT_EQ(records[0].size, 0);
    EXPECT_EQ(records[0].outcome, Outcome::permanentlyDeleted);
    EXPECT_EQ(records[0].reason, std::nullopt);

    // A snapshot changed since the list was shown: the helper's refusal is
    // shown and logged as a failure, and the list is read again.
    click(*view, "snapshotDelete." + key("/media/backup", daily));
    answer(*view, "snapshotDeleteConfirm", "snapshotDeleteConfirmDelete");
    finish(*view);
    EXPECT_EQ(scripted.deleted().back(),
              (std::pair<std::string, std::string>{"/media/backup", "2026-03-02_10-15-00 2026-03-02T09:15:00Z"}));
    EXPECT_EQ(view->lastResult(), S::maintenanceFailed(-1, S::snapshotChanged));
    EXPECT_EQ(text("snapshotsLastResult").toStdString(), S::maintenanceFailed(-1, S::snapshotChanged));
    EXPECT_EQ(scripted.listed(), 3);
    saveScreen(*view, "snapshots-changed");
    records = logged();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].outcome, Outcome::failed);
    EXPECT_EQ(records[1].reason, std::string(S::snapshotChanged));

    // A long output is cut on screen and kept whole in the log.
    view->remove("/media/backup", weekly);
    finish(*view);
    EXPECT_EQ(scripted.deleted().back(),
              (std::pair<std::string, std::string>{"/media/backup", "2026-03-01_10-15-00 2026-03-01T09:15:00Z"}));
    EXPECT_EQ(view->lastResult(), S::maintenanceFailed(1, std::string(130, 'x')));
    EXPECT_EQ(view->lastResult()->find(std::string(121, 'x')), std::string::npos);
    EXPECT_EQ(logged().at(2).reason, std::string(130, 'x'));
    EXPECT_EQ(logged().at(2).originalPath, "Timeshift 2026-03-01_10-15-00");

    // A name of the wrong form, or a snapper number without its date, is never
    // sent; an unreachable helper is shown, and the deletion asked is logged as
    // failed with why: nothing reached the helper.
    view->remove("/", odd);
    view->remove("/", undated);
    finish(*view);
    EXPECT_EQ(scripted.deleted().size(), 3u);
    reachable = false;
    view->remove("/", apt);
    finish(*view);
    EXPECT_EQ(view->lastResult(), S::helperUnreachable("Connection refused"));
    ASSERT_EQ(logged().size(), 4u);
    EXPECT_EQ(logged()[3].outcome, Outcome::failed);
    EXPECT_EQ(logged()[3].reason, S::helperUnreachable("Connection refused"));
}

// The helper refuses a snapshot its fresh listing doesn't hold. Where a listing
// after the refusal still shows the volume, its tool answered and the snapshot
// is not there, someone else deleted it: the result says it was already gone,
// logged as the file tools log an item gone before its removal. Anything else
// keeps the helper's refusal.
TEST_F(SnapshotsViewTest, ASnapshotDeletedElsewhereBeforeTheHelperCameToItWasAlreadyGone) {
    useScriptedHelper();
    scripted.onDeleteSnapshot = [](const std::string&, const std::string&) {
        return HelperJSON::encode(CommandResult{"deleteSnapshot", -1, 0, std::string(S::rHelperBadArguments)}).value();
    };
    const std::string refused = S::maintenanceFailed(-1, S::rHelperBadArguments);
    struct Case {
        const char* name;
        SnapshotListing after; // what the helper lists once it has refused
        bool gone;
    };
    const Case cases[] = {
        {"gone from its listed volume", {{{"/media/backup", {weekly}}, {"/", {apt, undated, odd}}}, {}}, true},
        {"the last of its volume", {{{"/media/backup", {}}, {"/", {apt}}}, {}}, true},
        {"still listed", bothTools, false},
        {"its volume is no longer listed", {{{"/", {apt}}}, {}}, false},
        {"its tool couldn't list", {{{"/media/backup", {}}}, {{SnapshotTool::timeshift, "busy"}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerListing(bothTools);
        open();
        const std::size_t logBefore = logged().size();
        answerListing(c.after);
        click(*view, "snapshotDelete." + key("/media/backup", daily));
        answer(*view, "snapshotDeleteConfirm", "snapshotDeleteConfirmDelete");
        finish(*view);
        const std::string expected =
            c.gone ? S::snapshotAlreadyGone("Timeshift 2026-03-02_10-15-00") : refused;
        EXPECT_EQ(view->lastResult(), expected);
        EXPECT_EQ(text("snapshotsLastResult").toStdString(), S::shown(expected));
        auto records = logged();
        ASSERT_EQ(records.size(), logBefore + 1);
        EXPECT_EQ(records.back().originalPath, "Timeshift 2026-03-02_10-15-00");
        EXPECT_EQ(records.back().outcome, c.gone ? Outcome::skippedChangedSinceScan : Outcome::failed);
        EXPECT_EQ(records.back().reason, std::string(c.gone ? S::rGone : S::rHelperBadArguments));
        // The page lists again after the deletion.
        EXPECT_EQ(view->volumes().size(), c.after.volumes.size());
        if (c.gone && c.after.volumes.front().snapshots.size() == 1) saveScreen(*view, "snapshots-already-gone");
        view.reset();
    }
}

TEST_F(SnapshotsViewTest, OverTheTestRootTheServiceRefusesANameItsToolsDoNotList) {
    // The in-process service asks this machine's own tools; none of them lists
    // this made-up snapshot, so the deletion is refused and nothing runs.
    useTestRoot();
    open();
    view->remove("/nonexistent-volume", apt);
    finish(*view);
    EXPECT_EQ(view->lastResult(), S::maintenanceFailed(-1, S::rHelperBadArguments));
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].outcome, Outcome::failed);
}

// The deletion is the application's: a page closed before the helper answers
// still has it logged, once, and the page opened again shows its result.
TEST_F(SnapshotsViewTest, ADeletionAnsweredAfterThePageClosedIsLoggedOnceAndShownOnTheNextPage) {
    const SharedGate deleted;
    useScriptedHelper();
    scripted.onDeleteSnapshot = [gate = deleted.held()](const std::string&, const std::string&) {
        gate->pass();
        return HelperJSON::encode(CommandResult{"/usr/bin/snapper --no-dbus -c root delete 41", 0, 1.25, ""}).value();
    };
    open();
    click(*view, "snapshotDelete." + key("/", apt));
    answer(*view, "snapshotDeleteConfirm", "snapshotDeleteConfirmDelete");
    ASSERT_TRUE(main->runUntil([&] {
        QCoreApplication::processEvents();
        return deleted->waiting();
    }));
    view.reset();
    // A page opened meanwhile says what is on its way.
    open(false);
    EXPECT_EQ(text("snapshotsDeleting").toStdString(), S::shown(S::snapshotDeleting("snapper root 41")));
    ASSERT_TRUE(find<QWidget>("snapshotsDeletingBusy"));
    // One deletion at a time: no row offers another meanwhile.
    const std::vector<std::pair<std::string, LocalSnapshot>> rows{{"/", apt}, {"/media/backup", daily},
                                                                  {"/media/backup", weekly}};
    for (const auto& [volume, snapshot] : rows) {
        auto* deleteButton = find<QPushButton>("snapshotDelete." + key(volume, snapshot));
        ASSERT_TRUE(deleteButton) << snapshot.name;
        EXPECT_FALSE(deleteButton->isEnabled()) << snapshot.name;
    }
    saveScreen(*view, "snapshots-deleting");
    view.reset();

    deleted->open();
    ASSERT_TRUE(main->runUntil([&] { return state->helperActions()->pending() == 0; }));
    main->drain();
    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].originalPath, "snapper root 41");
    EXPECT_EQ(records[0].outcome, Outcome::permanentlyDeleted);

    open();
    EXPECT_EQ(text("snapshotsLastResult").toStdString(), S::shown(S::snapshotDeleted("snapper root 41", 1.25)));
    EXPECT_EQ(find<QWidget>("snapshotsDeleting"), nullptr);
    EXPECT_EQ(logged().size(), 1u);
    EXPECT_TRUE(find<QPushButton>("snapshotDelete." + key("/", apt))->isEnabled());
}

// A deletion the helper's death cut off says which snapshot of which tool it
// was, and that nobody knows whether it was done; its record stays open.
TEST_F(SnapshotsViewTest, ADeletionCutOffByTheHelpersDeathNamesTheSnapshotAndItsTool) {
    useScriptedHelper();
    scripted.onDeleteSnapshot = [](const std::string&, const std::string&) -> std::string {
        throw ScriptedHelper::Died{};
    };
    open();
    view->remove("/media/backup", daily);
    finish(*view);
    const std::string why =
        S::snapshotNotConfirmed("Timeshift 2026-03-02_10-15-00",
                                S::helperUnreachable("the connection closed before a reply"));
    EXPECT_EQ(view->lastResult(), why);
    EXPECT_EQ(text("snapshotsLastResult").toStdString(), S::shown(why));
    EXPECT_TRUE(logged().empty()) << "not confirmed: only its asked line is written";
}
