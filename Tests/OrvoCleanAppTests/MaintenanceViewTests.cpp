/*
 * Drives the maintenance admin screen through the fixture's helpers. open() builds a
 * MaintenanceView over AdminServices whose task list yields only the rebuild line and whose
 * run-as-user call records each line it gets and answers with a copy of userResult. Each test
 * presses a row's Run…, answers the confirmation box and waits for the run to end. It then reads
 * the row's results label and the records the fixture logged. The helper state (unit, scripted
 * answers) is set before open(); userResult and reachable are read at each run, so they can change
 * between runs.
 */
#include "AdminScreenFixture.hpp"
#include "OrvoCleanApp/Admin/MaintenanceView.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoCore/Text/S.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// The single command line the services' task list offers; logged records carry its two words
// joined by one space.
const std::vector<std::string> rebuild{"/usr/bin/update-desktop-database", "/home/u/.local/share/applications"};

class MaintenanceViewTest : public AdminScreenFixture {
protected:
    std::unique_ptr<MaintenanceView> view;
    // Every line handed to the run-as-user call, in call order; it stays empty when the run only
    // simulates.
    std::vector<std::vector<std::string>> ranAsUser;
    // Answer template for run-as-user calls, here status 0 after 0.4 s with no output; tests
    // replace it before a run to script failures.
    CommandResult userResult{"", 0, 0.4, ""};

    void open() {
        // The third argument is the task list and the fourth runs a command line as the user; both
        // are plain lambdas, so no real process starts.
        AdminServices services{helper, main, [] { return std::vector<std::vector<std::string>>{rebuild}; },
                               [this](const std::vector<std::string>& line) {
                                   ranAsUser.push_back(line);
                                   CommandResult result = userResult;
                                   // The answer names the command as the first two words, which is
                                   // what ends up in the record's originalPath.
                                   result.command = line[0] + " " + line[1];
                                   return result;
                               }};
        view = std::make_unique<MaintenanceView>(context(), services);
        // A fixed size keeps the saved screenshots comparable between runs.
        view->resize(860, 680);
        view->show();
        // Lets the view's start-up work settle before a test looks at its widgets.
        finish(*view);
    }
    template <class T = QWidget>
    T* find(const QString& name) {
        return AdminScreenFixture::find<T>(*view, name);
    }
    QString results(const char* key) {
        auto* label = find<QLabel>(QStringLiteral("results.") + key);
        // A missing label reads as an empty string, so a row that never ran can be checked with
        // isEmpty().
        return label ? label->text() : QString();
    }
    // Presses Run… of `key`, confirms and waits for the run's end.
    void runConfirmed(const char* key) {
        click(*view, QStringLiteral("run.") + key);
        answer(*view, "maintenanceConfirm", "maintenanceConfirmRun");
        finish(*view);
    }
};

} // namespace

// With the helper unit disabled, every row is still shown in the listed order, but only the
// rebuild, which runs as the user, can be started.
TEST_F(MaintenanceViewTest, WithTheHelperOffOnlyTheOpenWithRebuildCanRun) {
    unit = "disabled";
    useScriptedHelper();
    open();
    const char* keys[] = {"flushDNS", "purgeMemory", "reindexSpotlight", "periodicScripts", "openWith"};
    // Starts below any real y, so the first row always passes the ordering check and each later
    // row must sit lower.
    int lastY = -1;
    for (const char* key : keys) {
        auto* row = find<QWidget>(QStringLiteral("row.") + key);
        ASSERT_NE(row, nullptr) << key;
        EXPECT_GT(row->y(), lastY) << key;
        lastY = row->y();
        EXPECT_EQ(find<QPushButton>(QStringLiteral("run.") + key)->isEnabled(), std::string_view(key) == "openWith")
            << key;
    }
    EXPECT_TRUE(find<QWidget>("helperInstall")->isVisible());
    saveScreen(*view, "maintenance-helper-off");
}

// Purge memory is two command lines; each gets its own record and its own result, joined on one
// line.
TEST_F(MaintenanceViewTest, AHelperTaskLogsOneRecordPerCommandLineAndShowsEachResult) {
    useTestRoot();
    open();
    click(*view, "run.purgeMemory");
    auto* ask = find<QMessageBox>("maintenanceConfirm");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text(), qshown(S::maintenanceTitle("purgeMemory")));
    EXPECT_EQ(ask->informativeText(), qshown(S::maintenanceNoteFor("purgeMemory")));
    answer(*view, "maintenanceConfirm", "maintenanceConfirmRun");
    // Running: every Run… is off and the row shows its progress.
    EXPECT_TRUE(view->running());
    EXPECT_NE(find<QWidget>("running.purgeMemory"), nullptr);
    EXPECT_FALSE(find<QPushButton>("run.openWith")->isEnabled());
    finish(*view);

    // Both lines report OK after 0.1 s, joined by " · " in the order they ran.
    EXPECT_EQ(results("purgeMemory").toStdString(), S::maintenanceOK(0.1) + " · " + S::maintenanceOK(0.1));
    auto records = logged();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].originalPath, "/usr/bin/sync");
    EXPECT_EQ(records[1].originalPath, "/usr/sbin/sysctl -w vm.drop_caches=3");
    // Each command line gets an action ID of its own, even within one task.
    EXPECT_NE(records[0].actionID, records[1].actionID);
    for (const auto& record : records) {
        EXPECT_EQ(record.module, "Maintenance");
        EXPECT_EQ(record.action, Destination::reset);
        EXPECT_EQ(record.outcome, Outcome::ran);
        EXPECT_EQ(record.size, 0);
        EXPECT_EQ(record.destination, std::nullopt);
        EXPECT_EQ(record.reason, std::nullopt);
    }

    // The search index this system lacks answers that it is not available.
    runConfirmed("reindexSpotlight");
    // A failure shows status -1 with the system's answer, and the same text becomes the record's
    // reason.
    EXPECT_EQ(results("reindexSpotlight").toStdString(),
              S::shown(S::maintenanceFailed(-1, "not available on this system")));
    records = logged();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].outcome, Outcome::failed);
    EXPECT_EQ(records[2].reason, "not available on this system");
    saveScreen(*view, "maintenance-results");
}

TEST_F(MaintenanceViewTest, TheOpenWithRebuildIsOnlySimulatedWithATestRoot) {
    useTestRoot();
    open();
    runConfirmed("openWith");
    // With a test root the rebuild is logged as run without calling the user runner.
    EXPECT_TRUE(ranAsUser.empty());
    EXPECT_EQ(results("openWith").toStdString(), S::maintenanceOK(0.1));
    auto records = logged();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::ran);
    EXPECT_EQ(records[0].originalPath, rebuild[0] + " " + rebuild[1]);
}

// With the helper off the rebuild goes to the user runner; a 150-character error is shortened in
// the label but kept whole in the log.
TEST_F(MaintenanceViewTest, TheOpenWithRebuildRunsAsTheUserAndALongFailureIsCutOnlyOnScreen) {
    unit = "disabled";
    useScriptedHelper();
    userResult = {"", 1, 0.2, std::string(150, 'e')};
    open();
    runConfirmed("openWith");
    EXPECT_EQ(ranAsUser, std::vector<std::vector<std::string>>{rebuild});
    EXPECT_EQ(results("openWith").toStdString(), S::maintenanceFailed(1, std::string(150, 'e')));
    // The shown text holds no run of 121 'e's, so the on-screen cut happens at 120 characters or
    // fewer.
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

// A failed helper call leaves the last result and the log alone and shows an error that the next
// run hides.
TEST_F(MaintenanceViewTest, AFailedHelperCallKeepsThePreviousLineAndTheNextRunClearsItsError) {
    scripted.onMaintenance = [](const std::string&) {
        // The scripted helper answers every maintenance request with one successful result,
        // encoded as the helper's JSON.
        return HelperJSON::encode(std::vector<CommandResult>{{"/usr/bin/resolvectl flush-caches", 0, 0.3, ""}}).value();
    };
    useScriptedHelper();
    open();
    runConfirmed("flushDNS");
    EXPECT_EQ(results("flushDNS").toStdString(), S::maintenanceOK(0.3));

    // The helper becomes unreachable only after the first run, so the earlier OK line exists to be
    // kept.
    reachable = false;
    runConfirmed("flushDNS");
    EXPECT_EQ(view->error(), S::helperUnreachable("Connection refused"));
    EXPECT_TRUE(find<QWidget>("maintenanceError")->isVisible());
    EXPECT_EQ(results("flushDNS").toStdString(), S::maintenanceOK(0.3));
    EXPECT_FALSE(view->running());
    // The failed call adds no record; only the first flush is logged.
    EXPECT_EQ(logged().size(), 1u);
    saveScreen(*view, "maintenance-error");

    click(*view, "run.openWith");
    answer(*view, "maintenanceConfirm", "maintenanceConfirmRun");
    // The error is hidden as soon as the new run is confirmed, before it has finished.
    EXPECT_FALSE(find<QWidget>("maintenanceError")->isVisible());
    finish(*view);

    // Cancel runs nothing.
    click(*view, "run.periodicScripts");
    answer(*view, "maintenanceConfirm", "confirmCancel");
    finish(*view);
    EXPECT_TRUE(results("periodicScripts").isEmpty());
    // Two records: the first flush and the rebuild; the cancelled run adds none.
    EXPECT_EQ(logged().size(), 2u);
}
