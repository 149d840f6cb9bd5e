/*
 * Exercises the results screen of each cleaning tool through widget tests. ResultsViewTest builds
 * a session over a configurable ToolScanner or a real scanner and runs its scan. It then shows a
 * ResultsView wired to recording services, so a test can drive the screen through its models,
 * menus, keys and clicks. Tests check the table, sidebar, banners, footer, detail pane, and the
 * session's selection and plan. The fixture owns the timers and the undo stack, so tests fire the
 * 10-second banner timeouts and undo steps by hand; many tests also save a picture once layouts
 * settle.
 */
#include "OrvoCleanApp/Results/ItemTable.hpp"
#include "OrvoCleanApp/Results/ResultsRules.hpp"
#include "OrvoCleanApp/Results/ResultsScreen.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Results/Sidebar.hpp"
#include "OrvoCleanApp/Scan/ScanScreens.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Shell/Banner.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Shell/ToolView.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Scan/SharedParts.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/Downloads.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCore/Services/SQLiteReader.hpp"
#include "OrvoScanners/Files/DownloadsScanner.hpp"
#include "OrvoScanners/Files/TrashBinsScanner.hpp"
#include "OrvoScanners/Privacy/PrivacyScanner.hpp"
#include "Platform/TextServices.hpp"
#include "OrvoScanners/Files/LargeOldScanner.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "OrvoScanners/Startup/StartupScanner.hpp"
#include "OrvoScanners/Apps/AppsScanner.hpp"
#include "OrvoScanners/Places/StartupPlaces.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/Scanners/CommandForms.hpp"
#include "OrvoCleanAppTests/Support/RecordedDiagnostics.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QTextEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <fstream>
#include <stdexcept>
#include <map>
#include <set>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::test;

namespace {

// A scan tool with the flags of the tool under test.
class ToolScanner final : public ModuleScanner {
public:
    // Each field feeds one override, so a test shapes the tool under test by setting fields before
    // the scan. The id is both the module ID and the tail of name(): the default "junk" gives
    // "Tool junk", and tests set "apps", "downloads", "largeOld" or "privacy" to get those tools'
    // behaviour.
    std::string id = "junk";
    // Called by scan(). found() always replaces it with a body that adds the given items, so a
    // body set before calling found() is lost; only the tool-page test sets its own body and scans
    // directly.
    std::function<void(ScanContext&)> body;
    SizeMeasure measure = SizeMeasure::onDisk;
    // The date field the screen heads and fills its date column from; the columns test varies it
    // together with measure.
    DateField column = DateField::modified;
    // Toggling, quarantining and evicting each add or change footer buttons, as the footer test's
    // cases show.
    bool toggles = false;
    bool quarantine = false;
    bool evict = false;
    // Empty unless a test sets it; the trash-bins footer case sets "Empty…", and the remove button
    // then carries that word instead of Move to Trash.
    std::optional<std::string> verb;
    // Returned unchanged by quickSelections() and facets(); facets() ignores the date it is
    // handed, so every test sees the same buckets.
    std::vector<QuickSelection> quick;
    std::vector<ReviewFacet> facetList;

    std::string name() const override { return "Tool " + id; }
    std::string moduleID() const override { return id; }
    SizeMeasure sizeMeasure() const override { return measure; }
    DateField dateColumn() const override { return column; }
    // An empty body reports nothing, so a bare scanner scans to an empty result rather than
    // failing.
    void scan(ScanContext& context) const override {
        if (body) body(context);
    }
    std::vector<ReviewFacet> facets(Date) const override { return facetList; }
    bool canToggle() const override { return toggles; }
    std::optional<std::string> removalVerb() const override { return verb; }
    bool quarantines() const override { return quarantine; }
    bool evicts() const override { return evict; }
    std::vector<QuickSelection> quickSelections() const override { return quick; }
};

// Logical and allocated size are set to the same value, so a test's size reads the same under
// either SizeMeasure; every other field keeps ScanItem's default, with no kind, category or dates.
ScanItem finding(const URL& url, int64_t size) {
    ScanItem item;
    item.url = url;
    item.logicalSize = item.allocatedSize = size;
    return item;
}

class ResultsViewTest : public WidgetFixture {
protected:
    // Target of each desktop place the screen opened, in order, so a button's effect can be
    // compared as a list.
    std::vector<std::string> opened;
    // Where the desktop lists file access; this one has none.
    std::optional<DesktopPlace> fileAccessPlace;
    // Counts requests to open the settings; the ignore-list link on a count note is what raises it
    // in these tests.
    int settingsOpened = 0;
    std::vector<URL> previewed;
    // What the folder panel answers; left unset it stands for a cancelled panel, which the
    // keep-inside-folder rule must treat as no change.
    std::optional<URL> folderAnswer;
    // Unset means the real clock; tests set it relative to the scan's end to put the result just
    // inside or just past the out-of-date hour.
    std::optional<Date> now;
    std::vector<std::function<void()>> timers; // in the order they were started, each 10 s
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    QUndoStack undo;

    // Wires each service of the screen to a recorder on the fixture, so a test can click a control
    // and then read opened, previewed, settingsOpened, clipboard or revealer. Only two system
    // panes have a place: login items always has one, full disk access only after a test sets
    // fileAccessPlace; every other pane answers nothing.
    ResultsServices services() {
        ResultsServices made;
        made.revealer = revealer;
        made.clipboard = clipboard;
        made.places.placeOf = [this](SystemPane pane) -> std::optional<DesktopPlace> {
            if (pane == SystemPane::loginItems) return DesktopPlace{DesktopPlace::Kind::address, "file:///home/someone/.config/autostart"};
            if (pane == SystemPane::fullDiskAccess) return fileAccessPlace;
            return std::nullopt;
        };
        made.places.open = [this](const DesktopPlace& place) { opened.push_back(place.target); };
        made.openSettings = [this] { ++settingsOpened; };
        made.chooseFolder = [this](QWidget*) { return folderAnswer; };
        made.preview = [this](const URL& url) { previewed.push_back(url); };
        made.now = [this] { return now.value_or(Date::now()); };
        // Nothing is actually scheduled: each job is kept in timers for the test to run by hand,
        // and any delay other than 10 seconds fails the expectation, which pins the banners'
        // timeout.
        made.after = [this](double seconds, QObject*, std::function<void()> job) {
            EXPECT_EQ(seconds, 10);
            timers.push_back(std::move(job));
        };
        // The fixture's own stack stands for the window's history, so ignore tests can undo
        // through it as the window's Undo would.
        made.undo = &undo;
        return made;
    }

    // A session whose scan found `items` (and whatever else `more` reports).
    std::shared_ptr<Session> found(std::vector<ScanItem> items, std::shared_ptr<ToolScanner> scanner = nullptr,
                                   std::function<void(ScanContext&)> more = {}) {
        // A null scanner gets a fresh ToolScanner with id "junk"; a given one keeps its flags,
        // facets and quick selections but has its body replaced.
        if (!scanner) scanner = std::make_shared<ToolScanner>();
        // Items are captured by value, so the scan reports copies of them. `more` runs after them
        // and may add counts or places not checked, or throw to leave the result partial.
        scanner->body = [items, more](ScanContext& context) {
            for (const auto& item : items) context.add(item);
            if (more) more(context);
        };
        auto session = makeSession(scanner);
        // Each session gets its ignore list in the test's temporary folder, so ignores start empty
        // in every test and never reach a list outside it.
        session->setIgnoreList(std::make_shared<IgnoreList>(temp / "ignore.json"));
        scan(session);
        // Even a cancelled scan must end in the results phase; the partial-result test relies on
        // that.
        EXPECT_EQ(session->phase(), Session::Phase::results);
        return session;
    }

    // Duplicates is the default tool, so its words and controls apply unless a test names another.
    // The 1180 by 720 size is the one width-dependent checks and pictures assume, and settle()
    // lets layout run before any geometry is read.
    std::unique_ptr<ResultsView> view(const std::shared_ptr<Session>& session, ToolId tool = ToolId::duplicates) {
        auto made = std::make_unique<ResultsView>(tool, session, services());
        made->resize(1180, 720);
        made->show();
        made->activateWindow();
        settle();
        return made;
    }

    // Keeps only the last component, so rows compare by file name whatever the temporary folder's
    // path is.
    std::vector<std::string> names(const std::vector<URL>& urls) {
        std::vector<std::string> out;
        for (const auto& url : urls) out.push_back(url.filename().native());
        return out;
    }
    // Each row reads as its title, then " | " and the detail when SidebarModel gives one. Headers
    // and spacers with no detail keep just their title, which is why expected lists hold bare
    // "All", "By age" and "" entries.
    static std::vector<std::string> sidebarTitles(const ResultsView& view) {
        std::vector<std::string> out;
        for (const auto& row : view.sidebarModel()->rows()) {
            std::string text = row.title.toStdString();
            const QString detail = SidebarModel::detail(row);
            if (!detail.isEmpty()) text += " | " + detail.toStdString();
            out.push_back(text);
        }
        return out;
    }
    // The entry for a text of the table, as this desktop words it.
    static QAction* action(QMenu* menu, std::string_view title) {
        for (QAction* action : menu->actions())
            if (action->text() == qshown(title)) return action;
        return nullptr;
    }
    // Separators read as "-", so an expected list shows where the menu's sections break.
    static std::vector<std::string> titles(QMenu* menu) {
        std::vector<std::string> out;
        for (QAction* action : menu->actions()) out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return out;
    }
    // Rows replaced on a change go later; only a visible one counts.
    static bool shown(const QWidget& view, const char* name) {
        for (auto* child : view.findChildren<QWidget*>(name))
            if (child->isVisible()) return true;
        return false;
    }
    // Finds the column holding the banners through the parent of the partial banner, or else of
    // any other banner or count note found; with none of them the result is empty. Only visible
    // direct children named "…Banner" or "countNote" count, ordered top to bottom by y, so two
    // count notes appear twice.
    std::vector<std::string> bannerNames(const ResultsView& view) {
        std::vector<std::string> out;
        auto* banners = view.findChild<QWidget*>("partialBanner");
        QWidget* column = banners ? banners->parentWidget() : nullptr;
        if (!column) {
            for (const char* name : {"loginItemsBanner", "ignoredBanner", "countNote", "outOfDateBanner"})
                if (auto* found = view.findChild<QWidget*>(name)) column = found->parentWidget();
        }
        if (!column) return out;
        std::vector<std::pair<int, std::string>> placed;
        for (auto* child : column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const std::string name = child->objectName().toStdString();
            if (child->isVisible() && (name.ends_with("Banner") || name == "countNote"))
                placed.emplace_back(child->y(), name);
        }
        std::sort(placed.begin(), placed.end());
        for (auto& [y, name] : placed) out.push_back(name);
        return out;
    }
    // Selects whole rows through the table's selection model, replacing any earlier highlight; an
    // empty list clears it. The highlight is what the detail pane follows, unlike ticking, which
    // changes the session's selection.
    void highlight(ResultsView& view, const std::vector<int>& rows) {
        QItemSelection selection;
        for (int row : rows) selection.select(view.tableModel()->index(row, 0), view.tableModel()->index(row, 0));
        view.table()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Pending layouts first, as the screen would show them.
    static void picture(QWidget& widget, const std::string& name) {
        settle();
        saveScreen(widget, name);
    }
    // Startup items over a home's places, every job its manager has loaded.
    static StartupScanner startupOver(const URL& home, const LinuxStartupPlaces& places) {
        AppsOptions apps;
        apps.home = home;
        apps.launchRoots = places.all();
        LaunchControl launchd;
        // Every label asked about gets the state {true, false}, whichever jobs the scanner names,
        // so no job is left out for its state.
        launchd.jobStates = [](const std::string&, const std::vector<std::string>& labels) {
            std::map<std::string, LaunchControl::JobState> states;
            for (const auto& label : labels) states[label] = {true, false};
            return states;
        };
        auto never = [](const std::string&) { return false; };
        return StartupScanner(apps, launchd, never, never, StartupScanner::Layout::freedesktop(places));
    }
    // Ticks through the model's check-state role, the path a click in the tick column takes, so
    // refusals and related findings apply as they would for the user; settle() lets the footer and
    // alerts update.
    void tick(ResultsView& view, int row) {
        view.tableModel()->setData(view.tableModel()->index(row, ItemTableModel::tick), Qt::Checked, Qt::CheckStateRole);
        settle();
    }
};

} // namespace

// Four findings, one of them related to "big" and included with it. The fresh screen must sort
// descending by size, with no group, search, kind or location filter and the pane hidden.
TEST_F(ResultsViewTest, AFreshScreenSortsBySizeDescendingWithAllChosen) {
    ScanItem related = finding(temp / "big" / "support", 5000);
    related.relatedTo = temp / "big";
    related.includeWithParent = true;
    auto session = found({finding(temp / "small", 10), finding(temp / "big", 300), related, finding(temp / "mid", 200)});
    auto results = view(session);
    const auto& state = results->state();
    EXPECT_FALSE(state.group);
    EXPECT_TRUE(state.search.empty());
    EXPECT_EQ(state.sortKey, SortKey::size());
    EXPECT_FALSE(state.ascending);
    EXPECT_FALSE(state.kind);
    EXPECT_FALSE(state.location);
    EXPECT_FALSE(state.showDetails);
    EXPECT_FALSE(shown(*results, "detailPane"));
    // The related finding counts in its parent's size and is not a row of "All".
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"big", "mid", "small"}));
    EXPECT_EQ(results->sidebar()->currentIndex().row(), results->sidebarModel()->rowOf(std::nullopt));
    // Row 0 is "big": its own 300 bytes plus its related finding's 5000 make 5300, which the size
    // column writes "5 KB".
    EXPECT_EQ(results->tableModel()->data(results->tableModel()->index(0, ItemTableModel::size), Qt::DisplayRole),
              "5 KB");
    picture(*results, "results-fresh");

    // Highlighting row 1 opens the pane. Clearing the highlight leaves it open; only the Details
    // button closes it.
    highlight(*results, {1});
    EXPECT_TRUE(results->state().showDetails);
    EXPECT_TRUE(shown(*results, "detailPane"));
    highlight(*results, {});
    EXPECT_TRUE(shown(*results, "detailPane"));
    results->findChild<QToolButton*>("toggleDetails")->click();
    EXPECT_FALSE(shown(*results, "detailPane"));

    // Ascending by name is alphabetical, which for these three names happens to match the size
    // order.
    results->setSort(SortKey::name(), true);
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"big", "mid", "small"}));
    results->setSearch((temp / "mi").native()); // the search reads whole paths, and the temporary one may hold "mi"
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"mid"}));
}

// The cases pin the Kind word for a folder, a .db file that is not a log, plain and rotated
// compressed logs, documents whose names merely contain "log", and a bundle.
TEST_F(ResultsViewTest, TheKindColumnNamesFoldersAndLogsForWhatTheyAre) {
    struct Case {
        const char* path;
        ItemKind kind;
        const char* shown;
    };
    const std::vector<Case> cases{
        {".cache/pip", ItemKind::folder, "Folder"},
        {".cache/thumbnails.db", ItemKind::file, "Other"},
        {"logs/app.log", ItemKind::file, "Log"},
        {"var/log/apt/history.log.1.gz", ItemKind::file, "Log"},
        {"var/log/syslog.2.gz", ItemKind::file, "Log"},
        {"Documents/catalog.txt", ItemKind::file, "Documents"},
        {"Documents/blog.pdf", ItemKind::file, "Documents"},
        {"Downloads/Tool.app", ItemKind::bundle, "Apps"},
    };
    std::vector<ScanItem> items;
    // Every case gets 10 bytes, so row order says nothing; the map below is keyed by name instead
    // of by row.
    for (const auto& c : cases) {
        items.push_back(finding(temp / c.path, 10));
        items.back().kind = c.kind;
    }
    auto results = view(found(items));
    auto* model = results->tableModel();
    std::map<std::string, std::string> shownKinds;
    for (int row = 0; row < model->rowCount(); ++row)
        shownKinds[model->index(row, ItemTableModel::name).data().toString().toStdString()] =
            model->index(row, ItemTableModel::kind).data().toString().toStdString();
    // Keyed by file name, so two cases with one name would collide; every name here is distinct.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shownKinds[URL(c.path).filename().string()], c.shown);
    }
}

// Downloads sorts its items into kinds of its own: the Kind column names each
// as the sidebar's By kind does, installers as "Installers", not "Other".
TEST_F(ResultsViewTest, DownloadsNamesEachItemsKindAsItsSidebarDoes) {
    // Three installer formats and three other files. Each expected word is the sidebar's own,
    // S::kindInstaller for the installers.
    const std::vector<std::pair<std::string, std::string>> files{
        {"ledgerly-2.1-amd64.deb", std::string(S::kindInstaller)},
        {"Notes-x86_64.AppImage", std::string(S::kindInstaller)},
        {"org.example.Paint.flatpakref", std::string(S::kindInstaller)},
        {"manual.pdf", "Documents"},
        {"beach.jpg", "Images"},
        {"notes.bin", "Other"},
    };
    for (const auto& [name, kind] : files) temp.write("Downloads/" + name, "data");
    // A folder inside Downloads, to check that a folder too is named as the sidebar names it.
    temp.write("Downloads/unpacked/readme.txt", "data");
    // The attribute callback answers no value for any file, so nothing about a file's origin
    // affects its kind.
    auto session = makeSession(std::make_shared<DownloadsScanner>(DownloadsOptions{}, DownloadAttributes{
                                   [](const std::string&, const std::string&) { return std::optional<std::string>(); }}));
    session->setIgnoreList(std::make_shared<IgnoreList>(temp / "ignore.json"));
    // The scope is the Downloads folder alone, so only these six files and the unpacked folder are
    // listed.
    session->setScope({temp / "Downloads"});
    scan(session);
    ASSERT_EQ(session->phase(), Session::Phase::results);
    auto results = view(session, ToolId::downloads);

    auto* model = results->tableModel();
    std::map<std::string, std::string> shownKinds;
    for (int row = 0; row < model->rowCount(); ++row)
        shownKinds[model->index(row, ItemTableModel::name).data().toString().toStdString()] =
            model->index(row, ItemTableModel::kind).data().toString().toStdString();
    for (const auto& [name, kind] : files) EXPECT_EQ(shownKinds[name], kind) << name;
    // A folder is "Other" there too: one word per thing, the sidebar's.
    EXPECT_EQ(shownKinds["unpacked"], "Other");
    // And the sidebar holds the installers under that same word.
    const auto sidebar = sidebarTitles(*results);
    // The installers row starts with the kind word and " | 3", one for each of the three installer
    // files.
    EXPECT_NE(std::find_if(sidebar.begin(), sidebar.end(),
                           [](const std::string& row) { return row.starts_with(std::string(S::kindInstaller) + " | 3"); }),
              sidebar.end())
        << ::testing::PrintToString(sidebar);
    saveScreen(*results, "downloads-kind-column");
}

// An app's row shows what ticking it removes: the app and its strong matches
// (its launcher, its autostart entry), not the weak ones it leaves unticked.
TEST_F(ResultsViewTest, AnAppRowCountsTheFilesThatGoWithIt) {
    // With id "apps" the tool treats the findings below as an app and files related to it.
    auto scanner = std::make_shared<ToolScanner>();
    scanner->id = "apps";
    ScanItem app = finding(temp / "Applications/Notes.AppImage", 303'000);
    app.category = std::string(S::appsCategory);
    app.title = "Notes";
    app.badge = std::string(S::badgeOther);
    // Each related finding points at the app. Strong ones are included with it and badged strong;
    // weak ones are badged weak and left out when the app is ticked.
    auto related = [&](const std::string& path, int64_t size, bool strong, const std::string& category) {
        ScanItem item = finding(temp / path, size);
        item.relatedTo = app.url;
        item.includeWithParent = strong;
        item.category = category;
        item.badge = std::string(strong ? S::badgeStrong : S::badgeWeak);
        item.reason = strong ? S::strongByID("notes") : S::weakByName("Notes");
        return item;
    };
    auto session = found({app, related(".local/share/applications/notes.desktop", 4'000, true, ".local/share/applications"),
                          related(".config/autostart/notes.desktop", 3'000, true, ".config/autostart"),
                          related(".config/Notes", 60'000, false, ".config"), related(".cache/Notes", 40'000, false, ".cache"),
                          finding(temp / "Applications/Other.AppImage", 200'000)},
                         scanner);
    auto results = view(session);
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"Notes.AppImage", "Other.AppImage"}));
    // 303,000 bytes of the app plus 4,000 and 3,000 of its two strong matches make 310,000,
    // written "310 KB"; the weak 60,000 and 40,000 are not added.
    EXPECT_EQ(results->tableModel()->data(results->tableModel()->index(0, ItemTableModel::size), Qt::DisplayRole),
              "310 KB");
    tick(*results, 0);
    // Ticking the app selects three URLs, itself and its two strong matches, and the footer counts
    // all three at the row's 310 KB.
    EXPECT_EQ(session->review()->selection().size(), 3u);
    EXPECT_EQ(results->findChild<QLabel*>("footerSummary")->text(), "3 selected · 310 KB");
    highlight(*results, {0});
    picture(*results, "results-app-related-files");
}

TEST_F(ResultsViewTest, APartialStartupResultShowsItsNotesInOrder) {
    // The body counts two ignored findings and 1,200 skipped small files, then throws
    // CancellationError so the result is partial.
    auto session = found({finding(temp / "agent.plist", 10)}, nullptr, [](ScanContext& context) {
        context.count(ScanCount::hiddenByIgnoreList, 2);
        context.count(ScanCount::smallFilesSkipped, 1200);
        throw CancellationError();
    });
    ASSERT_TRUE(session->result()->isPartial);
    // The scanner is swapped after the scan, so the screen built over the session shows the
    // startup tool's banners while the partial result stays.
    session->setScanner(std::make_shared<StartupScanner>(AppsOptions{}, LaunchControl{}));
    // 3601 seconds after the scan ended is one second past the hour, so the out-of-date banner
    // shows as well.
    now = Date{session->review()->finishedAt().secondsSinceReferenceDate + 3601};
    auto results = view(session, ToolId::startup);
    // Each of the two counts gets its own note, hence countNote twice between the login items
    // banner and the out-of-date banner.
    EXPECT_EQ(bannerNames(*results), (std::vector<std::string>{"partialBanner", "loginItemsBanner", "countNote",
                                                                "countNote", "outOfDateBanner"}));
    // Partial and out of date at once: Scan Again is offered once, in the partial banner.
    EXPECT_EQ(results->findChildren<QPushButton*>("partialRescan").size(), 1);
    EXPECT_TRUE(results->findChildren<QPushButton*>("rescan").isEmpty());
    // Only the ignore list's line carries the link.
    auto links = results->findChildren<QPushButton*>("showIgnoreList");
    ASSERT_EQ(links.size(), 1u);
    auto* note = qobject_cast<QWidget*>(links.front()->parent());
    // The note carrying the link is the one whose text is the ignore-list count, worded by
    // S::counts for a count of two.
    ASSERT_TRUE(note->findChild<Banner*>());
    EXPECT_EQ(note->findChild<Banner*>()->text().toStdString(), S::counts({{ScanCount::hiddenByIgnoreList, 2}}).front());
    links.front()->click();
    EXPECT_EQ(settingsOpened, 1);
    // This button opens the place services() gives for the login items pane.
    results->findChild<QPushButton*>("openLoginItems")->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"file:///home/someone/.config/autostart"}));
    picture(*results, "results-startup-partial");
}

// Autostart entries that start their programs through a shell's line and env,
// as the startup items and the security check list them: each names the
// program the line starts, there or gone, and one whose line doesn't tell says so.
TEST_F(ResultsViewTest, AutostartEntriesStartedThroughAShellNameTheirPrograms) {
    // Builds a fake home: upd is an executable script under home/tmp, while kworker under home/shm
    // is never created, so the miner entry points at a program that isn't there.
    const std::filesystem::path home = temp / "home";
    const std::filesystem::path upd = home / "tmp/.x/upd";
    const std::filesystem::path kworker = home / "shm/kworker";
    std::filesystem::create_directories(upd.parent_path());
    std::ofstream(upd) << "#!/bin/sh\n";
    std::filesystem::permissions(upd, std::filesystem::perms::owner_all);
    const std::filesystem::path autostart = home / ".config/autostart";
    std::filesystem::create_directories(autostart);
    auto entry = [&](const std::string& name, const std::string& exec) {
        std::ofstream(autostart / name) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n";
    };
    // updater2 runs upd through sh -c, miner through env with a variable set, piped pipes upd into
    // a logger, and padded follows a direct Exec with over a megabyte of comment.
    entry("updater2.desktop", "sh -c " + test::execArgument(test::shellWord(upd.native()) + " --daemon"));
    entry("miner.desktop", "env LANG=C " + test::execArgument(kworker.native()) + " -o stratum+tcp://pool.example:3333");
    entry("piped.desktop", "sh -c " + test::execArgument(test::shellWord(upd.native()) + " --daemon | logger -t upd"));
    entry("padded.desktop", test::execArgument(upd.native()) + "\n# " + std::string(1100 * 1024, 'x'));

    // The startup places are laid under the temporary folder with the home's .config as the user's
    // own; every job is loaded, as startupOver sets up.
    const StartupScanner startup = startupOver(home, LinuxStartupPlaces::under(temp.path(), home / ".config"));
    ScanContext listed{Scope(), Exclusions()};
    startup.scan(listed);
    const auto jobs = listed.snapshot().items;
    auto jobNamed = [&](const std::string& name) {
        for (const auto& item : jobs)
            if (item.url.filename() == name) return item;
        throw std::runtime_error(name + " not listed");
    };
    // The badges: loaded for the plain shell line, loaded with a note that the program is absent
    // for miner, loaded with an unclear command for the piped line, and too large to read for
    // padded.
    EXPECT_EQ(jobNamed("updater2.desktop").badge, "Loaded");
    // The reason names the program found inside the shell line, not the shell itself.
    EXPECT_TRUE(jobNamed("updater2.desktop").reason.starts_with("At login. Runs " + upd.native() + ". "));
    EXPECT_EQ(jobNamed("miner.desktop").badge, "Loaded · Program missing");
    EXPECT_TRUE(jobNamed("miner.desktop").reason.starts_with("At login. Runs " + kworker.native() + ". "));
    EXPECT_EQ(jobNamed("piped.desktop").badge, "Loaded · Unclear command");
    EXPECT_EQ(jobNamed("padded.desktop").badge, S::badgeTooLargeToRead);
    // The listed jobs go into a session of their own, so the startup screen can be pictured with a
    // job highlighted.
    auto startupView = view(found(jobs), ToolId::startup);
    const auto startupRows = startupView->visible();
    // Gives the row count when the name is absent, which is why the ASSERT_LT below checks
    // padded's row before highlighting it.
    auto rowOf = [&](const std::string& name) {
        const auto at = std::find_if(startupRows.begin(), startupRows.end(),
                                     [&](const URL& url) { return url.filename() == name; });
        return static_cast<int>(at - startupRows.begin());
    };
    highlight(*startupView, {rowOf("updater2.desktop")});
    picture(*startupView, "results-startup-shell-line");
    ASSERT_LT(rowOf("padded.desktop"), static_cast<int>(startupRows.size()));
    highlight(*startupView, {rowOf("padded.desktop")});
    settle();
    picture(*startupView, "results-startup-too-large");

    // Home's tmp and shm are the temporary folders given to the check; the signature callback
    // marks only upd unsigned.
    SecurityOptions options({}, {autostart}, home, false, {(home / "tmp").native(), (home / "shm").native()},
                            [&](const URL& program, bool) {
                                return program == upd ? SignatureStatus::unsigned_() : SignatureStatus::apple();
                            });
    options.useRules = false;
    SecurityScanner security(options, LaunchControl{});
    ScanContext checked{Scope(), Exclusions()};
    security.scan(checked);
    const auto findings = checked.snapshot().items;
    // All four entries are found at high severity: padded as a job that can't be read, the other
    // three as programs in a temporary folder.
    ASSERT_EQ(findings.size(), 4u);
    for (const auto& item : findings) {
        SCOPED_TRACE(item.url.native());
        EXPECT_EQ(item.category, item.url.filename() == "padded.desktop" ? S::checkUnreadJob : S::checkTemporaryProgram);
        EXPECT_EQ(item.badge, "high");
    }
    // The findings are shown in a security screen with updater2's row highlighted for its picture.
    auto securityView = view(found(findings), ToolId::security);
    const auto securityRows = securityView->visible();
    highlight(*securityView, {static_cast<int>(std::find_if(securityRows.begin(), securityRows.end(),
                                                            [](const URL& url) { return url.filename() == "updater2.desktop"; }) -
                                               securityRows.begin())});
    picture(*securityView, "results-security-shell-line");
}

// What the security check now finds in a line's text, each as the user sees
// it in the detail pane: a program run through a split string, a file given
// as data, a line naming more files than are judged one by one, an entry too
// large to read, and a script that can't be looked at.
TEST_F(ResultsViewTest, TheSecurityChecksFindingsInALinesTextEachShowInThePane) {
    // The same fake-home setup plus ledgerly.log in tmp, given to a program as data, and loop, a
    // directory link to itself, so any script under it can't be looked at.
    const std::filesystem::path home = temp / "home";
    const std::filesystem::path tmp = home / "tmp";
    const std::filesystem::path upd = tmp / ".x/upd";
    std::filesystem::create_directories(upd.parent_path());
    std::ofstream(upd) << "#!/bin/sh\n";
    std::filesystem::permissions(upd, std::filesystem::perms::owner_all);
    std::ofstream(tmp / "ledgerly.log") << "log\n";
    const std::filesystem::path loop = home / "loop";
    std::filesystem::create_directory_symlink(loop, loop);
    const std::filesystem::path autostart = home / ".config/autostart";
    std::filesystem::create_directories(autostart);
    auto entry = [&](const std::string& name, const std::string& exec, const std::string& padding = {}) {
        std::ofstream(autostart / name) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec
                                        << "\n" << padding;
    };
    // env -S splits at blanks, so a temporary path holding one is quoted there.
    entry("split.desktop", "env -S " + test::execArgument("prlimit \"" + upd.native() + "\""));
    entry("logger.desktop", "/usr/bin/true --log " + test::execArgument((tmp / "ledgerly.log").native()));
    // many names a hundred files in tmp, more than the check judges one by one.
    std::string many = "/usr/bin/true";
    for (int i = 0; i < 100; ++i) many += " " + test::execArgument((tmp / ("f" + std::to_string(i))).native());
    entry("many.desktop", many);
    // padded's Exec is plain, but more than a megabyte of comment follows it in the file.
    entry("padded.desktop", test::execArgument(upd.native()), "# " + std::string(1100 * 1024, 'x') + "\n");
    entry("unlookable.desktop", "sh " + test::execArgument((loop / "start.sh").native()));
    // A link of the home into the temporary folder, a library a loader's
    // setting has loaded, a folder given as data, and a line of half a
    // megabyte that doesn't tell its program (shown in part).
    std::filesystem::create_directory_symlink(tmp / ".x", home / "lnk");
    // A library under tmp/.x and an empty tmp/work folder, for the loader-setting and
    // folder-as-data entries.
    std::ofstream(tmp / ".x/e.so") << "library";
    std::filesystem::create_directories(tmp / "work");
    // linked reaches upd through ~/lnk, the link into tmp/.x made just above.
    entry("linked.desktop", "prlimit ~/lnk/upd");
    entry("library.desktop", "env " + test::execArgument("LD_PRELOAD=" + (tmp / ".x/e.so").native()) + " /usr/bin/true");
    entry("folder.desktop", "/usr/bin/true --work-dir " + test::execArgument((tmp / "work").native()));
    std::string words;
    while (words.size() < 512 * 1024) words += " --flag";
    entry("long.desktop", "sh -c " + test::execArgument("$(fetch-config)" + words));

    SecurityOptions options({}, {autostart}, home, false, {tmp.native()}, [&](const URL& program, bool) {
        return program == upd ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    });
    options.useRules = false;
    SecurityScanner security(options, LaunchControl{});
    ScanContext checked{Scope(), Exclusions()};
    security.scan(checked);
    const auto findings = checked.snapshot().items;
    // Maps each entry to the check its finding's "checks" tag must contain.
    const std::map<std::string, std::string_view> expected{
        {"split.desktop", S::checkTemporaryProgram}, {"logger.desktop", S::checkTemporaryFile},
        {"many.desktop", S::checkTooManyFiles},      {"padded.desktop", S::checkUnreadJob},
        {"unlookable.desktop", S::checkUntoldCommand},
        {"linked.desktop", S::checkTemporaryProgram},
        {"library.desktop", S::checkTemporaryLibrary},
        {"folder.desktop", S::checkTemporaryFolder},
        {"long.desktop", S::checkUntoldCommand}};
    auto securityView = view(found(findings), ToolId::security);
    const auto shownRows = securityView->visible();
    for (const auto& [name, check] : expected) {
        SCOPED_TRACE(name);
        const auto at = std::find_if(shownRows.begin(), shownRows.end(), [&](const URL& url) { return url.filename() == name; });
        ASSERT_NE(at, shownRows.end());
        const auto item = std::find_if(findings.begin(), findings.end(), [&](const ScanItem& i) { return i.url == *at; });
        // The tag may list several checks; only that the expected one is among them is asserted.
        EXPECT_NE(item->tags.at("checks").find(check), std::string::npos) << item->tags.at("checks");
        // The pane shows a bounded part of any line, and a sentence once.
        EXPECT_LT(item->reason.size(), 8u * 1024) << name;
        // Each entry is highlighted in turn and pictured under its name without the extension.
        highlight(*securityView, {static_cast<int>(at - shownRows.begin())});
        // The pane's scroll area lays its form out for the new reason over a few rounds of events.
        for (int round = 0; round < 10; ++round) settle();
        picture(*securityView, "results-security-" + name.substr(0, name.find('.')));
    }
}

// Every place a login starts programs from, as the three tools that read them
// show a home: autostart entries of the user's and the shared folder, units in
// each of the user's unit folders, entries and units that are links (to a
// dotfiles folder, into /tmp, to nothing, to themselves), and the user's drop-in
// of a unit the system ships. Startup items lists each, a link named as the link;
// the Security check lists the drop-in's finding on the drop-in, and each bad
// link; Apps leaves the data folders of a stale launcher unticked while a unit in
// the data folder's unit folder starts a newer copy.
TEST_F(ResultsViewTest, EveryPlaceALoginStartsFromIsListedAsItIsRead) {
    namespace fs = std::filesystem;
    // The startup places sit under the temporary folder with the home's .config as the user's own;
    // data is the unit folder inside the home's data folder.
    const auto places = LinuxStartupPlaces::under(temp.path(), home / ".config");
    const fs::path autostart = places.userAutostart, units = places.userUnits,
                   data = home / ".local/share/systemd/user";
    // write creates the parents and returns the path, so calls nest inside link(); program also
    // makes the file executable by its owner.
    auto write = [](const fs::path& at, const std::string& text) {
        fs::create_directories(at.parent_path());
        std::ofstream(at) << text;
        return at;
    };
    auto program = [&](const fs::path& at) {
        write(at, "#!/bin/sh\n");
        fs::permissions(at, fs::perms::owner_all);
        return at;
    };
    auto link = [](const fs::path& at, const fs::path& to) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(to, at);
        return at;
    };
    auto entry = [](const std::string& name, const fs::path& exec, const std::string& arguments = {}) {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + test::execArgument(exec.native()) +
               arguments + "\n";
    };
    auto service = [](const std::string& description, const std::string& exec) {
        return "[Unit]\nDescription=" + description + "\n[Service]\nExecStart=" + exec +
               "\n[Install]\nWantedBy=default.target\n";
    };
    // Enabling a unit is a link to it from default.target.wants, the link systemctl enable makes.
    auto enable = [&](const fs::path& unit) { link(units / "default.target.wants" / unit.filename(), unit); };

    // upd is the one program in a temporary folder; runsUpd is its path written as a unit's
    // command line.
    const fs::path upd = program(temp / "tmp/.x/upd");
    const std::string runsUpd = test::unitArgument(upd.native());
    const fs::path bin = temp / "usr/bin";
    // The other programs all lie under usr/bin, so entries and units running only them should give
    // no security finding.
    for (const char* name : {"nextcloud", "syncthing", "print-applet", "restic", "dunst", "helper"}) program(bin / name);

    // Autostart entries: the user's own, one linked from a dotfiles folder, one
    // linked into /tmp, a link to a file that is gone, a link to itself; the
    // shared folder's.
    const fs::path nextcloud = write(autostart / "nextcloud.desktop", entry("Nextcloud", bin / "nextcloud", " --background"));
    const fs::path syncthingFile = write(home / "dotfiles/autostart/syncthing.desktop",
                                         entry("Syncthing", bin / "syncthing", " serve --no-browser"));
    // syncthing is a link from the autostart folder into a dotfiles folder, and should be listed
    // as the link.
    const fs::path syncthing = link(autostart / "syncthing.desktop", syncthingFile);
    const fs::path helper =
        link(autostart / "helper.desktop", write(temp / "tmp/entries/helper.desktop", entry("Helper", bin / "helper")));
    // redshift's target in the dotfiles folder is never written, so this link leads nowhere.
    const fs::path redshift = link(autostart / "redshift.desktop", home / "dotfiles/autostart/redshift.desktop");
    // The relative target is the link's own name, so it resolves to itself.
    const fs::path loop = link(autostart / "loop.desktop", "loop.desktop");
    const fs::path shared =
        write(temp / "etc/xdg/autostart/print-applet.desktop", entry("Print Queue Applet", bin / "print-applet"));

    // Units: the user's own running /tmp/.x/upd, enabled; one linked from ~/src
    // as `systemctl --user link` does, and one of them running upd; a link to a
    // unit that is gone; the user's drop-in of a unit the system ships.
    const fs::path updater = write(units / "updater.service", service("Updater", runsUpd));
    enable(updater);
    // backup links to a unit kept under ~/src, as a linked unit is; miner does the same but runs
    // upd and is enabled.
    const fs::path backup = link(units / "backup.service",
                                 write(home / "src/backup/backup.service",
                                       service("Backup", test::unitArgument((bin / "restic").native()) + " backup")));
    const fs::path minerFile = write(home / "src/miner/miner.service", service("Miner", runsUpd + " --pool"));
    const fs::path miner = link(units / "miner.service", minerFile);
    enable(miner);
    // gone links to a unit that was never written.
    const fs::path gone = link(units / "gone.service", home / "src/gone/gone.service");
    const fs::path stockDunst = write(temp / "usr/lib/systemd/user/dunst.service",
                                      "[Unit]\nDescription=Dunst notification daemon\n[Service]\nType=dbus\n"
                                      "BusName=org.freedesktop.Notifications\nExecStart=" +
                                          test::unitArgument((bin / "dunst").native()) + "\n");
    // The drop-in adds an ExecStartPre running upd to the stock dunst unit, whose own command runs
    // only a program under usr/bin.
    const fs::path dropIn = write(units / "dunst.service.d/x.conf", "[Service]\nExecStartPre=" + runsUpd + "\n");

    // A program installed in the home whose unit lies in the data folder's unit
    // folder and starts its newer copy; the launcher of its old copy, gone, and
    // the data folders of its name.
    program(home / ".local/opt/orrin2/orrin");
    // orrin's newer copy lives under .local/opt and its enabled unit in the data folder's unit
    // folder starts it. The launcher points at an older copy under opt that was never created, and
    // each of the three data folders holds 4,000 bytes.
    const fs::path orrinUnit = write(data / "orrin.service", service("Orrin", "%h/.local/opt/orrin2/orrin --daemon"));
    enable(orrinUnit);
    const fs::path orrinLauncher = write(home / ".local/share/applications/orrin.desktop",
                                         entry("Orrin", temp / "opt/gone/orrin/orrin"));
    std::vector<fs::path> orrinData;
    for (const char* folder : {".config/orrin", ".local/share/orrin", ".cache/orrin"})
        orrinData.push_back(write(home / folder / "state", std::string(4'000, 'o')).parent_path());

    // Each tool's session over its own scanner, shown as the screen shows it.
    auto shownAt = [&](std::shared_ptr<const ModuleScanner> scanner, ToolId tool) {
        auto session = makeSession(std::move(scanner));
        session->setScope({home});
        scan(session);
        EXPECT_EQ(session->phase(), Session::Phase::results);
        ResultsServices made = services();
        made.home = home;
        auto shown = std::make_unique<ResultsView>(tool, session, made);
        shown->resize(1180, 720);
        shown->show();
        settle();
        return std::pair{session, std::move(shown)};
    };
    // -1 when the URL is not a visible row, so EXPECT_LT(…, 0) asserts a row's absence.
    auto rowOf = [](ResultsView& view, const URL& url) {
        const auto rows = view.visible();
        const auto at = std::find(rows.begin(), rows.end(), url);
        return at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
    };
    // Highlights the row and scrolls it into view before the picture, so the pane and table both
    // show it.
    auto show = [&](ResultsView& view, const URL& url, const std::string& name) {
        const int row = rowOf(view, url);
        ASSERT_GE(row, 0) << url;
        highlight(view, {row});
        view.table()->scrollTo(view.tableModel()->index(row, 0));
        // The pane's scroll area lays its form out for the new row over a few rounds of events.
        for (int round = 0; round < 10; ++round) settle();
        picture(view, name);
    };

    auto never = [](const std::string&) { return false; };
    {
        SCOPED_TRACE("Startup items");
        auto [session, shown] = shownAt(std::make_shared<StartupScanner>(startupOver(home, places)), ToolId::startup);
        // Every entry, unit and link is a row, each link under the link's own path.
        for (const URL& job : {nextcloud, syncthing, helper, redshift, loop, shared, updater, backup, miner, gone,
                               stockDunst, orrinUnit})
            EXPECT_GE(rowOf(*shown, job), 0) << job;
        show(*shown, syncthing, "results-startup-every-place");
        show(*shown, redshift, "results-startup-every-place-link-nowhere");
        show(*shown, stockDunst, "results-startup-every-place-stock-unit");
    }
    {
        SCOPED_TRACE("Security check");
        SecurityOptions options({}, places.all(), home, false, {(temp / "tmp").native(), (temp / "var/tmp").native()},
                                [&](const URL& file, bool) {
                                    return file == upd ? SignatureStatus::unsigned_() : SignatureStatus::apple();
                                });
        options.executableFolders = {home / ".local/bin"};
        options.unitFolders = places.units;
        options.useRules = false;
        auto [session, shown] = shownAt(std::make_shared<SecurityScanner>(options, LaunchControl{}), ToolId::security);
        // Findings land on the drop-in, the link into tmp, the broken and self-pointing links, and
        // the two units that run upd.
        for (const URL& finding : {dropIn, helper, redshift, loop, updater, miner, gone})
            EXPECT_GE(rowOf(*shown, finding), 0) << finding;
        // The stock dunst unit itself is not a row; its finding belongs to the drop-in that adds
        // upd.
        EXPECT_LT(rowOf(*shown, stockDunst), 0) << "the drop-in's finding is the drop-in's";
        // Entries and units that run only programs under usr/bin give no finding.
        for (const URL& clean : {nextcloud, syncthing, shared, backup}) EXPECT_LT(rowOf(*shown, clean), 0) << clean;
        show(*shown, dropIn, "results-security-drop-in-and-links");
        EXPECT_EQ(shown->findChild<QTextEdit*>("detailPath")->toPlainText().toStdString(), dropIn.native());
        show(*shown, miner, "results-security-drop-in-and-links-linked-unit");
    }
    {
        SCOPED_TRACE("Apps");
        AppsOptions apps;
        apps.home = home;
        apps.launchRoots = places.all();
        apps.appRoots = {home / ".local/share/applications", temp / "usr/share/applications"};
        // The desktop's callbacks report no packages and no removed programs, so only files decide
        // what Apps finds.
        AppsScanner::Desktop desktop;
        desktop.userApplications = home / "Applications";
        desktop.jobFolders = places.own();
        desktop.unitFolders = places.units;
        desktop.packaged = [](const URL&) { return std::optional<AppsScanner::Desktop::Package>(); };
        desktop.removedPrograms = [] { return std::vector<std::string>{}; };
        desktop.programFolders = {temp / "opt", temp / "usr/local"};
        auto [session, shown] = shownAt(
            std::make_shared<AppsScanner>(apps, [] { return AppsScanner::LastOpened(AppsScanner::noDate); },
                                          never, never, AppsScanner::UnloadAgent{}, std::move(desktop)),
            ToolId::apps);
        // The launcher of the vanished copy is listed, and so is each orrin data folder.
        const int at = rowOf(*shown, orrinLauncher);
        ASSERT_GE(at, 0);
        for (const URL& folder : orrinData) EXPECT_GE(rowOf(*shown, folder), 0) << folder;
        tick(*shown, at);
        // Ticking the launcher selects it alone: its data folders stay unticked because a unit
        // still starts a newer copy.
        EXPECT_EQ(session->review()->selection(), (URLSet{orrinLauncher})) << "the newer copy's data stay";
        show(*shown, orrinLauncher, "results-apps-newer-copy-by-unit");
        show(*shown, orrinUnit, "results-apps-newer-copy-by-unit-the-unit");
    }
}

// The boundary of the out-of-date banner: exactly 3600 seconds after the scan finished is still
// current, 3601 is not.
TEST_F(ResultsViewTest, OneHourIsNotOutOfDateAndASecondMoreIs) {
    auto session = found({finding(temp / "a", 1)});
    now = Date{session->review()->finishedAt().secondsSinceReferenceDate + 3600};
    EXPECT_FALSE(shown(*view(session), "outOfDateBanner"));
    now = Date{session->review()->finishedAt().secondsSinceReferenceDate + 3601};
    auto late = view(session);
    ASSERT_TRUE(shown(*late, "outOfDateBanner"));
    // Scan Again restarts the session; the test waits for it to finish so no scan outlives the
    // fixture.
    late->findChild<QPushButton*>("rescan")->click();
    EXPECT_EQ(session->phase(), Session::Phase::scanning);
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
}

TEST_F(ResultsViewTest, FacetsListTheirBucketsAndChooseTheirFindings) {
    auto scanner = std::make_shared<ToolScanner>();
    ReviewFacet facet{"By age", {}};
    // Old takes findings of 100 allocated bytes or more and New the rest; the buckets count
    // related findings too.
    facet.buckets.push_back({"age:old", "Old", [](const ScanItem& item) { return item.allocatedSize >= 100; }});
    facet.buckets.push_back({"age:new", "New", [](const ScanItem& item) { return item.allocatedSize < 100; }});
    scanner->facetList = {facet};
    ScanItem related = finding(temp / "big" / "support", 500);
    related.relatedTo = temp / "big";
    ScanItem logs = finding(temp / "log", 50);
    related.includeWithParent = true;
    logs.category = "Logs";
    auto session = found({finding(temp / "big", 300), related, logs}, scanner);
    // Old holds big (300) and support (500), two findings whose 800 bytes the sidebar writes "1
    // KB"; New holds only the 50-byte log.
    auto results = view(session);
    // The bucket counts related findings too; "category:All" is left out beside facets.
    EXPECT_EQ(sidebarTitles(*results), (std::vector<std::string>{"All", "Selected | 0", "By age", "Old | 2 · 1 KB",
                                                                  "New | 1 · 50 bytes", "", "Logs | 1 · 50 bytes"}));
    // Row 3 is the Old bucket; choosing it sets the group to "facet:0:age:old", the facet's index
    // and then the bucket's key.
    results->sidebar()->setCurrentIndex(results->sidebarModel()->index(3));
    EXPECT_EQ(results->state().group, "facet:0:age:old");
    // "big" carries its related finding's size.
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"big", "support"}));
    // Values that resolve to no bucket show every finding, related ones included.
    for (const char* value : {"facet:x:age:old", "facet:1:age:old", "facet:0:age:none", "facet:0"}) {
        // A facet index out of range, an unknown bucket key and a value without a key all fall
        // back to every finding, the related one included, three in all.
        results->setGroup(std::string(value));
        EXPECT_EQ(results->visible().size(), 3u) << value;
    }
    // A category no finding has matches no sidebar row, which drops the sidebar's selection, yet
    // the list shows the two unrelated findings as "All" does.
    results->setGroup(std::string("category:Gone"));
    EXPECT_EQ(results->visible().size(), 2u);
    EXPECT_FALSE(results->sidebar()->selectionModel()->hasSelection());
    picture(*results, "results-facets");

    // Without facets the findings without a category have their group.
    auto plain = view(found({finding(temp / "loose", 10)}));
    // Without facets, the uncategorised finding falls under a second "All" row after the spacer.
    EXPECT_EQ(sidebarTitles(*plain), (std::vector<std::string>{"All", "Selected | 0", "", "All | 1 · 10 bytes"}));
}

// Two launchers of one package each show the package's size, and the package
// counts once in the totals of their bucket and their group.
TEST_F(ResultsViewTest, APartTwoFindingsShareCountsOnceInATotal) {
    auto scanner = std::make_shared<ToolScanner>();
    scanner->id = "apps";
    ReviewFacet facet{"Source", {}};
    // Packaged takes any finding carrying a "parts" tag and Any takes every finding.
    facet.buckets.push_back({"packaged", "Packaged", [](const ScanItem& item) { return item.tags.contains("parts"); }});
    facet.buckets.push_back({"any", "Any", [](const ScanItem&) { return true; }});
    scanner->facetList = {facet};
    auto launcher = [&](const std::string& name) {
        ScanItem item = finding(temp / name, 1'600'000);
        item.category = std::string(S::appsCategory);
        // Both launchers name the same 1.6 MB package part, so together they free 1.6 MB rather
        // than 3.2.
        item.tags.emplace(SharedParts::tag, SharedParts::text({{"package:tint2", 1'600'000}}));
        return item;
    };
    ScanItem other = finding(temp / "other.desktop", 500'000);
    other.category = std::string(S::appsCategory);
    auto results = view(found({launcher("tint2.desktop"), launcher("tint2conf.desktop"), other}, scanner));
    // Packaged: two launchers whose one shared part counts once. Any and Apps: that 1.6 MB plus
    // the other launcher's 0.5 MB make 2.1 MB over three findings.
    EXPECT_EQ(sidebarTitles(*results),
              (std::vector<std::string>{"All", "Selected | 0", "Source", "Packaged | 2 · 1.6 MB", "Any | 3 · 2.1 MB", "",
                                        "Apps | 3 · 2.1 MB"}));
}

// Large & old lists every link of a file: three videos, two of them with a
// second link, are five findings that free what three files take, and a file
// a folder mounted twice shows under two paths (one link) frees nothing while
// either path stays. The sidebar's rows count them as the footer does.
TEST_F(ResultsViewTest, TheSidebarCountsAFileOnceAsTheFooterDoes) {
    auto scanner = std::make_shared<ToolScanner>();
    scanner->id = "largeOld";
    ReviewFacet facet{"Kind", {}};
    facet.buckets.push_back({"video", "Video", [](const ScanItem& item) { return item.category == "Video"; }});
    facet.buckets.push_back({"any", "Any", [](const ScanItem&) { return true; }});
    scanner->facetList = {facet};
    // Each video is 110 MB. Given an inode, a finding is marked as one link of a shared file, so
    // a.mkv and a-link.mkv are one file, and b.mkv and b-link.mkv another.
    auto video = [&](const std::string& name, std::optional<uint64_t> inode = std::nullopt) {
        ScanItem item = finding(temp / name, 110'000'000);
        item.category = "Video";
        if (inode) noteSharedFile(item, 7, *inode, 2);
        return item;
    };
    // Marks a 50 MB finding as one of two paths of a single file, so old/talk.mkv and
    // mirror/talk.mkv are the same file seen twice.
    auto mounted = [&](const std::string& path) {
        ScanItem item = finding(temp / path, 50'000'000);
        item.category = "Mirrored";
        notePathsFound(item, 7, 9, 2);
        return item;
    };
    auto session = found({video("alone.mkv"), video("a.mkv", 1), video("a-link.mkv", 1), video("b.mkv", 2),
                          video("b-link.mkv", 2), mounted("old/talk.mkv"), mounted("mirror/talk.mkv")},
                         scanner);
    auto results = view(session, ToolId::largeOld);
    // Three distinct videos of 110 MB make 330 MB over five findings; Any adds the mirrored file
    // once, 380 MB over seven.
    EXPECT_EQ(sidebarTitles(*results),
              (std::vector<std::string>{"All", "Selected | 0", "Kind", "Video | 5 · 330 MB", "Any | 7 · 380 MB", "",
                                        "Video | 5 · 330 MB", "Mirrored | 2 · 50 MB"}));
    // Replaces the selection with just the given paths, each of which must be accepted, and
    // returns the footer's summary.
    auto tickOnly = [&](const std::vector<std::string>& paths) {
        session->changeReview([&](ReviewModel& review) {
            review.selectNone();
            for (const auto& path : paths) EXPECT_EQ(review.select(temp / path), std::nullopt) << path;
        });
        settle();
        return results->findChild<QLabel*>("footerSummary")->text().toStdString();
    };
    EXPECT_EQ(tickOnly({"alone.mkv", "a.mkv", "a-link.mkv", "b.mkv", "b-link.mkv"}), "5 selected · 330 MB");
    const std::string nothing = platform::formatByteCount(0);
    // One link of each shared video frees nothing while its other link stays, so the footer writes
    // zero bytes.
    EXPECT_EQ(tickOnly({"a.mkv", "b.mkv"}), "2 selected · " + nothing);
    EXPECT_EQ(tickOnly({"old/talk.mkv"}), "1 selected · " + nothing);
    // The mirrored file frees its 50 MB only when both of its paths are ticked.
    EXPECT_EQ(tickOnly({"old/talk.mkv", "mirror/talk.mkv"}), "2 selected · 50 MB");
}

TEST_F(ResultsViewTest, PlacesNotCheckedAreListedWithTheirReasons) {
    // Three places reported not checked, each for a different reason.
    auto session = found({finding(temp / "a", 1)}, nullptr, [this](ScanContext& context) {
        context.notChecked(temp / "locked", NotCheckedReason::permissionDenied());
        context.notChecked(temp / "gone", NotCheckedReason::volumeUnavailable());
        context.notChecked(temp / "excluded", NotCheckedReason::excluded());
    });
    auto results = view(session);
    auto titles = sidebarTitles(*results);
    ASSERT_GE(titles.size(), 4u);
    // The header "Not checked (3)" is followed by one row per place, so it sits fourth from the
    // end.
    EXPECT_EQ(titles[titles.size() - 4], "Not checked (3)");
    EXPECT_EQ(results->sidebarModel()->rows().back().caption.toStdString(), "Excluded (Settings › Exclusions)");
    // Cut in the pane, the path and the reason can be read whole.
    const auto last = results->sidebarModel()->index(results->sidebarModel()->rowCount() - 1);
    EXPECT_EQ(last.data(Qt::ToolTipRole).toString().toStdString(),
              (temp / "excluded").string() + "\nExcluded (Settings › Exclusions)");
    EXPECT_FALSE(shown(*results, "openPrivacySettings"));

    // A place the system refused: the button only where the desktop has a list of file access to open.
    auto refused = [this] {
        return found({}, nullptr, [this](ScanContext& context) {
            context.notChecked(temp / "mail", NotCheckedReason::needsFullDiskAccess());
        });
    };
    auto needing = view(refused());
    EXPECT_FALSE(shown(*needing, "openPrivacySettings"));
    EXPECT_EQ(needing->sidebarModel()->rows().back().caption.toStdString(), "Not permitted by the system");
    // Once the desktop answers for the full disk access pane, the button shows and opens that
    // place.
    fileAccessPlace = DesktopPlace{DesktopPlace::Kind::program, "/usr/bin/some-settings"};
    auto offered = view(refused());
    ASSERT_TRUE(shown(*offered, "openPrivacySettings"));
    offered->findChild<QPushButton*>("openPrivacySettings")->click();
    EXPECT_EQ(opened, std::vector<std::string>{"/usr/bin/some-settings"});
    // With a place unread, an empty list never claims that nothing is there.
    EXPECT_EQ(needing->findChild<QLabel*>("emptyTitle")->text().toStdString(), S::nothingFoundButGaps);
    picture(*needing, "results-not-checked");
}

TEST_F(ResultsViewTest, AnEmptyListClaimsNothingFoundOnlyWhenTheSessionMay) {
    // An empty scan says nothing was found and adds no note about sizes.
    auto empty = view(found({}));
    ASSERT_TRUE(shown(*empty, "emptyList"));
    EXPECT_EQ(empty->findChild<QLabel*>("emptyTitle")->text().toStdString(), S::nothingFound);
    EXPECT_FALSE(shown(*empty, "emptyNote")) << "a tool that lists any size says nothing of sizes";
    picture(*empty, "results-nothing-found");

    // Files just below the large files' size give nothing, and it says why.
    temp.write("Videos/clip.mp4", std::string(5000, 'x'));
    // A 5000-byte clip under a 60,000,000-byte threshold gives no finding; the note then states
    // the threshold as 60 MB and where to change it.
    auto largeOld = makeSession(std::make_shared<LargeOldScanner>(LargeOldOptions{.threshold = 60'000'000}, temp.path()));
    largeOld->setScope({temp / "Videos"});
    scan(largeOld);
    auto nothingLarge = view(largeOld, ToolId::largeOld);
    ASSERT_TRUE(shown(*nothingLarge, "emptyList"));
    EXPECT_EQ(nothingLarge->findChild<QLabel*>("emptyTitle")->text().toStdString(), S::nothingFound);
    ASSERT_TRUE(shown(*nothingLarge, "emptyNote"));
    EXPECT_EQ(nothingLarge->findChild<QLabel*>("emptyNote")->text().toStdString(),
              "Only files and packages of at least 60 MB are listed; Settings › Large & old files sets that size.");
    picture(*nothingLarge, "results-large-old-nothing-found");

    // A search that hides the only row gets the search's words, not the scan's.
    auto results = view(found({finding(temp / "a", 1)}));
    results->setSearch("no such name");
    ASSERT_TRUE(shown(*results, "emptyList"));
    EXPECT_EQ(results->findChild<QLabel*>("emptyTitle")->text(), qshown(S::noSearchMatch))
        << "what a search hides is no word on what the scan found";
    results->setSearch("");
    // The Selected group with nothing ticked is empty too; ticking row 0 there selects nothing,
    // since the table has no row 0.
    results->setGroup(std::string(results::selectedValue));
    EXPECT_TRUE(shown(*results, "emptyList"));
    tick(*results, 0); // not shown; the table is empty
    EXPECT_TRUE(results->visible().empty());
}

TEST_F(ResultsViewTest, ColumnsFollowTheToolsMeasureAndDate) {
    // Per case: the tool's measure and date field, the headers they give, a least width for the
    // date column, the sort menu's last title and the tool's id.
    struct Case {
        SizeMeasure measure;
        DateField column;
        const char* size;
        const char* date;
        int width;
        const char* sortDate;
        const char* tool = "junk";
    };
    std::vector<int> widths;
    // Only a download's creation date is when it was downloaded; a photo's is its own date.
    for (const auto& c :
         {Case{SizeMeasure::logical, DateField::age, "Size", "Last opened", 142, "Date last opened"},
          Case{SizeMeasure::onDisk, DateField::created, "Size on disk", "Downloaded", 98, "Date modified", "downloads"},
          Case{SizeMeasure::onDisk, DateField::modified, "Size on disk", "Modified", 98, "Date modified"},
          Case{SizeMeasure::onDisk, DateField::created, "Size on disk", "Created", 98, "Date modified", "similar"}}) {
        auto scanner = std::make_shared<ToolScanner>();
        scanner->id = c.tool;
        scanner->measure = c.measure;
        scanner->column = c.column;
        auto results = view(found({finding(temp / "a", 1)}, scanner));
        auto* model = results->tableModel();
        EXPECT_EQ(model->headerData(ItemTableModel::size, Qt::Horizontal, Qt::DisplayRole).toString(), c.size);
        EXPECT_EQ(model->headerData(ItemTableModel::date, Qt::Horizontal, Qt::DisplayRole).toString(), c.date);
        EXPECT_GE(results->table()->columnWidth(ItemTableModel::date), c.width);
        widths.push_back(results->table()->columnWidth(ItemTableModel::date));
        auto choices = results::sortChoices(c.column);
        EXPECT_EQ(choices.back().title, c.sortDate);
        // Sorting by date only tells last opened from modified: a created column still sorts by
        // modification.
        EXPECT_EQ(choices.back().key, SortKey::date(c.column == DateField::age ? DateField::age : DateField::modified));
    }

    // The large-and-old tool heads its column by the age the user goes by.
    using Source = LargeOldOptions::AgeSource;
    // The scanner's age source alone decides the header: last opened or modified.
    for (auto [source, date] : {std::pair{Source::lastOpened, "Last opened"}, std::pair{Source::modified, "Modified"}}) {
        const LargeOldScanner largeOld(LargeOldOptions{.threshold = 1, .ageSource = source}, temp.path());
        EXPECT_EQ(results::columnsFor(largeOld.sizeMeasure(), largeOld.dateColumn(), largeOld.moduleID()).date, date);
    }

    // The age column is the wide one.
    EXPECT_GT(widths[0], widths[1]);
    // The two on-disk cases with a 98 least width get equal widths, narrower than the age
    // column's.
    EXPECT_EQ(widths[1], widths[2]);

    // A last-opened date wins for the age column and says so; without it the modified date is
    // used. With neither, or for a created column without a created date, the cell reads Unknown.
    ScanItem opened = finding(temp / "o", 1);
    opened.lastOpened = Date::fromUnix(1'765'540'800); // 12 December 2025, noon UTC
    opened.modified = Date::fromUnix(1'700'000'000);
    ScanItem modified = finding(temp / "m", 1);
    modified.modified = Date::fromUnix(1'765'540'800);
    EXPECT_EQ(results::dateCell(opened, DateField::age), "Dec 12, 2025 · last opened");
    EXPECT_EQ(results::dateCell(modified, DateField::age), "Dec 12, 2025 · modified");
    EXPECT_EQ(results::dateCell(finding(temp / "n", 1), DateField::age), "Unknown");
    EXPECT_EQ(results::dateCell(modified, DateField::created), "Unknown");
}

TEST_F(ResultsViewTest, ALockedFindingExplainsItsRefusalUntilOptedIn) {
    // One locked finding, which can be ticked after opting in, and one protected finding, whose
    // tick cell is disabled.
    ScanItem locked = finding(temp / "locked", 10);
    locked.isLocked = true;
    ScanItem kept = finding(temp / "kept", 5);
    kept.safety = SafetyClass::protected_("Used by the system");
    auto session = found({locked, kept});
    auto results = view(session);
    ASSERT_EQ(names(results->visible()), (std::vector<std::string>{"locked", "kept"}));
    EXPECT_FALSE(results->tableModel()->flags(results->tableModel()->index(1, ItemTableModel::tick)) & Qt::ItemIsEnabled);
    EXPECT_TRUE(results->tableModel()->flags(results->tableModel()->index(0, ItemTableModel::tick)) & Qt::ItemIsUserCheckable);

    // A tick on the locked row is refused: nothing is selected and an alert says how to opt in; OK
    // closes it and clears the refusal.
    tick(*results, 0);
    EXPECT_TRUE(session->review()->selection().empty());
    ASSERT_TRUE(results->refusalAlert());
    EXPECT_EQ(results->refusalAlert()->text().toStdString(),
              "This item is locked. Choose \u201cInclude Locked Item\u201d to select it.");
    picture(*results->refusalAlert(), "results-locked-alert");
    results->refusalAlert()->findChild<QAbstractButton*>("refusalOK")->click();
    settle();
    EXPECT_FALSE(results->state().refusal);

    // The menu offers the opt-in only over a locked finding; after it a tick succeeds.
    std::unique_ptr<QMenu> plain(results->contextMenu({kept.url}));
    EXPECT_FALSE(action(plain.get(), S::includeLocked));
    // With a locked finding among those chosen, the menu offers the opt-in. Triggering it ticks
    // nothing by itself, but the next tick succeeds without an alert.
    std::unique_ptr<QMenu> menu(results->contextMenu({locked.url, kept.url}));
    ASSERT_TRUE(action(menu.get(), S::includeLocked));
    action(menu.get(), S::includeLocked)->trigger();
    EXPECT_TRUE(session->review()->selection().empty());
    tick(*results, 0);
    EXPECT_TRUE(session->review()->selection().contains(locked.url));
    EXPECT_FALSE(results->refusalAlert());
}

TEST_F(ResultsViewTest, SpaceFlipsEachHighlightedVisibleRow) {
    auto session = found({finding(temp / "a", 4), finding(temp / "b", 3), finding(temp / "c", 2), finding(temp / "d", 1)});
    auto results = view(session);
    // b starts ticked, so flipping a, b and c leaves a and c ticked.
    session->changeReview([&](ReviewModel& review) { review.select(temp / "b"); });
    highlight(*results, {0, 1, 2});
    results->table()->setFocus();
    QTest::keyClick(results->table(), Qt::Key_Space);
    EXPECT_EQ(session->review()->selection(), (URLSet{temp / "a", temp / "c"}));
    picture(*results, "results-highlighted");

    // Highlighted rows hidden by the search are left alone.
    results->setSearch((temp / "d").native());
    // With only d visible, space flips none of the three highlighted rows, and they stay
    // highlighted.
    QTest::keyClick(results->table(), Qt::Key_Space);
    EXPECT_EQ(session->review()->selection(), (URLSet{temp / "a", temp / "c"}));
    EXPECT_EQ(results->state().highlighted.size(), 3u);
}

TEST_F(ResultsViewTest, TheContextMenuOffersTheAppRuleOnlyForApps) {
    auto session = found({finding(temp / "One.app", 3), finding(temp / "Two.app", 2), finding(temp / "notes.txt", 1)});
    auto results = view(session);
    // Two apps get the app-wide ignore rule in both ignore submenus; a mix with a plain file loses
    // it.
    std::unique_ptr<QMenu> apps(results->contextMenu({temp / "One.app", temp / "Two.app"}));
    EXPECT_EQ(titles(apps.get()), (std::vector<std::string>{"Show in File Manager", "Preview", "Copy Path", "-",
                                                            "Ignore in This Tool", "Ignore in All Tools", "-", "Select",
                                                            "Deselect"}));
    for (const char* name : {"ignoreHere", "ignoreEverywhere"})
        EXPECT_EQ(titles(apps->findChild<QMenu*>(name)),
                  (std::vector<std::string>{"This App (wherever it is)", "This Item",
                                            "The Folder It's In, and Everything Inside"}));
    std::unique_ptr<QMenu> mixed(results->contextMenu({temp / "One.app", temp / "notes.txt"}));
    EXPECT_EQ(titles(mixed->findChild<QMenu*>("ignoreHere")),
              (std::vector<std::string>{"This Item", "The Folder It's In, and Everything Inside"}));

    std::unique_ptr<QMenu> three(results->contextMenu({temp / "Two.app", temp / "notes.txt", temp / "One.app"}));
    // Copy Path writes each chosen path on its own line, here One.app, Two.app, notes.txt, not the
    // order they were passed in.
    action(three.get(), S::copyPath)->trigger();
    ASSERT_EQ(clipboard->texts.size(), 1u);
    EXPECT_EQ(clipboard->texts.back(), (temp / "One.app").native() + "\n" + (temp / "Two.app").native() + "\n" +
                                           (temp / "notes.txt").native());
    // Preview opens only the first path passed in, Two.app; reveal records a single request.
    action(three.get(), S::quickLook)->trigger();
    EXPECT_EQ(previewed, (std::vector<URL>{temp / "Two.app"}));
    action(three.get(), S::revealInFinder)->trigger();
    EXPECT_EQ(revealer->revealed.size(), 1u);
    // "Select" takes what may be selected and says nothing of the rest.
    session->changeReview([&](ReviewModel& review) { review.includeLocked(temp / "none"); });
    // Select ticks all three despite an unrelated opt-in on record, and Deselect clears them.
    action(three.get(), S::select)->trigger();
    EXPECT_EQ(session->review()->selection().size(), 3u);
    action(three.get(), S::deselect)->trigger();
    EXPECT_TRUE(session->review()->selection().empty());
}

TEST_F(ResultsViewTest, IgnoringHidesTheFindingsUntilUndone) {
    auto session = found({finding(temp / "dir" / "a", 3), finding(temp / "dir" / "b", 2), finding(temp / "c", 1)});
    auto results = view(session);
    highlight(*results, {0});
    // The same path twice makes one ignore. The highlight goes with the hidden row, and the banner
    // counts one item.
    results->ignore({temp / "dir" / "a", temp / "dir" / "a"}, IgnoreEntry::Kind::exactPath, false);
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(results->state().highlighted.empty());
    ASSERT_TRUE(shown(*results, "ignoredBanner"));
    EXPECT_EQ(results->findChild<QWidget*>("ignoredBanner")->findChild<Banner*>()->text(),
              "Added to your Ignore List — 1 item hidden.");
    settle();
    EXPECT_FALSE(shown(*results, "countNote")) << "the ignore is told once, not also as a count";
    // The ignore is one step on the window's stack, titled "Ignore List Change".
    ASSERT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.undoText(), "Ignore List Change");
    picture(*results, "results-ignored");

    // The banner's Undo restores all three rows and hides the banner.
    results->findChild<QPushButton*>("undoIgnore")->click();
    settle();
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(shown(*results, "ignoredBanner"));

    // The folder rule for two findings in one folder is one rule.
    std::unique_ptr<QMenu> menu(results->contextMenu({temp / "dir" / "a", temp / "dir" / "b"}));
    // The folder rule in the ignoreEverywhere submenu, for a and b both in dir, makes a single
    // entry with no module, so it applies in every tool.
    action(menu->findChild<QMenu*>("ignoreEverywhere"), S::ignoreFolder)->trigger();
    ASSERT_TRUE(results->state().ignored);
    EXPECT_EQ(results->state().ignored->entries.size(), 1u);
    EXPECT_FALSE(results->state().ignored->entries.front().module);
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"c"}));
    // Undoing through the window's history brings the findings back once.
    undo.undo();
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ResultsViewTest, EachIgnoreBannerLastsItsOwnTenSeconds) {
    auto session = found({finding(temp / "a", 3), finding(temp / "b", 2)});
    auto results = view(session);
    // Two ignores start two timers. The first timer firing leaves the banner up for the second
    // ignore; only when the second fires does it go and state.ignored clear.
    results->ignore({temp / "a"}, IgnoreEntry::Kind::exactPath, false);
    results->ignore({temp / "b"}, IgnoreEntry::Kind::exactPath, true);
    ASSERT_EQ(timers.size(), 2u);
    timers[0]();
    EXPECT_TRUE(shown(*results, "ignoredBanner"));
    timers[1]();
    settle();
    EXPECT_FALSE(shown(*results, "ignoredBanner"));
    EXPECT_FALSE(results->state().ignored);
    // Then the count tells of what the list hides.
    ASSERT_TRUE(shown(*results, "countNote"));
    EXPECT_EQ(results->findChild<QWidget*>("countNote")->findChild<Banner*>()->text(),
              "2 items hidden by your Ignore List");
}

TEST_F(ResultsViewTest, AnIgnoreTheListRefusesIsExplained) {
    auto session = found({finding(temp / "a", 3)});
    // A folder where the list's file should be: it cannot be written.
    std::filesystem::create_directories(temp / "blocked.json" / "inside");
    // The list's file path is a folder with content, so writing the list fails.
    session->setIgnoreList(std::make_shared<IgnoreList>(temp / "blocked.json"));
    auto results = view(session);
    // The failed write brings an alert; no ignore is recorded and the row stays.
    results->ignore({temp / "a"}, IgnoreEntry::Kind::exactPath, false);
    ASSERT_TRUE(results->refusalAlert());
    EXPECT_FALSE(results->state().ignored);
    EXPECT_EQ(results->visible().size(), 1u);
}

TEST_F(ResultsViewTest, AnUndoTheListRefusesIsExplainedOnTheScreenAndLogged) {
    // Three ways to undo an ignore after its list file is replaced by a folder: the banner's
    // button, the window's Undo, and the window's Undo after the screen was rebuilt.
    struct Case {
        const char* how;
        // Undoes the ignore `screen` made; the screen that should tell of the failure.
        std::function<ResultsView*(std::unique_ptr<ResultsView>& screen, const std::shared_ptr<Session>&)> undo;
    };
    const std::vector<Case> cases = {
        {"banner", [](std::unique_ptr<ResultsView>& screen, const std::shared_ptr<Session>&) {
             screen->findChild<QPushButton*>("undoIgnore")->click();
             return screen.get();
         }},
        {"window", [this](std::unique_ptr<ResultsView>& screen, const std::shared_ptr<Session>&) {
             undo.undo();
             return screen.get();
         }},
        // The screen that ignored is gone; the window's Undo tells on the one rebuilt in its place.
        {"rebuilt", [this](std::unique_ptr<ResultsView>& screen, const std::shared_ptr<Session>& session) {
             // The rebuilt screen replaces the one that made the ignore, so the alert must appear
             // on this new screen.
             screen = view(session);
             undo.undo();
             return screen.get();
         }},
    };
    for (const auto& c : cases) {
        auto session = found({finding(temp / "a", 3), finding(temp / "b", 2)});
        // Each case writes its own list, named after the case, so cases share no file.
        const URL list = temp / (std::string(c.how) + ".json");
        session->setIgnoreList(std::make_shared<IgnoreList>(list));
        auto results = view(session);
        results->ignore({temp / "a"}, IgnoreEntry::Kind::exactPath, false);
        ASSERT_EQ(names(results->visible()), (std::vector<std::string>{"b"})) << c.how;
        // A folder with something inside where the list's file was: it can't be replaced.
        std::filesystem::remove(list);
        std::filesystem::create_directories(list / "inside");

        // Records diagnostics from here on, so the one line expected is the undo's failure.
        RecordedDiagnostics log;
        ResultsView* teller = c.undo(results, session);
        settle();
        ASSERT_TRUE(teller->refusalAlert()) << c.how;
        const std::string told = teller->refusalAlert()->text().toStdString();
        EXPECT_NE(told.find(list.native()), std::string::npos) << told;
        // The log line is a fixed prefix followed by the alert's text, and that text names the
        // list's path.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"results: undoing an ignore failed: " + told}) << c.how;
        // The failed undo leaves a hidden, so only b shows.
        EXPECT_EQ(names(teller->visible()), (std::vector<std::string>{"b"})) << c.how;
        if (std::string(c.how) == "banner") {
            EXPECT_FALSE(shown(*teller, "ignoredBanner"));
            picture(*teller->refusalAlert(), "results-undo-failed-alert");
        }
    }
}

TEST_F(ResultsViewTest, TheFooterCarriesEachToolsActions) {
    struct Case {
        const char* tool;
        std::function<void(ToolScanner&)> shape;
        std::vector<std::string> buttons; // id:title, * when prominent
        const char* shortcutPlans;        // the destination Ctrl+Backspace plans
    };
    // The scanner's flags choose the footer: toggling adds Enable and Disable, quarantine adds a
    // prominent Quarantine beside Move to Trash, evict leaves a lone Remove Download, and a
    // removal verb retitles the remove button.
    const std::vector<Case> cases = {
        {"startup", [](ToolScanner& s) { s.toggles = true; },
         {"enable:Enable…", "disable:Disable…", "remove:Move to Trash…"}, "trash"},
        {"security", [](ToolScanner& s) { s.quarantine = true; }, {"quarantine:Quarantine…*", "remove:Move to Trash…"}, "trash"},
        {"cloud", [](ToolScanner& s) { s.evict = true; }, {"evict:Remove Download…*"}, "evict"},
        {"trashBins", [](ToolScanner& s) { s.verb = "Empty…"; }, {"remove:Empty…*"}, "trash"},
        {"junk", [](ToolScanner&) {}, {"remove:Move to Trash…*"}, "trash"},
    };
    for (const auto& c : cases) {
        auto scanner = std::make_shared<ToolScanner>();
        scanner->id = c.tool;
        c.shape(*scanner);
        auto session = found({finding(temp / "a", 1500)}, scanner);
        auto results = view(session);
        std::vector<std::string> buttons;
        for (const auto& action : results::footerActions(*scanner)) {
            auto* button = results->findChild<QPushButton*>(QString::fromStdString(action.id));
            ASSERT_TRUE(button) << action.id;
            // With nothing ticked every button is disabled, and Ctrl+Backspace plans nothing.
            EXPECT_FALSE(button->isEnabled()) << c.tool;
            buttons.push_back(action.id + ":" + button->text().toStdString() +
                              (button->property("glassProminent").toBool() ? "*" : ""));
        }
        EXPECT_EQ(buttons, c.buttons) << c.tool;
        EXPECT_EQ(results->findChild<QLabel*>("footerSummary")->text(), "Nothing selected");
        QTest::keyClick(results->table(), Qt::Key_Backspace, Qt::ControlModifier);
        EXPECT_FALSE(session->plan()) << c.tool;

        session->changeReview([&](ReviewModel& review) { review.select(temp / "a"); });
        // 1500 bytes are written "2 KB" in the footer.
        EXPECT_EQ(results->findChild<QLabel*>("footerSummary")->text(), "1 selected · 2 KB");
        results->table()->setFocus();
        // Once a row is ticked, Ctrl+Backspace plans one action to the tool's destination: evict
        // for the cloud case, trash for every other.
        QTest::keyClick(results->table(), Qt::Key_Backspace, Qt::ControlModifier);
        ASSERT_TRUE(session->plan()) << c.tool;
        ASSERT_EQ(session->plan()->actions().size(), 1u) << c.tool;
        EXPECT_EQ(rawValue(session->plan()->actions().front().destination), c.shortcutPlans) << c.tool;
        if (std::string(c.tool) == "security") picture(*results, "results-security-footer");
        // The plan is cancelled before the next case so no sheet stays open.
        session->cancelPlan();
        settle();
    }
}

TEST_F(ResultsViewTest, TheRemoveButtonSaysPermanentlyDeleteWhenTheSheetWill) {
    // A home whose one catalog row lets its caches be deleted at once.
    temp.write("home/.cache/tool/blob", "cached");
    // The cache is of the regenerable class; the catalog's row covering .cache's children is what
    // lets it be deleted at once.
    ScanItem cache = finding(temp / "home/.cache/tool", 4000);
    cache.removalClass = RemovalClass::regenerableCache;
    ScanItem other = finding(temp.write("home/notes.txt", "x"), 1);
    auto session = found({cache, other});
    auto results = view(session);
    auto* remove = results->findChild<QPushButton*>("remove");
    ASSERT_TRUE(remove);

    session->changeReview([&](ReviewModel& review) { review.select(cache.url); });
    EXPECT_EQ(remove->text(), "Move to Trash…"); // the setting is off

    auto catalog = std::make_shared<JunkCatalog>(JunkCatalog{
        1, {{.id = "xdg", .category = "Caches", .path = ".cache", .listing = JunkLocation::Listing::children}}});
    // With true as the first field of RemovalSettings the setting is on: the button says
    // Permanently Delete and its plan needs confirmation.
    session->setSettings(RemovalSettings{true, temp / "home", catalog});
    settle();
    EXPECT_EQ(remove->text(), "Permanently Delete…");
    remove->click();
    ASSERT_TRUE(session->plan());
    EXPECT_TRUE(session->plan()->needsPermanentConfirmation()); // as the sheet's button says
    picture(*results, "results-permanent-remove");
    session->cancelPlan();
    settle();

    // Only what goes to the Trash: the usual words.
    session->changeReview([&](ReviewModel& review) {
        review.deselect(cache.url);
        review.select(other.url);
    });
    EXPECT_EQ(remove->text(), "Move to Trash…");
    session->changeReview([&](ReviewModel& review) { review.select(cache.url); });
    EXPECT_EQ(remove->text(), "Permanently Delete…");
    session->setSettings(RemovalSettings{false, temp / "home", catalog});
    settle();
    EXPECT_EQ(remove->text(), "Move to Trash…");
}

TEST_F(ResultsViewTest, TheSelectMenuRunsQuickSelectionsAndSelectsAGroup) {
    auto scanner = std::make_shared<ToolScanner>();
    scanner->id = "downloads";
    // One quick selection picks installers badged as installed; it appears after Select None.
    scanner->quick = {{std::string(S::selectInstalledInstallers),
                       [](const ScanItem& item) { return item.badge == std::string(S::badgeInstalled); }}};
    ScanItem installer = finding(temp / "setup.pkg", 10);
    installer.badge = std::string(S::badgeInstalled);
    ScanItem logs = finding(temp / "log", 5);
    logs.category = "Logs";
    ScanItem other = finding(temp / "other", 5);
    other.category = "Logs";
    auto session = found({installer, logs, other, finding(temp / "plain", 1)}, scanner);
    auto results = view(session);
    QMenu* menu = results->selectMenu();
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Select None", "Select Installers Already Installed"}));
    action(menu, S::selectInstalledInstallers)->trigger();
    EXPECT_EQ(session->review()->selection(), (URLSet{installer.url}));
    // In the Logs group, Select All in Group adds the two logs to the installer already ticked,
    // making three.
    results->setGroup(std::string("category:Logs"));
    menu = results->selectMenu();
    action(menu, S::selectAllInGroup)->trigger();
    EXPECT_EQ(session->review()->selection().size(), 3u);
    action(results->selectMenu(), S::selectNone)->trigger();
    EXPECT_TRUE(session->review()->selection().empty());
}

TEST_F(ResultsViewTest, KeepRulesActOnTheChosenCopiesGroupOrOnEvery) {
    auto copy = [&](const std::string& path, const std::string& group, int64_t size) {
        ScanItem item = finding(temp / path, size);
        item.copyGroup = group;
        return item;
    };
    // Two copy groups of two files each, one deep under x or y and one at the top, plus a lone
    // file. The scope's two roots let the location filter show.
    auto session = found({copy("x/deep/photo.jpg", "g1", 100), copy("photo.jpg", "g1", 100),
                          copy("y/deep/song.mp3", "g2", 50), copy("song.mp3", "g2", 50), finding(temp / "lone", 1)});
    session->setScope({temp / "x", temp / "y"});
    auto results = view(session);
    EXPECT_TRUE(shown(*results, "keepMenu"));
    EXPECT_TRUE(shown(*results, "kindFilter"));
    EXPECT_TRUE(shown(*results, "locationFilter"));
    EXPECT_EQ(results->findChild<QToolButton*>("keepMenu")->text(), "Keep One Copy in Every Group");
    auto entries = titles(results->keepMenu());
    EXPECT_EQ(entries.back(), "Keep the Copy Inside a Folder…");

    // With one group chosen, the menu acts on that group alone and offers removing all its copies.
    results->setGroup(std::string("copies:g1"));
    EXPECT_EQ(results->findChild<QToolButton*>("keepMenu")->text(), "Keep One Copy in This Group");
    QMenu* keep = results->keepMenu();
    EXPECT_EQ(titles(keep).back(), "Remove All Copies of This File…");
    // Keep Shortest Path ticks the deeper copy for removal.
    action(keep, S::keepShortestPath)->trigger();
    EXPECT_EQ(session->review()->selection(), (URLSet{temp / "x/deep/photo.jpg"}));
    // A folder holding no copy of the group changes nothing; a cancelled panel neither.
    folderAnswer = temp / "y";
    // y holds no copy of g1, so keeping the copy inside it changes nothing; the next call's unset
    // answer stands for a cancelled panel.
    action(results->keepMenu(), S::keepInsideFolder)->trigger();
    EXPECT_EQ(session->review()->selection(), (URLSet{temp / "x/deep/photo.jpg"}));
    folderAnswer.reset();
    action(results->keepMenu(), S::keepInsideFolder)->trigger();
    EXPECT_EQ(session->review()->selection(), (URLSet{temp / "x/deep/photo.jpg"}));
    picture(*results, "results-copies");

    action(results->keepMenu(), S::allCopiesMenu)->trigger();
    ASSERT_TRUE(results->allCopiesDialog());
    picture(*results->allCopiesDialog(), "results-all-copies");
    // Confirming the dialog ticks both copies of the group and clears the request.
    results->allCopiesDialog()->findChild<QAbstractButton*>("allCopiesConfirm")->click();
    settle();
    EXPECT_EQ(session->review()->selection(), (URLSet{temp / "x/deep/photo.jpg", temp / "photo.jpg"}));
    EXPECT_FALSE(results->state().askAllCopies);

    // Back on "All", the rule goes over every copies group.
    results->setGroup(std::nullopt);
    // On All the rule runs over each group, and the selection becomes each group's deeper copy,
    // dropping photo.jpg.
    action(results->keepMenu(), S::keepShortestPath)->trigger();
    EXPECT_EQ(session->review()->selection(), (URLSet{temp / "x/deep/photo.jpg", temp / "y/deep/song.mp3"}));
}

// Whatever the sort, the rows of one set stay together, the sets in their own
// order (most freed first) and the rows sorted within each.
TEST_F(ResultsViewTest, RowsOfOneSetStayTogetherWhateverTheSort) {
    auto copy = [&](const std::string& path, const std::string& group, int64_t size) {
        ScanItem item = finding(temp / path, size);
        item.copyGroup = group;
        return item;
    };
    // Two sets, big (two 900-byte copies) and small (two 10-byte copies), plus lone, a finding in
    // no set.
    auto session = found({copy("a-small.jpg", "small", 10), copy("c-big.jpg", "big", 900), copy("d-small.jpg", "small", 10),
                          copy("b-big.jpg", "big", 900), finding(temp / "lone", 5)});
    auto results = view(session);
    auto names = [&] {
        std::vector<std::string> list;
        for (const auto& url : results->visible()) list.push_back(url.filename().native());
        return list;
    };
    results->setSort(SortKey::name(), true);
    // lone leads, and the big set precedes the small one in both directions; only the rows inside
    // each set flip.
    EXPECT_EQ(names(), (std::vector<std::string>{"lone", "b-big.jpg", "c-big.jpg", "a-small.jpg", "d-small.jpg"}));
    results->setSort(SortKey::name(), false);
    EXPECT_EQ(names(), (std::vector<std::string>{"lone", "c-big.jpg", "b-big.jpg", "d-small.jpg", "a-small.jpg"}));
    results->setSort(SortKey::size(), true);
    const auto bySize = names();
    // Ascending by size the big set still comes before the small: positions 1 and 2 are big copies
    // and the last is a small one.
    EXPECT_EQ(std::vector<std::string>(bySize.begin() + 1, bySize.begin() + 3).front().substr(2), "big.jpg");
    EXPECT_EQ(bySize.back().substr(2), "small.jpg");
}

// Copies that belong to another finding are in no group: where a view reaches
// them, their sets follow the listed ones, in the order their first row sorts.
TEST_F(ResultsViewTest, SetsNoGroupListsFollowInTheOrderTheirFirstRowSorts) {
    auto copy = [&](const std::string& path, const std::string& group, int64_t size, bool related) {
        ScanItem item = finding(temp / path, size);
        item.copyGroup = group;
        if (related) item.relatedTo = URL(temp / "lone");
        return item;
    };
    // inner's and other's copies are related to lone, so they belong to no listed group; big's
    // copies are listed.
    auto session = found({finding(temp / "lone", 5), copy("e-inner.dat", "inner", 50, true), copy("b-big.jpg", "big", 900, false),
                          copy("f-other.dat", "other", 70, true), copy("a-inner.dat", "inner", 50, true),
                          copy("c-big.jpg", "big", 900, false), copy("d-other.dat", "other", 70, true)});
    auto results = view(session);
    auto names = [&] {
        std::vector<std::string> list;
        for (const auto& url : results->visible()) list.push_back(url.filename().native());
        return list;
    };
    // A facet value that names no facet shows every finding, related ones too.
    results->setGroup("facet:9:none");
    // Ascending by name, inner's first row a-inner sorts before other's d-other; descending,
    // f-other precedes e-inner, so the two sets swap.
    results->setSort(SortKey::name(), true);
    EXPECT_EQ(names(), (std::vector<std::string>{"lone", "b-big.jpg", "c-big.jpg", "a-inner.dat", "e-inner.dat",
                                                 "d-other.dat", "f-other.dat"}));
    results->setSort(SortKey::name(), false);
    EXPECT_EQ(names(), (std::vector<std::string>{"lone", "c-big.jpg", "b-big.jpg", "f-other.dat", "d-other.dat",
                                                 "e-inner.dat", "a-inner.dat"}));
    // By size the larger of the two comes first.
    results->setSort(SortKey::size(), false);
    // By size descending, other's 70-byte rows precede inner's 50-byte rows, and lone still leads.
    EXPECT_EQ(names(), (std::vector<std::string>{"lone", "b-big.jpg", "c-big.jpg", "d-other.dat", "f-other.dat",
                                                 "a-inner.dat", "e-inner.dat"}));
}

TEST_F(ResultsViewTest, FilterControlsShowOnlyWithCopiesAndKeepFilteringWhenHidden) {
    // A finding in no copy group leaves the keep menu and both filters hidden.
    auto plain = view(found({finding(temp / "a", 1)}));
    EXPECT_TRUE(shown(*plain, "sortMenu"));
    EXPECT_TRUE(shown(*plain, "toggleDetails"));
    EXPECT_FALSE(shown(*plain, "keepMenu"));
    EXPECT_FALSE(shown(*plain, "kindFilter"));
    EXPECT_FALSE(shown(*plain, "locationFilter"));

    ScanItem picture = finding(temp / "p.jpg", 2);
    picture.copyGroup = "g";
    picture.category = "image";
    ScanItem again = finding(temp / "q" / "p.jpg", 2);
    again.copyGroup = "g";
    again.category = "image";
    ScanItem text = finding(temp / "t.txt", 1);
    text.category = "document";
    // Two copies of one picture and a document, all under one root.
    auto session = found({picture, again, text});
    auto results = view(session);
    EXPECT_TRUE(shown(*results, "kindFilter"));
    EXPECT_FALSE(shown(*results, "locationFilter")); // one root
    auto* kinds = results->findChild<QComboBox*>("kindFilter");
    EXPECT_EQ(kinds->itemText(0), "All kinds");
    EXPECT_EQ(kinds->itemText(5), "Archives & disk images");
    // Choosing the document kind shows t.txt alone.
    results->setKind(std::string("document"));
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"t.txt"}));
    // Ignoring the copies hides the kind filter, yet its document choice still filters the table.
    results->ignore({picture.url, again.url}, IgnoreEntry::Kind::exactPath, false);
    EXPECT_FALSE(shown(*results, "kindFilter"));
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"t.txt"}));
}

TEST_F(ResultsViewTest, TheToolPageGoesFromScanningToResultsToTheSheetAndActing) {
    // The page finds its step views through these registrations, so both are made before the page
    // is built.
    registerScanScreens(screens);
    registerResultsScreen(screens, services());
    auto scanner = std::make_shared<ToolScanner>();
    const URL file = temp.write("found/file", "xx");
    scanner->body = [file](ScanContext& context) { context.add(finding(file, 2)); };
    // One junk tool over a scanner that finds the 2-byte file written above.
    makeStateWith({AppState::Tool{"junk", "Junk", "note", "trash", makeSession(scanner)}});
    auto session = state->tools().front().session;
    ToolView page(context(), state->tools().front());
    page.resize(1180, 720);
    page.show();
    scan(session);
    settle();
    // After the scan, the page's step view is the results screen.
    auto* results = qobject_cast<ResultsView*>(page.stepView());
    ASSERT_TRUE(results);
    session->changeReview([&](ReviewModel& review) { review.select(file); });
    results->findChild<QPushButton*>("remove")->click();
    settle();
    auto* sheet = results->findChild<QDialog*>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    picture(page, "results-tool-page");
    // Return confirms the sheet and moves the tool to acting; the test then waits for the session
    // to finish.
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_EQ(toolStep(*session), ToolStep::acting);
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
}

TEST_F(ResultsViewTest, TheNameCellCarriesItsSymbolBadgeAndMarkers) {
    using Kind = NamePart::Kind;
    // Reduces each part of a 600-wide name cell to its kind and text, with its tooltip after "/"
    // for any part but the name.
    auto parts = [](const ScanItem& item) {
        std::vector<std::pair<Kind, std::string>> out;
        for (const auto& part : nameCellParts(item, QRect(0, 0, 600, 26), QFont(), textFont(TextStyle::caption)))
            out.emplace_back(part.kind, (part.kind == Kind::name ? part.text : part.text + "/" + part.tooltip).toStdString());
        return out;
    };
    ScanItem file = finding(temp / "report.pdf", 1);
    EXPECT_EQ(parts(file), (std::vector<std::pair<Kind, std::string>>{{Kind::symbol, "doc/"}, {Kind::name, "report.pdf"}}));

    // A bundle shows its title rather than its file name, then its badge and one marker each for
    // protection and lock, each with its tooltip.
    ScanItem app = finding(temp / "Editor.app", 1);
    app.kind = ItemKind::bundle;
    app.title = "Editor";
    app.badge = "installed";
    app.safety = SafetyClass::protected_("Apple app");
    app.isLocked = true;
    EXPECT_EQ(parts(app), (std::vector<std::pair<Kind, std::string>>{{Kind::symbol, "shippingbox/"},
                                                                      {Kind::name, "Editor"},
                                                                      {Kind::badge, "installed/installed"},
                                                                      {Kind::marker, "hand.raised/Apple app"},
                                                                      {Kind::marker, "lock.fill/Locked"}}));
    // A system folder gets the system marker and a sharing part stating that a hard-linked item
    // frees nothing.
    ScanItem system = finding(temp / "kernel", 1);
    system.kind = ItemKind::folder;
    system.safety = SafetyClass::system();
    system.sharing = StorageSharing::hardLinked;
    EXPECT_EQ(parts(system), (std::vector<std::pair<Kind, std::string>>{{Kind::symbol, "shippingbox/"},
                                                                         {Kind::name, "kernel"},
                                                                         {Kind::marker, "gearshape/System item — can't be removed"},
                                                                         {Kind::sharing, "linked, frees 0 bytes/"}}));
}

// Where the table gives up columns, what tells its rows apart stays in the
// name column: a browser finding's browser and profile, and the end of names
// that start alike.
TEST_F(ResultsViewTest, RowsStayApartWhenTheTableGivesUpColumns) {
    auto scanner = std::make_shared<ToolScanner>();
    scanner->id = "privacy";
    std::vector<ScanItem> items;
    // Three profiles, two of them of one browser, each with the same three titles, so names repeat
    // and only the place tells rows apart.
    const std::pair<const char*, const char*> profiles[] = {{"Firefox", "default-release"}, {"Chromium", "Default"},
                                                            {"Chromium", "Profile 1"}};
    for (const auto& [browser, profile] : profiles)
        for (const char* title : {"Cache", "Cookies", "History and downloads list"}) {
            ScanItem item = finding(temp / browser / profile / title, 40'000);
            item.title = title;
            item.tags = {{"browser", browser}, {"profile", profile}, {"app", browser}};
            item.badge = "7 entries";
            items.push_back(item);
        }
    auto session = found(items, scanner);
    auto results = view(session, ToolId::privacy);
    highlight(*results, {0});
    QTableView* table = results->table();

    // What each name cell draws, by its kind of piece.
    auto drawn = [&](int row) {
        const QModelIndex at = results->tableModel()->index(row, ItemTableModel::name);
        QString name;
        QString place;
        QString wholePlace;
        const QRect cell = table->visualRect(at);
        for (const auto& part : nameCellParts(*results->tableModel()->item(row), cell, table->font(),
                                              textFont(TextStyle::caption), results->tableModel()->placeInName())) {
            if (part.kind == NamePart::Kind::badge) {
                EXPECT_LE(part.rect.right(), cell.right()) << "the count badge whole in its cell";
            }
            if (part.kind == NamePart::Kind::name) name = part.text;
            if (part.kind == NamePart::Kind::place) {
                place = part.text;
                wholePlace = part.tooltip;
            }
        }
        return std::tuple{name, place, wholePlace};
    };
    bool anyPlaced = false;
    // Each width is a window width less 191, and the picture's name adds the 191 back; the last is
    // the window's least width.
    for (const int width : {1440 - 191, 1180 - 191, MainWindow::minimumWidth - 191}) {
        SCOPED_TRACE(width);
        results->resize(width, 720);
        settle();
        const bool located = !table->isColumnHidden(ItemTableModel::location);
        // The model puts the place into the name cell exactly when the location column is hidden.
        EXPECT_EQ(results->tableModel()->placeInName(), !located);
        anyPlaced = anyPlaced || !located;
        std::set<std::pair<QString, QString>> apart;
        for (int row = 0; row < results->tableModel()->rowCount(); ++row) {
            const auto [name, place, wholePlace] = drawn(row);
            if (located) {
                EXPECT_TRUE(place.isEmpty()) << "the location column says where";
            } else {
                // Shortened where it must be, keeping the profile that tells
                // the rows apart; whole in its tooltip.
                const ScanItem& item = *results->tableModel()->item(row);
                EXPECT_EQ(wholePlace,
                          QString::fromStdString(S::privacyPlace(item.tags.at("app"), item.tags.at("profile"))));
                // The place is either whole or cut once with an ellipsis, keeping a start and an
                // end of the whole.
                const qsizetype cut = place.indexOf(QChar(0x2026));
                EXPECT_TRUE(cut < 0 ? place == wholePlace
                                    : wholePlace.startsWith(place.left(cut)) && wholePlace.endsWith(place.mid(cut + 1)))
                    << place.toStdString();
                // Of a profile, at least what tells it from a browser's other profiles.
                EXPECT_GE(place.size() - cut - 1, 8) << place.toStdString();
            }
            // Each row is keyed by name and by whichever tells where, the location column or the
            // place in the name; the set must hold one key per finding.
            apart.insert({name, located ? table->model()->index(row, ItemTableModel::location).data().toString() : place});
        }
        EXPECT_EQ(apart.size(), items.size()) << "no two rows read alike";
        picture(*results, "results-privacy-" + std::to_string(width + 191));
    }
    EXPECT_TRUE(anyPlaced) << "the least width gives up the location";
}

// As the scanners tell them: a browser database whose entries couldn't be
// counted says so on its row and in the pane, with why; a Trash bin's row
// counts every entry emptying it removes, an info file left without its entry
// too, as the sheet then does.
TEST_F(ResultsViewTest, ACountNotMadeAndABinsEntriesShowAsTheScannersTellThem) {
    const std::filesystem::path scratch = temp.folder("scratch");
    // TMPDIR points into the test's folder while the scanners here run.
    test::ScopedEnvironment temporary("TMPDIR", scratch.string());
    const std::filesystem::path home = temp.folder("home");
    const std::filesystem::path profile = temp.folder("home/.config/chromium/Default");
    // History becomes an SQLite database with one row in urls; Web Data holds plain text, so its
    // entries can't be counted.
    std::ofstream(profile / "History").flush();
    SQLiteReader(SQLiteReader::WritablePath{profile / "History"})
        .exec({"CREATE TABLE urls (id INTEGER PRIMARY KEY)", "INSERT INTO urls DEFAULT VALUES"});
    std::ofstream(profile / "Web Data") << "no database";
    auto privacy = makeSession(std::make_shared<PrivacyScanner>(PrivacyScanner::Layout::freedesktop()));
    privacy->setScope({home});
    scan(privacy);
    auto results = view(privacy, ToolId::privacy);
    int notCounted = -1;
    for (int row = 0; row < results->tableModel()->rowCount(); ++row)
        if (results->tableModel()->item(row)->url == profile / "Web Data") notCounted = row;
    ASSERT_GE(notCounted, 0);
    highlight(*results, {notCounted});
    settle();
    // The pane shows the "not counted" badge and ends its reason with why.
    EXPECT_EQ(results->findChild<QLabel*>("detailBadge")->text(), "not counted");
    EXPECT_TRUE(results->findChild<QLabel*>("detailReason")->text().endsWith(
        "Its entries couldn't be counted: file is not a database."));
    picture(*results, "results-privacy-not-counted");

    // Two trashed files with info files, and a third info file whose entry is gone: three entries
    // in all.
    temp.write("home/.local/share/Trash/files/letter.txt", "dear");
    temp.write("home/.local/share/Trash/files/photo.jpg", "jpeg");
    temp.write("home/.local/share/Trash/info/letter.txt.trashinfo", "[Trash Info]\nPath=/letter.txt\n");
    temp.write("home/.local/share/Trash/info/photo.jpg.trashinfo", "[Trash Info]\nPath=/photo.jpg\n");
    temp.write("home/.local/share/Trash/info/gone.pdf.trashinfo", "[Trash Info]\nPath=/gone.pdf\n");
    auto bins = makeSession(std::make_shared<TrashBinsScanner>(static_cast<uint32_t>(::getuid()),
                                                               platform::Paths::forHome(home)));
    bins->setScope({home});
    scan(bins);
    auto binsView = view(bins, ToolId::trashBins);
    ASSERT_EQ(binsView->tableModel()->rowCount(), 1);
    EXPECT_EQ(binsView->tableModel()->item(0)->badge, "3 items");
    highlight(*binsView, {0});
    settle();
    bins->changeReview([&](ReviewModel& review) { review.select(home / ".local/share/Trash/files"); });
    // The plan for emptying the bin counts all three, as its badge does.
    bins->preparePlan(Destination::trash);
    ASSERT_TRUE(bins->plan());
    EXPECT_EQ(bins->plan()->count(), 3u);
    picture(*binsView, "results-trash-bins");
}

// Trash bins as a user meets them after the copies tools moved both links of
// a file and a move by a bound folder's path went to that mount's own Trash:
// the file counts once in its bin's size and contents, and the bound folder's
// Trash, which the mount table names, is listed with what it holds.
TEST_F(ResultsViewTest, TrashBinsCountALinkedFileOnceAndListABoundFoldersTrash) {
    const std::filesystem::path home = temp.folder("home");
    // A mount's own trash folder is named .Trash- followed by the user's id, as the freedesktop
    // trash layout has it.
    const std::string uid = std::to_string(::getuid());
    const auto report = temp.write("home/.local/share/Trash/files/report.odt", std::string(1'200'000, 'r'));
    // report-final is a hard link to report, so the bin holds one 1.2 MB file under two names.
    std::filesystem::create_hard_link(report, home / ".local/share/Trash/files/report-final.odt");
    temp.write("home/.local/share/Trash/files/letter.txt", "dear");
    for (const char* name : {"report.odt", "report-final.odt", "letter.txt"})
        temp.write(std::string("home/.local/share/Trash/info/") + name + ".trashinfo", "[Trash Info]\n");
    const std::filesystem::path mirror = temp.folder("home/Pictures/mirror");
    // The mount's own trash holds a 3 MB picture.
    temp.write("home/Pictures/mirror/.Trash-" + uid + "/files/vnc-old.jpg", std::string(3'000'000, 'v'));
    temp.write("home/Pictures/mirror/.Trash-" + uid + "/info/vnc-old.jpg.trashinfo", "[Trash Info]\n");

    auto scanner = std::make_shared<TrashBinsScanner>(static_cast<uint32_t>(::getuid()), platform::Paths::forHome(home),
                                                      [](const URL&) { return std::optional<std::string>(); });
    // The mounts callback answers only mirror, so it is taken as a mounted folder and its trash is
    // looked at.
    scanner->places.mounts = [mirror] { return std::vector<URL>{mirror}; };
    auto bins = makeSession(scanner);
    bins->setScope({home});
    scan(bins);
    auto binsView = view(bins, ToolId::trashBins);
    ASSERT_EQ(binsView->tableModel()->rowCount(), 2);
    // The rows come largest first.
    int yours = -1, bound = -1;
    // The row whose URL is the home bin's files folder is yours; the other is the bound folder's.
    for (int row = 0; row < 2; ++row)
        (binsView->tableModel()->item(row)->url == home / ".local/share/Trash/files" ? yours : bound) = row;
    ASSERT_GE(yours, 0);
    ASSERT_GE(bound, 0);
    struct stat linked {}, letter {};
    ASSERT_EQ(::stat(report.c_str(), &linked), 0);
    ASSERT_EQ(::stat((home / ".local/share/Trash/files/letter.txt").c_str(), &letter), 0);
    // st_blocks counts 512-byte blocks; the bin's size is report's blocks once plus letter's, not
    // report's twice.
    EXPECT_EQ(binsView->tableModel()->item(yours)->allocatedSize, (linked.st_blocks + letter.st_blocks) * 512);
    EXPECT_EQ(binsView->tableModel()->item(bound)->url, mirror / (".Trash-" + uid) / "files");
    // The bound folder's trash is titled after the mount's folder name.
    EXPECT_EQ(binsView->tableModel()->item(bound)->title, "Trash on mirror");
    highlight(*binsView, {yours});
    picture(*binsView, "results-trash-bins-links-once");
    highlight(*binsView, {bound});
    picture(*binsView, "results-trash-bins-bound-folder");
}

// elideKeepingEnd must fit the room; a name that fits is returned unchanged, and a cut name keeps
// a prefix and a suffix around one ellipsis.
TEST(NameCell, ALongNameKeepsItsStartAndAsMuchOfItsEndAsFits) {
    const QFont font;
    const QFontMetrics metrics(font);
    const QString ellipsis(QChar(0x2026));
    struct Case {
        QString name;
        int room;
    };
    const Case cases[] = {{QStringLiteral("licorice-plant-by-the-window-daylight.jpg"), 110},
                          {QStringLiteral("licorice-plant-by-the-window-night.jpg"), 110},
                          {QStringLiteral("licorice-plant-by-the-window-night.jpg"), 1000},
                          {QStringLiteral("abcdefgh"), 3},
                          {QStringLiteral("Thesis draft (final) (2).docx"), 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " in " + std::to_string(c.room));
        const QString shown = elideKeepingEnd(metrics, c.name, c.room);
        EXPECT_LE(metrics.horizontalAdvance(shown), c.room);
        if (metrics.horizontalAdvance(c.name) <= c.room) {
            EXPECT_EQ(shown, c.name);
            continue;
        }
        if (metrics.horizontalAdvance(ellipsis) > c.room) continue; // no room even for the ellipsis
        const auto cut = shown.indexOf(ellipsis);
        ASSERT_GE(cut, 0);
        EXPECT_TRUE(c.name.startsWith(shown.left(cut)));
        EXPECT_TRUE(c.name.endsWith(shown.mid(cut + 1)));
    }
    // Names that start alike and end apart stay apart, with their extension.
    const QString day = elideKeepingEnd(metrics, cases[0].name, 110);
    const QString night = elideKeepingEnd(metrics, cases[1].name, 110);
    // The two names share their first 29 characters, "licorice-plant-by-the-window-", so only a
    // kept end tells them apart.
    EXPECT_NE(day, night);
    EXPECT_TRUE(day.endsWith(QStringLiteral("daylight.jpg"))) << day.toStdString();
    EXPECT_TRUE(night.endsWith(QStringLiteral("night.jpg"))) << night.toStdString();
}

TEST_F(ResultsViewTest, APictureOfATypicalResultWithTheDetailPane) {
    auto scanner = std::make_shared<ToolScanner>();
    scanner->id = "largeOld";
    scanner->measure = SizeMeasure::logical;
    scanner->column = DateField::age;
    std::vector<ScanItem> items;
    const char* names[] = {"Holiday video.mov", "Old project.zip", "Installer.dmg", "Editor.app", "notes.txt",
                           "Podcast episode 12.mp3", "Scans", "Thesis draft (final) (2).docx"};
    // Eight findings alternating between Downloads and Documents/Archive, sized from 900 MB down
    // in 97 MB steps. Every third has no last-opened date, and findings 3, 4, 6 and 7 carry a
    // bundle with lock, protection, folder kind and sharing.
    for (int i = 0; i < 8; ++i) {
        ScanItem item = finding(temp / (i % 2 ? "Downloads" : "Documents/Archive") / names[i],
                                int64_t{1'000'000} * (900 - i * 97));
        item.lastOpened = i % 3 ? std::optional(Date::fromUnix(1'700'000'000 + i * 86'400 * 40)) : std::nullopt;
        item.modified = Date::fromUnix(1'650'000'000 + i * 86'400 * 11);
        item.category = i % 2 ? "Downloads" : "Documents";
        if (i == 3) {
            item.kind = ItemKind::bundle;
            item.badge = "installed";
            item.isLocked = true;
        }
        if (i == 6) item.kind = ItemKind::folder;
        if (i == 4) item.safety = SafetyClass::protected_("Opened in the last week");
        if (i == 7) item.sharing = StorageSharing::sharedStorage;
        items.push_back(item);
    }
    auto session = found(items, scanner);
    // Two findings start ticked, and row 1 is highlighted so the pane opens.
    session->changeReview([&](ReviewModel& review) {
        review.select(items[0].url);
        review.select(items[2].url);
    });
    auto results = view(session);
    highlight(*results, {1});
    EXPECT_TRUE(shown(*results, "detailPane"));
    // The table keeps its room beside both side panes.
    EXPECT_GE(results->findChild<QWidget*>("detailPane")->parentWidget()->findChild<QTableView*>("items")->width(), 520);
    EXPECT_LE(results->findChild<QWidget*>("sidebarPane")->width(), 320);
    EXPECT_LE(results->findChild<QWidget*>("detailPane")->width(), 340);
    picture(*results, "results-large-old");

    // Beside the sidebar of a wide window, the longest kind reads whole.
    results->resize(1440 - 191, 720);
    settle();
    QTableView* table = results->table();
    ASSERT_FALSE(table->isColumnHidden(ItemTableModel::kind));
    // The kind column must fit the archives kind name plus 12 pixels at the wider size.
    const QString archives = qshown(S::kind(ContentKind::archive));
    EXPECT_GE(table->columnWidth(ItemTableModel::kind), table->fontMetrics().horizontalAdvance(archives) + 12);
    picture(*results, "results-large-old-1440");
}

TEST_F(ResultsViewTest, TheSortMenuSetsTheKeyAndTheOrder) {
    auto scanner = std::make_shared<ToolScanner>();
    scanner->column = DateField::created; // sorts by modification all the same
    ScanItem older = finding(temp / "older", 1);
    older.modified = Date::fromUnix(1'600'000'000);
    older.created = Date::fromUnix(1'700'000'000);
    ScanItem newer = finding(temp / "newer", 2);
    newer.modified = Date::fromUnix(1'650'000'000);
    newer.created = Date::fromUnix(1'500'000'000);
    auto results = view(found({older, newer}, scanner));
    QMenu* menu = results->findChild<QToolButton*>("sortMenu")->menu();
    // aboutToShow lets the menu set its check marks before they are read.
    Q_EMIT menu->aboutToShow();
    std::vector<std::string> entries;
    for (QAction* entry : menu->actions())
        if (!entry->isSeparator()) entries.push_back(entry->text().toStdString() + (entry->isChecked() ? "*" : ""));
    // The date entry says Date modified even though the column shows creation dates.
    EXPECT_EQ(entries, (std::vector<std::string>{"Size*", "Name", "Date modified", "Ascending", "Descending*"}));
    action(menu, S::sortModified)->trigger();
    EXPECT_EQ(results->state().sortKey, SortKey::date(DateField::modified));
    // Descending by modification: newer (1,650,000,000) before older (1,600,000,000), the reverse
    // of their creation dates.
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"newer", "older"}));
    Q_EMIT menu->aboutToShow();
    action(menu, S::ascending)->trigger();
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"older", "newer"}));
}

TEST_F(ResultsViewTest, ALongGroupNameTakesTwoLinesRatherThanBeingCut) {
    const std::string longName = "Caches of the desktop's thumbnail and font configuration services";
    auto a = finding(temp / "a", 1'200'000);
    a.category = longName;
    auto b = finding(temp / "b", 3000);
    b.category = "Logs";
    auto results = view(found({a, b}));
    const auto* sidebar = results->sidebar();
    auto* delegate = qobject_cast<SidebarDelegate*>(sidebar->itemDelegate());
    ASSERT_TRUE(delegate);
    // An option built from the sidebar stands in for what the view passes its delegate, so the
    // delegate's measures can be asked directly.
    QStyleOptionViewItem option;
    option.initFrom(sidebar);
    option.widget = sidebar;
    option.font = sidebar->font();
    int longRow = -1, shortRow = -1;
    const auto& rows = results->sidebarModel()->rows();
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        if (rows[static_cast<std::size_t>(row)].title == QString::fromStdString(longName)) longRow = row;
        if (rows[static_cast<std::size_t>(row)].title == "Logs") shortRow = row;
    }
    ASSERT_GE(longRow, 0);
    ASSERT_GE(shortRow, 0);
    const auto longIndex = results->sidebarModel()->index(longRow);
    const auto shortIndex = results->sidebarModel()->index(shortRow);
    // The long title doesn't fit beside its count and wraps to two lines, making its row taller;
    // the view gives the row exactly the hinted height.
    EXPECT_FALSE(SidebarDelegate::titleFitsBesideDetail(option, longIndex));
    EXPECT_TRUE(SidebarDelegate::titleFitsBesideDetail(option, shortIndex));
    EXPECT_EQ(SidebarDelegate::titleLines(option, longIndex), 2) << "longer than the whole pane";
    EXPECT_GT(delegate->sizeHint(option, longIndex).height(), delegate->sizeHint(option, shortIndex).height());
    EXPECT_EQ(sidebar->visualRect(longIndex).height(), delegate->sizeHint(option, longIndex).height());
    EXPECT_EQ(longIndex.data(Qt::ToolTipRole).toString().toStdString(), longName);
    picture(*results, "results-long-group-name");
}

namespace {

// The text of a label or of the pane's selectable text, found by name.
QString shownText(const QWidget& root, const char* name) {
    // Tries labels first, then the pane's text edits. A name found in neither yields a marked text
    // naming it, so a failed comparison shows which widget was not found.
    if (auto* label = root.findChild<QLabel*>(name)) return label->text();
    if (auto* edit = root.findChild<QTextEdit*>(name)) return edit->toPlainText();
    return QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace

// A name or folder with a control character in it is shown on one line, its
// newline written "\n" as the Ignore List writes it: in the name and location
// columns of every tool's table, their tooltips, and the detail pane.
TEST_F(ResultsViewTest, ANameOrFolderWithANewlineIsShownOnOneLine) {
    const URL folder = temp / "two\nparts";
    const URL file = folder / "report\n2024.txt";
    // The same file is shown in three tools' tables, each writing the newline as a backslash and
    // n.
    for (ToolId tool : {ToolId::duplicates, ToolId::downloads, ToolId::junk}) {
        SCOPED_TRACE(std::string(ToolRegistry::key(tool)));
        auto results = view(found({finding(file, 10)}), tool);
        ItemTableModel& model = *results->tableModel();
        ASSERT_EQ(model.rowCount(), 1);
        const QString name = model.data(model.index(0, ItemTableModel::name), Qt::DisplayRole).toString();
        EXPECT_EQ(name, QStringLiteral("report\\n2024.txt"));
        EXPECT_EQ(model.data(model.index(0, ItemTableModel::name), Qt::ToolTipRole).toString(), name);
        const QString location = model.data(model.index(0, ItemTableModel::location), Qt::DisplayRole).toString();
        EXPECT_TRUE(location.endsWith(QStringLiteral("/two\\nparts"))) << location.toStdString();
        // No role of the tick, name or location column carries a raw newline.
        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)})
            for (int column : {int(ItemTableModel::tick), int(ItemTableModel::name), int(ItemTableModel::location)})
                EXPECT_FALSE(model.data(model.index(0, column), role).toString().contains(QLatin1Char('\n')))
                    << "column " << column << ", role " << role;
        // Cut to a narrow cell, it is still one line.
        EXPECT_FALSE(model.locationShown(0, results->table()->fontMetrics(), 60).contains(QLatin1Char('\n')));
        highlight(*results, {0});
        settle();
        EXPECT_EQ(shownText(*results, "detailTitle"), name);
        const QString path = shownText(*results, "detailPath");
        EXPECT_FALSE(path.contains(QLatin1Char('\n')));
        EXPECT_TRUE(path.endsWith(QStringLiteral("/two\\nparts/report\\n2024.txt"))) << path.toStdString();
        if (tool == ToolId::downloads) picture(*results, "results-name-with-newline");
    }

    // A copies group is titled by its first file's name.
    ScanItem first = finding(folder / "nl-x\ny-a.bin", 10), second = finding(folder / "nl-x\ny-b.bin", 10);
    // Sharing a copy group, the two files form a sidebar copies row titled after the first file,
    // escaped the same way.
    first.copyGroup = second.copyGroup = "file:nl";
    auto copies = view(found({first, second}));
    const auto& rows = copies->sidebarModel()->rows();
    const auto group = std::find_if(rows.begin(), rows.end(),
                                    [](const SidebarRow& row) { return row.kind == SidebarRow::Kind::copies; });
    ASSERT_NE(group, rows.end());
    EXPECT_EQ(group->title, QStringLiteral("nl-x\\ny-a.bin"));
    picture(*copies, "results-sidebar-name-with-newline");
}

// A search or a filter that hides every finding says so in its own words,
// not the scan's; and the detail pane follows the rows the table shows: a
// highlighted finding the search hides leaves it, and comes back with it.
TEST_F(ResultsViewTest, ASearchThatHidesEveryRowSaysSoAndTheDetailsFollowWhatIsShown) {
    auto results = view(found({finding(temp / "alpha.log", 20), finding(temp / "bravo.log", 10)}));
    ASSERT_EQ(names(results->visible()), (std::vector<std::string>{"alpha.log", "bravo.log"}));
    highlight(*results, {0});
    settle();
    EXPECT_EQ(shownText(*results, "detailTitle"), QStringLiteral("alpha.log"));
    // isVisibleTo the view checks the form's own visibility within the screen.
    auto formShown = [&] { return results->findChild<QWidget*>("detailForm")->isVisibleTo(results.get()); };
    EXPECT_TRUE(formShown());

    // Searching for bravo.log hides the highlighted alpha.log, so the pane switches to its
    // placeholder; clearing the search brings alpha back into the pane.
    results->setSearch("bravo.log");
    settle();
    EXPECT_EQ(names(results->visible()), (std::vector<std::string>{"bravo.log"}));
    EXPECT_FALSE(formShown()) << "the pane shows no finding the table hides";
    EXPECT_TRUE(results->findChild<QWidget*>("detailPlaceholder")->isVisibleTo(results.get()));
    picture(*results, "results-search-hides-highlighted");

    results->setSearch("");
    settle();
    EXPECT_TRUE(formShown()) << "shown again, it is shown in the pane again";
    EXPECT_EQ(shownText(*results, "detailTitle"), QStringLiteral("alpha.log"));

    struct Case {
        const char* name;
        std::function<void()> hideAll;
        std::string_view text;
    };
    // Which one hides every row decides the empty words: the search's when it alone matches
    // nothing, the filter's when the search would match.
    const std::vector<Case> cases{
        {"search", [&] { results->setSearch("no such name"); }, S::noSearchMatch},
        {"location filter", [&] { results->setLocation(URL(temp / "elsewhere")); }, S::noFilterMatch},
        {"both", [&] {
             results->setSearch("no such name");
             results->setLocation(URL(temp / "elsewhere"));
         },
         S::noSearchMatch},
        // The search finds a row by itself: the filter is what hides it.
        {"a search that matches, under a filter", [&] {
             results->setSearch("bravo.log");
             results->setLocation(URL(temp / "elsewhere"));
         },
         S::noFilterMatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hideAll();
        settle();
        ASSERT_TRUE(shown(*results, "emptyList"));
        EXPECT_EQ(results->findChild<QLabel*>("emptyTitle")->text(), qshown(c.text));
        EXPECT_FALSE(formShown());
        if (std::string_view(c.name) == "search") picture(*results, "results-search-no-match");
        if (std::string_view(c.name).starts_with("a search")) picture(*results, "results-filter-hides-search-match");
        // Search and location are reset after each case so the cases stay independent.
        results->setSearch("");
        results->setLocation(std::nullopt);
        settle();
    }
    // A search in a result that found nothing is no filter's doing.
    auto empty = view(found({}));
    // When the scan found nothing, the scan's words win over the search's.
    empty->setSearch("anything");
    EXPECT_EQ(empty->findChild<QLabel*>("emptyTitle")->text(), qshown(S::nothingFound));
}

// The location column writes a folder under the home from "~", whether it
// fits its cell whole or is cut: never the home's own path beside "~/…".
TEST_F(ResultsViewTest, TheLocationColumnWritesTheHomeOneWay) {
    const URL home = temp / "home";
    auto session = found({finding(home / ".config/autostart/updater.desktop", 20),
                          finding(home / ".local/share/applications/tool.desktop", 10),
                          finding(temp / "usr/bin/tool", 30)});
    // The screen is given the fake home, so locations under it start with "~".
    ResultsServices withHome = services();
    withHome.home = home;
    auto results = std::make_unique<ResultsView>(ToolId::security, session, withHome);
    results->resize(1180, 720);
    results->show();
    settle();
    ItemTableModel& model = *results->tableModel();
    std::map<std::string, QString> written;
    for (int row = 0; row < model.rowCount(); ++row)
        written[model.item(row)->url.filename().native()] =
            model.data(model.index(row, ItemTableModel::location), Qt::DisplayRole).toString();
    EXPECT_EQ(written["updater.desktop"], QStringLiteral("~/.config/autostart"));
    EXPECT_EQ(written["tool.desktop"], QStringLiteral("~/.local/share/applications"));
    // A folder outside the home keeps its full path.
    EXPECT_EQ(written["tool"], QString::fromStdString((temp / "usr/bin").native()));
    const QFontMetrics metrics = results->table()->fontMetrics();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString whole = model.data(model.index(row, ItemTableModel::location), Qt::DisplayRole).toString();
        EXPECT_EQ(model.locationShown(row, metrics, 10'000), whole);
        // With ample room the shown location equals the whole one; one pixel short, or at 90
        // pixels, it is cut and still never shows the home's path.
        for (int room : {metrics.horizontalAdvance(whole) - 1, 90})
            EXPECT_FALSE(model.locationShown(row, metrics, room).contains(QString::fromStdString(home.native())))
                << whole.toStdString();
    }
    picture(*results, "results-security-home-locations");
}

// A row clicked shows the detail pane; the first click on Details then hides
// it, and the next shows it again, on every tool's screen.
TEST_F(ResultsViewTest, TheFirstClickOnDetailsAfterARowIsClickedHidesThePane) {
    // Repeated on three tools' screens, each with two findings.
    for (ToolId tool : {ToolId::apps, ToolId::startup, ToolId::junk}) {
        SCOPED_TRACE(std::string(ToolRegistry::key(tool)));
        auto results = view(found({finding(temp / "alpha.desktop", 20), finding(temp / "bravo.desktop", 10)}), tool);
        QTableView& table = *results->table();
        auto* toggle = results->findChild<QToolButton*>("toggleDetails");
        ASSERT_TRUE(toggle);
        auto* pane = results->findChild<QWidget*>("detailPane");
        ASSERT_FALSE(pane->isVisible());
        const QRect cell = table.visualRect(results->tableModel()->index(0, ItemTableModel::name));
        // A real mouse click on row 0's name cell highlights it, opens the pane and checks the
        // toggle.
        QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        settle();
        ASSERT_TRUE(pane->isVisible()) << "a highlighted row shows the pane";
        EXPECT_TRUE(toggle->isChecked());
        // The toggle's next click hides the pane, and the one after shows it again.
        QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
        EXPECT_FALSE(pane->isVisible()) << "the first click hides it";
        EXPECT_FALSE(toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
        EXPECT_TRUE(pane->isVisible());
        EXPECT_TRUE(toggle->isChecked());
    }
}
