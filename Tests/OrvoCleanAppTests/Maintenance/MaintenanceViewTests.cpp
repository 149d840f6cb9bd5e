#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCleanApp/Maintenance/MaintenanceView.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Support/FakeTool.hpp"
#include "Support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> rebuild{"/usr/bin/update-desktop-database", "/home/u/.local/share/applications"};

class MaintenanceViewTest : public AdminScreenFixture {
protected:
    std::unique_ptr<MaintenanceView> view;
    std::vector<std::vector<std::string>> ranAsUser;
    CommandResult userResult{"", 0, 0.4, ""};
    // The search index rebuild's command lines; none: no indexer runs.
    std::function<std::optional<AdminServices::CommandLines>()> searchIndex = [] { return std::nullopt; };
    // Runs the user's commands for real rather than recording them.
    bool runForReal = false;
    // Which programs are installed, by path: all of them unless a test says otherwise.
    std::function<bool(const std::string&)> installed = [](const std::string&) { return true; };

    // Opens the page; `settled`: and waits until its look-ups and calls have ended.
    void open(bool settled = true) {
        AdminServices services{helper, main, [] { return std::vector<std::vector<std::string>>{rebuild}; },
                               [this] { return searchIndex(); },
                               [this](const std::vector<std::string>& line) {
                                   if (runForReal) return runCommand(line);
                                   ranAsUser.push_back(line);
                                   CommandResult result = userResult;
                                   result.command = line[0] + " " + line[1];
                                   return result;
                               },
                               [this](const std::string& program) { return installed(program); }};
        ownActions();
        view = std::make_unique<MaintenanceView>(context(), services);
        view->resize(860, 680);
        view->show();
        if (settled) finish(*view);
    }
    template <class T = QWidget>
    T* find(const QString& name) {
        return AdminScreenFixture::find<T>(*view, name);
    }
    QString results(const char* key) {
        auto* label = find<QLabel>(QStringLiteral("results.") + key);
        return label ? label->text() : QString();
    }
    static MaintenanceView::Item item(std::string_view key) {
        for (const auto& each : MaintenanceView::items())
            if (each.key() == key) return each;
        ADD_FAILURE() << key;
        return MaintenanceView::Item::openWith();
    }
    // Presses Run… of `key`, confirms and waits for the run's end.
    void runConfirmed(const char* key) {
        click(*view, QStringLiteral("run.") + key);
        answer(*view, "maintenanceConfirm", "maintenanceConfirmRun");
        finish(*view);
    }
};

} // namespace

TEST_F(MaintenanceViewTest, WithTheHelperOffOnlyTheOpenWithRebuildCanRun) {
    unit = "disabled";
    useScriptedHelper();
    open();
    const char* keys[] = {"flushDNS", "purgeMemory", "reindexSpotlight", "periodicScripts", "openWith"};
    int lastY = -1;
    for (const char* key : keys) {
        auto* row = find<QWidget>(QStringLiteral("row.") + key);
        ASSERT_NE(row, nullptr) << key;
        EXPECT_GT(row->y(), lastY) << key;
        lastY = row->y();
        auto* run = find<QPushButton>(QStringLiteral("run.") + key);
        // No search indexer runs here: the re-index has no Run… at all.
        if (std::string_view(key) == "reindexSpotlight") {
            EXPECT_EQ(run, nullptr);
            continue;
        }
        ASSERT_NE(run, nullptr) << key;
        EXPECT_EQ(run->isEnabled(), std::string_view(key) == "openWith") << key;
    }
    EXPECT_TRUE(find<QWidget>("helperInstall")->isVisible());
    // Titled beside its tile, as every tool's page is.
    ASSERT_NE(find<QLabel>("pageTitle"), nullptr);
    EXPECT_EQ(find<QLabel>("pageTitle")->text(), "Maintenance");
    saveScreen(*view, "maintenance-helper-off");
}

// A task whose program isn't installed is offered to no one, whatever the
// helper's state: no Run…, a line naming the program, and nothing run or logged.
TEST_F(MaintenanceViewTest, ATaskWhoseProgramIsNotInstalledHasNoRunButton) {
    struct Case {
        const char* missing; // the program that isn't installed
        const char* key;     // the task it stops
        std::string line;
    };
    const Case cases[] = {
        {"/usr/sbin/sysctl", "purgeMemory", "Not available on this system: sysctl is not installed."},
        {"/usr/bin/run-parts", "periodicScripts", "Not available on this system: run-parts is not installed."},
        {"/usr/bin/systemctl", "flushDNS", "Not available on this system: systemctl is not installed."},
        {"/usr/bin/update-desktop-database", "openWith",
         "Not available on this system: update-desktop-database is not installed."},
    };
    searchIndex = []() -> std::optional<AdminServices::CommandLines> {
        return AdminServices::CommandLines{{"/usr/bin/balooctl", "purge"}};
    };
    useTestRoot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        installed = [&c](const std::string& program) { return program != c.missing; };
        open();
        EXPECT_EQ(find<QPushButton>(QStringLiteral("run.") + c.key), nullptr);
        auto* line = find<QLabel>(QStringLiteral("unavailable.") + c.key);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text().toStdString(), c.line);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(view->unavailable(item(c.key)), c.line);
        // Every other task stays on offer.
        for (const auto& other : MaintenanceView::items()) {
            if (other.key() == c.key) continue;
            auto* run = find<QPushButton>(QStringLiteral("run.") + QString::fromStdString(other.key()));
            ASSERT_NE(run, nullptr) << other.key();
            EXPECT_TRUE(run->isEnabled()) << other.key();
        }
        if (c.key == std::string_view("purgeMemory")) saveScreen(*view, "maintenance-program-missing");
        // Not even a direct call runs it.
        view->run(item(c.key));
        EXPECT_FALSE(view->running());
        finish(*view);
        EXPECT_TRUE(results(c.key).isEmpty());
    }
    EXPECT_TRUE(ranAsUser.empty());
    EXPECT_TRUE(logged().empty());
}

// The page as the application makes it, its rebuild's program looked for on a
// search path of the test's own and started for real.
TEST_F(MaintenanceViewTest, AsTheApplicationMakesItTheOpenWithRebuildNamesAMissingProgram) {
    unit = "disabled";
    // Set before the helper's client starts threads that read the environment.
    test::TempFolder bin;
    ScopedEnvironment path("PATH", (bin / "tool").string());
    ScopedEnvironment data("XDG_DATA_HOME", (temp / "data").string());
    useScriptedHelper();
    const std::string applications = (temp / "data" / "applications").string();
    registerMaintenanceScreen(screens, [this] {
        auto services = AdminServices::live(helper);
        services.main = main; // the test's main thread
        return services;
    });
    auto make = [this] {
        view.reset(dynamic_cast<MaintenanceView*>(screens.makeScreen("maintenance", context())));
        ASSERT_NE(view, nullptr);
        view->resize(860, 680);
        view->show();
        finish(*view);
    };
    const std::string notInstalled = "the command couldn't start: update-desktop-database is not installed";

    // Not installed: nothing to press, nothing run, nothing logged.
    make();
    EXPECT_EQ(find<QPushButton>("run.openWith"), nullptr);
    ASSERT_NE(find<QLabel>("unavailable.openWith"), nullptr);
    EXPECT_EQ(find<QLabel>("unavailable.openWith")->text().toStdString(),
              "Not available on this system: update-desktop-database is not installed.");
    EXPECT_TRUE(logged().empty());
    saveScreen(*view, "maintenance-not-installed");

    // Installed: it runs as the user.
    test::FakeTool tool(bin, "update-desktop-database");
    make();
    EXPECT_EQ(find<QLabel>("unavailable.openWith"), nullptr);
    runConfirmed("openWith");
    EXPECT_EQ(tool.log(), std::vector<std::string>{"[" + applications + "]"});
    EXPECT_TRUE(results("openWith").startsWith(QStringLiteral("Done in")));

    // Gone between the page's look and the run: the failure names it.
    std::filesystem::remove(tool.path());
    runConfirmed("openWith");
    EXPECT_EQ(results("openWith").toStdString(), S::shown(S::maintenanceFailed(-1, notInstalled)));
    auto records = logged();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].outcome, Outcome::ran);
    EXPECT_EQ(records[1].outcome, Outcome::failed);
    EXPECT_EQ(records[1].originalPath, "update-desktop-database " + applications);
    EXPECT_EQ(records[1].reason, notInstalled);
    saveScreen(*view, "maintenance-couldnt-start");
}

TEST_F(MaintenanceViewTest, AHelperTaskLogsOneRecordPerCommandLineAndShowsEachResult) {
    useTestRoot();
    open();
    click(*view, "run.purgeMemory");
    auto* ask = find<QMessageBox>("maintenanceConfirm");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text(), qshown(S::maintenanceTitle("purgeMemory")));
    EXPECT_EQ(ask->informativeText(), qshown(S::maintenanceNoteFor("purgeMemory")));
    EXPECT_EQ(find<QPushButton>("maintenanceConfirmRun")->text(), QStringLiteral("Run")) << "a button that acts";
    EXPECT_EQ(find<QPushButton>("run.purgeMemory")->text(), QStringLiteral("Run…")) << "one that asks first";
    answer(*view, "maintenanceConfirm", "maintenanceConfirmRun");
    // Running: every Run… is off and the row shows its progress.
    EXPECT_TRUE(view->running());
    EXPECT_NE(find<QWidget>("running.purgeMemory"), nullptr);
    EXPECT_FALSE(find<QPushButton>("run.openWith")->isEnabled());
    finish(*view);

    // One line for the task, not one a command.
    EXPECT_EQ(results("purgeMemory").toStdString(), S::maintenanceOK(0.2));
    auto records = logged();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].originalPath, "/usr/bin/sync");
    EXPECT_EQ(records[1].originalPath, "/usr/sbin/sysctl -w vm.drop_caches=3");
    EXPECT_EQ(records[0].actionID, records[1].actionID) << "one run, settling the one record asked";
    for (const auto& record : records) {
        EXPECT_EQ(record.module, "Maintenance");
        EXPECT_EQ(record.action, Destination::reset);
        EXPECT_EQ(record.outcome, Outcome::ran);
        EXPECT_EQ(record.size, 0);
        EXPECT_EQ(record.destination, std::nullopt);
        EXPECT_EQ(record.reason, std::nullopt);
    }

    saveScreen(*view, "maintenance-results");
}

TEST_F(MaintenanceViewTest, WhereNoDNSCacheRunsTheFlushSaysThereIsNothingToFlush) {
    scripted.onMaintenance = [](const std::string& task) {
        EXPECT_EQ(task, "flushDNS");
        return HelperJSON::encode(std::vector<CommandResult>{
                                      {"flushDNS", 0, 0, std::string(MaintenanceTasks::nothingToFlush)}})
            .value();
    };
    useScriptedHelper();
    open();
    runConfirmed("flushDNS");
    EXPECT_EQ(results("flushDNS").toStdString(), "Nothing to flush: no DNS cache runs on this computer.");
    EXPECT_FALSE(view->error());
    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::ran);
    EXPECT_EQ(records[0].originalPath, "flushDNS");
    EXPECT_EQ(records[0].reason, "nothing to flush: no DNS cache runs on this system");
    saveScreen(*view, "maintenance-nothing-to-flush");
}

// The desktop's search index is the user's: rebuilt without the helper, by
// whichever indexer runs, over fake indexer programs on a search path of the
// test's own.
TEST_F(MaintenanceViewTest, TheSearchIndexIsRebuiltAsTheUserByTheIndexerThatRuns) {
    unit = "disabled";
    useScriptedHelper();
    runForReal = true;
    struct Case {
        const char* name;
        const char* program;    // the fake control program put on the path; none: no indexer installed
        const char* indexer;    // the indexer that runs; none: none runs
        std::vector<std::string> log; // the fake program's runs
        int results;
    };
    const Case cases[] = {
        {"tracker", "tracker3", "tracker-miner-fs-3", {"[reset][--filesystem]", "[daemon][--start]"}, 2},
        {"baloo", "balooctl", "baloo_file", {"[purge]"}, 1},
        {"none installed", nullptr, nullptr, {}, 0},
        {"installed, not running", "tracker3", nullptr, {}, 0},
        {"the other's indexer runs", "balooctl", "tracker-miner-fs-3", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder bin;
        std::optional<test::FakeTool> tool;
        if (c.program) tool.emplace(bin, c.program);
        const std::string path = "/nonexistent:" + (bin / "tool").string();
        const std::string indexer = c.indexer ? c.indexer : "";
        searchIndex = [path, indexer] {
            return searchIndexCommandLines(path, [indexer](std::string_view program) { return program == indexer; });
        };
        const auto before = logged().size();
        open();
        ASSERT_EQ(view->searchIndexer(), c.results > 0);
        auto* run = find<QPushButton>("run.reindexSpotlight");
        if (c.results == 0) {
            EXPECT_EQ(find<QLabel>("unavailable.reindexSpotlight")->text().toStdString(), S::maintenanceNoIndexer);
            EXPECT_EQ(run, nullptr);
            if (std::string_view(c.name) == "none installed") saveScreen(*view, "maintenance-no-indexer");
            continue;
        }
        EXPECT_EQ(find<QLabel>("note.reindexSpotlight")->text(), qshown(S::maintenanceNoteFor("reindexSpotlight")));
        EXPECT_EQ(find<QLabel>("unavailable.reindexSpotlight"), nullptr);
        runConfirmed("reindexSpotlight");
        EXPECT_EQ(tool->log(), c.log);
        auto records = logged();
        ASSERT_EQ(records.size(), before + c.results);
        EXPECT_EQ(records[before].originalPath, tool->path().string() + " " + (c.results == 2 ? "reset --filesystem" : "purge"));
        EXPECT_EQ(records[before].outcome, Outcome::ran);
        EXPECT_EQ(results("reindexSpotlight").count(QStringLiteral("Done in")), 1) << "one line for the task";
        if (c.results == 2) saveScreen(*view, "maintenance-reindexed");
    }
}

TEST_F(MaintenanceViewTest, TheReindexRowIsCheckingUntilTheLookUpForAnIndexerHasAnswered) {
    useTestRoot();
    // The look-up waits until the test lets it answer.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        void release() {
            std::lock_guard guard(lock);
            open = true;
            changed.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    struct Release {
        std::shared_ptr<Gate> gate;
        ~Release() { gate->release(); }
    } releaseAtTheEnd{gate};
    searchIndex = [gate]() -> std::optional<AdminServices::CommandLines> {
        std::unique_lock wait(gate->lock);
        gate->changed.wait(wait, [&] { return gate->open; });
        return AdminServices::CommandLines{{"/usr/bin/balooctl", "purge"}};
    };
    open(false);
    settle();
    EXPECT_FALSE(view->searchIndexer().has_value());
    ASSERT_TRUE(find<QLabel>("checking.reindexSpotlight"));
    EXPECT_EQ(find<QLabel>("checking.reindexSpotlight")->text(), qshown(S::maintenanceCheckingIndexer));
    EXPECT_EQ(find<QLabel>("unavailable.reindexSpotlight"), nullptr);
    ASSERT_TRUE(find<QPushButton>("run.reindexSpotlight"));
    EXPECT_FALSE(find<QPushButton>("run.reindexSpotlight")->isEnabled());
    // Asked to run meanwhile (as the confirmation would), it does nothing.
    view->run(item("reindexSpotlight"));
    EXPECT_FALSE(view->running());
    // The other rows don't wait for it.
    EXPECT_TRUE(find<QPushButton>("run.openWith")->isEnabled());
    saveScreen(*view, "maintenance-reindex-checking");

    gate->release();
    finish(*view);
    EXPECT_EQ(view->searchIndexer(), true);
    EXPECT_EQ(find<QLabel>("checking.reindexSpotlight"), nullptr);
    EXPECT_TRUE(find<QPushButton>("run.reindexSpotlight")->isEnabled());
}

TEST_F(MaintenanceViewTest, AnIndexerThatStoppedSinceThePageOpenedAnswersNotAvailable) {
    useTestRoot();
    bool runs = true;
    searchIndex = [&runs]() -> std::optional<AdminServices::CommandLines> {
        if (!runs) return std::nullopt;
        return AdminServices::CommandLines{{"/usr/bin/balooctl", "purge"}};
    };
    open();
    runs = false;
    runConfirmed("reindexSpotlight");
    EXPECT_TRUE(ranAsUser.empty());
    EXPECT_EQ(results("reindexSpotlight").toStdString(), S::shown(S::maintenanceFailed(-1, "not available on this system")));
    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::failed);
    EXPECT_EQ(records[0].reason, "not available on this system");

    // With a test root the rebuild is only simulated.
    runs = true;
    runConfirmed("reindexSpotlight");
    EXPECT_TRUE(ranAsUser.empty());
    EXPECT_EQ(results("reindexSpotlight").toStdString(), S::maintenanceOK(0.1));
    EXPECT_EQ(logged().back().originalPath, "/usr/bin/balooctl purge");
}

// The live look-up: the control program on PATH, and the indexer among this
// user's processes (a copy of sleep under the indexer's name).
TEST(SearchIndexLookUp, TheLiveLookUpFindsAnIndexerThatRuns) {
    test::TempFolder temp;
    test::FakeTool balooctl(temp, "balooctl");
    const auto indexer = temp / "baloo_file";
    std::filesystem::copy_file("/bin/sleep", indexer);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (temp / "tool").c_str(), 1);
    auto services = AdminServices::live(nullptr);
    EXPECT_EQ(services.searchIndexCommands(), std::nullopt) << "baloo_file does not run yet";
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(indexer.c_str(), "baloo_file", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    std::optional<AdminServices::CommandLines> found;
    for (int i = 0; i < 200 && !found; ++i) { // until the child has become baloo_file
        found = services.searchIndexCommands();
        if (!found) ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(found, (AdminServices::CommandLines{{balooctl.path().string(), "purge"}}));
}

TEST_F(MaintenanceViewTest, TheOpenWithRebuildIsOnlySimulatedWithATestRoot) {
    useTestRoot();
    open();
    runConfirmed("openWith");
    EXPECT_TRUE(ranAsUser.empty());
    EXPECT_EQ(results("openWith").toStdString(), S::maintenanceOK(0.1));
    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::ran);
    EXPECT_EQ(records[0].originalPath, rebuild[0] + " " + rebuild[1]);
}

TEST_F(MaintenanceViewTest, TheOpenWithRebuildRunsAsTheUserAndALongFailureIsCutOnlyOnScreen) {
    unit = "disabled";
    useScriptedHelper();
    userResult = {"", 1, 0.2, std::string(150, 'e')};
    open();
    runConfirmed("openWith");
    EXPECT_EQ(ranAsUser, std::vector<std::vector<std::string>>{rebuild});
    EXPECT_EQ(results("openWith").toStdString(), S::maintenanceFailed(1, std::string(150, 'e')));
    EXPECT_EQ(S::maintenanceFailed(1, std::string(150, 'e')).find(std::string(121, 'e')), std::string::npos);
    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::failed);
    EXPECT_EQ(records[0].reason, std::string(150, 'e'));

    // A second run replaces the line.
    userResult = {"", 0, 0.4, ""};
    runConfirmed("openWith");
    EXPECT_EQ(results("openWith").toStdString(), S::maintenanceOK(0.4));
}

TEST_F(MaintenanceViewTest, AFailedHelperCallKeepsThePreviousLineAndTheNextRunClearsItsError) {
    scripted.onMaintenance = [](const std::string&) {
        return HelperJSON::encode(std::vector<CommandResult>{{"/usr/bin/resolvectl flush-caches", 0, 0.3, ""}}).value();
    };
    useScriptedHelper();
    open();
    runConfirmed("flushDNS");
    EXPECT_EQ(results("flushDNS").toStdString(), S::maintenanceOK(0.3));

    reachable = false;
    runConfirmed("flushDNS");
    EXPECT_EQ(view->error(), S::helperUnreachable("Connection refused"));
    EXPECT_TRUE(find<QWidget>("maintenanceError")->isVisible());
    EXPECT_EQ(results("flushDNS").toStdString(), S::maintenanceOK(0.3));
    EXPECT_FALSE(view->running());
    // Nothing reached the helper: the run asked for ends as failed, with why.
    ASSERT_EQ(logged().size(), 2u);
    EXPECT_EQ(logged()[1].outcome, Outcome::failed);
    EXPECT_EQ(logged()[1].reason, S::helperUnreachable("Connection refused"));
    saveScreen(*view, "maintenance-error");

    click(*view, "run.openWith");
    answer(*view, "maintenanceConfirm", "maintenanceConfirmRun");
    EXPECT_FALSE(find<QWidget>("maintenanceError")->isVisible());
    finish(*view);

    // Cancel runs nothing.
    click(*view, "run.periodicScripts");
    answer(*view, "maintenanceConfirm", "confirmCancel");
    finish(*view);
    EXPECT_TRUE(results("periodicScripts").isEmpty());
    EXPECT_EQ(logged().size(), 3u);
}

TEST_F(MaintenanceViewTest, ATaskOfSeveralCommandsHasOneLine) {
    struct Case {
        const char* what;
        std::vector<CommandResult> results;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"all done", {{"/usr/bin/run-parts /etc/cron.daily", 0, 0.1, ""}, {"/usr/bin/run-parts /etc/cron.weekly", 0, 0.2, ""},
                      {"/usr/bin/run-parts /etc/cron.monthly", 0, 0.4, ""}},
         S::maintenanceOK(0.7)},
        {"one failed", {{"/usr/bin/run-parts /etc/cron.daily", 0, 0.1, ""}, {"/usr/bin/run-parts /etc/cron.weekly", 1, 0.2, "bad"},
                        {"/usr/bin/run-parts /etc/cron.monthly", 0, 0.4, ""}},
         S::maintenanceFailed(1, "bad")},
        {"the same failure twice", {{"/usr/bin/run-parts /etc/cron.daily", 2, 0.1, "no"}, {"/usr/bin/run-parts /etc/cron.weekly", 2, 0.1, "no"}},
         S::maintenanceFailed(2, "no")},
        // A refusal the helper words itself (a purge asked too soon) reads as it is.
        {"a worded refusal", {{"purgeMemory", -1, 0, MaintenanceTasks::purgeTooSoon(3)}}, MaintenanceTasks::purgeTooSoon(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scripted.onMaintenance = [results = c.results](const std::string&) { return HelperJSON::encode(results).value(); };
        useScriptedHelper();
        open();
        runConfirmed("periodicScripts");
        EXPECT_EQ(results("periodicScripts").toStdString(), S::shown(c.line));
        if (std::string_view(c.what) == "all done") saveScreen(*view, "maintenance-one-line-per-task");
    }
}

// A helper that answers with no result (a task it doesn't know, or one with
// nothing to run here) still answers: the record asked before the run is
// settled, not left "not confirmed" for good.
TEST_F(MaintenanceViewTest, AnAnswerWithNoResultSettlesWhatWasAsked) {
    useScriptedHelper(); // its maintenance answer is an empty list
    open();
    runConfirmed("periodicScripts");
    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::failed);
    EXPECT_EQ(records[0].reason, std::string(S::ranNothing));
    AskedActions asked;
    for (const auto& line : log->entries(Date::now())) asked.add(line);
    EXPECT_TRUE(asked.open().empty());
}

// The run is the application's: a page closed before the helper answers still
// has each command logged, once, and the page opened again shows the results.
TEST_F(MaintenanceViewTest, ARunAnsweredAfterThePageClosedIsLoggedOnceAndShownOnTheNextPage) {
    const SharedGate ran;
    useScriptedHelper();
    scripted.onMaintenance = [gate = ran.held()](const std::string&) {
        gate->pass();
        return HelperJSON::encode(std::vector<CommandResult>{{"/usr/bin/sync", 0, 0.1, ""},
                                                             {"/usr/sbin/sysctl -w vm.drop_caches=3", 0, 0.1, ""}})
            .value();
    };
    open();
    click(*view, "run.purgeMemory");
    answer(*view, "maintenanceConfirm", "maintenanceConfirmRun");
    ASSERT_TRUE(main->runUntil([&] {
        QCoreApplication::processEvents();
        return ran->waiting();
    }));
    view.reset();

    // A page opened meanwhile shows the run under way and lets no other start.
    open(false);
    EXPECT_EQ(view->running(), item("purgeMemory"));
    EXPECT_FALSE(find<QPushButton>("run.openWith")->isEnabled());
    view.reset();

    ran->open();
    ASSERT_TRUE(main->runUntil([&] { return state->helperActions()->pending() == 0; }));
    main->drain();
    auto records = logged();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].originalPath, "/usr/bin/sync");
    EXPECT_EQ(records[1].outcome, Outcome::ran);

    open();
    EXPECT_FALSE(view->running());
    EXPECT_EQ(results("purgeMemory").toStdString(), S::maintenanceOK(0.2));
    EXPECT_EQ(logged().size(), 2u);
}
