/*
 * Drives the local snapshots screen through a fixture that fakes every outside service: mounted
 * volumes, the listing tool run per volume, purgeable space, volume names and the privileged
 * helper. Each test fills mounted, listings and purgeable, then calls open(), which wires these
 * members into SnapshotServices and builds, sizes and shows the view. Later refreshes and
 * deletions read the same members, so a test can change them between clicks. Widgets are found by
 * object names that embed the volume path or the snapshot name. A free-standing test pins how the
 * token is cut out of a snapshot name.
 */
#include "AdminScreenFixture.hpp"
#include "OrvoCleanApp/Snapshots/SnapshotsView.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <cerrno>
#include <map>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;

namespace {

// Its token has the 17-character, 14-numeric shape and reads as a date, so its row shows a date
// and a delete button.
const std::string dated = "com.apple.TimeMachine.2026-03-01-101500.local";
// Its row shows the unknown-date wording yet still offers deletion, because only the token decides
// that.
const std::string undated = "com.apple.TimeMachine.20260301x101500yz.local"; // a token, but no date in it
// One digit short, so date() finds no token and the row gets no delete button.
const std::string tokenless = "com.apple.TimeMachine.2026-03-01-10150.local";

class SnapshotsViewTest : public AdminScreenFixture {
protected:
    // Replaced by each open(), so a second open() drops the earlier view.
    std::unique_ptr<SnapshotsView> view;
    // Defaults to two volumes with root first; tests that want one volume or none reassign this
    // before open() or a refresh.
    std::vector<URL> mounted{"/", "/media/data"};
    // What the listing tool answers per volume: its output, or an error to throw.
    std::map<std::string, std::function<std::string()>> listings;
    // A volume missing from this map yields no purgeable figure, and then no purgeable label is
    // shown for it.
    std::map<std::string, int64_t> purgeable;
    // Counts every run of the listing tool, so a test can see that a deletion led to a fresh
    // listing.
    int listed = 0;

    void open() {
        SnapshotServices services;
        services.helper = helper;
        services.main = main;
        services.volumes = [this] { return mounted; };
        // Picks the listing by the second argument, the volume path; at() throws std::out_of_range
        // for a volume with no entry, and an exception thrown by a stored function reaches the
        // view as that volume's listing error.
        services.run = [this](const std::string& path, const std::vector<std::string>& arguments) {
            ++listed;
            // Every listing must run the tool by this absolute path.
            EXPECT_EQ(path, "/usr/bin/tmutil");
            return listings.at(arguments.at(1))();
        };
        services.purgeable = [this](const URL& volume) -> std::optional<int64_t> {
            auto found = purgeable.find(volume.string());
            if (found == purgeable.end()) return std::nullopt;
            return found->second;
        };
        // Only the data volume has a name; root gets the startup disk wording instead, as the
        // first test checks.
        services.volumeName = [](const URL& volume) -> std::optional<std::string> {
            if (volume == "/media/data") return std::string("Data");
            return std::nullopt;
        };
        // No backup settings are ever present, which is why the open-settings button is disabled.
        services.hasBackupSettings = [] { return false; };
        services.openBackupSettings = [] {};
        view = std::make_unique<SnapshotsView>(context(), services);
        view->resize(820, 640);
        view->show();
        finish(*view);
    }
    template <class T = QWidget>
    T* find(const QString& name) {
        return AdminScreenFixture::find<T>(*view, name);
    }
    // An absent label gives "<missing>", so a comparison fails with a readable value instead of
    // dereferencing null.
    QString text(const QString& name) {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<missing>");
    }
    // Builds a listing reply: one header line, then one indented line per name in the given order;
    // an empty list gives the header alone, which the view shows as no snapshots.
    static std::function<std::string()> lists(std::vector<std::string> names) {
        return [names] {
            std::string out = "Snapshots for disk /:\n";
            for (const auto& name : names) out += "  " + name + "\n";
            return out;
        };
    }
    // Converts a snapshot name so it can be appended to an object-name prefix such as
    // "snapshotDate.".
    static QString q(const std::string& text) { return QString::fromStdString(text); }
};

} // namespace

// date() returns the first dot-separated part that is 17 characters long with 14 numeric ones, or
// nothing; a wrong length or count rejects a part, empty parts before it are passed over, and
// non-ASCII digits count as numeric.
TEST(SnapshotsViewDate, TheTokenIsTheFirstPartOf17CharactersWith14Numeric) {
    struct Case {
        std::string name;
        std::optional<std::string> token;
    };
    // The undated case shows that only the shape is checked, not whether the token is a real date.
    for (const Case& c : std::initializer_list<Case>{
             {dated, "2026-03-01-101500"},
             {undated, "20260301x101500yz"},
             {tokenless, std::nullopt},                                     // 16 characters
             {"com.apple.TimeMachine.2026-03-01-1015001.local", std::nullopt}, // 17, but 15 numeric
             {"com.apple.TimeMachine.abcd-ef-gh-ijklmn", std::nullopt},
             {"..2026-03-01-101500..x", "2026-03-01-101500"},
             {"com.apple.TimeMachine.٢٠٢٦-٠٣-٠١-١٠١٥٠٠.local", "٢٠٢٦-٠٣-٠١-١٠١٥٠٠"}, // any numeric character counts
         })
        EXPECT_EQ(SnapshotsView::date(c.name), c.token) << c.name;
}

// A listing tool that cannot start is shown as not available rather than as an empty list, so no
// none label appears.
TEST_F(SnapshotsViewTest, ThisSystemsVolumesSayTheSnapshotsAreNotAvailable) {
    useTestRoot();
    mounted = {"/"};
    // Simulates the tool failing to start with ENOENT.
    listings["/"] = []() -> std::string { throw ToolStartError("/usr/bin/tmutil", ENOENT); };
    purgeable["/"] = 0;
    open();
    EXPECT_EQ(text("title.volume./"), qshown(S::startupDisk));
    EXPECT_EQ(text("volumeError./"), qtext(S::snapshotsNotAvailable));
    EXPECT_EQ(find<QWidget>("volumeNone./"), nullptr);
    EXPECT_EQ(text("snapshotsNote"), qshown(S::snapshotsNote));
    // The note must not name the backup product.
    EXPECT_FALSE(text("snapshotsNote").contains("Time Machine"));
    EXPECT_FALSE(find<QPushButton>("snapshotsOpenSettings")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("snapshotsRefresh")->isEnabled());
    saveScreen(*view, "snapshots-not-available");

    // No volume at all: the intro alone.
    mounted.clear();
    // Refresh reads mounted again, so clearing it removes every volume section and leaves only the
    // intro.
    click(*view, "snapshotsRefresh");
    finish(*view);
    EXPECT_TRUE(view->volumes().empty());
    EXPECT_NE(find<QWidget>("snapshotsIntro"), nullptr);
    EXPECT_EQ(find<QWidget>("volume./"), nullptr);
}

// Volumes appear in mounted order and rows in listing order; a delete button needs both a token
// from date() and a helper that is on.
TEST_F(SnapshotsViewTest, EachVolumeListsItsSnapshotsInOrderAndOffersDeleteOnlyForATokenWithTheHelperOn) {
    useScriptedHelper();
    listings["/"] = lists({undated, dated, tokenless});
    listings["/media/data"] = lists({});
    // Only root has a purgeable figure; the data volume shows none.
    purgeable["/"] = 3'000'000'000;
    open();
    ASSERT_EQ(view->volumes().size(), 2u);
    EXPECT_LT(find<QWidget>("volume./")->y(), find<QWidget>("volume./media/data")->y());
    EXPECT_EQ(text("title.volume./media/data"), "Data");
    EXPECT_EQ(text("volumeNone./media/data"), qshown(S::snapshotsNone));
    EXPECT_EQ(find<QWidget>("volumePurgeable./media/data"), nullptr);
    // The figure is formatted with the platform byte formatter before being put into the wording.
    EXPECT_EQ(text("volumePurgeable./").toStdString(), S::shown(S::snapshotsPurgeable(platform::formatByteCount(3'000'000'000))));
    EXPECT_EQ(text("snapshotDate." + q(undated)), qshown(S::snapshotDateUnknown));
    EXPECT_LT(find<QWidget>("snapshotDate." + q(undated))->y(), find<QWidget>("snapshotDate." + q(dated))->y());
    EXPECT_NE(find<QWidget>("snapshotDelete." + q(dated)), nullptr);
    EXPECT_NE(find<QWidget>("snapshotDelete." + q(undated)), nullptr);
    EXPECT_EQ(find<QWidget>("snapshotDelete." + q(tokenless)), nullptr);
    EXPECT_FALSE(find<QWidget>("snapshotsHelperCard")->isVisible());
    saveScreen(*view, "snapshots-listed");

    // A listing that fails shows why, never "No local snapshots.".
    listings["/media/data"] = []() -> std::string { throw SnapshotError::tool("volume busy"); };
    click(*view, "snapshotsRefresh");
    finish(*view);
    EXPECT_EQ(text("volumeError./media/data"), "volume busy");
    EXPECT_EQ(find<QWidget>("volumeNone./media/data"), nullptr);

    // With the helper off the card shows and no row can be deleted.
    unit = "disabled";
    helper->refresh();
    settle();
    EXPECT_TRUE(find<QWidget>("snapshotsHelperCard")->isVisible());
    EXPECT_EQ(find<QWidget>("snapshotDelete." + q(dated)), nullptr);
    saveScreen(*view, "snapshots-helper-off");
}

// Three scripted helper replies are used up in order by three deletions: a success, a refusal and
// a failure with long output.
TEST_F(SnapshotsViewTest, ADeletionTheHelperAnswersIsShownLoggedAndListedAgain) {
    useScriptedHelper();
    mounted = {"/media/data"};
    listings["/media/data"] = lists({dated, undated});
    // As the checks below show, a zero code with 1.25 gives maintenanceOK(1.25), while codes -1
    // and 2 give maintenanceFailed with the last field as the reason.
    std::vector<CommandResult> replies{{"/usr/bin/tmutil deletelocalsnapshots /media/data 2026-03-01-101500", 0, 1.25, ""},
                                       {"tmutil", -1, 0, std::string(S::rHelperBadArguments)},
                                       {"/usr/bin/tmutil", 2, 0.5, std::string(130, 'x')}};
    std::size_t next = 0;
    // next is captured by reference and moves on with each helper call; at() throws if a fourth
    // deletion reaches the helper.
    scripted.onDeleteSnapshot = [&](const std::string&, const std::string&) {
        return HelperJSON::encode(replies.at(next++)).value();
    };
    open();

    // Cancel changes nothing.
    click(*view, "snapshotDelete." + q(dated));
    // Cancelling logs nothing and leaves no last result.
    answer(*view, "snapshotDeleteConfirm", "confirmCancel");
    finish(*view);
    EXPECT_TRUE(logged().empty());
    EXPECT_FALSE(view->lastResult());

    // Baseline for checking that a successful deletion lists the volume again.
    const int listedBefore = listed;
    click(*view, "snapshotDelete." + q(dated));
    // The confirmation names the snapshot by the date text its row shows.
    EXPECT_EQ(find<QMessageBox>("snapshotDeleteConfirm")->text().toStdString(),
              S::shown(S::snapshotDeleteTitle(text("snapshotDate." + q(dated)).toStdString())));
    answer(*view, "snapshotDeleteConfirm", "snapshotDeleteConfirmDelete");
    finish(*view);
    // The helper receives the volume and the token, not the full snapshot name.
    EXPECT_EQ(scripted.deleted.back(), (std::pair<std::string, std::string>{"/media/data", "2026-03-01-101500"}));
    EXPECT_EQ(view->lastResult(), S::maintenanceOK(1.25));
    EXPECT_EQ(text("snapshotsLastResult").toStdString(), S::maintenanceOK(1.25));
    EXPECT_GT(listed, listedBefore);
    // Exactly one record: the full name as the original path, the volume as the destination, size
    // zero and no reason.
    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].module, "Local snapshots");
    EXPECT_EQ(records[0].action, Destination::permanentlyDelete);
    EXPECT_EQ(records[0].originalPath, dated);
    EXPECT_EQ(records[0].destination, "/media/data");
    EXPECT_EQ(records[0].size, 0);
    EXPECT_EQ(records[0].outcome, Outcome::permanentlyDeleted);
    EXPECT_EQ(records[0].reason, std::nullopt);
    saveScreen(*view, "snapshots-deleted");

    // A snapshot without a date is named by its full name; a refusal is a failure.
    click(*view, "snapshotDelete." + q(undated));
    EXPECT_EQ(find<QMessageBox>("snapshotDeleteConfirm")->text().toStdString(), S::shown(S::snapshotDeleteTitle(undated)));
    // The helper's -1 refusal is logged as failed, with the helper's text as the reason.
    answer(*view, "snapshotDeleteConfirm", "snapshotDeleteConfirmDelete");
    finish(*view);
    EXPECT_EQ(view->lastResult(), S::maintenanceFailed(-1, S::rHelperBadArguments));
    records = logged();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].outcome, Outcome::failed);
    EXPECT_EQ(records[1].reason, std::string(S::rHelperBadArguments));

    // A long output is cut on screen and kept whole in the log.
    view->remove("/media/data", LocalSnapshot{dated, std::nullopt});
    finish(*view);
    EXPECT_EQ(view->lastResult(), S::maintenanceFailed(2, std::string(130, 'x')));
    // No run of 121 characters survives on screen, so at most 120 of the 130 characters are shown,
    // while the log keeps all 130.
    EXPECT_EQ(view->lastResult()->find(std::string(121, 'x')), std::string::npos);
    EXPECT_EQ(logged().at(2).reason, std::string(130, 'x'));

    // An unreachable helper is shown, and nothing is logged.
    reachable = false;
    view->remove("/media/data", LocalSnapshot{dated, std::nullopt});
    finish(*view);
    EXPECT_EQ(view->lastResult(), S::helperUnreachable("Connection refused"));
    EXPECT_EQ(logged().size(), 3u);
}

// With the test root, the helper answers code -1 with a not-available reason, and the deletion is
// still logged as a failure.
TEST_F(SnapshotsViewTest, OnThisSystemTheHelperAnswersThatDeletionIsNotAvailable) {
    useTestRoot();
    mounted = {"/"};
    listings["/"] = lists({dated});
    open();
    view->remove("/", LocalSnapshot{dated, std::nullopt});
    finish(*view);
    EXPECT_EQ(view->lastResult(), S::maintenanceFailed(-1, "not available on this system"));
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].outcome, Outcome::failed);
}
