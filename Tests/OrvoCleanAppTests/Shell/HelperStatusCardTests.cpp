/*
 * These tests check that the helper status card's texts, buttons and room in the layout follow the
 * HelperClient state. The client reads that state from a simulated runner that answers systemctl
 * and pkexec, from a set of files that exist, and from a systemd flag. The fixture reads the state
 * once before it builds the card between two labels. Each test then changes `unit`, `files`,
 * `systemd` or `pkexecStatus` and refreshes or clicks. It runs the ManualMainExecutor until the
 * client has stopped checking, then processes Qt events so the card shows the new state.
 */
#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/Shell/HelperStatusCard.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCleanAppTests/Support/HelperReading.hpp"
#include "OrvoCore/Text/Fixed/AppPermissions.hpp"
#include "OrvoCore/HelperProtocol/HelperPlaces.hpp"
#include "OrvoCore/Text/Fixed/Helper.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/SocketPair.hpp"
#include "Support/StuckListener.hpp"
#include "Support/TempFolder.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <set>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;
using Kind = HelperClient::State::Kind;

namespace {

const fs::path bundleFolder = "/opt/orvo-clean";
// The exact command line the set-up button runs; tests count it among the recorded lines.
const std::vector<std::string> setUp{"/usr/bin/pkexec", (bundleFolder / "install-helper.sh").string()};

// Expected texts pass through S::shown too, so they compare equal to what the card's labels
// display.
QString shownText(std::string_view text) { return QString::fromStdString(S::shown(text)); }

// A helper client over the simulated runner: systemctl answers what `unit`
// says, pkexec exits with `pkexecStatus`.
class HelperStatusCardTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    std::string unit = "disabled"; // "disabled", "activating" (enabled, starting), "active", "not-found"
    int pkexecStatus = 0;
    // A pkexec line exits with `pkexecStatus`. Any other line is read as a systemctl query with
    // its verb second: is-enabled exits 1 for "disabled" or "not-found" and 0 otherwise, and any
    // other query exits 0 only for "active" and 3 otherwise. For example, "activating" gives
    // is-enabled 0 and the other query 3, which the client reads as needsApproval.
    RecordingProcessRunner commands{[this](const std::vector<std::string>& line) {
        if (line[0] == "/usr/bin/pkexec") return exited(pkexecStatus);
        if (line[1] == "is-enabled") {
            if (unit == "disabled" || unit == "not-found") return exited(1, unit + "\n");
            return exited(0, "enabled\n");
        }
        return exited(unit == "active" ? 0 : 3, unit + "\n");
    }};
    // What the client's isFile sees as present; tests erase or insert paths to change the state it
    // reads.
    std::set<fs::path> files{bundleFolder / "OrvoHelper", bundleFolder / "orvoclean-helper.service",
                             bundleFolder / "install-helper.sh", "/usr/bin/pkexec"};
    bool systemd = true; // whether systemd runs here
    std::shared_ptr<HelperClient> client;

    // The card between two labels, as a screen holds it.
    QWidget host;
    // All these widgets are children of `host`, which deletes them; `card` stays null until SetUp
    // makes it.
    QVBoxLayout* column = new QVBoxLayout(&host);
    QLabel* above = new QLabel("above", &host);
    QLabel* below = new QLabel("below", &host);
    HelperStatusCard* card = nullptr;

    void SetUp() override {
        HelperClient::Environment environment;
        // The connection always comes back with a default descriptor and a reason, so the state
        // rests on the simulated commands and files.
        environment.connect = [] { return HelperClient::Connection{platform::Descriptor(), "no helper in tests"}; };
        environment.run = commands.runner();
        environment.isFile = [this](const fs::path& path) { return files.contains(path); };
        environment.systemdRunning = [this] { return systemd; };
        environment.bundle = HelperClient::Bundle::in(bundleFolder);
        client = HelperClient::make(environment, std::nullopt, main);
        // The first reading happens before the card exists, so the card starts from a read state.
        // A failed assert here ends SetUp without a card.
        ASSERT_TRUE(refreshed(*client, *main));
        card = new HelperStatusCard(client, &host);
        // The order above, card, below matters to the geometry checks that compare `below` with
        // the card.
        column->addWidget(above);
        column->addWidget(card);
        column->addWidget(below);
        column->addStretch(1);
        host.resize(560, 420);
        host.show();
    }

    QLabel* label(const char* name) { return card->findChild<QLabel*>(name); }
    QPushButton* button(const char* name) { return card->findChild<QPushButton*>(name); }
    // Clicks a card button that starts the set-up and waits until it has ended.
    void clickAndWaitForSetUp(const char* name) {
        // The click adds at least two command lines, the set-up and then the status reading it
        // starts. Waiting for both plus the end of checking keeps the test from looking at the
        // card mid-way.
        std::size_t before = commands.commandLines().size();
        QTest::mouseClick(button(name), Qt::LeftButton);
        // The set-up, then the reading of the status it starts.
        ASSERT_TRUE(main->runUntil([&] { return commands.commandLines().size() >= before + 2 && !client->checking(); }));
        // Draining the executor runs tasks still posted, and processEvents lets the card apply
        // them.
        main->drain();
        QCoreApplication::processEvents();
    }
    void refreshAs(std::string state) {
        unit = std::move(state);
        ASSERT_TRUE(refreshed(*client, *main));
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(HelperStatusCardTest, EachStateShowsItsNoteReasonAndButtons) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Kind kind;
        std::string_view note;
        QString reason; // empty: no reason line
        bool setUp = true; // the card offers the set-up
    };
    // The stopped reason names the installed program path.
    const std::string stopped = S::helperStoppedNoSystemd(std::string(HelperPlaces::installedProgram));
    std::vector<Case> cases{
        {"notInstalled", [&] { refreshAs("disabled"); }, Kind::notInstalled, S::helperNote, {}},
        {"needsApproval", [&] { refreshAs("activating"); }, Kind::needsApproval, S::helperNeedsApproval, {}},
        {"unavailable",
         [&] {
             // With no install script and the unit not found, the client reports unavailable with
             // the not-found reason.
             files.erase(bundleFolder / "install-helper.sh");
             refreshAs("not-found");
         },
         Kind::unavailable, S::helperNote, shownText(S::helperNotFound)},
        // Installed, not running, nothing to start it: the start command, and no word of setting up.
        {"stopped",
         [&] {
             // Without systemd but with the program installed, the card gives the start command
             // and offers no set-up.
             systemd = false;
             files.insert(fs::path(HelperPlaces::installedProgram));
             refreshAs("not-found");
         },
         Kind::unavailable, S::helperNoteWithoutSetUp, shownText(stopped), false},
    };
    // All cases share one fixture and their arrangements add up: the stopped case still lacks the
    // script erased by the unavailable case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ASSERT_EQ(client->state().kind, c.kind);
        EXPECT_TRUE(card->isVisible());
        EXPECT_EQ(label("helperTitle")->text(), shownText(S::helperTitle));
        EXPECT_EQ(label("helperNote")->text(), shownText(c.note));
        EXPECT_EQ(label("helperReason")->isVisible(), !c.reason.isEmpty());
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(label("helperReason")->text(), c.reason);
        }
        EXPECT_FALSE(label("helperLastError")->isVisible());
        // The note mentions the password just where the set-up button is offered.
        EXPECT_EQ(label("helperNote")->text().contains("password"), c.setUp);
        // The one step of this system is the set-up, also while approval is awaited.
        EXPECT_EQ(button("helperInstall")->isVisible(), c.setUp);
        EXPECT_TRUE(button("helperInstall")->isEnabled());
        EXPECT_EQ(button("helperInstall")->text(), shownText(S::helperInstall));
        EXPECT_TRUE(button("helperRefresh")->isVisible());
        EXPECT_EQ(button("helperRefresh")->text(), shownText(S::refresh));
        // Saves a picture of the host under a name per case.
        saveScreen(host, std::string("helper-card-") + c.name);
    }
    // This desktop's approval note names the password prompt, not a settings pane.
    systemd = true;
    refreshAs("activating");
    EXPECT_FALSE(label("helperNote")->text().contains("Login Items"));
    EXPECT_TRUE(label("helperNote")->text().contains("password"));
}

TEST_F(HelperStatusCardTest, WithTheHelperOnTheCardTakesNoRoomAndComesBackWhenItGoes) {
    // The same column without a card. If the hidden card takes no room, `below` lands at the same
    // geometry in both.
    QWidget bare;
    auto* bareColumn = new QVBoxLayout(&bare);
    bareColumn->addWidget(new QLabel("above", &bare));
    auto* bareBelow = new QLabel("below", &bare);
    bareColumn->addWidget(bareBelow);
    bareColumn->addStretch(1);
    bare.resize(host.size());
    bare.show();

    refreshAs("active");
    ASSERT_EQ(client->state().kind, Kind::on);
    // Activating the layout applies the card's new visibility to the geometries before they are
    // compared.
    host.layout()->activate();
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(below->geometry(), bareBelow->geometry());
    saveScreen(host, "helper-card-on");

    refreshAs("disabled");
    host.layout()->activate();
    EXPECT_TRUE(card->isVisible());
    EXPECT_GT(below->geometry().top(), card->geometry().top());
}

TEST_F(HelperStatusCardTest, ApprovalIsAnsweredBySettingUpAgainNotByOpeningSettings) {
    refreshAs("activating");
    // This is set after the refresh, so only the reading that follows the set-up finds the helper
    // running.
    unit = "active"; // the password was given this time
    clickAndWaitForSetUp("helperInstall");
    auto lines = commands.commandLines();
    // Exactly one set-up command, across every line recorded since SetUp.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), setUp), 1);
    EXPECT_EQ(client->state().kind, Kind::on);
    EXPECT_FALSE(card->isVisible());
}

TEST_F(HelperStatusCardTest, ASetUpErrorStaysThroughRefreshUntilTheNextSetUp) {
    files.erase(bundleFolder / "install-helper.sh");
    refreshAs("not-found");
    ASSERT_EQ(client->state().kind, Kind::unavailable);
    // The simulated pkexec now exits with this nonzero status, so the set-up fails and the client
    // keeps a last error.
    pkexecStatus = 126; // the password prompt dismissed

    // Set up from the unavailable card; it fails, the error shows under the note.
    clickAndWaitForSetUp("helperInstall");
    ASSERT_TRUE(client->lastError().has_value());
    QLabel* error = label("helperLastError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), shownText(*client->lastError()));
    // Three texts one under the other: note, reason, error.
    host.layout()->activate();
    EXPECT_LT(label("helperNote")->y(), label("helperReason")->y());
    EXPECT_LT(label("helperReason")->y(), error->y());
    saveScreen(host, "helper-card-unavailable-error");

    // Only Qt events run here, not the executor, so the client is still checking when the card is
    // inspected.
    QTest::mouseClick(button("helperRefresh"), Qt::LeftButton);
    QCoreApplication::processEvents();
    // While the status is read again the card says so and offers nothing to press.
    EXPECT_TRUE(client->checking());
    EXPECT_EQ(label("helperNote")->text(), shownText(S::helperChecking));
    EXPECT_FALSE(button("helperInstall")->isVisible());
    EXPECT_FALSE(button("helperRefresh")->isEnabled());
    ASSERT_TRUE(main->runUntil([&] { return !client->checking(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(error->isVisible()) << "Refresh keeps the error";

    // Putting back the script, letting pkexec succeed and reporting "disabled" makes the next
    // set-up succeed and end in notInstalled.
    files.insert(bundleFolder / "install-helper.sh");
    pkexecStatus = 0;
    unit = "disabled";
    clickAndWaitForSetUp("helperInstall");
    EXPECT_EQ(client->lastError(), std::nullopt);
    EXPECT_EQ(client->state().kind, Kind::notInstalled);
    EXPECT_FALSE(error->isVisible()) << "the next set-up clears it";
}

// A helper that is there but doesn't answer (stuck before it accepts, or
// taking connections and never replying) is called that once the wait is
// over, with Refresh to ask again and no set-up, which couldn't help.
TEST_F(HelperStatusCardTest, AHelperThatDoesntAnswerIsCalledSoWithRefresh) {
    test::TempFolder folder;
    test::StuckListener stuck(folder / "helper.sock");
    // The listener must report full before the cases run; the "never accepts" case depends on it.
    ASSERT_TRUE(stuck.full());
    // Keeping the helper ends open for the whole test leaves the app side with a live peer that
    // never replies.
    std::vector<platform::Descriptor> helperEnds; // taken, never answered
    struct Case {
        const char* name;
        std::function<HelperClient::Connection()> connect;
    };
    const std::vector<Case> cases{
        {"never accepts", [&] { return HelperClient::connectTo(stuck.path, std::chrono::milliseconds(200)); }},
        {"accepts and stays silent",
         [&] {
             test::SocketPair pair;
             helperEnds.push_back(std::move(pair.helper));
             return HelperClient::Connection{std::move(pair.app), {}};
         }},
    };
    // The commands say the helper runs, so the only thing wrong is the connection, and the reason
    // must be notAnswering.
    unit = "active";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperClient::Environment environment;
        environment.connect = c.connect;
        environment.run = commands.runner();
        environment.isFile = [this](const fs::path& path) { return files.contains(path); };
        environment.systemdRunning = [] { return true; };
        environment.bundle = HelperClient::Bundle::in(bundleFolder);
        // Each case builds its own client and card on a fresh screen; the fixture's card and
        // client play no part.
        auto silent = HelperClient::make(environment, std::nullopt, main);
        QWidget screen;
        auto* column = new QVBoxLayout(&screen);
        auto* shown = new HelperStatusCard(silent, &screen);
        column->addWidget(shown);
        column->addStretch(1);
        screen.resize(560, 300);
        screen.show();
        ASSERT_TRUE(refreshed(*silent, *main));
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown->isVisible());
        auto* reason = shown->findChild<QLabel*>("helperReason");
        EXPECT_TRUE(reason->isVisible());
        EXPECT_EQ(reason->text(), shownText(HelperClient::notAnswering));
        EXPECT_EQ(shown->findChild<QLabel*>("helperNote")->text(), shownText(S::helperNoteWithoutSetUp));
        EXPECT_TRUE(shown->findChild<QPushButton*>("helperRefresh")->isEnabled());
        // isVisibleTo checks the button's own visibility within the card, whatever the screen's.
        EXPECT_FALSE(shown->findChild<QPushButton*>("helperInstall")->isVisibleTo(shown));
        if (std::string_view(c.name) == "never accepts") saveScreen(screen, "helper-card-not-answering");
    }
}
