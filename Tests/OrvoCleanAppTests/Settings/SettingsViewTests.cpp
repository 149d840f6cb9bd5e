// The settings window over a temporary settings store: the pane list and its
// stored choice, and the forms that edit the application state and the
// menu-bar model, driven through their object names.

#include "SettingsFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/Settings/MenuBarSettings.hpp"
#include "OrvoCleanApp/Settings/SettingsPanes.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Style/FormSection.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCoreTests/Text/ForeignNames.hpp"

#include <QAccessible>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QRegularExpression>
#include <QPushButton>
#include <QMouseEvent>
#include <QSplitter>
#include <QToolButton>

#include <fstream>

using namespace orvo;
using namespace orvo::test;

namespace {

// Reads a string array from the settings store and gives an empty vector when the key is absent,
// so an expectation of {} holds whether the key was never written or was written empty; where
// absence itself matters, the tests call stringArray directly.
std::vector<std::string> strings(const platform::UserDefaults& store, std::string_view key) {
    return store.stringArray(key).value_or(std::vector<std::string>{});
}

// Reads the pane id from the Qt::UserRole data of the first selected sidebar row, or -1 when no
// row is selected, which tells a pane shown only as a fallback apart from one the user chose.
int selectedId(SettingsView& view) {
    const auto chosen = view.sidebar()->selectedItems();
    return chosen.isEmpty() ? -1 : chosen.front()->data(Qt::UserRole).toInt();
}

} // namespace

using SettingsWindowTest = SettingsFixture;

// The sidebar order is not the id order: row 2 holds id 11 and row 4 holds id 10, so a row index
// can never stand in for a pane id anywhere in these tests.
TEST_F(SettingsWindowTest, ElevenPanesInOrderAndTheStoredChoiceOpensAgain) {
    auto view = open();
    EXPECT_EQ(view->size(), QSize(780, 520));
    std::vector<int> ids;
    std::vector<std::string> titles;
    for (int row = 0; row < view->sidebar()->count(); ++row) {
        ids.push_back(view->sidebar()->item(row)->data(Qt::UserRole).toInt());
        titles.push_back(view->sidebar()->item(row)->text().toStdString());
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 11, 9, 10, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(titles.front(), "General");
    EXPECT_EQ(titles[2], "Ignore List");
    // Nothing stored: General, with its row chosen.
    EXPECT_EQ(selectedId(*view), 1);
    EXPECT_EQ(view->detail()->objectName(), "generalPane");

    // Choosing "Menu bar" stores 10 at once; a new window opens on it.
    view->sidebar()->item(4)->setSelected(true);
    settle();
    // The choice is written as soon as the row is selected, before the view goes away; the next
    // open() passes no id, so only this stored 10 can bring the menu-bar pane back.
    EXPECT_EQ(defaults->integer("settingsTab"), 10);
    EXPECT_EQ(view->detail()->objectName(), "menuBarPane");
    view.reset();
    auto again = open();
    EXPECT_EQ(selectedId(*again), 10);
    EXPECT_EQ(again->detail()->objectName(), "menuBarPane");

    // A click beside the rows keeps the pane and the stored value.
    const QRect last = again->sidebar()->visualItemRect(again->sidebar()->item(10));
    // Row 10 is the last of the eleven rows, so a point 40 px below its bottom lands on the empty
    // viewport; the view must keep the current row and must not store anything in its place.
    QTest::mouseClick(again->sidebar()->viewport(), Qt::LeftButton, {}, QPoint(20, last.bottom() + 40));
    settle();
    EXPECT_EQ(selectedId(*again), 10);
    EXPECT_EQ(defaults->integer("settingsTab"), 10);
    EXPECT_EQ(again->detail()->objectName(), "menuBarPane");
}

TEST_F(SettingsWindowTest, AStoredPaneThatNamesNoneShowsGeneralWithNoRowChosen) {
    // None of 0, 99 or -3 is a pane id; open(stored) writes each of them as the stored tab before
    // the view is built.
    for (int stored : {0, 99, -3}) {
        SCOPED_TRACE(stored);
        auto view = open(stored);
        EXPECT_EQ(view->detail()->objectName(), "generalPane");
        // General is shown only as a fallback here, so no row is selected and selectedId gives -1.
        EXPECT_EQ(selectedId(*view), -1);
        // Clicking General stores 1.
        const QRect first = view->sidebar()->visualItemRect(view->sidebar()->item(0));
        // A real click on row 0 while General is already showing: the stored value must still
        // become 1, although the detail pane stays the same.
        QTest::mouseClick(view->sidebar()->viewport(), Qt::LeftButton, {}, first.center());
        settle();
        EXPECT_EQ(defaults->integer("settingsTab"), 1);
        EXPECT_EQ(selectedId(*view), 1);
    }
}

TEST_F(SettingsWindowTest, TheSidebarStaysBetween190And230Wide) {
    auto view = open();
    // The sidebar opens at 210 px, midway between the two limits the drags below run into.
    EXPECT_EQ(view->sidebar()->width(), 210);
    // Dragging the divider as far as it goes either way.
    QSplitterHandle* handle = view->splitter()->handle(1);
    // Each pair is a drag target x in the splitter's coordinates and the width expected after it;
    // 40 lies well left of the 190 minimum and 600 well right of the 230 maximum, so both drags
    // must clamp.
    for (auto [to, width] : {std::pair{40, 190}, std::pair{600, 230}}) {
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        // The target is turned into handle coordinates by subtracting the handle's own x; the
        // event carries the held left button, so the handle takes it as part of the drag started
        // by the press.
        QMouseEvent move(QEvent::MouseMove, QPointF(start.x() + to - handle->x(), start.y()),
                         handle->mapToGlobal(QPointF(start.x() + to - handle->x(), start.y())), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start);
        settle();
        EXPECT_EQ(view->sidebar()->width(), width);
    }
    // The drags only move width between the sidebar and the detail pane; the window keeps its
    // fixed 780 by 520.
    EXPECT_EQ(view->size(), QSize(780, 520));
}

// --- General and exclusions ------------------------------------------------------

TEST_F(SettingsWindowTest, GeneralWritesTheCachesSwitchAndTheLogRetention) {
    auto view = open(1);
    auto* toggle = find<QCheckBox>(*view, "permanentCachesToggle");
    EXPECT_FALSE(toggle->isChecked());
    // No settle() follows: the click writes the store and hands the new value to the settings of
    // every tool's session before click() returns.
    toggle->click();
    EXPECT_EQ(defaults->boolean("permanentlyDeleteRegenerableCaches"), true);
    for (const auto& tool : state->tools()) EXPECT_TRUE(tool.session->settings().permanentlyDeleteRegenerableCaches);
    toggle->click();
    for (const auto& tool : state->tools()) EXPECT_FALSE(tool.session->settings().permanentlyDeleteRegenerableCaches);

    auto* retention = find<QComboBox>(*view, "logRetention");
    // These are the only rows while the stored retention matches one of them; an odd stored value
    // adds a row of its own, as shown further down.
    EXPECT_EQ(rows(retention), (std::vector<std::string>{"30 days", "90 days", "365 days", "Forever"}));
    // The note on results stands apart: it doesn't explain the log's retention.
    auto groupOf = [](QWidget* widget) {
        while (widget && !qobject_cast<FormSection*>(widget)) widget = widget->parentWidget();
        // Climbs from the widget through its parents to the nearest FormSection, or nullptr when
        // none encloses it.
        return widget;
    };
    auto* freshness = find<QLabel>(*view, "freshnessNote");
    ASSERT_TRUE(groupOf(freshness));
    EXPECT_NE(groupOf(freshness), groupOf(retention));
    // Both points are mapped into the view's coordinates, so the y values compare on the same
    // axis: the freshness note must sit below the retention picker.
    EXPECT_GT(freshness->mapTo(view.get(), QPoint()).y(), retention->mapTo(view.get(), QPoint()).y());
    saveScreen(*view, "settings-general");
    EXPECT_EQ(retention->currentText(), "90 days");
    pick(retention, "Forever");
    // "Forever" is stored as 0 days, and the log then has no retention at all (nullopt) rather
    // than a limit of zero seconds.
    EXPECT_EQ(defaults->integer("logRetentionDays"), 0);
    EXPECT_EQ(log->retention(), std::nullopt);
    pick(retention, "30 days");
    // 30 days become 30 × 86,400 = 2,592,000 seconds of log retention.
    EXPECT_EQ(log->retention(), 30 * 86400.0);

    // A number of days that is no row stays in force, and shows as one.
    state->set(Settings::retentionDays, 7);
    // A change made to the state, not through the picker, has to reach the open pane; 7 is not
    // among the rows, so the picker gains a "7 days" row and the log keeps 604,800 seconds.
    settle();
    EXPECT_EQ(retention->currentText(), "7 days");
    EXPECT_EQ(log->retention(), 7 * 86400.0);
}

TEST_F(SettingsWindowTest, ExclusionsAddOnceRemoveEveryCopyAndListTheBuiltInPlaces) {
    auto view = open(2);
    // With no user exclusions the pane shows no rows at all.
    EXPECT_FALSE(view->findChild<QWidget*>("exclusionRow"));
    const URL a = temp.folder("a"), b = temp.folder("b");
    // Places are chosen as folders, as the scan scope chooses them; the
    // chooser of files and folders is not asked.
    chosenItems = {temp.write("not-asked.txt")};
    chosenFolders = {a, b};
    find<QPushButton>(*view, "addExclusion")->click();
    settle();
    // Both folders are added in the order the chooser gave them, to the state and to the store,
    // the latter as plain path strings.
    EXPECT_EQ(state->get(Settings::userExclusions), (std::vector<URL>{a, b}));
    EXPECT_EQ(strings(*defaults, "userExclusions"), (std::vector<std::string>{a.string(), b.string()}));
    EXPECT_EQ(view->findChildren<QWidget*>("exclusionRow").size(), 2);
    // A place in the home is written from "~", as everywhere else.
    const URL inHome = temp.folder("home/Projects");
    chosenFolders = {inHome};
    find<QPushButton>(*view, "addExclusion")->click();
    settle();
    QStringList written;
    for (auto* path : view->findChildren<PathLabel*>("exclusionPath")) written << path->path();
    EXPECT_EQ(written, (QStringList{QString::fromStdString(a.string()), QString::fromStdString(b.string()),
                                    QStringLiteral("~/Projects")}));
    // Back to a and b only, so the counts in the next steps start from two.
    state->set(Settings::userExclusions, {a, b});
    settle();

    // Already listed: not added again, but stored and applied all the same.
    defaults->remove("userExclusions");
    chosenFolders = {a};
    find<QPushButton>(*view, "addExclusion")->click();
    settle();
    EXPECT_EQ(state->get(Settings::userExclusions).size(), 2u);
    EXPECT_EQ(strings(*defaults, "userExclusions").size(), 2u);
    // Cancelled: nothing stored.
    defaults->remove("userExclusions");
    // The chooser answers nothing, as when the user cancels; the key stays absent, and no settle()
    // is needed to see it.
    chosenFolders.clear();
    find<QPushButton>(*view, "addExclusion")->click();
    EXPECT_FALSE(defaults->stringArray("userExclusions"));

    // Remove takes every occurrence of its entry.
    state->set(Settings::userExclusions, {a, b, a});
    settle();
    // With a, b, a listed there are three remove buttons; clicking the first, which is for a, must
    // drop both copies of a and leave only b, which every tool's exclusions then apply.
    auto removes = view->findChildren<QPushButton*>("removeExclusion");
    ASSERT_EQ(removes.size(), 3);
    removes.front()->click();
    settle();
    EXPECT_EQ(state->get(Settings::userExclusions), (std::vector<URL>{b}));
    for (const auto& tool : state->tools()) EXPECT_TRUE(tool.session->exclusions().excludes(b, false));

    // The built-in list: collapsed at first, then every place in order, kept
    // open while the window is.
    auto* disclosure = find<QToolButton>(*view, "builtInExclusions");
    auto* list = find<QWidget>(*view, "builtInList");
    // The built-in list starts collapsed and opens only through the disclosure button.
    EXPECT_FALSE(list->isVisible());
    disclosure->click();
    settle();
    EXPECT_TRUE(list->isVisible());
    std::vector<std::string> lines;
    for (auto* label : list->findChildren<QLabel*>()) lines.push_back(label->text().toStdString());
    // The labels, read in order, must match builtInLines() line for line.
    const auto expected = ExclusionsPane::builtInLines();
    EXPECT_EQ(lines, expected);
    // This system's places, in its own terms: its system folders and where our
    // data and settings live; none of the other system's places, which cannot
    // exist here.
    for (const char* place : {"/proc", "/sys", "/usr", "/var", "/bin", "~/.local/share/Orvo Clean",
                              "~/.config/Orvo Clean/com.krellwicklabs.orvoclean.plist"})
        EXPECT_NE(std::find(expected.begin(), expected.end(), place), expected.end()) << place;
    // Every built-in line is checked against the other system's top folders and must lie neither
    // at nor under any of them, nor contain "Library/" anywhere.
    for (const auto& line : expected) {
        for (const char* foreign : {"/System", "/private", "/Volumes", "/.MobileBackups", "/Library", "~/Library"})
            EXPECT_FALSE(isAtOrUnder(line, foreign)) << line;
        EXPECT_EQ(line.find("Library/"), std::string::npos) << line;
    }
    // The scanners still keep out of those places.
    EXPECT_TRUE(state->tools().front().session->exclusions().excludes(URL("/System/Library"), false));
    // Switching to General and back keeps the disclosure state for as long as this view exists; a
    // view opened afresh starts collapsed again.
    view->setTab(1);
    view->setTab(2);
    settle();
    EXPECT_TRUE(find<QWidget>(*view, "builtInList")->isVisible());
    EXPECT_FALSE(open(2)->findChild<QWidget*>("builtInList")->isVisible());
}

// --- Scan tool options ------------------------------------------------------------

TEST_F(SettingsWindowTest, DuplicateOptionsAreStoredWholeAndKeepUnknownFolderNames) {
    // "DerivedData" as a settings file from another system's build still holds it.
    state->change(Settings::dupExcludedFolders, [](Settings::Names& names) {
        // The stored set gets two names that have no switch in the pane, so the tests below can
        // show that they survive every write.
        names.insert("vendor");
        names.insert("DerivedData");
    });
    auto view = open(3);
    std::vector<std::string> toggles;
    // Checkboxes named "dupSkip.<folder>" are collected in creation order; the object name is
    // built from the folder name, which is why ".git" yields "dupSkip..git". "vendor" and
    // "DerivedData" get no switch.
    for (auto* box : view->findChildren<QCheckBox*>(QRegularExpression("^dupSkip\\.")))
        toggles.push_back(box->objectName().toStdString());
    EXPECT_EQ(toggles, (std::vector<std::string>{"dupSkip..git", "dupSkip..svn", "dupSkip.node_modules", "dupSkip.build",
                                                 "dupSkip.target"}));
    auto* minimum = find<QComboBox>(*view, "dupMinimum");
    EXPECT_EQ(rows(minimum), (std::vector<std::string>{"Compare every size", "100 KB", "1 MB", "10 MB", "100 MB"}));
    // "Compare every size" is stored as a minimum of 0 bytes.
    pick(minimum, "Compare every size");
    EXPECT_EQ(defaults->integer("dupMinimumSize"), 0);

    auto* modules = find<QCheckBox>(*view, "dupSkip.node_modules");
    EXPECT_EQ(modules->text().toStdString(), "\u201Cnode_modules\u201D folders");
    // Unticking one switch writes the whole set in sorted order, unknown names included:
    // "DerivedData" sorts before "build" because uppercase letters come before lowercase in byte
    // order.
    modules->click();
    EXPECT_EQ(strings(*defaults, "dupExcludedFolders"),
              (std::vector<std::string>{".git", ".svn", "DerivedData", "build", "target", "vendor"}));
    // Ticking it again puts node_modules back between "build" and "target".
    modules->click();
    EXPECT_EQ(strings(*defaults, "dupExcludedFolders"),
              (std::vector<std::string>{".git", ".svn", "DerivedData", "build", "node_modules", "target", "vendor"}));

    state->set(Settings::dupExcludedFolders, {});
    // Every checked box in the pane, the hidden-files switch among them, is clicked off;
    // afterwards the stored folder list is empty and dupSkipHidden is stored as false.
    for (auto* box : view->findChildren<QCheckBox*>()) {
        if (box->isChecked()) box->click();
    }
    EXPECT_EQ(strings(*defaults, "dupExcludedFolders"), std::vector<std::string>{});
    EXPECT_EQ(defaults->boolean("dupSkipHidden"), false);

    // A stored size that is no row keeps working, and shows as one.
    state->set(Settings::dupMinimumSize, 5'000'000);
    // 5,000,000 bytes shows as "5 MB": sizes count 1 MB as 1,000,000 bytes, as 1 GB is stored as
    // 1,000,000,000 elsewhere in these tests.
    settle();
    EXPECT_EQ(minimum->currentText(), "5 MB");
}

TEST_F(SettingsWindowTest, AStoredValueThatIsNoChoiceShowsAsARowOfItsOwn) {
    // Written by hand: each in force, so each is shown, among the rows where it falls.
    state->set(Settings::largeThreshold, 70'000'000);
    // Each odd value is inserted among the rows by size: 70 MB goes between 50 MB and 100 MB, 7
    // months between 6 months and 1 year, and 45 days between 30 and 90 days.
    state->set(Settings::largeMinAgeMonths, 7);
    state->set(Settings::retentionDays, 45);
    struct Case {
        int pane;
        const char* picker;
        std::vector<std::string> rows;
        const char* shown;
    } cases[] = {
        {4, "largeThreshold", {"50 MB", "70 MB", "100 MB", "250 MB", "500 MB", "1 GB"}, "70 MB"},
        {4, "largeAgeFilter",
         {"Any age", "At least 1 month", "At least 3 months", "At least 6 months", "At least 7 months",
          "At least 1 year", "At least 2 years"},
         "At least 7 months"},
        {1, "logRetention", {"30 days", "45 days", "90 days", "365 days", "Forever"}, "45 days"},
    };
    // Each case opens its own view on its pane and checks the offered rows and the shown row, then
    // saves a screenshot.
    for (const auto& c : cases) {
        auto view = open(c.pane);
        auto* picker = find<QComboBox>(*view, c.picker);
        EXPECT_EQ(rows(picker), c.rows) << c.picker;
        EXPECT_EQ(picker->currentText().toStdString(), c.shown) << c.picker;
        saveScreen(*view, std::string("settings-odd-value-") + c.picker);
    }
    // The odd threshold is not only shown: the options built from the settings still carry
    // 70,000,000 bytes.
    EXPECT_EQ(Settings::largeOldOptions(state->settings()).threshold, 70'000'000);

    // Another choice replaces it, and its row goes; the one past it still picks its own value.
    auto view = open(4);
    auto* threshold = find<QComboBox>(*view, "largeThreshold");
    // Picking 250 MB replaces the odd value, so the 70 MB row disappears and the picker offers its
    // five standard rows again.
    pick(threshold, "250 MB");
    EXPECT_EQ(defaults->integer("largeThreshold"), 250'000'000);
    EXPECT_EQ(rows(threshold), (std::vector<std::string>{"50 MB", "100 MB", "250 MB", "500 MB", "1 GB"}));
    // A value past the ascending rows goes before a last row such as "Forever".
    state->set(Settings::retentionDays, 400);
    // 400 days is past 365, the largest ascending row, so it is placed after 365 but before the
    // closing "Forever"; switching back to General rebuilds the picker from the new value.
    view->setTab(1);
    settle();
    EXPECT_EQ(rows(find<QComboBox>(*view, "logRetention")),
              (std::vector<std::string>{"30 days", "90 days", "365 days", "400 days", "Forever"}));
}

TEST_F(SettingsWindowTest, LargeAppsAndSimilarPickersOfferTheirRowsAndStoreTheChoice) {
    auto view = open(4);
    auto* threshold = find<QComboBox>(*view, "largeThreshold");
    EXPECT_EQ(rows(threshold), (std::vector<std::string>{"50 MB", "100 MB", "250 MB", "500 MB", "1 GB"}));
    pick(threshold, "1 GB");
    // "1 GB" is stored as 1,000,000,000 bytes, and the large-and-old options read the same value.
    EXPECT_EQ(defaults->integer("largeThreshold"), 1'000'000'000);
    auto* age = find<QComboBox>(*view, "largeAgeFilter");
    EXPECT_EQ(rows(age), (std::vector<std::string>{"Any age", "At least 1 month", "At least 3 months",
                                                   "At least 6 months", "At least 1 year", "At least 2 years"}));
    pick(age, "At least 1 year");
    // "At least 1 year" is stored as 12 months.
    EXPECT_EQ(defaults->integer("largeMinAgeMonths"), 12);
    pick(age, "Any age");
    // "Any age" is stored as 0 months, which reads as false here.
    EXPECT_FALSE(defaults->integer("largeMinAgeMonths"));
    pick(find<QComboBox>(*view, "largeAgeSource"), "Last modified");
    // The shown "Last modified" is stored under the key word "modified".
    EXPECT_EQ(defaults->string("largeAgeSource"), "modified");
    EXPECT_EQ(Settings::largeOldOptions(state->settings()).threshold, 1'000'000'000);

    view->setTab(5);
    settle();
    auto* months = find<QComboBox>(*view, "appsUnusedMonths");
    // The label says "for at least" already.
    EXPECT_EQ(rows(months), (std::vector<std::string>{"3 months", "6 months", "1 year", "2 years"}));
    // 9 months is no row, so the apps picker gains a "9 months" row and shows it.
    state->set(Settings::appsUnusedMonths, 9);
    settle();
    EXPECT_EQ(months->currentText(), "9 months");
    pick(months, "2 years");
    // "2 years" is stored as 24 months.
    EXPECT_EQ(defaults->integer("appsUnusedMonths"), 24);

    view->setTab(7);
    settle();
    auto* strictness = find<QComboBox>(*view, "similarStrictness");
    EXPECT_EQ(rows(strictness), (std::vector<std::string>{"Strict (near copies only)", "Normal",
                                                          "Loose (more sets, more mistakes)"}));
    // With nothing stored, strictness starts at "Normal"; the loose row is stored as "loose".
    EXPECT_EQ(strictness->currentText(), "Normal");
    pick(strictness, "Loose (more sets, more mistakes)");
    EXPECT_EQ(defaults->string("similarStrictness"), "loose");
}

TEST_F(SettingsWindowTest, DownloadsSourcesShowBareAndRemoveEveryCopy) {
    auto view = open(8);
    // With no ignored sources, the pane shows only its empty-state label.
    EXPECT_TRUE(shown(find<QLabel>(*view, "downloadsNoSources")));
    // Each source is stored with a "site:" or "app:" prefix, and one of them is listed twice.
    state->set(Settings::downloadsIgnoredSources,
               {"site:example.org", "app:Firefox", "site:my app:site.net", "site:example.org"});
    settle();
    std::vector<std::string> texts;
    for (auto* row : view->findChildren<QWidget*>("downloadSource"))
        texts.push_back(row->findChild<QLabel*>()->text().toStdString());
    // Each stored entry gets a row of its own, duplicates included, and the label shows the source
    // without its prefix.
    EXPECT_EQ(texts, (std::vector<std::string>{"example.org", "Firefox", "my site.net", "example.org"}));
    // The first remove button belongs to example.org and takes both copies, leaving the two other
    // entries in the store.
    view->findChildren<QPushButton*>("removeSource").front()->click();
    settle();
    EXPECT_EQ(strings(*defaults, "downloadsIgnoredSources"),
              (std::vector<std::string>{"app:Firefox", "site:my app:site.net"}));
    // Two more removals empty the list, and the empty-state label comes back.
    for (int i = 0; i < 2; ++i) {
        view->findChildren<QPushButton*>("removeSource").front()->click();
        settle();
    }
    EXPECT_TRUE(shown(find<QLabel>(*view, "downloadsNoSources")));
}

TEST_F(SettingsWindowTest, UserJunkListsTheCatalogsPlaces) {
    auto view = open(6);
    const auto& locations = JunkCatalog::bundled().locations;
    ASSERT_FALSE(locations.empty());
    // There is one widget per catalog location, named "junkLocation." followed by the location's
    // id.
    const auto entries = view->findChildren<QWidget*>(QRegularExpression("^junkLocation\\."));
    EXPECT_EQ(static_cast<size_t>(entries.size()), locations.size());
    const JunkLocation& first = locations.front();
    auto* entry = find<QWidget>(*view, "junkLocation." + QString::fromStdString(first.id));
    auto labels = entry->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    // The first label is the location's path under the home, written with "~/".
    EXPECT_EQ(labels[0]->text().toStdString(), "~/" + first.path);
    const std::map<JunkClass, std::string> badges{{JunkClass::regenerableCache, "Cache"}, {JunkClass::log, "Log"},
                                                  {JunkClass::buildProduct, "Build product"},
                                                  {JunkClass::userData, "Your data"}, {JunkClass::oldVersion, "Old version"}};
    // The second label is the location's name, or its category when it has none, joined by a
    // middle dot to the badge for its class.
    EXPECT_EQ(labels[1]->text(), qshown(first.name.value_or(first.category) + " \u00B7 " + badges.at(first.junkClass)));
}

// --- Check-up ------------------------------------------------------------------------

TEST_F(SettingsWindowTest, CheckupToolsAndTheReminderWithItsRefusal) {
    auto view = open(9);
    std::vector<std::string> on, off;
    for (const auto& tool : state->checkup()->tools())
        (find<QCheckBox>(*view, "checkupTool." + QString::fromStdString(tool.id))->isChecked() ? on : off)
            .push_back(tool.id);
    // By default four of the twelve check-up tools are on, and the storage map is never offered as
    // a switch.
    EXPECT_EQ(on, (std::vector<std::string>{"largeOld", "junk", "apps", "startup"}));
    EXPECT_EQ(off.size(), 8u);
    EXPECT_FALSE(view->findChild<QCheckBox*>("checkupTool.storageMap"));
    // An ampersand in a title is shown, not taken for a keyboard mnemonic.
    EXPECT_EQ(find<QCheckBox>(*view, "checkupTool.largeOld")->text().toStdString(), "Large && old files");

    // Unticking the four that were on stores an empty list and leaves the check-up with nothing
    // included.
    for (const auto& id : on) find<QCheckBox>(*view, "checkupTool." + QString::fromStdString(id))->click();
    EXPECT_EQ(strings(*defaults, "checkupIncluded"), std::vector<std::string>{});
    EXPECT_TRUE(state->checkup()->included().empty());

    auto* reminder = find<QComboBox>(*view, "reminderInterval");
    EXPECT_EQ(rows(reminder), (std::vector<std::string>{"Off", "Every 3 days", "Weekly", "Every 2 weeks", "Monthly"}));
    // A new reminder first asks for notification permission; until the main executor delivers the
    // answer, the picker keeps showing "Off".
    pick(reminder, "Weekly");
    EXPECT_EQ(reminder->currentText(), "Off"); // until the answer comes
    main->drain();
    settle();
    EXPECT_EQ(reminder->currentText(), "Weekly");
    // Once the permission is granted, "Weekly" is kept and stored as 7 days.
    EXPECT_EQ(defaults->integer("checkupReminder"), 7);
    EXPECT_FALSE(shown(view->findChild<QLabel*>("reminderDenied")));

    reminders->granted = false;
    // This time the permission is refused, so after the answer the picker falls back to "Off", 0
    // is stored, and the refusal note shows with a button beside it.
    pick(reminder, "Every 3 days");
    main->drain();
    settle();
    EXPECT_EQ(reminder->currentText(), "Off");
    EXPECT_EQ(defaults->integer("checkupReminder"), 0);
    EXPECT_TRUE(shown(find<QLabel>(*view, "reminderDenied")));
    auto* settingsButton = find<QPushButton>(*view, "openNotificationSettings");
    ASSERT_TRUE(shown(settingsButton));
    // The button opens whatever the notification-settings place gives, which the fixture records
    // rather than launches.
    settingsButton->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().target, "/usr/bin/gnome-control-center");
    EXPECT_EQ(reminder->currentText(), "Off");
    // Choosing "Off" needs no permission, and it clears both the note and the button.
    pick(reminder, "Off");
    main->drain();
    settle();
    EXPECT_FALSE(shown(view->findChild<QLabel*>("reminderDenied")));
    EXPECT_FALSE(shown(view->findChild<QPushButton*>("openNotificationSettings")));

    // A desktop without a program for its notification settings gets no button.
    hasNotificationSettings = false;
    // With no place for notification settings, placeOf answers nothing and the refusal is set
    // directly on the state; the note still shows, but the button is never created at all.
    state->setReminderDenied(true);
    auto other = open(9);
    EXPECT_TRUE(shown(find<QLabel>(*other, "reminderDenied")));
    EXPECT_FALSE(other->findChild<QPushButton*>("openNotificationSettings"));
}

// --- Menu bar --------------------------------------------------------------------------

TEST_F(SettingsWindowTest, MenuBarPaneStartsFromTheDefaultsAndFollowsTheSwitches) {
    auto view = open(10);
    auto box = [&](const char* name) { return find<QCheckBox>(*view, name); };
    // With nothing stored, the extra is shown, login start is off, the security watch is on and
    // alerts are off.
    EXPECT_TRUE(box("menuBarToggle")->isChecked());
    EXPECT_FALSE(box("openAtLogin")->isChecked());
    EXPECT_TRUE(box("securityWatch")->isChecked());
    EXPECT_FALSE(box("alertsOn")->isChecked());
    // With alerts off, every kind's switch is disabled, and all of them but appNotResponding start
    // checked.
    for (AlertKind kind : allCases<AlertKind>()) {
        QCheckBox* toggle = box(("alertKind." + std::string(rawValue(kind))).c_str());
        EXPECT_FALSE(toggle->isEnabled());
        EXPECT_EQ(toggle->isChecked(), kind != AlertKind::appNotResponding);
    }
    EXPECT_EQ(find<QComboBox>(*view, "lowDiskThreshold")->currentText(), "10 GB");
    EXPECT_EQ(find<QComboBox>(*view, "trashThreshold")->currentText(), "2 GB");
    // The fixture's accessibility answer is false, so the note about hung apps needing that trust
    // is shown.
    EXPECT_TRUE(shown(find<QLabel>(*view, "hungAppsNeedAccessibility")));
    // The watch on and notifications off, as by default: the pane says no
    // notification comes rather than promise one.
    EXPECT_TRUE(shown(find<QLabel>(*view, "securityWatchSilent")));
    // The watch is on while notifications are off, so this label says that no notification will
    // come.
    EXPECT_EQ(find<QLabel>(*view, "securityWatchSilent")->text(), qshown(S::securityWatchSilent));

    // Hiding the extra disables the login and watch switches; the watch's note stays.
    model->watchTrash(); // the Trash folder is there, so the watch runs
    // Hiding the extra stores menuBarShown as false and disables the login and watch switches,
    // while the watch's note stays on screen.
    box("menuBarToggle")->click();
    EXPECT_EQ(defaults->boolean("menuBarShown"), false);
    EXPECT_FALSE(box("openAtLogin")->isEnabled());
    EXPECT_FALSE(box("securityWatch")->isEnabled());
    EXPECT_TRUE(shown(find<QLabel>(*view, "securityWatchNote")));
    box("menuBarToggle")->click();
    EXPECT_TRUE(box("openAtLogin")->isEnabled());

    // A login item that refuses: the reason under the switch until the next try.
    loginItem->failure = "the autostart folder is read-only";
    // The fake login item refuses with the given reason: the switch springs back unchecked and the
    // reason is shown beneath it.
    box("openAtLogin")->click();
    settle();
    auto* refused = find<QLabel>(*view, "openAtLoginRefused");
    EXPECT_TRUE(shown(refused));
    EXPECT_TRUE(refused->text().contains("the autostart folder is read-only"));
    EXPECT_FALSE(box("openAtLogin")->isChecked());
    loginItem->failure.reset();
    // With the refusal cleared, the next try succeeds, hides the reason and leaves the login item
    // on.
    box("openAtLogin")->click();
    settle();
    EXPECT_FALSE(shown(refused));
    EXPECT_TRUE(box("openAtLogin")->isChecked());
    EXPECT_TRUE(loginItem->on);
    // With the panel hidden, a start at login can still be turned off (not on).
    box("menuBarToggle")->click();
    // Hidden extra, login start on: the switch stays enabled so that it can be turned off, and
    // once off it is disabled.
    EXPECT_TRUE(box("openAtLogin")->isEnabled());
    box("openAtLogin")->click();
    settle();
    EXPECT_FALSE(loginItem->on);
    EXPECT_FALSE(box("openAtLogin")->isChecked());
    EXPECT_FALSE(box("openAtLogin")->isEnabled());
    // Showing the extra again re-enables the switch, and the login start can be turned back on.
    box("menuBarToggle")->click();
    box("openAtLogin")->click();
    settle();
    EXPECT_TRUE(loginItem->on);

    // Alerts refused: still off, with the note; allowed: on, and the kinds usable
    // but the one that needs accessibility trust.
    reminders->granted = false;
    // The switch stays unchecked both before and after the answer; a refusal leaves it off and
    // shows the alertsDenied note.
    box("alertsOn")->click();
    EXPECT_FALSE(box("alertsOn")->isChecked());
    main->drain();
    settle();
    EXPECT_FALSE(box("alertsOn")->isChecked());
    EXPECT_TRUE(shown(find<QLabel>(*view, "alertsDenied")));
    reminders->granted = true;
    box("alertsOn")->click();
    main->drain();
    settle();
    // Granted: alerts are on, the kind switches become usable except appNotResponding, which needs
    // accessibility trust the fixture has not given, and the silent-watch label goes away.
    EXPECT_TRUE(box("alertsOn")->isChecked());
    EXPECT_FALSE(shown(view->findChild<QLabel*>("alertsDenied")));
    EXPECT_TRUE(box("alertKind.lowDisk")->isEnabled());
    EXPECT_FALSE(box("alertKind.appNotResponding")->isEnabled());
    EXPECT_FALSE(shown(view->findChild<QLabel*>("securityWatchSilent")));
}

TEST_F(SettingsWindowTest, AlertSettingsAndSnoozesAreWrittenWholeThroughTheModel) {
    AlertState stored;
    // The stored state has one snooze, one last firing and a critical time, so the reset below can
    // be seen to clear only the snoozes.
    stored.snoozedUntil[AlertKind::bigTrash] = Date{900'000'000};
    stored.lastFired[AlertKind::lowDisk] = Date{800'000'000};
    stored.criticalSince = Date{700'000'000};
    model->setState(stored);
    AlertSettings odd;
    // 15 GB of trash is no row of its picker, and the fraction has no control in the pane at all.
    odd.trashBytes = 15'000'000'000;
    odd.lowDiskFraction = 0.2;
    model->setSettings(odd);
    // With accessibility trusted, the hung-apps note is hidden.
    trusted = true;

    auto view = open(10);
    EXPECT_EQ(find<QComboBox>(*view, "trashThreshold")->currentText(), "15 GB");
    EXPECT_FALSE(view->findChild<QLabel*>("hungAppsNeedAccessibility")->isVisible());
    auto* lowDisk = find<QComboBox>(*view, "lowDiskThreshold");
    EXPECT_EQ(rows(lowDisk), (std::vector<std::string>{"5 GB", "10 GB", "20 GB", "50 GB"}));
    // Picking 20 GB changes only lowDiskBytes; the whole settings value is written back, so the
    // odd trash size, the fraction and the enabled kinds are kept as they were.
    pick(lowDisk, "20 GB");
    AlertSettings after = model->settings();
    EXPECT_EQ(after.lowDiskBytes, 20'000'000'000);
    EXPECT_EQ(after.trashBytes, 15'000'000'000);
    EXPECT_EQ(after.lowDiskFraction, 0.2);
    EXPECT_EQ(after.enabled, odd.enabled);

    // Kinds are usable with alerts off? No: but the thresholds and snoozes are.
    auto* trashKind = find<QCheckBox>(*view, "alertKind.bigTrash");
    // Alerts are turned on through the state, and the kind switches become usable,
    // appNotResponding included now that trust is given.
    state->set(Settings::alertsOn, true);
    settle();
    // Unticking removes bigTrash from the enabled set, and ticking it again puts it back.
    trashKind->click();
    EXPECT_FALSE(model->settings().enabled.count(AlertKind::bigTrash));
    trashKind->click();
    EXPECT_TRUE(model->settings().enabled.count(AlertKind::bigTrash));
    EXPECT_TRUE(find<QCheckBox>(*view, "alertKind.appNotResponding")->isEnabled());

    // Resetting snoozes empties snoozedUntil and leaves lastFired and criticalSince unchanged.
    find<QPushButton>(*view, "resetSnoozes")->click();
    const AlertState cleared = model->state();
    EXPECT_TRUE(cleared.snoozedUntil.empty());
    EXPECT_EQ(cleared.lastFired, stored.lastFired);
    EXPECT_EQ(cleared.criticalSince, stored.criticalSince);
}

// --- Pictures and words -------------------------------------------------------------------

TEST_F(SettingsWindowTest, EveryPaneInPicturesAndInThisDesktopsWords) {
    // The long path forces the exclusion row to cut its text, so the screenshot shows how it does
    // so.
    state->set(Settings::userExclusions,
               {temp.folder("Projects/very/long/path/that/goes/on/and/on/until/it/must/be/cut/somewhere")});
    state->set(Settings::downloadsIgnoredSources, {"site:example.org", "app:Firefox"});
    // Two ignore entries, one folder and one exact path, give the ignore-list pane rows to show.
    ignoreList->add({IgnoreEntry::make(IgnoreEntry::Kind::folder, temp.folder("Movies"), std::nullopt, "settings"),
                     IgnoreEntry::make(IgnoreEntry::Kind::exactPath, temp.write("notes.txt"), "largeOld", "largeOld")});
    // A refused reminder makes the check-up pane show its refusal note.
    state->setReminderDenied(true);
    const std::map<int, std::string> names{{1, "general"}, {2, "exclusions"}, {3, "duplicates"}, {4, "large-old"},
                                           {5, "apps"},    {6, "user-junk"},  {7, "similar"},    {8, "downloads"},
                                           {9, "checkup"}, {10, "menu-bar"},  {11, "ignore-list"}};
    for (const auto& [id, name] : names) {
        SCOPED_TRACE(name);
        auto view = open(id);
        saveScreen(*view, "settings-" + name);
        // Only widgets visible within the view are checked: their tooltip, label or button text,
        // and every row of a picker must name nothing from the other system.
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(view.get())) continue;
            std::vector<QString> texts{widget->toolTip()};
            if (auto* label = qobject_cast<QLabel*>(widget)) texts.push_back(label->text());
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts.push_back(button->text());
            if (auto* combo = qobject_cast<QComboBox*>(widget))
                for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i));
            for (const QString& text : texts) {
                const auto foreign = foreignNamesIn(text.toStdString());
                EXPECT_TRUE(foreign.empty()) << text.toStdString();
            }
        }
    }
    // A last screenshot shows the exclusions pane with the built-in list opened.
    auto exclusions = open(2);
    find<QToolButton>(*exclusions, "builtInExclusions")->click();
    settle();
    saveScreen(*exclusions, "settings-exclusions-built-in");
}

// --- The window in the application ------------------------------------------------------------

class SettingsInApplication : public LiveApplicationFixture {};

TEST_F(SettingsInApplication, TheMenuAndCtrlCommaOpenTheOneWindow) {
    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    auto* item = window.findChild<QAction*>("settings");
    ASSERT_TRUE(item);
    // The settings action carries Ctrl+Comma, and no settings window exists before it is
    // triggered.
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_FALSE(app.settingsWindow().window());
    item->trigger();
    QWidget* opened = app.settingsWindow().window();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->objectName(), "settings");
    EXPECT_EQ(opened->windowTitle().toStdString(), "Settings");
    // A second trigger brings back the same window instead of making another.
    item->trigger();
    EXPECT_EQ(app.settingsWindow().window(), opened);
    ASSERT_TRUE(opened->findChild<SettingsView*>());
    opened->close();
    // Closing schedules the window's deletion, and posting the deferred deletes lets it happen
    // here; only then is settingsWindow() empty.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(app.settingsWindow().window());
}

// --- Keys, the accessibility bridge, and settings that can't be kept ----------------------------

TEST_F(SettingsWindowTest, EveryPickerIsAnnouncedWithItsLabel) {
    // For every pane and picker, the label is read from the accessibility interface's Label
    // relation and must match the picker's accessible name.
    for (const auto& pane : SettingsView::panes()) {
        SCOPED_TRACE(pane.id);
        auto view = open(pane.id);
        for (auto* box : view->findChildren<QComboBox*>()) {
            SCOPED_TRACE(box->objectName().toStdString());
            // On Linux Qt's bridge gives a picker its chosen row as its name
            // and its label through the "labelled by" relation, which AT-SPI
            // readers announce with it: the label must be the picker's buddy.
            QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(box);
            ASSERT_TRUE(announced);
            QString label;
            for (const auto& [other, relation] : announced->relations(QAccessible::Label))
                if (auto* text = qobject_cast<QLabel*>(other->object())) label = text->text();
            EXPECT_FALSE(label.isEmpty());
            // The accessible name is compared with the label's text, so a picker whose name came
            // from its chosen row would fail this check.
            EXPECT_EQ(box->accessibleName(), label);
        }
    }
}

// A window of fixed size: nothing to maximise, and placed wholly on the free
// part of the screen, which a 1000-px screen under a panel and a title bar has room for.
TEST_F(SettingsWindowTest, TheWindowOpensWhollyOnTheScreenWithNothingToMaximise) {
    SettingsWindow window(*stateObject, services());
    window.open();
    QWidget* shown = window.window();
    ASSERT_TRUE(shown);
    settle();
    const Qt::WindowFlags flags = shown->windowFlags();
    // The title bar is customised to keep a close button and leave out the maximise button.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(shown->minimumSize(), shown->maximumSize());
    // 1000 − 28 − 40 leaves 932 px, the most the window may be tall.
    EXPECT_LE(shown->height(), 1000 - 28 - 40) << "a panel of 28 and a title bar of 40";
    const QRect free = shown->screen()->availableGeometry();
    EXPECT_TRUE(free.contains(shown->geometry())) << shown->geometry().y() << "+" << shown->height();
    shown->close();
}

TEST_F(SettingsWindowTest, EscapeClosesTheWindowAndCtrlQQuits) {
    int quits = 0;
    SettingsServices made = services();
    // The quit service only counts calls, so the test can see that Ctrl+Q asks to quit once
    // without closing anything itself.
    made.quit = [&] { ++quits; };
    SettingsWindow window(*stateObject, std::move(made));
    window.open();
    QWidget* shown = window.window();
    ASSERT_TRUE(shown);
    QApplication::setActiveWindow(shown);
    settle();
    QTest::keyClick(shown, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    // The window is still there after Ctrl+Q, and only Escape closes it.
    EXPECT_TRUE(window.window());
    QTest::keyClick(shown, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(window.window());
}

TEST_F(SettingsWindowTest, EscapeClosesOnlyTheInnermostThing) {
    // Emits the window's close shortcut directly, as the key would reach it first, and settles
    // afterwards.
    auto escape = [](QWidget* window) {
        auto* shortcut = window->findChild<QShortcut*>("settingsClose");
        ASSERT_TRUE(shortcut);
        Q_EMIT shortcut->activated(); // the window's shortcut, which the key reaches before its widgets
        settle();
    };
    SettingsWindow window(*stateObject, services());
    window.open();
    QWidget* shown = window.window();
    ASSERT_TRUE(shown);
    QApplication::setActiveWindow(shown);
    settle();

    // Every picker's open list, with the key as a keyboard gives it: to the
    // open list, whose window's shortcut check comes first.
    int pickers = 0;
    // Every pane is shown in turn, and each picker's list is opened and closed with Escape sent to
    // the popup or to its focused widget.
    for (const auto& pane : SettingsView::panes()) {
        shown->findChild<SettingsView*>()->setTab(pane.id);
        settle();
        for (QComboBox* box : shown->findChildren<QComboBox*>()) {
            SCOPED_TRACE(box->objectName().toStdString());
            ++pickers;
            box->showPopup();
            settle();
            ASSERT_TRUE(box->view()->isVisible());
            QWidget* list = QApplication::activePopupWidget();
            ASSERT_TRUE(list);
            QTest::keyClick(list->focusWidget() ? list->focusWidget() : list, Qt::Key_Escape);
            settle();
            EXPECT_FALSE(box->view()->isVisible());
            // Escape in an open list closes the list alone, and the window must survive every one
            // of them.
            ASSERT_TRUE(window.window()) << "the list closed, not the window";
        }
    }
    // At least two pickers must have been tried, so the loop cannot pass by finding none.
    EXPECT_GE(pickers, 2);

    // The ignore list's search field: its words first.
    shown->findChild<SettingsView*>()->setTab(11);
    settle();
    auto* search = shown->findChild<QLineEdit*>("ignoreSearch");
    ASSERT_TRUE(search);
    search->setFocus();
    QTest::keyClicks(search, "cache");
    ASSERT_EQ(QApplication::focusWidget(), search);
    // The first Escape empties the search field while the window stays open.
    escape(shown);
    EXPECT_TRUE(search->text().isEmpty());
    ASSERT_TRUE(window.window());
    // With the field empty, the second Escape closes the window.
    escape(shown);
    EXPECT_FALSE(window.window());
}

namespace {

// Settings kept in a file that can't be written: a folder stands where the file belongs.
class UnwritableSettingsTest : public SettingsFixture {
protected:
    URL settingsFile = temp / "config" / "settings.plist";
    void SetUp() override {
        // Directories are created at the file's own path, so a folder stands where the file should
        // be written and every save fails.
        std::filesystem::create_directories(settingsFile);
        // The store is replaced before the base SetUp runs, so the state and the menu-bar model
        // are built on the store that cannot be written.
        defaults = platform::UserDefaults::atFile(settingsFile);
        SettingsFixture::SetUp();
    }
};

} // namespace

TEST_F(UnwritableSettingsTest, TheWindowTheChangeWasMadeInSaysOnceThatItCantBeSavedAndWhy) {
    auto view = open(); // General, with nothing written yet
    auto notes = view->findChildren<QLabel*>("settingsSaveFailure");
    ASSERT_EQ(notes.size(), 1);
    // The view has exactly one save-failure label, hidden while nothing has been written.
    EXPECT_FALSE(shown(notes.front()));
    auto* caches = find<QCheckBox>(*view, "permanentCachesToggle");
    // The write fails, but the change is kept in the state.
    caches->click();
    settle();
    EXPECT_TRUE(state->get(Settings::permanentCaches)) << "the change holds until the application quits";
    ASSERT_TRUE(shown(notes.front()));
    const std::string said = notes.front()->text().toStdString();
    // The note starts with the fixed prefix and names the settings file as the reason.
    EXPECT_EQ(said.rfind("Your settings can't be saved: ", 0), 0u) << said;
    EXPECT_NE(said.find(settingsFile.string()), std::string::npos) << "and why: " << said;
    saveScreen(*view, "settings-cannot-be-saved");
    // A second change says nothing more: the one line stays, no alert comes.
    caches->click();
    settle();
    // A second failed write adds no label and opens no message box.
    EXPECT_EQ(view->findChildren<QLabel*>("settingsSaveFailure").size(), 1);
    for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMessageBox*>(top) && top->isVisible());

    // Mended, the next change is saved and the line goes.
    ASSERT_TRUE(std::filesystem::remove(settingsFile));
    // std::filesystem::remove deletes the empty folder; the third click sets the switch back on,
    // and that write succeeds, so the note is hidden.
    caches->click();
    settle();
    EXPECT_FALSE(shown(notes.front())) << notes.front()->text().toStdString();
    // A store reopened from the file reads true, so the value was really written to disk.
    EXPECT_EQ(platform::UserDefaults::atFile(settingsFile)->boolean("permanentlyDeleteRegenerableCaches"), true);
}

class SettingsFileInApplication : public LiveApplicationFixture {
protected:
    // The settings file lives under the fixture's home, in .config/orvo-clean.
    URL settingsFile = home / ".config" / "orvo-clean" / "settings.plist";
    OrvoCleanApp::System systemWith(std::shared_ptr<platform::UserDefaults> defaults) {
        // Wraps the standard start-up system and replaces only its settings store with the given
        // one.
        return [this, defaults](std::shared_ptr<MainExecutor> main) {
            StartUpSystem made = system()(main);
            made.defaults = defaults;
            return made;
        };
    }
};

TEST_F(SettingsFileInApplication, ADamagedFileIsKeptNamedAtStartUpAndNoScanRunsBeforeTheUserHasSeenIt) {
    std::filesystem::create_directories(settingsFile.parent_path());
    // A plist that is cut off partway through its array cannot be parsed.
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>userExclusions</key><array>";
    std::ofstream(settingsFile) << damaged;
    OrvoCleanApp app(systemWith(platform::UserDefaults::atFile(settingsFile)));
    auto* notice = qobject_cast<QMessageBox*>(app.settingsNotice());
    ASSERT_TRUE(notice);
    const URL kept = settingsFile.string() + ".unreadable";
    // The damaged content is moved unchanged to the same path with ".unreadable" appended before
    // the notice is shown, so the notice can name it.
    EXPECT_EQ(readFile(kept), damaged) << "kept aside at once, so the notice can say where";
    const std::string said = notice->text().toStdString();
    EXPECT_NE(said.find("\u201C" + settingsFile.string() + "\u201D couldn't be read"), std::string::npos) << said;
    EXPECT_NE(said.find("kept as \u201C" + kept.string() + "\u201D"), std::string::npos) << said;
    EXPECT_NE(said.find("excluded folders"), std::string::npos) << said;
    notice->grab().save(QString::fromStdString((screensFolder() / "settings-unreadable-at-start.png").string()));

    // Whatever asks for a scan (a tool, a notification, the check-up) finds
    // the gate held until the notice is closed.
    const auto& session = app.state().tools().front().session;
    // While the notice is open, startScan starts nothing, because the gate is held by the notice
    // activity.
    session->startScan();
    EXPECT_FALSE(session->isBusy());
    EXPECT_EQ(ActivityGate::shared()->running(), std::string(S::settingsNoticeActivity));
    // Closing the notice releases the gate; with a scope set, the next scan starts and is stopped
    // at once.
    notice->button(QMessageBox::Ok)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(ActivityGate::shared()->running(), std::nullopt);
    session->setScope({temp.folder("scanned")});
    session->startScan();
    EXPECT_TRUE(session->isBusy());
    session->stop();
}

TEST_F(SettingsFileInApplication, ADamagedIgnoreListIsToldAtStartUpAndIgnoringWorksOnAFreshList) {
    // The ignore list holds broken JSON, so it cannot be read at start-up.
    const URL list = temp.write("home/.local/share/Orvo Clean/IgnoreList.json", "{\"not\": a list");
    const URL kept = list.string() + ".unreadable";
    OrvoCleanApp app(system());
    // Only the ignore list is damaged, so there is no settings notice, only the ignore-list
    // notice.
    EXPECT_FALSE(app.settingsNotice());
    auto* notice = qobject_cast<QMessageBox*>(app.ignoreListNotice());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->objectName(), "ignoreListUnreadable");
    const std::string said = notice->text().toStdString();
    // The whole text must equal the wording built from the damaged path and the kept path.
    EXPECT_EQ(said, S::ignoreListUnreadable(list.string(), kept.string()));
    EXPECT_NE(said.find("\u201C" + list.string() + "\u201D couldn't be read"), std::string::npos) << said;
    EXPECT_NE(said.find("kept as \u201C" + kept.string() + "\u201D"), std::string::npos) << said;
    EXPECT_EQ(readFile(kept), "{\"not\": a list");
    notice->grab().save(QString::fromStdString((screensFolder() / "ignore-list-unreadable-at-start.png").string()));

    // No scan runs without the user's rules before the user has read it.
    EXPECT_EQ(ActivityGate::shared()->running(), std::string(S::settingsNoticeActivity));
    notice->button(QMessageBox::Ok)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(ActivityGate::shared()->running(), std::nullopt);

    // The fresh list is every tool's, and what is ignored now is kept.
    const auto& session = app.state().tools().front().session;
    // A fresh list replaces the damaged one, and the first tool's session uses that same list.
    ASSERT_TRUE(app.state().ignoreList());
    EXPECT_EQ(session->ignoreList(), app.state().ignoreList());
    const URL ignored = temp.write("scanned/old.iso", "x");
    // add returns the entries it added, one here, and the fresh list is written to the original
    // path.
    ASSERT_EQ(app.state().ignoreList()->add({IgnoreEntry::make(IgnoreEntry::Kind::exactPath, ignored, std::nullopt,
                                                                 "settings")}).size(),
              1u);
    EXPECT_NE(readFile(list).find("old.iso"), std::string::npos);
}

TEST_F(SettingsFileInApplication, ASaveThatFailsIsToldInTheMainWindow) {
    // A folder at the settings path makes every save fail without damaging anything, so no notice
    // appears at start-up.
    std::filesystem::create_directories(settingsFile);
    OrvoCleanApp app(systemWith(platform::UserDefaults::atFile(settingsFile)));
    EXPECT_FALSE(app.settingsNotice());
    auto* note = app.mainWindow().findChild<QLabel*>("settingsSaveFailure");
    ASSERT_TRUE(note);
    app.mainWindow().show();
    QCoreApplication::processEvents();
    // The first change made through the state fails to save, and the main window's label shows the
    // failure.
    app.state().set(Settings::wipeDownMinutes, 10);
    QCoreApplication::processEvents();
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString().rfind("Your settings can't be saved: ", 0), 0u);
    EXPECT_TRUE(app.settingsWindow().window() == nullptr);
    // The settings window, opened, says it too, and Ctrl+Q there quits the application.
    app.openSettings();
    QWidget* settings = app.settingsWindow().window();
    ASSERT_TRUE(settings);
    // The settings window, opened after the failure, shows its own save-failure label as well.
    EXPECT_TRUE(settings->findChild<QLabel*>("settingsSaveFailure")->isVisible());
    auto* quit = settings->findChild<QShortcut*>("settingsQuit");
    ASSERT_TRUE(quit);
    // The window has a quit shortcut bound to Ctrl+Q.
    EXPECT_EQ(quit->key(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    settings->close();
    app.mainWindow().hide();
}
