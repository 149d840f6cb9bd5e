/*
 * Drives the overview page through fake system facts and a queue of background jobs, and checks
 * what each widget shows before and after the workers run. The fixture's services() hands the page
 * closures that read the fixture's own fields (status, trash, system, fullDiskAccessExists), so a
 * test changes those fields before makeView or showAll and the page picks them up on its next
 * refresh. Background work is only pushed onto `jobs`. runWorkers pops and runs each job, drains
 * the main queue so the results posted back reach the page, then settles. Widgets are found by
 * object name, and logRun seeds the action log that feeds the freed figures, the last-run cells
 * and the never-run cards.
 */
#include "OrvoCleanApp/Overview/OverviewView.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/TextServices.hpp"
#include "Support/PinnedLocale.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <deque>

using namespace orvo;
using namespace orvo::test;

namespace {

// Passes fixed wording through the same display step the page uses, so expectations match the
// shown text rather than the raw string.
QString shownText(std::string_view text) { return QString::fromStdString(S::shown(text)); }
// Uses the platform's byte formatter, so expectations follow whatever units and rounding it picks
// instead of hard-coding a string.
QString bytes(int64_t count) { return QString::fromStdString(platform::formatByteCount(count)); }

// Decimal gigabyte; every disk, memory and trash size in these tests is a multiple of it.
constexpr int64_t GB = 1'000'000'000;

// The page over fake facts and the sandbox's action log. The workers' jobs wait
// in a queue until the test runs them, so what the page shows before and after
// each one arrives can be looked at.
class OverviewViewTest : public WidgetFixture {
protected:
    std::unique_ptr<OverviewView> view;
    // Parked background work in arrival order; nothing here runs until runWorkers, so the page's
    // state between refresh and results can be inspected.
    std::deque<std::function<void()>> jobs;
    // Defaults: a 500 GB disk with 200 GB free, so the disk gauge would read (500 − 200) / 500 =
    // 60 %, and three hours of uptime.
    StatusFacts status{.capacity = 500 * GB, .available = 200 * GB, .uptime = 3 * 3600.0};
    // The Trash size handed to the page; nullopt stands for a size that couldn't be read and is
    // shown as the needs-access text.
    std::optional<int64_t> trash = 12'000'000;
    // Built in a lambda so unset members keep SystemFacts' defaults; the gauge cases fall back to
    // its 42 % processor load and 81 % charge.
    SystemFacts system = [] {
        SystemFacts facts;
        facts.memoryUsed = 6 * GB;
        facts.memoryTotal = 16 * GB;
        facts.cpuLoad = 0.42;
        facts.batteryCharge = 81;
        return facts;
    }();
    // When false, the page treats full disk access as not existing on this platform and shows no
    // access row at all.
    bool fullDiskAccessExists = false;
    // Counts system-fact reads so tests can prove that a refresh really read again, or that a job
    // outliving its page still ran once.
    int systemReads = 0;

    void SetUp() override {
        // Four tools, in the order the grid, the last-run cells and the never-run cards list them.
        makeStateWith({tool("duplicates"), tool("largeOld"), tool("junk"), tool("trashBins")});
    }

    OverviewServices services() {
        OverviewServices made;
        made.main = main;
        // Queues work instead of running it, so the first paint shows only what the page read
        // synchronously.
        made.background = [this](std::function<void()> work) { jobs.push_back(std::move(work)); };
        // Also asserts the page asks for the facts of the home folder and no other place.
        made.statusFacts = [this](const URL& at) {
            EXPECT_EQ(at, home);
            return status;
        };
        made.trashSize = [this](const URL&) { return trash; };
        made.systemFacts = [this](const URL&) {
            ++systemReads;
            return system;
        };
        made.fullDiskAccessExists = fullDiskAccessExists;
        return made;
    }

    // Made and shown, which refreshes it; the workers have not run yet.
    void makeView(int width = 1100, int height = 1500) {
        // Replaces any earlier page; showing it triggers the refresh that queues the background
        // jobs.
        view = std::make_unique<OverviewView>(context(), services());
        view->resize(width, height);
        view->show();
        settle();
    }
    // Runs every waiting job and hands its results to the page.
    void runWorkers() {
        // Loops until the deque is empty rather than over a snapshot, so a job queued by another
        // job also runs.
        while (!jobs.empty()) {
            // Moved out before popping, so the job object survives its removal and may push onto
            // the deque while it runs.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        // Workers post their results to the main queue; draining it delivers them to the page
        // before anything is checked.
        main->drain();
        settle();
    }
    void showAll() {
        makeView();
        runWorkers();
    }

    template <class T = QWidget>
    T* find(const QString& name) {
        return view->findChild<T*>(name);
    }
    QString textOf(const QString& name) {
        auto* found = find<QLabel>(name);
        return found ? found->text() : QStringLiteral("<none>");
    }
    std::vector<std::string> gaugeNames() {
        std::vector<std::string> names;
        // The fixed list gives the gauges that exist in display order, whatever order the page
        // created them in.
        for (const char* name : {"gauge.disk", "gauge.memory", "gauge.cpu", "gauge.battery"})
            if (find(name)) names.emplace_back(name);
        return names;
    }
    std::vector<std::string> cardIDs() {
        std::vector<std::string> ids;
        // Takes the ids from the page's model and checks that each has a card widget, so a
        // suggestion with no card fails the test.
        for (const auto& suggestion : view->suggestions()) {
            EXPECT_NE(find(QString::fromStdString("suggestion." + suggestion.id)), nullptr) << suggestion.id;
            ids.push_back(suggestion.id);
        }
        return ids;
    }
    void click(const QString& name) {
        auto* button = find<QAbstractButton>(name);
        // An ASSERT in a void helper only returns from the helper; the test itself carries on
        // after the failure.
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // Every entry goes to the Trash with a fresh id. Tests reuse a path to pair a put-back with
    // the move it undoes.
    void logRun(const std::string& module, Outcome outcome, int64_t size, Date time, const std::string& path = "/x") {
        log->append({LogEntry(UUID::random(), time, module, Destination::trash, path, size, std::nullopt, outcome,
                              std::nullopt, std::nullopt)});
    }
};

// One card per tool, with the id "neverRun." plus the log module name "Tool <id>", in tool order.
const std::vector<std::string> neverRunAll{"neverRun.Tool duplicates", "neverRun.Tool largeOld", "neverRun.Tool junk",
                                           "neverRun.Tool trashBins"};

} // namespace

TEST_F(OverviewViewTest, FreshInstallationShowsZerosTheNinetyDayWindowAndANeverRunCardPerTool) {
    makeView();
    // First paint: the disk from the synchronous read, nothing from the workers.
    EXPECT_EQ(gaugeNames(), std::vector<std::string>{"gauge.disk"});
    // No Trash row yet, because the Trash size comes from a worker and not from the synchronous
    // read.
    EXPECT_EQ(find("value.trash"), nullptr);
    // Before the results arrive the list is empty but the nothing-to-suggest line is also absent,
    // so waiting isn't mistaken for having nothing to say.
    EXPECT_TRUE(view->suggestions().empty());
    EXPECT_EQ(find("nothingToSuggest"), nullptr);
    // The first refresh queues exactly two jobs; ComingBackToTheApplicationRefreshes expects the
    // same count for each later refresh.
    EXPECT_EQ(jobs.size(), 2u);

    runWorkers();
    EXPECT_EQ(gaugeNames(), (std::vector<std::string>{"gauge.disk", "gauge.memory", "gauge.cpu", "gauge.battery"}));
    EXPECT_EQ(textOf("freedThisMonthValue"), bytes(0));
    EXPECT_EQ(textOf("freedThisWeek"), shownText(S::thisWeek) + ": " + bytes(0));
    EXPECT_EQ(textOf("freedAll"), shownText(S::allTime) + ": " + bytes(0));
    EXPECT_EQ(textOf("itemsHandled"), shownText(S::itemsHandled) + ": 0");
    EXPECT_EQ(textOf("itemsPutBack"), shownText(S::itemsPutBack) + ": 0");
    // With no retention setting stored, the window line states 90 days.
    EXPECT_EQ(textOf("allTimeWindow"), "All time means the last 90 days, as long as the action log is kept.");
    for (const auto& t : state->tools()) {
        // The grid cell and the status row word the missing run differently: "Last run: never"
        // beside the plain never text.
        EXPECT_EQ(textOf(QString::fromStdString("cellLastRun." + t.id)), "Last run: never");
        EXPECT_EQ(textOf(QString::fromStdString("statusLastRun." + t.id)), shownText(S::never));
    }
    EXPECT_EQ(cardIDs(), neverRunAll);
    for (const auto& t : state->tools()) {
        const QString id = QString::fromStdString("neverRun.Tool " + t.id);
        EXPECT_EQ(textOf("suggestionText." + id), QString::fromStdString(t.title + " hasn’t been run yet."));
        EXPECT_NE(find("open." + id), nullptr);
    }
    // A card's open button switches the selected screen to that tool's id.
    click("open.neverRun.Tool junk");
    EXPECT_EQ(state->selectedScreen(), "junk");
}

TEST_F(OverviewViewTest, TheWindowLineFollowsTheLogsRetention) {
    struct Case {
        int64_t days;
        QString line; // empty: no line
    };
    // Zero days drops the line entirely, one day takes the singular, and 1,000 shows the thousands
    // separator.
    for (const Case& c : std::vector<Case>{
             {0, {}},
             {1, "All time means the last 1 day, as long as the action log is kept."},
             {1000, "All time means the last 1,000 days, as long as the action log is kept."},
         }) {
        SCOPED_TRACE(c.days);
        state->set(Settings::retentionDays, c.days);
        // Each case builds a new page, so it reads the retention setting afresh.
        showAll();
        if (c.line.isEmpty())
            EXPECT_EQ(find("allTimeWindow"), nullptr);
        else
            EXPECT_EQ(textOf("allTimeWindow"), c.line);
    }
}

TEST_F(OverviewViewTest, TheLogsFiguresFillTheHeroTheLastRunsAndTheNeverRunCards) {
    const Date now = Date::now();
    // Times are relative to now so the windows don't depend on when the test runs; the move ten
    // days old falls outside the week but inside the month.
    logRun("Tool junk", Outcome::movedToTrash, 3 * GB, now.addingSeconds(-3600), "/a");
    logRun("Tool junk", Outcome::permanentlyDeleted, 1 * GB, now.addingSeconds(-10 * 86400.0), "/b");
    logRun("Tool largeOld", Outcome::movedToTrash, 2 * GB, now.addingSeconds(-1800), "/c");
    logRun("Tool largeOld", Outcome::putBack, 2 * GB, now.addingSeconds(-60), "/c");
    logRun("Tool duplicates", Outcome::skippedInUse, 5, now.addingSeconds(-120));
    showAll();

    // Month: 3 + 1 + 2 moved or deleted, minus the 2 put back, gives 4 GB. Week: 3 + 2 − 2 = 3 GB.
    // Items handled counts the three moves and deletions but not the skip; the put-back is counted
    // on its own.
    EXPECT_EQ(textOf("freedThisMonthValue"), bytes(4 * GB));
    EXPECT_EQ(textOf("freedThisWeek"), shownText(S::thisWeek) + ": " + bytes(3 * GB));
    EXPECT_EQ(textOf("freedAll"), shownText(S::allTime) + ": " + bytes(4 * GB));
    EXPECT_EQ(textOf("itemsHandled"), shownText(S::itemsHandled) + ": 3");
    EXPECT_EQ(textOf("itemsPutBack"), shownText(S::itemsPutBack) + ": 1");
    // The date comes from the page's own stats, so the expected text formats exactly the Date the
    // page holds.
    const Date junkRun = view->stats().lastRun.at("Tool junk");
    EXPECT_EQ(textOf("cellLastRun.junk"), QString::fromStdString("Last run " + platform::abbreviatedDate(junkRun)));
    EXPECT_EQ(textOf("statusLastRun.junk"), QString::fromStdString(platform::abbreviatedDateShortTime(junkRun)));
    // A skip is a run too; only the Trash bins tool never ran.
    EXPECT_EQ(cardIDs(), std::vector<std::string>{"neverRun.Tool trashBins"});
}

TEST_F(OverviewViewTest, AnUnreadableLogCountsAsEmpty) {
    logRun("Tool junk", Outcome::movedToTrash, GB, Date::now());
    // A link where the log file should be makes every read fail.
    const auto file = log->file;
    // The data is kept under another name and a symlink takes the log's place.
    std::filesystem::rename(file, temp / "moved.jsonl");
    std::filesystem::create_symlink(temp / "moved.jsonl", file);
    showAll();
    // Every figure falls back to zero and every tool to never-run, exactly as if the log were
    // empty.
    EXPECT_EQ(textOf("freedThisMonthValue"), bytes(0));
    EXPECT_EQ(textOf("itemsHandled"), shownText(S::itemsHandled) + ": 0");
    EXPECT_EQ(textOf("cellLastRun.junk"), "Last run: never");
    EXPECT_EQ(cardIDs(), neverRunAll);
}

TEST_F(OverviewViewTest, GaugesShowWhatTheFactsHold) {
    struct Case {
        const char* name;
        std::function<void(StatusFacts&, SystemFacts&)> change;
        std::vector<std::string> gauges;
        const char* gauge; // checked: its text and drawn share
        QString text;
        double shown;
    };
    const std::vector<std::string> all{"gauge.disk", "gauge.memory", "gauge.cpu", "gauge.battery"};
    // A processor load of 1.5 prints as "150 %" but draws a full ring of 1.0. Without a battery
    // its gauge disappears, and a 7 % charge draws 0.07.
    for (const Case& c : std::vector<Case>{
             {"disk three quarters full",
              [](StatusFacts& s, SystemFacts&) {
                  // Used share is (capacity − available) / capacity: (500 − 125) / 500 = 0.75,
                  // printed "75 %".
                  s.capacity = 500 * GB;
                  s.available = 125 * GB;
              },
              all, "gauge.disk", "75 %", 0.75},
             {"processor at 150 %", [](StatusFacts&, SystemFacts& f) { f.cpuLoad = 1.5; }, all, "gauge.cpu", "150 %", 1.0},
             {"memory cut toward zero",
              [](StatusFacts&, SystemFacts& f) {
                  // 999 of 1000 prints "99 %", cut down rather than rounded to 100, while the ring
                  // draws the exact 0.999.
                  f.memoryUsed = 999;
                  f.memoryTotal = 1000;
              },
              all, "gauge.memory", "99 %", 0.999},
             {"no battery", [](StatusFacts&, SystemFacts& f) { f.batteryCharge.reset(); },
              {"gauge.disk", "gauge.memory", "gauge.cpu"}, "gauge.cpu", "42 %", 0.42},
             {"battery prints its charge", [](StatusFacts&, SystemFacts& f) { f.batteryCharge = 7; }, all,
              "gauge.battery", "7 %", 0.07},
             {"disk of no size and no memory total",
              [](StatusFacts& s, SystemFacts& f) {
                  // A zero total drops the disk and memory gauges instead of dividing by zero.
                  s.capacity = 0;
                  f.memoryTotal = 0;
              },
              {"gauge.cpu", "gauge.battery"}, "gauge.cpu", "42 %", 0.42},
         }) {
        SCOPED_TRACE(c.name);
        // Saves the fixture's facts so each case starts from the defaults; they are restored once
        // the case is checked.
        auto keptStatus = status;
        auto keptSystem = system;
        c.change(status, system);
        showAll();
        EXPECT_EQ(gaugeNames(), c.gauges);
        auto* gauge = find<RingGauge>(c.gauge);
        ASSERT_NE(gauge, nullptr);
        EXPECT_EQ(gauge->text(), c.text);
        // Compares the share the ring draws, which is clamped, with the printed text, which isn't.
        EXPECT_DOUBLE_EQ(gauge->shownValue(), c.shown);
        status = keptStatus;
        system = keptSystem;
    }
}

TEST_F(OverviewViewTest, FactRowsAppearOnlyWithTheirFacts) {
    struct Case {
        const char* name;
        StatusFacts facts;
        std::optional<int64_t> trash;
        bool fullDiskAccessExists;
        QString disk, purgeable, trashText, uptime, access; // "<none>": no row
    };
    const QString none = "<none>";
    // Available space first, then capacity, joined by a middle dot.
    const QString diskLine = bytes(120 * GB) + " available · " + bytes(494 * GB);
    // Default-built facts leave capacity at zero and purgeable unset, so their rows vanish. Uptime
    // prints in whole hours rounded down (59 minutes gives "0 hours", 90000 s = 25 h gives "1 day
    // 1 hour"). A Trash of 0 still shows a row, a nullopt Trash shows the needs-access text, and
    // an unset access flag reads as unknown.
    for (const Case& c : std::vector<Case>{
             {"this system", {.capacity = 494 * GB, .available = 120 * GB, .uptime = 59 * 60.0}, 5 * GB, false,
              diskLine, none, bytes(5 * GB), "0 hours", none},
             {"purgeable and full disk access granted",
              {.capacity = 494 * GB, .available = 120 * GB, .purgeable = 3 * GB, .uptime = 90000.0,
               .fullDiskAccess = true},
              0, true, diskLine, bytes(3 * GB), bytes(0), "1 day 1 hour", shownText(S::granted)},
             {"nothing readable, access refused",
              {.fullDiskAccess = false}, std::nullopt, true, none, none, shownText(S::trashNeedsAccess), none,
              shownText(S::notGranted)},
             {"access unknown", {.uptime = 30 * 3600.0}, 1, true, none, none, bytes(1), "1 day 6 hours",
              shownText(S::unknown)},
         }) {
        SCOPED_TRACE(c.name);
        // All three inputs are set before showAll, so the new page's refresh reads them.
        status = c.facts;
        trash = c.trash;
        fullDiskAccessExists = c.fullDiskAccessExists;
        showAll();
        EXPECT_EQ(textOf("value.disk"), c.disk);
        EXPECT_EQ(textOf("value.purgeable"), c.purgeable);
        EXPECT_EQ(textOf("value.trash"), c.trashText);
        EXPECT_EQ(textOf("value.uptime"), c.uptime);
        EXPECT_EQ(textOf("value.fullDiskAccess"), c.access);
    }
}

TEST_F(OverviewViewTest, EachKindOfSuggestionHasItsTextToolAndIcon) {
    // Every tool has run, so only the facts suggest.
    for (const auto& t : state->tools()) logRun(t.session->scanner()->name(), Outcome::movedToTrash, 1, Date::now());
    // 9 GB free of 500, fifteen days of uptime, no full disk access and a 2 GB Trash: each fact
    // yields its own card.
    status = {.capacity = 500 * GB, .available = 9 * GB, .uptime = 15 * 86400.0, .fullDiskAccess = false};
    trash = 2 * GB;
    showAll();
    struct Case {
        std::string id;
        std::optional<std::string> opens;
        std::string_view text;
    };
    const std::vector<Case> cases{
        {"lowSpace", "largeOld", S::suggestLowSpace},
        {"longUptime", std::nullopt, S::suggestLongUptime},
        {"bigTrash", "trashBins", S::suggestBigTrash},
        {"noFDA", std::nullopt, S::suggestNoFDA},
    };
    // ASSERT first, so indexing the suggestions by the case index below stays within bounds.
    ASSERT_EQ(cardIDs(), (std::vector<std::string>{"lowSpace", "longUptime", "bigTrash", "noFDA"}));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        const auto& suggestion = view->suggestions()[i];
        // tool() gives the id of the screen a suggestion opens, or nullopt for advice that only
        // informs.
        EXPECT_EQ(view->tool(suggestion), c.opens);
        EXPECT_EQ(view->text(suggestion), c.text);
        const QString id = QString::fromStdString(c.id);
        EXPECT_EQ(textOf("suggestionText." + id), shownText(c.text));
        // Only suggestions that open a tool get an open button.
        EXPECT_EQ(find("open." + id) != nullptr, c.opens.has_value());
        auto* tile = find("suggestion." + id)->findChild<IconTile*>();
        // A card's icon takes its tool's style, or the overview's own style when it opens nothing.
        EXPECT_EQ(tile->style(), ToolRegistry::styleOf(c.opens.value_or("overview")));
    }
    click("open.bigTrash");
    EXPECT_EQ(state->selectedScreen(), "trashBins");

    // A never-run suggestion whose tool is gone names what it was given and opens nothing.
    const Suggestion stray{"neverRun.Old tool", Suggestion::Kind::neverRun("Old tool")};
    EXPECT_EQ(view->text(stray), "Old tool hasn’t been run yet.");
    EXPECT_EQ(view->tool(stray), std::nullopt);
}

TEST_F(OverviewViewTest, NotNowDontShowAgainAndReset) {
    // 5 GB free puts the low-space card at the head of the list.
    status.available = 5 * GB;
    showAll();
    ASSERT_EQ(cardIDs().front(), "lowSpace");
    EXPECT_EQ(find("resetSuggestions"), nullptr);

    const Date before = Date::now();
    click("notNow.lowSpace");
    // Dismissing refreshes the page, so its jobs have to run before the cards are checked.
    runWorkers();
    const Date after = Date::now();
    const Date until = state->get(Settings::overviewHidden).at("lowSpace");
    // Not-now hides the card until 604800 s (seven days) after the click, bounded by clock
    // readings taken before and after it.
    EXPECT_GE(until.secondsSinceReferenceDate, before.secondsSinceReferenceDate + 604800);
    EXPECT_LE(until.secondsSinceReferenceDate, after.secondsSinceReferenceDate + 604800);
    EXPECT_EQ(find("suggestion.lowSpace"), nullptr);
    EXPECT_NE(find("resetSuggestions"), nullptr);

    // Don't-show-again stores the distant future, so the entry never expires.
    click("dontShowAgain.neverRun.Tool junk");
    runWorkers();
    EXPECT_EQ(state->get(Settings::overviewHidden).at("neverRun.Tool junk"), Date::distantFuture());
    EXPECT_EQ(cardIDs(), (std::vector<std::string>{"neverRun.Tool duplicates", "neverRun.Tool largeOld",
                                                   "neverRun.Tool trashBins"}));

    // A week later the low-space card is back while its entry stays, and so does the reset button.
    auto hidden = state->get(Settings::overviewHidden);
    // A hide time in the past brings the card back while the entry stays stored, which keeps the
    // reset button visible.
    hidden["lowSpace"] = Date::now().addingSeconds(-1);
    state->set(Settings::overviewHidden, hidden);
    view->refresh();
    runWorkers();
    EXPECT_EQ(cardIDs().front(), "lowSpace");
    EXPECT_EQ(state->get(Settings::overviewHidden).size(), 2u);
    EXPECT_NE(find("resetSuggestions"), nullptr);

    click("resetSuggestions");
    runWorkers();
    EXPECT_TRUE(state->get(Settings::overviewHidden).empty());
    EXPECT_EQ(find("resetSuggestions"), nullptr);
    // After the reset: the low-space card plus the four never-run cards.
    EXPECT_EQ(cardIDs().size(), 5u);
    // Stored as the state stores it.
    const auto stored = defaults->dictionary("overviewHidden");
    // An empty table may be stored as an empty dictionary or not at all.
    EXPECT_TRUE(!stored || stored->empty());
}

TEST_F(OverviewViewTest, TabReachesStartCheckupEveryNextStepAndEveryToolInReadingOrder) {
    status.available = 5 * GB; // a low-space card, whose step opens a tool
    showAll();
    // The facts arrive in pieces and each redraws its sections; a second refresh does so again.
    view->refresh();
    runWorkers();
    view->activateWindow();
    // Keyboard focus only moves by Tab in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));

    // Reading order: the checkup button, then each card's open, not-now and don't-show-again
    // buttons in card order, then the all-tools link and the grid cells.
    std::vector<std::string> expected{"overviewCheckup"};
    for (const auto& id : cardIDs())
        for (const char* prefix : {"open.", "notNow.", "dontShowAgain."})
            if (find(QString::fromStdString(prefix + id))) expected.push_back(prefix + id);
    // The checkup button plus the low-space card's three buttons make at least four stops.
    ASSERT_GE(expected.size(), 4u);
    EXPECT_EQ(expected[1], "open.lowSpace");
    // The way to every tool stands beside the Tools heading, above the grid.
    expected.push_back("allToolsLink");
    for (const auto& tool : state->tools()) expected.push_back("cell." + tool.id);

    auto* start = find<QPushButton>("overviewCheckup");
    ASSERT_NE(start, nullptr);
    start->setFocus(Qt::TabFocusReason);
    std::vector<std::string> reached;
    // Records the focused widget before each Tab, so the number of presses equals the number of
    // expected stops.
    for (std::size_t press = 0; press < expected.size(); ++press) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        reached.push_back(focus->objectName().toStdString());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(reached, expected);
}

TEST_F(OverviewViewTest, NothingToSuggestWaitsForTheLogAndTheTrash) {
    // Every tool has run and the default facts raise nothing, so no card is due.
    for (const auto& t : state->tools()) logRun(t.session->scanner()->name(), Outcome::movedToTrash, 1, Date::now());
    makeView();
    // Before the log and Trash results arrive the page doesn't yet claim there is nothing to
    // suggest.
    EXPECT_EQ(find("nothingToSuggest"), nullptr);
    runWorkers();
    EXPECT_TRUE(view->suggestions().empty());
    EXPECT_EQ(textOf("nothingToSuggest"), shownText(S::nothingToSuggest));
}

TEST_F(OverviewViewTest, CheckupButtonStartsARunOnlyWhenNothingElseRuns) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool starts;
    };
    for (const Case& c : std::vector<Case>{
             {"nothing included", [this] { state->set(Settings::checkupIncluded, {}); }, false},
             {"a tool is busy",
              [this] {
                  state->set(Settings::checkupIncluded, {"junk"});
                  // The second tool (largeOld) scanning makes the state busy, which blocks the
                  // checkup.
                  auto session = state->tools()[1].session;
                  session->setScope({temp.path()});
                  session->startScan();
              },
              false},
             {"idle", [this] { state->set(Settings::checkupIncluded, {"junk"}); }, true},
         }) {
        SCOPED_TRACE(c.name);
        // Fresh state for each case, so a scan from the busy case can't carry into the next one.
        makeStateWith({tool("duplicates"), tool("largeOld"), tool("junk"), tool("trashBins")});
        for (const auto& t : state->tools()) t.session->setScope({temp.path()});
        reminders->applied.clear();
        showAll();
        c.arrange();
        // Selecting the overview first makes the check that the click lands on the checkup screen
        // meaningful.
        state->setSelectedScreen("overview");
        const Date pressed = Date::now();
        click("overviewCheckup");
        // The button always switches to the checkup screen, whether or not a run starts.
        EXPECT_EQ(state->selectedScreen(), "checkup");
        EXPECT_EQ(state->checkup()->isScanning(), c.starts);
        EXPECT_EQ(state->get(Settings::lastCheckup), std::nullopt); // only when the run has ended
        // Pumps at most 200 turns, advancing the fake clock by the checkup's refresh interval each
        // turn, until neither the checkup nor any tool session is busy.
        for (int turn = 0; turn < 200 && (state->checkup()->isScanning() || state->busySession()); ++turn) {
            main->waitForWork(0.05);
            main->advance(Checkup::refreshInterval);
        }
        ASSERT_FALSE(state->checkup()->isScanning());
        main->drain();
        if (c.starts) {
            ASSERT_TRUE(state->get(Settings::lastCheckup));
            EXPECT_GE(*state->get(Settings::lastCheckup), pressed);
            // A completed run applies reminders once; a run that never started applies none.
            EXPECT_EQ(reminders->applied.size(), 1u);
        } else {
            EXPECT_EQ(state->get(Settings::lastCheckup), std::nullopt);
            EXPECT_TRUE(reminders->applied.empty());
        }
        // The page goes before the next case rebuilds the state it was made over.
        view.reset();
    }
}

TEST_F(OverviewViewTest, ToolCellsOpenTheirToolAndCarryItsTitle) {
    showAll();
    for (const auto& t : state->tools()) {
        SCOPED_TRACE(t.id);
        const QString name = QString::fromStdString("cell." + t.id);
        // Each cell's accessible name is its tool's title.
        EXPECT_EQ(find(name)->accessibleName(), QString::fromStdString(t.title));
        // Resetting the selection each time makes every click prove its own navigation.
        state->setSelectedScreen("overview");
        click(name);
        EXPECT_EQ(state->selectedScreen(), t.id);
    }
}

TEST_F(OverviewViewTest, ARefreshKeepsTheLastFiguresUntilNewOnesArriveAndANewPageStartsEmpty) {
    logRun("Tool junk", Outcome::movedToTrash, GB, Date::now());
    showAll();
    // The new log entry and the higher load only show after the new jobs run.
    logRun("Tool junk", Outcome::movedToTrash, GB, Date::now());
    system.cpuLoad = 0.9;
    view->refresh();
    settle();
    // Meanwhile: the last figures, the last gauges.
    EXPECT_EQ(textOf("freedThisMonthValue"), bytes(GB));
    EXPECT_EQ(find<RingGauge>("gauge.cpu")->text(), "42 %");
    runWorkers();
    EXPECT_EQ(textOf("freedThisMonthValue"), bytes(2 * GB));
    EXPECT_EQ(find<RingGauge>("gauge.cpu")->text(), "90 %");

    // Leaving and coming back: a new page without the system's figures until read.
    view = std::make_unique<OverviewView>(context(), services());
    view->resize(1100, 1500);
    view->show();
    settle();
    EXPECT_EQ(gaugeNames(), std::vector<std::string>{"gauge.disk"});
    EXPECT_EQ(textOf("freedThisMonthValue"), bytes(0));
    runWorkers();
    EXPECT_EQ(textOf("freedThisMonthValue"), bytes(2 * GB));
}

TEST_F(OverviewViewTest, ComingBackToTheApplicationRefreshes) {
    showAll();
    // Becoming active while already active queues nothing; only a change from inactive to active
    // refreshes.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(jobs.empty()) << "still active: nothing to read again";
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(jobs.empty());
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(jobs.size(), 2u);
    runWorkers();
    // Two reads: one from showAll and one from the reactivation.
    EXPECT_EQ(systemReads, 2);
    // Not while the page is hidden.
    view->hide();
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(jobs.empty());
}

TEST_F(OverviewViewTest, ResultsArrivingAfterThePageIsGoneAreDropped) {
    makeView();
    // The page is destroyed while its jobs still wait in the queue.
    view.reset();
    runWorkers(); // would touch the page were it held
    // The job still ran and read the facts, but its result had no page to reach.
    EXPECT_EQ(systemReads, 1);
}

TEST_F(OverviewViewTest, Pictures) {
    // A fresh installation.
    showAll();
    saveScreen(*view, "overview-fresh");

    // A busy home on a nearly full disk, with a large Trash, after weeks without a restart.
    const Date now = Date::now();
    // Forty runs, one per day back from now, alternating duplicates (even i) and junk (odd i),
    // sized 350 MB plus i MB.
    for (int i = 0; i < 40; ++i)
        logRun(i % 2 ? "Tool junk" : "Tool duplicates", Outcome::movedToTrash, 350'000'000 + i * 1'000'000,
               now.addingSeconds(-i * 86400.0), "/p" + std::to_string(i));
    // Undoes the junk run of one day ago, which used path /p1.
    logRun("Tool junk", Outcome::putBack, 350'000'000, now, "/p1");
    status = {.capacity = 494 * GB, .available = 7 * GB, .uptime = 19 * 86400.0 + 5 * 3600};
    trash = 3'400'000'000;
    system.cpuLoad = 1.35;
    system.memoryUsed = 14 * GB;
    showAll();
    saveScreen(*view, "overview-busy-low-disk");

    // A desktop machine: no battery.
    system.batteryCharge.reset();
    showAll();
    EXPECT_EQ(gaugeNames().size(), 3u);
    saveScreen(*view, "overview-no-battery");

    // As narrow as the main window lets it be: the grid in fewer columns.
    view->resize(910, 1500);
    settle();
    for (const char* name : {"overviewFreed", "overviewGauges", "overviewStatus", "nextSteps", "toolGrid"}) {
        auto* section = find(name);
        // Each section's right edge stays at least 24 px inside the page.
        EXPECT_LE(section->mapTo(view.get(), QPoint(section->width(), 0)).x(), view->width() - 24) << name;
        // No section is squeezed shorter than the height it asks for.
        EXPECT_GE(section->height(), section->minimumSizeHint().height()) << name;
    }
    saveScreen(*view, "overview-narrow");
}
