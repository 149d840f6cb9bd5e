/*
 * Drives StorageMapView, the widget that shows a scanned storage tree as a table, a treemap,
 * breadcrumbs and a details pane. The fixture lays out a folder on disk and uses FakeFileFacts to
 * mark one subfolder unreadable and one file locked. It scans that folder with a StorageMapScanner
 * into a Session, then builds the view from the session's result payload. The view's services only
 * record what they are given (reveals, copies, previews, plan sheets, delayed jobs, undo), so each
 * check can read back what the view asked for. mapped() must run before view(), because view()
 * reads the tree from the finished scan. Checks reach widgets by object name and menu actions by
 * name, then compare ticks, plans, the ignore list and the accessibility tree.
 */
#include "OrvoCleanApp/Shell/Banner.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Shell/ToolView.hpp"
#include "OrvoCleanApp/StorageMap/StorageListModel.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapRules.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapScreen.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"
#include "OrvoCleanApp/StorageMap/TreemapView.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"
#include "Platform/TextServices.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <cerrno>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

class StorageMapViewTest : public WidgetFixture {
protected:
    // The file-facts layer the scanner reads through: unreadable maps a path to an errno, and
    // locked holds paths reported as locked.
    FakeFileFacts fake;
    fs::path root = temp / "map";
    // Returned by the scanner's volume lookup for any URL; nullopt means no volume. It must be set
    // before mapped() to take effect.
    std::optional<VolumeInfo> volume;
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    // URLs handed to the preview service, in call order.
    std::vector<URL> previewed;
    // Counts the calls to presentPlan, which stands in for showing the trash plan's sheet.
    int sheetsPresented = 0;
    // Jobs are only queued, never run by a clock; a check calls timers[i]() to make that delay
    // expire.
    std::vector<std::function<void()>> timers; // each 10 s, in the order started
    QUndoStack undo;
    // Replaced on each mapped() call, so it always refers to the list of the latest session.
    std::shared_ptr<IgnoreList> ignoreList;

    // The map's folder: folders, files of several kinds, a hidden, a locked
    // and an empty file, and a folder that can't be read.
    void SetUp() override {
        // Sizes give Big the most data (200000 + 5000 bytes), make file10.txt (9000) larger than
        // file2.txt (3000) even though file2 sorts first by name, and make photo.JPG (12000)
        // larger than both.
        temp.write("map/Big/data.bin", std::string(200000, 'd'));
        temp.write("map/Big/Deep/Deeper/note.txt", std::string(5000, 'n'));
        temp.write("map/Bigger", std::string(10000, 'b'));
        temp.write("map/file2.txt", std::string(3000, '2'));
        temp.write("map/file10.txt", std::string(9000, 'x'));
        temp.write("map/.hidden", std::string(8000, 'h'));
        temp.write("map/locked.pdf", std::string(6000, 'l'));
        temp.write("map/photo.JPG", std::string(12000, 'p'));
        temp.write("map/empty.txt", "");
        temp.write("map/Unread/secret", "s");
        // Unread exists on disk with a file inside, but the fake layer reports EACCES for it, so
        // the scanner treats it as a folder it could not read.
        fake.unreadable[(root / "Unread").string()] = EACCES;
        fake.locked.insert((root / "locked.pdf").string());
        makeStateWith({});
    }

    // presentPlan counts a sheet and returns no widget. after checks that every delay is 10
    // seconds and queues the job instead of scheduling it.
    StorageMapServices services() {
        StorageMapServices made;
        made.revealer = revealer;
        made.clipboard = clipboard;
        made.preview = [this](const URL& url) { previewed.push_back(url); };
        made.presentPlan = [this](std::shared_ptr<Session>, QWidget*) -> QWidget* {
            ++sheetsPresented;
            return nullptr;
        };
        // The EXPECT inside the lambda runs each time the view starts a delay, so a delay of any
        // other length fails the check that caused it.
        made.after = [this](double seconds, QObject*, std::function<void()> job) {
            EXPECT_EQ(seconds, 10);
            timers.push_back(std::move(job));
        };
        made.undo = &undo;
        return made;
    }

    // Scans root unless another folder is given. The scan must end in the results phase, or the
    // checks that follow would be reading a partial tree.
    std::shared_ptr<Session> mapped(fs::path where = {}) {
        if (where.empty()) where = root;
        StorageMapScanner::Environment environment{
            .files = &fake.layer(),
            .mountPoints = [] { return std::vector<std::string>{}; },
            .volume = [this](const URL&) { return volume; },
        };
        // Protection is built from the fixture's home with two empty lists, so nothing inside
        // temp's map folder is treated as protected.
        auto scanner = std::make_shared<StorageMapScanner>(StorageProtection(home, {}, {}), environment);
        auto session = makeSession(scanner);
        // A fresh ignore list file in temp, attached before the scan so ignores made from the view
        // land in a list the checks can read.
        ignoreList = std::make_shared<IgnoreList>(temp / "ignore.json");
        session->setIgnoreList(ignoreList);
        session->setScope({where});
        // The fixture's scan runs the session to completion before returning, so phase() can be
        // checked straight away.
        scan(session);
        EXPECT_EQ(session->phase(), Session::Phase::results);
        return session;
    }

    // The tree comes from the result payload by dynamic cast; showing and settling at 1280x800
    // lays out the table and treemap before any tile or column is read.
    std::unique_ptr<StorageMapView> view(const std::shared_ptr<Session>& session) {
        // The cast yields null if the payload is not a StorageTree.
        auto tree = std::dynamic_pointer_cast<StorageTree>(session->result()->payload);
        auto made = std::make_unique<StorageMapView>(session, tree, services());
        made->resize(1280, 800);
        made->show();
        settle();
        return made;
    }

    // Looks only among the children of the folder currently shown, so a check must open a folder
    // before asking for its children; a missing name throws and fails the check.
    static StorageNode& child(const StorageMapView& map, std::string_view name) {
        for (StorageNode* node : map.shown().children())
            if (node->name() == name) return *node;
        throw std::runtime_error("no child " + std::string(name));
    }
    static std::vector<std::string> rowNames(const StorageMapView& map) {
        std::vector<std::string> names;
        for (int row = 0; row < map.listModel()->rowCount(); ++row) names.emplace_back(map.listModel()->node(row)->name());
        return names;
    }
    static std::vector<std::string> crumbs(const StorageMapView& map) {
        std::vector<std::string> out;
        auto* strip = map.findChild<QScrollArea*>("breadcrumbs")->widget();
        for (auto* button : strip->findChildren<QPushButton*>("crumb")) out.push_back(button->text().toStdString());
        return out;
    }
    static int chevrons(const StorageMapView& map) {
        return static_cast<int>(map.findChild<QScrollArea*>("breadcrumbs")->widget()->findChildren<QLabel*>("crumbChevron").size());
    }
    // The tick column of the node's row. A node not in the list has row -1, which gives an invalid
    // index.
    static QModelIndex tickIndex(const StorageMapView& map, const StorageNode& node) {
        return map.listModel()->index(map.listModel()->rowOf(&node), StorageListModel::tick);
    }
    static bool tickEnabled(const StorageMapView& map, const StorageNode& node) {
        return map.listModel()->flags(tickIndex(map, node)) & Qt::ItemIsEnabled;
    }
    static void clickTick(StorageMapView& map, const StorageNode& node, bool on) {
        // Sets the check state through the model, as a click on the box would, so the view's tick
        // rules and refusals apply.
        map.listModel()->setData(tickIndex(map, node), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    static QString text(const QWidget& in, const char* name) {
        auto* label = in.findChild<QLabel*>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    static std::vector<QString> notes(const StorageMapView& map) {
        std::vector<QString> out;
        // Only notes visible within the window count, since notes for other kinds of node stay as
        // hidden children of the pane.
        for (auto* label : map.findChildren<QLabel*>("detailNote"))
            if (label->isVisibleTo(map.window())) out.push_back(label->text());
        return out;
    }
    static bool visibleNamed(const QWidget& in, const char* name) {
        for (auto* child : in.findChildren<QWidget*>(name))
            if (child->isVisibleTo(in.window())) return true;
        return false;
    }
};

// Navigation works like browser history. Opening a folder pushes the shown one onto back, Back
// moves the current one onto forward, and opening anew clears forward.
TEST_F(StorageMapViewTest, MovesThroughFoldersWithHistoryAndBreadcrumbs) {
    auto session = mapped();
    auto map = view(session);
    auto* back = map->findChild<QToolButton*>("goBack");
    auto* forward = map->findChild<QToolButton*>("goForward");
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_EQ(crumbs(*map), std::vector<std::string>{root.string()});
    EXPECT_EQ(chevrons(*map), 0);

    StorageNode& big = child(*map, "Big");
    map->open(big);
    StorageNode& deep = child(*map, "Deep");
    map->open(deep);
    // After root, then Big, then Deep, back holds root then Big, oldest first.
    EXPECT_EQ(map->back(), (std::vector<StorageNode*>{&map->tree()->root(), &big}));
    EXPECT_EQ(crumbs(*map), (std::vector<std::string>{root.string(), "Big", "Deep"}));
    // Three crumbs (root's full path, Big, Deep) have one chevron between each pair, so two.
    EXPECT_EQ(chevrons(*map), 2);

    // A real mouse click on the goBack button, so its enabled state and signal wiring are
    // exercised along with the history.
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(&map->shown(), &big);
    EXPECT_EQ(map->forward(), std::vector<StorageNode*>{&deep});
    EXPECT_TRUE(forward->isEnabled());
    // Opening Deep again from Big drops the forward entry, even though it is the same folder.
    map->open(deep);
    EXPECT_TRUE(map->forward().empty());

    // The root's crumb, deep down: one step to the root; Back returns.
    auto* strip = map->findChild<QScrollArea*>("breadcrumbs")->widget();
    // The first crumb is the root; jumping there is a single navigation, so Back returns to Deep
    // in one step.
    QTest::mouseClick(strip->findChildren<QPushButton*>("crumb").front(), Qt::LeftButton);
    settle();
    EXPECT_EQ(&map->shown(), &map->tree()->root());
    // The jump pushed Deep, not each folder between Deep and the root.
    EXPECT_EQ(map->back().back(), &deep);
    map->goBack();
    EXPECT_EQ(&map->shown(), &deep);
    saveScreen(*map, "storage-map-deep-folder");
}

// A double click on a row that cannot be opened (an unreadable folder or a file) leaves the shown
// folder unchanged and highlights the row, opening the details pane.
TEST_F(StorageMapViewTest, OpeningAFileOrAnUnreadableFolderHighlightsIt) {
    auto session = mapped();
    auto map = view(session);
    for (const char* name : {"Unread", "photo.JPG"}) {
        SCOPED_TRACE(name);
        StorageNode& node = child(*map, name);
        // The table's double click is the same rule.
        const QModelIndex index = map->listModel()->index(map->listModel()->rowOf(&node), StorageListModel::name);
        // The click lands at the centre of the row's name cell in the table's viewport, where Qt
        // delivers mouse events for item views.
        QTest::mouseDClick(map->table()->viewport(), Qt::LeftButton, {}, map->table()->visualRect(index).center());
        EXPECT_EQ(&map->shown(), &map->tree()->root());
        EXPECT_EQ(map->highlighted(), &node);
        EXPECT_TRUE(map->findChild<QWidget*>("details")->isVisible());
    }
}

// The unreadable folder's details say why it was not checked and why it cannot be ticked.
TEST_F(StorageMapViewTest, UnreadableFolderDetailsExplainWhyItStays) {
    auto session = mapped();
    auto map = view(session);
    StorageNode& unread = child(*map, "Unread");
    map->setHighlighted(&unread);
    settle();
    EXPECT_EQ(notes(*map), std::vector<QString>{qshown(S::nodeNotChecked(NotCheckedReason::permissionDenied()))});
    EXPECT_EQ(text(*map, "detailRefusalText"), qshown(S::cantTick(S::mapUnreadable)));
    // No openFolder button appears, since the folder's contents were never read.
    EXPECT_FALSE(visibleNamed(*map, "openFolder"));
    // Its row: the orange question-mark folder and the reason in place of a size.
    const int row = map->listModel()->rowOf(&unread);
    EXPECT_EQ(map->listModel()->index(row, StorageListModel::name).data(StorageListModel::symbolRole).toString(),
              "questionmark.folder");
    EXPECT_TRUE(map->listModel()->index(row, StorageListModel::name).data(StorageListModel::orangeRole).toBool());
    EXPECT_EQ(map->listModel()->index(row, StorageListModel::size).data().toString(),
              qshown(S::notChecked(NotCheckedReason::permissionDenied())));
    EXPECT_FALSE(tickEnabled(*map, unread));
    saveScreen(*map, "storage-map-unreadable-folder");
}

// The locked hidden file shows both notes, and the pane's rows for a file differ from those for a
// folder.
TEST_F(StorageMapViewTest, DetailsOfALockedHiddenFileAndOfAFolder) {
    temp.write("map/.locked-hidden", std::string(4000, 'q'));
    fake.locked.insert((root / ".locked-hidden").string());
    auto session = mapped();
    auto map = view(session);
    map->setHighlighted(&child(*map, ".locked-hidden"));
    settle();
    // Notes come in a fixed order: the hidden note before the locked one.
    EXPECT_EQ(notes(*map), (std::vector<QString>{qshown(S::nodeHidden), qshown(S::nodeLocked)}));
    EXPECT_FALSE(visibleNamed(*map, "detailItems"));
    EXPECT_FALSE(visibleNamed(*map, "detailRefusal"));
    EXPECT_TRUE(visibleNamed(*map, "detailModified"));

    map->setHighlighted(&child(*map, "locked.pdf"));
    settle();
    EXPECT_EQ(notes(*map), std::vector<QString>{qshown(S::nodeLocked)});
    saveScreen(*map, "storage-map-locked-file-details");

    StorageNode& big = child(*map, "Big");
    map->setHighlighted(&big);
    settle();
    // Items count everything below the folder: data.bin, Deep, Deeper and note.txt make 4.
    EXPECT_EQ(text(*map, "detailItems"), "4");
    // The pane's Open Folder navigates into the folder, then clears the highlight, which hides the
    // pane.
    QTest::mouseClick(map->findChild<QPushButton*>("openFolder"), Qt::LeftButton);
    settle();
    EXPECT_EQ(&map->shown(), &big);
    EXPECT_EQ(map->highlighted(), nullptr);
    EXPECT_FALSE(map->findChild<QWidget*>("details")->isVisible());
}

TEST_F(StorageMapViewTest, SortsByNameAndDateAndHidesHiddenFiles) {
    // Backdates a file's modification time by whole days, so the date sort has a known order.
    auto stamp = [&](const char* name, int daysAgo) {
        fs::last_write_time(root / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo));
    };
    stamp("file2.txt", 1);
    stamp("file10.txt", 3);
    auto session = mapped();
    auto map = view(session);
    auto* sort = map->findChild<QComboBox*>("sortMenu");
    // Combo index 0 sorts by size, 1 by name and 2 by date. By name, file2 precedes file10, which
    // plain character order would reverse.
    sort->setCurrentIndex(1);
    auto names = rowNames(*map);
    auto at = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("file2.txt"), at("file10.txt"));
    EXPECT_EQ(map->sortKey(), SortKey::name());

    sort->setCurrentIndex(2);
    names = rowNames(*map);
    EXPECT_LT(at("file2.txt"), at("file10.txt")) << "newer first";
    sort->setCurrentIndex(0);
    names = rowNames(*map);
    EXPECT_LT(at("file10.txt"), at("file2.txt")) << "larger first";

    StorageNode& hidden = child(*map, ".hidden");
    map->setHighlighted(&hidden);
    // Hidden files start shown, so this click hides them. The highlighted hidden node leaves the
    // list and the treemap but stays highlighted, and the pane falls back to its placeholder.
    QTest::mouseClick(map->findChild<QToolButton*>("showHidden"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(map->showHidden());
    EXPECT_EQ(map->listModel()->rowOf(&hidden), -1);
    for (const auto& tile : map->treemap()->tiles()) EXPECT_NE(tile.node, &hidden);
    EXPECT_EQ(map->highlighted(), &hidden);
    EXPECT_TRUE(visibleNamed(*map, "detailsPlaceholder"));
}

// Ticks belong to paths, not to the folder on screen, so they persist across navigation.
TEST_F(StorageMapViewTest, TicksFollowFoldersAndSurviveMoves) {
    auto session = mapped();
    auto map = view(session);
    StorageNode& big = child(*map, "Big");
    StorageNode& bigger = child(*map, "Bigger");
    map->open(big);
    StorageNode& data = child(*map, "data.bin");
    clickTick(*map, data, true);
    map->goBack();
    clickTick(*map, big, true);
    // Both ticks are kept: data.bin's own tick is not absorbed when its folder is ticked later.
    EXPECT_EQ(map->ticked(), (std::set<std::string>{big.path(), data.path()}));
    // Bigger's path begins with Big's path string, yet it is not inside Big, so it must not count
    // as ticked through it.
    EXPECT_FALSE(map->isTicked(bigger)) << "a name that merely begins with the folder's";
    EXPECT_EQ(text(*map, "footerSummary"),
              qshown(S::footer(2, platform::formatByteCount(big.allocated() + data.allocated()))));

    // Inside Big, data.bin has its own tick, so its box stays enabled. Deep is ticked only through
    // Big, so its box is disabled.
    map->open(big);
    EXPECT_TRUE(map->isTicked(data));
    EXPECT_TRUE(tickEnabled(*map, data)) << "ticked on its own too";
    EXPECT_TRUE(map->isTicked(child(*map, "Deep")));
    // A child covered by its folder's tick cannot be unticked on its own.
    EXPECT_FALSE(tickEnabled(*map, child(*map, "Deep"))) << "ticked only through its folder";
    map->goBack();
    // Unticking Big removes only Big's tick, so data.bin's own tick survives.
    clickTick(*map, big, false);
    map->open(big);
    EXPECT_TRUE(map->isTicked(data));
    EXPECT_TRUE(tickEnabled(*map, data));

    // selectNone clears every tick, and both remove and selectNone turn off once nothing is
    // ticked.
    QTest::mouseClick(map->findChild<QPushButton*>("selectNone"), Qt::LeftButton);
    EXPECT_TRUE(map->ticked().empty());
    EXPECT_EQ(text(*map, "footerSummary"), qshown(S::footer(0, platform::formatByteCount(0))));
    EXPECT_FALSE(map->findChild<QPushButton*>("remove")->isEnabled());
    EXPECT_FALSE(map->findChild<QPushButton*>("selectNone")->isEnabled());
}

// Ticking a locked file is refused until the user opts in for that file. A refusal shows an alert
// and leaves nothing ticked.
TEST_F(StorageMapViewTest, LockedItemsNeedTheirOptInAndRefusalsComeFirst) {
    auto session = mapped();
    auto map = view(session);
    StorageNode& locked = child(*map, "locked.pdf");
    clickTick(*map, locked, true);
    // refusalAlert() exists only while a refusal is pending.
    ASSERT_TRUE(map->refusalAlert());
    EXPECT_EQ(map->refusalAlert()->text(),
              qshown(SelectionRefusalText(SelectionRefusal::lockedNeedsOptIn()).text));
    EXPECT_TRUE(map->ticked().empty());
    QTest::mouseClick(map->refusalAlert()->findChild<QAbstractButton*>("refusalOK"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(map->refusal());

    // The menu over a plain file has no opt-in; over the locked one it has.
    std::unique_ptr<QMenu> plain(map->contextMenu({&child(*map, "photo.JPG")}));
    EXPECT_FALSE(plain->findChild<QAction*>("includeLocked"));
    std::unique_ptr<QMenu> menu(map->contextMenu({&locked, &child(*map, "photo.JPG")}));
    // Triggered from a mixed selection, it records an opt-in only for the locked node.
    menu->findChild<QAction*>("includeLocked")->trigger();
    EXPECT_EQ(map->lockedOptIns(), std::set<std::string>{locked.path()});
    clickTick(*map, locked, true);
    EXPECT_EQ(map->ticked(), std::set<std::string>{locked.path()});

    // A node the map refuses: the refusal's own sentence.
    map->setTick(child(*map, "Unread"), true);
    EXPECT_EQ(map->refusal(), S::cantTick(S::mapUnreadable));
}

// Menu actions act on the selection in list order. Copy joins the paths with newlines, Reveal
// sends them all in one call, and Quick Look previews only the first.
TEST_F(StorageMapViewTest, ContextMenuRevealsCopiesAndPreviews) {
    auto session = mapped();
    auto map = view(session);
    StorageNode& photo = child(*map, "photo.JPG");
    StorageNode& big = child(*map, "Big");
    std::unique_ptr<QMenu> menu(map->contextMenu({&photo, &big}));
    menu->findChild<QAction*>("copyPathItem")->trigger();
    menu->findChild<QAction*>("revealItem")->trigger();
    menu->findChild<QAction*>("quickLookItem")->trigger();
    // In the list's order: Big is larger.
    EXPECT_EQ(clipboard->texts, std::vector<std::string>{big.path() + "\n" + photo.path()});
    EXPECT_EQ(revealer->revealed, (std::vector<std::vector<std::string>>{{big.path(), photo.path()}}));
    // Only one preview is opened, for the first node in list order.
    EXPECT_EQ(previewed, std::vector<URL>{big.url()});

    // The toolbar's reveal: the shown folder with nothing highlighted.
    QTest::mouseClick(map->findChild<QPushButton*>("revealInFileManager"), Qt::LeftButton);
    EXPECT_EQ(revealer->revealed.back(), std::vector<std::string>{root.string()});
}

// Only the outermost ticks are planned: data.bin lies inside ticked Big, so the plan holds Big and
// file2.txt. All three ticks stay after planning and after cancelling.
TEST_F(StorageMapViewTest, MoveToTrashPlansTheOuterTickAndKeepsTheTicks) {
    auto session = mapped();
    auto map = view(session);
    StorageNode& big = child(*map, "Big");
    map->open(big);
    clickTick(*map, child(*map, "data.bin"), true);
    map->goBack();
    clickTick(*map, big, true);
    clickTick(*map, child(*map, "file2.txt"), true);
    // Ctrl+Backspace on the remove button starts the move to the trash, as a click would.
    QTest::keyClick(map->findChild<QPushButton*>("remove"), Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(session->plan());
    EXPECT_EQ(sheetsPresented, 1);
    std::set<std::string> planned;
    for (const auto& action : session->plan()->toTrash) {
        planned.insert(action.item.url.native());
        EXPECT_EQ(action.item.reason, S::mapReason);
    }
    // Two entries for three ticks, since the tick on data.bin is covered by Big's.
    EXPECT_EQ(planned, (std::set<std::string>{big.path(), (root / "file2.txt").string()}));
    // Planning leaves the ticks untouched, so cancelling the sheet loses nothing.
    EXPECT_EQ(map->ticked().size(), 3u);
    session->cancelPlan();
    EXPECT_FALSE(session->plan());
    EXPECT_EQ(map->ticked().size(), 3u);
}

// A ticked folder whose contents changed after the scan is not trashed whole. Its scanned children
// are planned instead, so the file added since is left alone.
TEST_F(StorageMapViewTest, AFolderChangedOnDiskIsPlannedByItsChildren) {
    auto session = mapped();
    auto map = view(session);
    StorageNode& big = child(*map, "Big");
    clickTick(*map, big, true);
    // Written after the scan, so the tree does not know this file.
    temp.write("map/Big/new-since-scan", "new");
    map->moveToTrash();
    ASSERT_TRUE(session->plan());
    std::set<std::string> planned;
    for (const auto& action : session->plan()->toTrash) planned.insert(action.item.url.native());
    // Trashing Big itself would take the new file with it, which is why Big is absent from the
    // plan.
    EXPECT_FALSE(planned.contains(big.path()));
    EXPECT_TRUE(planned.contains((root / "Big/data.bin").string()));
}

// Ignoring detaches the node from the tree, drops its own tick, and can be undone once from the
// banner. Each change bumps the view's version.
TEST_F(StorageMapViewTest, IgnoreDetachesUnticksAndUndoesOnce) {
    // The volume's root is the mapped folder, so the header shows an unmeasured figure, expected
    // below as the first size less the second less what was measured.
    volume = VolumeInfo{"Data", URL(root.string()), 10'000'000'000, 4'000'000'000, 0, false};
    auto session = mapped();
    auto map = view(session);
    StorageNode& big = child(*map, "Big");
    map->open(big);
    StorageNode& data = child(*map, "data.bin");
    clickTick(*map, data, true);
    map->goBack();
    clickTick(*map, big, true);
    const int64_t before = map->tree()->root().allocated();
    const QString measuredBefore = text(*map, "measuredValue");
    const QString unmeasuredBefore = text(*map, "unmeasuredValue");

    std::unique_ptr<QMenu> menu(map->contextMenu({&big}));
    menu->findChild<QMenu*>("ignoreHere")->findChild<QAction*>("ignoreItem")->trigger();
    settle();
    // The root's total falls by exactly the ignored folder's allocated size.
    EXPECT_EQ(map->tree()->root().allocated(), before - big.allocated());
    EXPECT_EQ(map->listModel()->rowOf(&big), -1);
    // data.bin's tick was its own, so it stays; only the tick on Big itself goes.
    EXPECT_EQ(map->ticked(), std::set<std::string>{data.path()}) << "only the ignored node's own path";
    // The remaining tick counts as one item at zero bytes, since data.bin now sits under a
    // detached folder.
    EXPECT_EQ(text(*map, "footerSummary"), qshown(S::footer(1, platform::formatByteCount(0))));
    EXPECT_EQ(text(*map, "measuredValue"), qtext(platform::formatByteCount(before - big.allocated())));
    EXPECT_EQ(text(*map, "unmeasuredValue"),
              qtext(platform::formatByteCount(10'000'000'000 - 4'000'000'000 - (before - big.allocated()))));
    // Version counts changes to the tree: 1 after the ignore, 2 after the undo, 3 after the stray
    // undo below.
    EXPECT_EQ(map->version(), 1);
    ASSERT_EQ(ignoreList->entries().size(), 1u);
    EXPECT_EQ(ignoreList->entries().front().module, std::optional<std::string>("storageMap"));
    ASSERT_TRUE(visibleNamed(*map, "ignoredBanner"));
    EXPECT_EQ(map->findChild<Banner*>("ignoredText")->text(), qshown(S::ignoredNow(1)));
    EXPECT_EQ(undo.undoText(), qshown(S::ignoreUndoName));
    saveScreen(*map, "storage-map-ignore-banner");

    QTest::mouseClick(map->findChild<QPushButton*>("undoIgnore"), Qt::LeftButton);
    settle();
    EXPECT_EQ(map->tree()->root().allocated(), before);
    EXPECT_NE(map->listModel()->rowOf(&big), -1);
    EXPECT_TRUE(ignoreList->entries().empty());
    EXPECT_FALSE(map->ignored());
    EXPECT_FALSE(visibleNamed(*map, "ignoredBanner"));
    EXPECT_EQ(text(*map, "measuredValue"), measuredBefore);
    EXPECT_EQ(text(*map, "unmeasuredValue"), unmeasuredBefore);
    // The banner's undo restores the tree, empties the ignore list and hides the banner.
    EXPECT_EQ(map->version(), 2);

    // The Edit menu's undo afterwards: nothing more to take back, the tree stays whole.
    undo.undo();
    EXPECT_EQ(map->version(), 3);
    EXPECT_EQ(map->tree()->root().allocated(), before);
    EXPECT_EQ(map->shown().children().size(), map->tree()->root().children().size());
}

// Passing true ignores the node for all tools, so its entry names no module. Each ignore starts
// its own banner timer, and the banner is only cleared once the last one expires.
TEST_F(StorageMapViewTest, IgnoreInAllToolsAndTheBannerTimers) {
    auto session = mapped();
    auto map = view(session);
    // true means all tools; the file's entry therefore carries no module.
    map->ignore({&child(*map, "photo.JPG")}, true);
    ASSERT_EQ(ignoreList->entries().size(), 1u);
    // An empty module marks an entry that applies to every tool, unlike the storageMap entry from
    // ignoreHere.
    EXPECT_EQ(ignoreList->entries().front().module, std::nullopt);
    map->ignore({&child(*map, "file2.txt"), &child(*map, "file10.txt")}, false);
    // Two ignore calls start two timers, in call order.
    ASSERT_EQ(timers.size(), 2u);
    timers[0]();
    settle();
    ASSERT_TRUE(map->ignored());
    // After the first timer, the banner shows the latest batch, which holds two entries.
    EXPECT_EQ(map->ignored()->first.entries.size(), 2u);
    timers[1]();
    settle();
    EXPECT_FALSE(map->ignored());
    EXPECT_FALSE(visibleNamed(*map, "ignoredBanner"));
}

// When the ignore list cannot be written, the view shows a refusal and leaves the tree, the ticks
// and the version untouched.
TEST_F(StorageMapViewTest, AFailedIgnoreIsShownAndChangesNothing) {
    auto session = mapped();
    // The list's file can't be written: its place is a folder.
    fs::create_directories(temp / "blocked.json");
    session->setIgnoreList(std::make_shared<IgnoreList>(temp / "blocked.json"));
    auto map = view(session);
    StorageNode& photo = child(*map, "photo.JPG");
    clickTick(*map, photo, true);
    map->ignore({&photo}, false);
    EXPECT_TRUE(map->refusal());
    EXPECT_NE(map->listModel()->rowOf(&photo), -1);
    EXPECT_TRUE(map->ticked().contains(photo.path()));
    EXPECT_FALSE(map->ignored());
    // Version 0 shows that the tree was never changed.
    EXPECT_EQ(map->version(), 0);
}

// The header names the volume only when the whole volume is mapped, and shows the unmeasured
// figure only then. Capacity and the not-checked count appear whenever a volume is known.
TEST_F(StorageMapViewTest, HeaderSetsTheMapAgainstTheVolume) {
    struct Case {
        const char* name;
        std::optional<VolumeInfo> volume;
        bool unmeasured;
    };
    const std::vector<Case> cases{
        {"folder inside a volume", VolumeInfo{"Data", URL("/"), 10'000'000'000, 4'000'000'000, 0, true}, false},
        {"the volume's root", VolumeInfo{"Data", URL(root.string()), 10'000'000'000, 4'000'000'000, 0, true}, true},
        {"no volume", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        volume = c.volume;
        auto session = mapped();
        auto map = view(session);
        // The title names what is mapped: the volume only when the map is of its
        // whole; a folder inside it is named by its path, on that volume.
        const bool whole = c.volume && c.volume->root == URL(root.string());
        EXPECT_EQ(text(*map, "mapTitle").toStdString(), whole ? "Data (startup disk)" : root.string());
        EXPECT_EQ(visibleNamed(*map, "mapVolume"), c.volume && !whole);
        if (c.volume && !whole) {
            EXPECT_EQ(text(*map, "mapVolume").toStdString(), "On Data (startup disk)");
        }
        EXPECT_EQ(visibleNamed(*map, "capacityValue"), c.volume.has_value());
        EXPECT_FALSE(visibleNamed(*map, "purgeableValue"));
        // Only the case whose volume root is the mapped folder shows the unmeasured figure.
        EXPECT_EQ(visibleNamed(*map, "unmeasuredValue"), c.unmeasured);
        // The unreadable folder is a place not checked; no file-access list here.
        EXPECT_EQ(visibleNamed(*map, "notCheckedValue"), c.volume.has_value());
        if (c.volume) {
            EXPECT_EQ(text(*map, "notCheckedValue"), "1");
        }
        EXPECT_FALSE(visibleNamed(*map, "openPrivacySettings"));
    }
}

// The treemap draws at most 300 tiles, the largest by size, whatever order the list is in.
TEST_F(StorageMapViewTest, TreemapDrawsTheLargestThreeHundredTilesBySizeWhateverTheListsOrder) {
    // 301 files of 100 to 6100 bytes in steps of 20, all different in size, so exactly one, f0 at
    // 100 bytes, is left out.
    for (int i = 0; i < 301; ++i) temp.write("map/many/f" + std::to_string(i), std::string(static_cast<std::size_t>(100 + i * 20), 'm'));
    temp.write("map/zero/a", "");
    temp.write("map/zero/b", "");
    auto session = mapped();
    auto map = view(session);
    map->open(child(*map, "many"));
    auto* treemap = map->treemap();
    // The cap holds: 301 children, 300 tiles.
    ASSERT_EQ(treemap->tiles().size(), 300u);
    // Under the default size sort the last visible child is the smallest, f0, which has no tile.
    const StorageNode* last = map->visibleChildren().back();
    for (const auto& tile : treemap->tiles()) EXPECT_NE(tile.node, last);
    // A node without a tile is highlighted: no tile is.
    map->setHighlighted(last);
    EXPECT_EQ(treemap->highlighted(), last);
    EXPECT_FALSE(treemap->tileAt(QPointF(-1, -1)));

    // Sorting the list by name or date leaves the treemap as it was: by size, the largest drawn.
    std::vector<std::pair<const StorageNode*, QRectF>> bySize;
    for (const auto& tile : treemap->tiles()) bySize.emplace_back(tile.node, tile.rect);
    // Sorting by name or by date reorders the list but leaves every tile's node and rectangle as
    // they were.
    for (const SortKey& key : {SortKey::name(), SortKey::date(DateField::modified)}) {
        map->setSortKey(key);
        std::vector<std::pair<const StorageNode*, QRectF>> now;
        for (const auto& tile : treemap->tiles()) now.emplace_back(tile.node, tile.rect);
        EXPECT_EQ(now, bySize);
        if (key == SortKey::name()) {
            EXPECT_EQ(map->visibleChildren().front()->name(), "f0") << "the list itself is in the new order";
        }
    }
    map->setSortKey(SortKey::size());

    map->goBack();
    map->open(child(*map, "zero"));
    // A folder of two empty files has no tiles, since there is no size to divide.
    EXPECT_TRUE(treemap->isEmpty());
    saveScreen(*map, "storage-map-empty-treemap");
}

// One click on a tile highlights its node and selects the matching table row. A double click opens
// a folder but only highlights a file.
TEST_F(StorageMapViewTest, TreemapClicksHighlightAndDoubleClicksOpen) {
    auto session = mapped();
    auto map = view(session);
    auto* treemap = map->treemap();
    auto tileOf = [&](std::string_view name) {
        for (const auto& tile : treemap->tiles())
            if (tile.node->name() == name) return tile;
        throw std::runtime_error("no tile");
    };
    const auto photo = tileOf("photo.JPG");
    QTest::mouseClick(treemap, Qt::LeftButton, {}, photo.rect.center().toPoint());
    EXPECT_EQ(map->highlighted(), photo.node);
    EXPECT_EQ(map->table()->selectionModel()->selectedRows().front().row(), map->listModel()->rowOf(photo.node));
    // A double click on a file's tile keeps the root shown.
    QTest::mouseDClick(treemap, Qt::LeftButton, {}, photo.rect.center().toPoint());
    EXPECT_EQ(&map->shown(), &map->tree()->root()) << "a file is highlighted, not opened";
    const auto big = tileOf("Big");
    QTest::mouseDClick(treemap, Qt::LeftButton, {}, big.rect.center().toPoint());
    EXPECT_EQ(map->shown().name(), "Big");
}

// What assistive technology sees of the treemap, through Qt's own interfaces.
// (The offscreen platform has no accessibility bridge, so the change events
// the view sends are not seen here.)
TEST_F(StorageMapViewTest, TreemapTilesAreButtonsForAssistiveTechnology) {
    // An empty file gives the zero folder no tiles, for the check of an empty treemap's
    // description at the end.
    temp.write("map/zero/a", "");
    auto session = mapped();
    auto map = view(session);
    auto* treemap = map->treemap();
    // The interface comes through Qt's own lookup, as assistive technology would get it.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(treemap);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->object()->objectName(), "treemap");
    const auto& tiles = treemap->tiles();
    ASSERT_EQ(iface->childCount(), static_cast<int>(tiles.size()));
    ASSERT_GT(tiles.size(), 3u);
    auto elementOf = [&](std::string_view name) -> QAccessibleInterface* {
        for (int i = 0; i < iface->childCount(); ++i)
            if (tiles[static_cast<std::size_t>(i)].node->name() == name) return iface->child(i);
        throw std::runtime_error("no tile");
    };
    const QString press = QAccessibleActionInterface::pressAction();
    const QString openFolder = qshown(S::openFolder);
    const QPoint origin = treemap->mapToGlobal(QPoint(0, 0));
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* tile = iface->child(static_cast<int>(i));
        ASSERT_TRUE(tile && tile->isValid());
        // Each element's name is the node's name, a comma and a space, then its formatted
        // allocated size.
        EXPECT_EQ(tile->text(QAccessible::Name),
                  qtext(tiles[i].node->name()) + ", " + qtext(platform::formatByteCount(tiles[i].node->allocated())));
        EXPECT_EQ(tile->role(), QAccessible::Button);
        EXPECT_EQ(tile->childCount(), 0) << "one element, its label not exposed apart";
        EXPECT_EQ(tile->parent(), iface);
        EXPECT_EQ(iface->indexOfChild(tile), static_cast<int>(i));
        // child(i) returns the same cached element on each call rather than a new one.
        EXPECT_EQ(iface->child(static_cast<int>(i)), tile) << "made once";
        // Element rectangles are the tile rectangles aligned to whole pixels and moved into screen
        // coordinates.
        EXPECT_EQ(tile->rect(), tiles[i].rect.toAlignedRect().translated(origin));
        EXPECT_EQ(iface->childAt(tile->rect().center().x(), tile->rect().center().y()), tile);
        ASSERT_TRUE(tile->actionInterface());
        EXPECT_EQ(tile->actionInterface()->actionNames(), QStringList({press, openFolder}));
    }

    // Press highlights the node as a click does, table and details included.
    StorageNode& photo = child(*map, "photo.JPG");
    elementOf("photo.JPG")->actionInterface()->doAction(press);
    EXPECT_EQ(map->highlighted(), &photo);
    EXPECT_EQ(treemap->highlighted(), &photo);
    EXPECT_EQ(map->table()->selectionModel()->selectedRows().front().row(), map->listModel()->rowOf(&photo));
    EXPECT_TRUE(map->findChild<QWidget*>("details")->isVisible());
    // Open Folder on a file highlights it and stays in the folder.
    elementOf("file10.txt")->actionInterface()->doAction(openFolder);
    EXPECT_EQ(&map->shown(), &map->tree()->root());
    EXPECT_EQ(map->highlighted(), &child(*map, "file10.txt"));

    // Open Folder on a folder goes into it: the old elements go stale and the
    // new ones follow the new tiles.
    QAccessibleInterface* big = elementOf("Big");
    // The element's id is kept so it can be looked up again after navigation.
    const QAccessible::Id bigId = QAccessible::uniqueId(big);
    big->actionInterface()->doAction(openFolder);
    EXPECT_EQ(map->shown().name(), "Big");
    ASSERT_EQ(iface->childCount(), static_cast<int>(treemap->tiles().size()));
    std::vector<QString> names;
    for (int i = 0; i < iface->childCount(); ++i) names.push_back(iface->child(i)->text(QAccessible::Name).section(", ", 0, 0));
    EXPECT_EQ(names, (std::vector<QString>{"data.bin", "Deep"}));
    // Once the view has opened Big, the old element's id no longer resolves.
    EXPECT_EQ(QAccessible::accessibleInterface(bigId), nullptr) << "the stale element is gone";

    // A folder with no tiles has no elements, and says why.
    EXPECT_TRUE(iface->text(QAccessible::Description).isEmpty());
    map->goBack();
    map->open(child(*map, "zero"));
    EXPECT_EQ(iface->childCount(), 0);
    EXPECT_EQ(iface->child(0), nullptr);
    EXPECT_EQ(iface->text(QAccessible::Description), qshown(S::mapEmptyFolder));
}

// A name with a newline reads as the rest of the app writes it, on one line,
// in the list, on its tile (for assistive technology too) and in the details.
TEST_F(StorageMapViewTest, ANameWithANewlineIsShownOnOneLine) {
    // The file is large enough for its tile to be labelled.
    temp.write("map/nl-x\ny.bin", std::string(400000, 'n'));
    auto session = mapped();
    auto map = view(session);
    StorageNode& node = child(*map, "nl-x\ny.bin");
    // The newline is shown as a backslash and n, on one line.
    const QString oneLine = QStringLiteral("nl-x\\ny.bin");
    const QModelIndex name = map->listModel()->index(map->listModel()->rowOf(&node), StorageListModel::name);
    EXPECT_EQ(name.data(Qt::DisplayRole).toString(), oneLine);
    const QModelIndex tick = map->listModel()->index(map->listModel()->rowOf(&node), StorageListModel::tick);
    // The tick column's accessible text carries no raw newline either.
    EXPECT_FALSE(tick.data(Qt::AccessibleTextRole).toString().contains(QLatin1Char('\n')));
    const auto& drawn = map->treemap()->tiles();
    const auto tile = std::find_if(drawn.begin(), drawn.end(), [&](const auto& t) { return t.node == &node; });
    ASSERT_NE(tile, drawn.end());
    ASSERT_TRUE(tile->labelled);
    EXPECT_EQ(tile->name, oneLine);
    EXPECT_EQ(tile->shownName, oneLine);
    QAccessibleInterface* tiles = QAccessible::queryAccessibleInterface(map->treemap());
    ASSERT_TRUE(tiles);
    EXPECT_TRUE(tiles->child(static_cast<int>(tile - drawn.begin()))
                    ->text(QAccessible::Name)
                    .startsWith(oneLine + QStringLiteral(", ")));
    map->setHighlighted(&node);
    settle();
    EXPECT_EQ(map->findChild<QLabel*>("detailsName")->text(), oneLine);
    for (auto* label : map->findChild<QWidget*>("details")->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QLatin1Char('\n'))) << label->objectName().toStdString();
    saveScreen(*map, "storage-map-name-with-newline");
}

// Tile colours come from the node's flags first, then from its kind. The extension is matched
// without regard to case, and the hidden file takes its colour from its flag.
TEST_F(StorageMapViewTest, TileColoursFollowFlagsThenKinds) {
    auto session = mapped();
    auto map = view(session);
    // photo.JPG gets orange even though its extension is upper case.
    EXPECT_EQ(TreemapView::color(child(*map, "photo.JPG")), SystemColor::orange()) << "upper-case extension";
    EXPECT_EQ(TreemapView::color(child(*map, "Big")), SystemColor::blue());
    EXPECT_EQ(TreemapView::color(child(*map, "locked.pdf")), SystemColor::teal());
    EXPECT_EQ(TreemapView::color(child(*map, "file2.txt")), SystemColor::teal());
    // .hidden is green because of its hidden flag.
    EXPECT_EQ(TreemapView::color(child(*map, ".hidden")), SystemColor::green());
}

// The map gets the main window less its navigation column.
TEST_F(StorageMapViewTest, NamesStayReadableWithTheDetailsOpenAtTheDefaultAndTheLeastWidth) {
    // A long folder name that must stay readable with the details pane open.
    temp.write("map/Downloads and other long folder names/x.bin", std::string(30000, 'd'));
    auto session = mapped();
    // 191 is taken off each window width for the navigation column, leaving the room the map has.
    for (int width : {1180 - 191, MainWindow::minimumWidth - 191}) {
        SCOPED_TRACE(width);
        auto map = view(session);
        map->resize(width, 720);
        settle();
        map->setHighlighted(&child(*map, "Downloads and other long folder names"));
        settle();
        ASSERT_TRUE(map->findChild<QWidget*>("details")->isVisible());
        QTableView* table = map->table();
        // The name column keeps at least readableNameWidth() while the pane is open.
        EXPECT_GE(table->columnWidth(StorageListModel::name), map->readableNameWidth());
        // The figures gave way first, and the size stays.
        EXPECT_FALSE(table->isColumnHidden(StorageListModel::size));
        EXPECT_GE(table->columnWidth(StorageListModel::size), 60);
        if (width == 1180 - 191) saveScreen(*map, "storage-map-details-default-size");

        // Closed again, the figures come back.
        map->setHighlighted(nullptr);
        settle();
        // With the pane closed, the items column is shown again.
        EXPECT_FALSE(table->isColumnHidden(StorageListModel::items));
    }
}

// The first click opens the pane and shifts the columns under the pointer. A double click at the
// same point must still open the folder whose row was first clicked.
TEST_F(StorageMapViewTest, ADoubleClickOnAFolderRowOpensItWhenItsFirstClickOpenedTheDetails) {
    auto session = mapped();
    auto map = view(session);
    map->resize(1180 - 191, 720);
    settle();
    StorageNode& big = child(*map, "Big");
    QTableView* table = map->table();
    const QModelIndex index = map->listModel()->index(map->listModel()->rowOf(&big), StorageListModel::name);
    const QPoint at = table->visualRect(index).center();
    ASSERT_FALSE(map->findChild<QWidget*>("details")->isVisible());
    // The first click highlights the row and opens the details: the columns move under the pointer.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    settle();
    ASSERT_EQ(map->highlighted(), &big);
    ASSERT_TRUE(map->findChild<QWidget*>("details")->isVisible());
    // The double-click event is built and sent directly, so it lands at the original point after
    // the layout has moved.
    QMouseEvent second(QEvent::MouseButtonDblClick, at, table->viewport()->mapToGlobal(at), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &second);
    settle();
    EXPECT_EQ(&map->shown(), &big);
}

// Once the storage map screen is registered, a tool page whose session holds a storage tree shows
// the map as its step, without the wash.
TEST_F(StorageMapViewTest, TheToolPageShowsTheMapForAStorageTree) {
    auto session = mapped();
    registerStorageMapScreen(screens, services());
    // The tool's key is storageMap, which ties the page to the screen registered just above.
    ToolView page(context(), AppState::Tool{"storageMap", "Storage map", "note", "square.grid.3x3.square", session});
    page.resize(1280, 800);
    page.show();
    settle();
    // The page picks the storageMap step from the finished session's result.
    EXPECT_EQ(page.step(), ToolStep::storageMap);
    EXPECT_TRUE(qobject_cast<StorageMapView*>(page.stepView()));
    EXPECT_FALSE(page.showsWash());
}

// Builds a home-like folder, maps it and saves a picture with Videos highlighted; child throws if
// Videos is absent.
TEST_F(StorageMapViewTest, PictureOfAHomeAtItsRoot) {
    temp.write("home/Documents/report.pdf", std::string(400000, 'r'));
    temp.write("home/Documents/notes.odt", std::string(60000, 'o'));
    temp.write("home/Pictures/holiday.jpg", std::string(900000, 'j'));
    temp.write("home/Pictures/cat.png", std::string(300000, 'c'));
    temp.write("home/Videos/clip.mp4", std::string(1500000, 'v'));
    temp.write("home/Music/song.flac", std::string(700000, 'f'));
    temp.write("home/Downloads/setup.tar.gz", std::string(500000, 'z'));
    temp.write("home/.cache/thumbnails/t1", std::string(200000, 't'));
    temp.write("home/.config/app/settings.ini", std::string(5000, 's'));
    temp.write("home/.bashrc", std::string(3000, 'b'));
    // A volume rooted at / makes the home a folder on that volume, not the volume's whole.
    volume = VolumeInfo{"Home", URL("/"), 512'000'000'000, 201'000'000'000, 0, true};
    auto session = mapped(temp / "home");
    auto map = view(session);
    map->setHighlighted(&child(*map, "Videos"));
    settle();
    // Only the saved picture comes out of this run; nothing in the view is compared.
    saveScreen(*map, "storage-map-home-root");
}

} // namespace
