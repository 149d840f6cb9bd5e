// The menu-bar window over a model that samples fakes, a helper client whose
// helper is played by the test, and a state with a few tools: its header,
// alerts, cards, free-memory note and next step, driven by object names.

#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCleanAppTests/Support/MenuBarFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"
#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/MenuBarWindow/MenuBarExtra.hpp"
#include "OrvoCleanApp/MenuBarWindow/MenuBarView.hpp"
#include "OrvoCleanApp/Shell/MainMenu.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Support/FakeTool.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/SocketPair.hpp"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace orvo;
using namespace orvo::test;

namespace {

// Drives the menu-bar window through its tests. The fixture builds a state with four tools, a
// MenuBarModel over a SamplingSource and recording fakes, and a HelperClient whose socket
// connections are answered by PlayedHelper and whose unit queries are answered by a recording
// process runner. makeView wires the view's services to counters and fixed values, while open()
// and sample() push new facts and run the main loop until the sample, the next-step pick and the
// helper check have finished. Each check then finds widgets by object name and reads their text,
// visibility and properties. The MenuBarCards and MenuBarExtra placement tests call static
// functions and use no fixture.
QString shown(std::string_view text) { return qshown(text); }

// Plays the helper: every connection gets `reply` to its one request, or is
// refused when there is no reply.
struct PlayedHelper {
    // Guards reply, requests and threads, because connect() is reached through the helper client
    // while the test thread changes reply between cases.
    std::mutex mutex;
    // While this is unset, every connection is refused. Once set, it is encoded into JSON at
    // connect time, so a later change does not alter a reply that is already being served.
    std::optional<std::vector<CommandResult>> reply;
    // Counts only connections that were given a socket. A refused connection leaves it unchanged,
    // so zero means no request ever reached the played helper.
    int requests = 0;
    // Each std::jthread joins when it is destroyed, so clearing this vector waits for every answer
    // to be written.
    std::vector<std::jthread> threads;

    HelperClient::Connection connect() {
        std::lock_guard lock(mutex);
        // A refusal returns an invalid descriptor with this message, which the "helper
        // unreachable" case expects inside S::helperUnreachable.
        if (!reply) return {platform::Descriptor(), "Connection refused"};
        test::SocketPair pair;
        ++requests;
        // Each accepted connection gets its own thread, which reads exactly one frame and answers
        // it.
        threads.emplace_back([fd = std::make_shared<platform::Descriptor>(std::move(pair.helper)),
                              json = *HelperJSON::encode(*reply)] {
            auto frame = HelperWire::readFrame(fd->get());
            auto request = HelperWire::decodeRequest(frame.payload);
            // The reply echoes the request's own selector. A frame that does not decode as a
            // request gets no answer at all.
            if (request) HelperWire::writeFrame(fd->get(), *HelperWire::encodeReply(request->selector, json));
        });
        // The application's end of the pair is returned with an empty error.
        return {std::move(pair.app), {}};
    }
    int count() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

// Widgets are created lazily by makeView or open(), so a test can first change withMonitor, status
// or the model.
class MenuBarViewTest : public WidgetFixture {
protected:
    // The model's fakes.
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<FakeWifi> wifi = std::make_shared<FakeWifi>();
    std::shared_ptr<RecordingEjector> ejector = std::make_shared<RecordingEjector>();
    // Each test sets the facts this source hands to the model. The test also reads its pass count
    // and the process counts it was asked for.
    SamplingSource source;
    std::shared_ptr<MenuBarModel> model;
    // The helper: "active" is on, "activating" waits for approval.
    std::string unit = "active";
    // Plays the unit queries. line[1] is the subcommand: "is-enabled" always answers enabled, and
    // every other subcommand exits 0 while unit is "active" and 3 otherwise, printing unit.
    RecordingProcessRunner commands{[this](const std::vector<std::string>& line) {
        if (line[1] == "is-enabled") return exited(0, "enabled\n");
        return exited(unit == "active" ? 0 : 3, unit + "\n");
    }};
    PlayedHelper played;
    std::shared_ptr<HelperClient> helper;
    // What the view asked of the application.
    int mainOpened = 0;
    int settingsOpened = 0;
    int wipeDowns = 0;
    int monitors = 0;
    bool withMonitor = true;
    // Tests change only `available`: lowering it to 1 GB makes low space the next step.
    StatusFacts status{500'000'000'000, 300'000'000'000, std::nullopt, 0, 3600, std::nullopt};
    // One fixed clock is shared by the model and the view, so snooze ends and check-up ages come
    // out exact.
    Date now{800'000'000};
    std::unique_ptr<MenuBarView> view;

    void SetUp() override {
        // The state must exist before the model, and the model must exist before makeView hands
        // both to the view.
        makeStateWith({tool("junk"), tool("apps"), tool("largeOld"), tool("trashBins")});
        makeModel();
        HelperClient::Environment environment;
        // Every helper connection goes to the played helper instead of a real socket path.
        environment.connect = [this] { return played.connect(); };
        environment.run = commands.runner();
        // Every file check passes and systemd is reported as running, so the helper's state
        // depends only on what `commands` answers.
        environment.isFile = [](const std::filesystem::path&) { return true; };
        environment.systemdRunning = [] { return true; };
        environment.bundle = HelperClient::Bundle::in("/opt/orvo-clean");
        helper = HelperClient::make(environment, std::nullopt, main);
    }
    // networkTest stays empty unless a test installs a tool. Rebuilding the model also requires
    // resetting the view, because the view holds the model it was given.
    void makeModel(MenuBarModel::NetworkTest networkTest = {}) {
        MenuBarModel::Dependencies made;
        made.defaults = defaults;
        made.main = main;
        made.home = home;
        made.notifier = notifier;
        made.wifi = wifi;
        made.ejector = ejector;
        made.loginItem = std::make_shared<FakeLoginItem>();
        made.sampling = source.sampling();
        made.trashFolder = temp.folder("trash");
        made.clock = [this] { return now; };
        made.calendar = platform::Calendar{"UTC"};
        made.networkTest = std::move(networkTest);
        model = MenuBarModel::make(std::move(made));
    }
    void TearDown() override {
        // The view goes first, then the played helper's threads are joined.
        view.reset();
        played.threads.clear();
    }

    void makeView() {
        MenuBarViewServices services;
        services.openMain = [this] { ++mainOpened; };
        services.openSettings = [this] { ++settingsOpened; };
        services.startWipeDown = [this] { ++wipeDowns; };
        if (withMonitor) services.openSystemMonitor = [this] { ++monitors; };
        services.statusFacts = [this] { return status; };
        services.clock = [this] { return now; };
        services.calendar = platform::Calendar{"UTC"};
        services.hostName = "workstation";
        services.main = main;
        view = std::make_unique<MenuBarView>(*stateObject, model, helper, std::move(services));
    }
    // The window opens and its first sample, its next step and the helper's
    // state arrive.
    void open(const SystemFacts& facts = {}) {
        // The facts are captured by reference, but set() is called before anything samples, so the
        // first sample sees them.
        source.set([&](SamplingSource& s) { s.facts = facts; });
        if (!view) makeView();
        view->show();
        // Opening starts a sample, a next-step pick and a helper check, and the loop runs until
        // all three have finished.
        ASSERT_TRUE(main->runUntil(settled()));
        // Processes the widget updates queued by those results before any test reads a label.
        QCoreApplication::processEvents();
    }
    // Whether what opening the window asks for has all arrived: the helper's
    // state is read on a worker of its own, and may come after the sample.
    std::function<bool()> settled() {
        // Looking only at refreshing() would miss a helper check that is still running.
        return [this] { return !model->refreshing() && !view->picking() && !helper->checking(); };
    }
    // Another sample with these facts.
    void sample(const SystemFacts& facts) {
        source.set([&](SamplingSource& s) { s.facts = facts; });
        model->refresh();
        // Unlike settled(), this waits only for the sample, because a plain refresh starts no pick
        // and no helper check.
        ASSERT_TRUE(main->runUntil([&] { return !model->refreshing(); }));
        QCoreApplication::processEvents();
    }

    template <class T = QLabel>
    T* child(const QString& name) {
        return view->findChild<T*>(name);
    }
    QString text(const QString& name) {
        auto* label = child(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    bool visible(const QString& name) {
        auto* widget = child<QWidget>(name);
        // isHidden looks only at the widget's own hidden flag. A missing widget counts as not
        // shown.
        return widget && !widget->isHidden();
    }
};

SystemFacts laptop() {
    SystemFacts facts;
    // With 125 GB free out of 500 GB, 375 GB is used, which gives the disk card its 0.75 bar and
    // "125 GB free".
    facts.startup = SystemFacts::Volume{"/", "root", 500'000'000'000, 125'000'000'000, false, false, false};
    facts.trashSize = 1'200'000;
    facts.memoryPressure = SystemFacts::Pressure::normal;
    facts.memoryUsed = 6'000'000'000;
    facts.memoryTotal = 16'000'000'000;
    facts.cpuLoad = 0.42;
    // The detail line shows the top process, "firefox · 812 MB", on the processor card.
    facts.topProcesses = {{12, "firefox", 812'000'000}};
    facts.batteryCharge = 83;
    facts.batteryHealth = 96;
    facts.batteryCharging = false;
    // One external volume beside the startup disk.
    facts.volumes = {*facts.startup, volume("Backup", 2'000'000'000'000, 1'400'000'000'000, true)};
    return facts;
}

SystemFacts desktop() {
    SystemFacts facts = laptop();
    // Resetting all three battery fields gives the no-battery card, and keeping only the startup
    // volume leaves no external disk.
    facts.batteryCharge.reset();
    facts.batteryHealth.reset();
    facts.batteryCharging.reset();
    facts.volumes = {*facts.startup};
    return facts;
}

} // namespace

TEST_F(MenuBarViewTest, CardsShowTheSampledFiguresAndLeaveOutWhatIsMissing) {
    struct Case {
        const char* name;
        std::function<void(SystemFacts&)> change;
        const char* card;
        QString text;
        // The bar values follow from laptop(): memory 6/16 = 0.375, a load of 2.37 reads 237 % but
        // its bar stops at 1.0, and a charge of 83 gives 0.83.
        std::optional<double> bar; // none: no bar
        std::optional<QString> detail;
    };
    const std::vector<Case> cases{
        {"disk", [](SystemFacts&) {}, "disk", "125 GB free", 0.75, "Trash: 1.2 MB"},
        {"no startup disk", [](SystemFacts& f) { f.startup.reset(); }, "disk", "\u2014", std::nullopt, "Trash: 1.2 MB"},
        {"memory", [](SystemFacts&) {}, "memory", "Pressure normal", 0.375, "6 GB / 16 GB"},
        {"pressure without figures", [](SystemFacts& f) { f.memoryUsed.reset(); }, "memory", "Pressure normal",
         std::nullopt, std::nullopt},
        {"load over 1", [](SystemFacts& f) { f.cpuLoad = 2.37; }, "processor", "Load 237 %", 1.0, "firefox · 812 MB"},
        {"full while charging", [](SystemFacts& f) { f.batteryCharge = 100; f.batteryCharging = true; }, "battery",
         "100 %", 1.0, "Fully charged · health 96 %"},
        {"charging", [](SystemFacts& f) { f.batteryCharging = true; f.batteryHealth.reset(); }, "battery", "83 %", 0.83,
         "Charging"},
        {"no battery", [](SystemFacts& f) { f.batteryCharge.reset(); }, "battery", "\u2014", std::nullopt, std::nullopt},
        {"Wi-Fi joined, one reading", [](SystemFacts&) {}, "wifi", "\u2026", std::nullopt, "protected"},
    };
    // The window opens once. Each case then resamples laptop() with its change, so no case
    // inherits another case's change.
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemFacts facts = laptop();
        c.change(facts);
        sample(facts);
        const QString card = QString::fromLatin1(c.card);
        EXPECT_EQ(text("cardText." + card), c.text);
        EXPECT_EQ(visible("cardBar." + card), c.bar.has_value());
        if (c.bar) {
            // The bar's fraction is read from its "value" property.
            EXPECT_NEAR(child<QWidget>("cardBar." + card)->property("value").toDouble(), *c.bar, 1e-9);
        }
        EXPECT_EQ(visible("cardDetail." + card), c.detail.has_value());
        if (c.detail) {
            // The full detail text is checked through the tooltip.
            EXPECT_EQ(child("cardDetail." + card)->toolTip(), *c.detail);
        }
    }
    // No battery: the plain symbol; charging: the bolt.
    EXPECT_EQ(child<QWidget>("cardTile.battery")->property("symbol").toString(), "battery.75");
    // Wi-Fi off: a dash and no detail.
    wifi->interface.reset();
    sample(laptop());
    EXPECT_EQ(text("cardText.wifi"), "\u2014");
    EXPECT_FALSE(visible("cardDetail.wifi"));
    // The system monitor's button, in this desktop's words.
    EXPECT_EQ(child<QPushButton>("cardAction.processor")->text(), shown(S::actionActivity));
    // The click runs the openSystemMonitor service exactly once.
    QTest::mouseClick(child<QPushButton>("cardAction.processor"), Qt::LeftButton);
    EXPECT_EQ(monitors, 1);
}

TEST_F(MenuBarViewTest, WithoutASystemMonitorItsButtonsAreLeftOut) {
    // Without that service, the processor card's button is hidden and the memory card's button
    // stays.
    withMonitor = false;
    open(laptop());
    EXPECT_FALSE(visible("cardAction.processor"));
    EXPECT_TRUE(visible("cardAction.memory"));
}

TEST_F(MenuBarViewTest, TestNetworkIsOfferedOnlyWithSpeedtestCliAndShowsItsResult) {
    open(laptop());
    EXPECT_FALSE(visible("cardAction.wifi")) << "no speedtest-cli";
    // Drops the view so that open() builds a new one over the model made next.
    view.reset();

    FakeTool speedtest(temp, "speedtest-cli");
    // The tool exits 0 and prints JSON. Its figures are in bits per second.
    speedtest.answer("", 0, R"({"download": 48123456.0, "upload": 9876543.0, "ping": 18.2})");
    // The tool is looked up in the directory that holds the fake.
    makeModel(MenuBarModel::NetworkTest::installed(speedtest.path().parent_path().string()));
    open(laptop());
    auto* button = child<QPushButton>("cardAction.wifi");
    ASSERT_TRUE(button && button->isVisible());
    EXPECT_EQ(button->text(), shown(S::actionTestNetwork));
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    // While the test runs, the detail already shows the running note.
    EXPECT_EQ(child("cardDetail.wifi")->toolTip(), shown(S::networkQualityRunning));
    ASSERT_TRUE(main->runUntil([&] { return !model->networkQualityRunning(); }));
    QCoreApplication::processEvents();
    // 48 123 456 b/s shows as 48 Mb/s and 9 876 543 b/s as 9, so the shown figures drop the
    // fraction instead of rounding.
    EXPECT_EQ(child("cardDetail.wifi")->toolTip(), "Down 48 Mb/s \u00b7 up 9 Mb/s");
    // The tool was run once, with just --json.
    EXPECT_EQ(speedtest.log(), (std::vector<std::string>{"[--json]"}));
    saveScreen(*view, "menubar-network-test");

    // Offline, the card says why the test couldn't run, whole, on as many
    // lines as it takes.
    speedtest.answer("", 1,
                     "Cannot retrieve speedtest configuration\nERROR: <urlopen error [Errno -3] Temporary failure in name "
                     "resolution>\n");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(main->runUntil([&] { return !model->networkQualityRunning(); }));
    QCoreApplication::processEvents();
    // Resizing lets the wrapped reason take its full height before it is measured.
    view->adjustSize();
    QCoreApplication::processEvents();
    QLabel* reason = child("cardDetail.wifi");
    EXPECT_EQ(reason->text(), QString::fromStdString(*model->networkQuality()));
    EXPECT_TRUE(reason->text().startsWith(QStringLiteral("The test couldn\u2019t run: no network connection")));
    EXPECT_TRUE(reason->text().endsWith(QStringLiteral("resolution>).")));
    // The label is at least as tall as its text needs at its width.
    EXPECT_GE(reason->height(), reason->heightForWidth(reason->width())) << "every line shows";
    QWidget* card = child<QWidget>("card.wifi");
    // The reason label's whole rectangle lies inside the card.
    EXPECT_TRUE(card->rect().contains(QRect(reason->mapTo(card, QPoint(0, 0)), reason->size())));
    EXPECT_TRUE(card->rect().contains(
        QRect(child<QWidget>("cardAction.wifi")->mapTo(card, QPoint(0, 0)), child<QWidget>("cardAction.wifi")->size())))
        << "its button stays on the card";
    saveScreen(*view, "menubar-network-test-offline");
}

// As start-up makes it: the monitor of the desktop the session names, among
// the programs on PATH (MATE's here, which a list of its own once missed).
TEST_F(MenuBarViewTest, TheLiveSystemMonitorIsTheOneTheDesktopLookUpFinds) {
    const auto bin = temp.folder("desktop-bin");
    // Each stand-in marks its start beside itself: its own path reaches it as
    // $0, so no path (which may hold any character) is written into a script.
    for (const char* name : {"gnome-system-monitor", "mate-system-monitor"}) {
        const auto program = bin / name;
        std::ofstream(program) << "#!/bin/sh\n: > \"$0.started\"\n";
        // owner_all makes each script executable.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    // getenv returns null for an unset variable, so both values are saved and later restored or
    // unset to match.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const std::string savedDesktop = desktop ? desktop : "";
    ::setenv("PATH", bin.c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "MATE", 1);
    // PATH and the desktop are restored before the service is called, so the monitor is chosen
    // here, when live() builds the services.
    MenuBarViewServices services = MenuBarViewServices::live(home);
    ::setenv("PATH", savedPath.c_str(), 1);
    if (desktop) ::setenv("XDG_CURRENT_DESKTOP", savedDesktop.c_str(), 1);
    else ::unsetenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(services.openSystemMonitor);
    services.openSystemMonitor();
    const auto started = [&](const std::string& name) { return std::filesystem::exists(bin / (name + ".started")); };
    // Polls for up to 500 × 10 ms = 5 s, because the program starts outside this process.
    for (int i = 0; i < 500 && !started("mate-system-monitor"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(started("mate-system-monitor"));
    EXPECT_FALSE(started("gnome-system-monitor"));
}

TEST_F(MenuBarViewTest, ExternalDisksListTheFirstThreeAndEjectOnlyEjectableOnes) {
    SystemFacts facts = laptop();
    facts.volumes = {*facts.startup};
    // Disk1 to Disk5 each have 1000 bytes with 400 free and are ejectable, and they sit after the
    // startup volume.
    for (int i = 1; i <= 5; ++i) facts.volumes.push_back(volume("Disk" + std::to_string(i), 1000, 400, true));
    // Index 2 is Disk2, since index 0 is the startup disk.
    facts.volumes[2].isEjectable = false;
    open(facts);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(visible(QStringLiteral("external./media/Disk%1").arg(i)), i <= 3) << i;
    // A disk that cannot be ejected has no eject button at all.
    EXPECT_EQ(child<QToolButton>("eject./media/Disk2"), nullptr);
    QTest::mouseClick(child<QToolButton>("eject./media/Disk3"), Qt::LeftButton);
    // The click hands exactly that mount to the ejector.
    EXPECT_EQ(ejector->ejected, (std::vector<URL>{"/media/Disk3"}));
    // The desktop facts hold only the startup disk, so the rows go away and the "none" note shows
    // instead.
    sample(desktop());
    settle();
    EXPECT_TRUE(visible("noExternal"));
    // Matching any name that starts with "external." proves that no row outlived the list.
    EXPECT_EQ(view->findChildren<QWidget*>(QRegularExpression("^external\\.")).size(), 0);
}

TEST_F(MenuBarViewTest, HeaderTitleAndWashFollowTheSummaryLevel) {
    open();
    struct Case {
        std::function<void(SystemFacts&)> change;
        std::string_view title;
        const char* titleStyle;
        const char* wash;
        const char* reasons;
    };
    // The third case combines 1 GB free with a load of 2. Its reasons text is left unchecked.
    const std::vector<Case> cases{
        {[](SystemFacts&) {}, S::statusGood, "checkup", "overview",
         "Space, memory, battery and network all look right."},
        {[](SystemFacts& f) { f.memoryPressure = SystemFacts::Pressure::warning; }, S::statusFair, "largeOld", "overview",
         "Memory is busy."},
        {[](SystemFacts& f) { f.startup->available = 1'000'000'000; f.cpuLoad = 2; }, S::statusAttention, "junk", "junk",
         nullptr},
    };
    for (const auto& c : cases) {
        SystemFacts facts = laptop();
        c.change(facts);
        sample(facts);
        // The title is checked through its accessible name.
        EXPECT_EQ(child<QWidget>("statusTitle")->accessibleName(), shown(c.title));
        EXPECT_EQ(child<QWidget>("statusTitle")->property("styleID").toString(), c.titleStyle);
        EXPECT_EQ(view->property("washStyle").toString(), c.wash);
        if (c.reasons) {
            EXPECT_EQ(text("statusReasons"), c.reasons);
        }
    }
    EXPECT_EQ(text("hostName"), "workstation");
}

TEST_F(MenuBarViewTest, AlertRowsSnoozeOneAtATime) {
    open(laptop());
    EXPECT_FALSE(visible("alerts")) << "no alerts: the cards follow the header";
    SystemFacts facts = laptop();
    // 10 and 20 bytes free out of 1000 put both disks in the externalFull alert.
    facts.volumes.push_back(volume("Photos", 1000, 10, true));
    facts.volumes.push_back(volume("Music", 1000, 20, true));
    sample(facts);
    // A row's name joins the alert kind and the volume name with "|".
    const QString photos = "alert.externalFull|Photos", music = "alert.externalFull|Music";
    ASSERT_TRUE(visible(photos));
    ASSERT_TRUE(visible(music));
    // Only a hung app's row offers the system monitor.
    EXPECT_EQ(view->findChild<QPushButton*>("alertMonitor.externalFull|Photos"), nullptr);
    saveScreen(*view, "menubar-two-alerts");

    // Each row has its own snooze menu, named like the row.
    auto* menu = view->findChild<QMenu*>("snoozeMenu.externalFull|Photos");
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (auto* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"For today", "For a day", "For 3 days", "For a week", "Always"}));
    // Index 3 is "For a week".
    menu->actions()[3]->trigger();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // After the snooze, the Photos row no longer exists, not merely hidden, while Music keeps its
    // row.
    EXPECT_FALSE(view->findChild<QWidget*>(photos));
    EXPECT_TRUE(visible(music));
    // The snooze is stored under the alert's kind: now plus 604 800 s, which is 7 × 86 400.
    EXPECT_EQ(model->state().snoozedUntil.at(AlertKind::externalFull), now.addingSeconds(604'800));
}

TEST_F(MenuBarViewTest, OpeningSamplesAtOnceThenEveryTwoSecondsAndClosingSlowsDown) {
    makeView();
    source.set([](SamplingSource& s) { s.facts = laptop(); });
    view->show();
    // The first sample is under way before any time passes, and lands well within 100 ms of virtual time.
    EXPECT_TRUE(model->refreshing());
    ASSERT_TRUE(main->runUntil([&] { return !model->refreshing(); }));
    main->advance(0.1);
    EXPECT_EQ(source.passes(), 1);
    SystemFacts sampled = laptop();
    sampled.wifiSecurity = "protected";
    // The model adds the Wi-Fi security, "protected", to the sampled facts, so the expected facts
    // are laptop() plus that field.
    EXPECT_EQ(model->facts(), sampled);
    // While the window is open, the model samples every 2 s. The first sample asked for
    // openTopProcesses top processes.
    EXPECT_EQ(model->timerInterval(), 2.0);
    EXPECT_EQ(source.topCounts.front(), MenuBarModel::openTopProcesses);
    // Advancing 1.9 s and then 0.1 s makes exactly one 2 s period, so each turn adds one pass.
    for (int pass = 2; pass <= 4; ++pass) {
        main->advance(1.9);
        ASSERT_TRUE(main->runUntil([&] { return !model->refreshing(); }));
        main->advance(0.1);
        ASSERT_TRUE(main->runUntil([&] { return !model->refreshing(); }));
        EXPECT_EQ(source.passes(), pass);
    }
    view->hide();
    // Hiding the window stretches the interval to 30 s, so 29 s later no new pass has run.
    EXPECT_EQ(model->timerInterval(), 30.0);
    main->advance(29);
    EXPECT_EQ(source.passes(), 4);
    // Opening again samples again and picks the next step anew.
    view->show();
    // Showing the window again starts both a sample and a new pick at once.
    EXPECT_TRUE(model->refreshing());
    EXPECT_TRUE(view->picking());
    ASSERT_TRUE(main->runUntil([&] { return !model->refreshing() && !view->picking(); }));
    EXPECT_EQ(source.passes(), 5);
}

TEST_F(MenuBarViewTest, FreeMemoryNeedsTheHelperAndReportsTheFirstFailure) {
    // With "activating", the unit query exits 3, which the client reads as needsApproval.
    unit = "activating"; // waiting for approval
    open(laptop());
    ASSERT_EQ(helper->state().kind, HelperClient::State::Kind::needsApproval);
    // Without an active helper, the button opens the main window on the maintenance screen and
    // never connects.
    QTest::mouseClick(child<QPushButton>("cardAction.memory"), Qt::LeftButton);
    EXPECT_EQ(state->selectedScreen(), "maintenance");
    EXPECT_EQ(mainOpened, 1);
    EXPECT_EQ(played.count(), 0);

    unit = "active";
    view->hide();
    // The helper's state is read again on show, so the change of unit takes effect without
    // rebuilding anything.
    view->show(); // the helper's state is read again on opening
    ASSERT_TRUE(main->runUntil(settled()));
    ASSERT_EQ(helper->state().kind, HelperClient::State::Kind::on);
    struct Case {
        const char* name;
        std::optional<std::vector<CommandResult>> reply;
        std::string note;
    };
    // The note reports the first command with a nonzero status, using its own output. Refusals
    // from the helper carry status −1 and are shown as their text alone.
    const std::vector<Case> cases{
        {"all ran", std::vector<CommandResult>{{"/bin/sync", 0, 0.1, ""}, {"/sbin/sysctl", 0, 0.2, ""}},
         std::string(S::memoryFreed)},
        // The second command line failed: it is the one reported, with nothing after the colon.
        {"second failed", std::vector<CommandResult>{{"/bin/sync", 0, 0.1, ""}, {"/sbin/sysctl", 1, 0.2, ""}},
         "Failed (status 1): "},
        {"first failed", std::vector<CommandResult>{{"/bin/sync", 2, 0.1, "no"}, {"/sbin/sysctl", 1, 0.2, "later"}},
         "Failed (status 2): no"},
        {"helper unreachable", std::nullopt, S::helperUnreachable("Connection refused")},
        // The helper's refusal says itself when to try again.
        {"asked too soon", std::vector<CommandResult>{{"purgeMemory", -1, 0, MaintenanceTasks::purgeTooSoon(4)}},
         MaintenanceTasks::purgeTooSoon(4)},
        {"another runs", std::vector<CommandResult>{{"purgeMemory", -1, 0, std::string(MaintenanceTasks::purgeRunning)}},
         std::string(MaintenanceTasks::purgeRunning)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // connect() reads reply under the same lock.
            std::lock_guard lock(played.mutex);
            played.reply = c.reply;
        }
        // The pass count is taken before the click, so the later wait can see the resample that
        // follows.
        const int passes = source.passes();
        QTest::mouseClick(child<QPushButton>("cardAction.memory"), Qt::LeftButton);
        // Waits on the note itself, since the reply arrives through the helper's thread.
        ASSERT_TRUE(main->runUntil([&] { return view->note() == c.note; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(text("freeMemoryNote"), shown(c.note));
        EXPECT_TRUE(visible("freeMemoryNote"));
        // The memory card is sampled again.
        ASSERT_TRUE(main->runUntil([&] { return source.passes() > passes && !model->refreshing(); }));
    }
}

TEST_F(MenuBarViewTest, NextStepFollowsTheSuggestionsThenTheCheckupThenTheWipeDown) {
    // A fresh installation: the first tool that never ran.
    open(laptop());
    // The tools' titles come from tool(), so the first tool, junk, is named "Title of junk".
    EXPECT_EQ(text("nextText"), shown(S::suggestNeverRun("Title of junk")));
    QTest::mouseClick(child<QPushButton>("nextButton"), Qt::LeftButton);
    EXPECT_EQ(state->selectedScreen(), "junk");

    // A low startup disk outranks everything.
    status.available = 1'000'000'000;
    // Hiding and opening again makes the view pick its next step anew, now with the 1 GB figure.
    view->hide();
    open(laptop());
    EXPECT_EQ(text("nextText"), shown(S::suggestLowSpace));
    QTest::mouseClick(child<QPushButton>("nextButton"), Qt::LeftButton);
    EXPECT_EQ(state->selectedScreen(), "largeOld");

    // Everything hidden: a check-up 8 days ago is due, one exactly a week ago is not.
    std::map<std::string, Date> hidden;
    // Each suggestion is hidden until a week from now, so none of them can be the next step.
    for (auto id : {"lowSpace", "neverRun.Tool junk", "neverRun.Tool apps", "neverRun.Tool largeOld",
                    "neverRun.Tool trashBins"})
        hidden[id] = now.addingSeconds(7 * 86'400);
    state->set(Settings::overviewHidden, hidden);
    // A check-up 8 days old is due, so next() stays empty and the check-up step takes its place.
    state->set(Settings::lastCheckup, now.addingSeconds(-8 * 86'400));
    view->hide();
    open(laptop());
    EXPECT_EQ(view->next(), std::nullopt);
    EXPECT_EQ(text("nextText"), shown(S::nextCheckup));
    QTest::mouseClick(child<QPushButton>("nextButton"), Qt::LeftButton);
    EXPECT_EQ(state->selectedScreen(), "checkup");
    // Exactly 604 800 s old is not yet due.
    state->set(Settings::lastCheckup, now.addingSeconds(-604'800));
    // Changing the setting updates the view without reopening it, after one round of events.
    QCoreApplication::processEvents();
    EXPECT_EQ(text("nextText"), shown(S::nextWipe));
    EXPECT_EQ(child<QPushButton>("nextButton")->text(), shown(S::actionWipe));
    QTest::mouseClick(child<QPushButton>("nextButton"), Qt::LeftButton);
    EXPECT_EQ(wipeDowns, 1);
}

TEST(MenuBarCards, NeverRunOfAnUnknownToolOpensAllTools) {
    const std::vector<MenuBarCards::ToolName> tools{{"junk", "Junk", "Junk files"}};
    // A never-run suggestion whose name matches no tool falls back to the all-tools screen, with
    // the open-tool label.
    auto step = MenuBarCards::nextStep(Suggestion{"neverRun.Gone", Suggestion::Kind::neverRun("Gone")}, tools,
                                       std::nullopt, Date{0});
    EXPECT_EQ(step, (MenuBarCards::NextStep{S::suggestNeverRun("Gone"), std::string(S::openTool), "allTools"}));
    // A never-run suggestion is matched against the tool's third name, "Junk files", which leads
    // to the junk screen.
    step = MenuBarCards::nextStep(Suggestion{"neverRun.Junk files", Suggestion::Kind::neverRun("Junk files")}, tools,
                                  std::nullopt, Date{0});
    EXPECT_EQ(step.screen, "junk");
    // The big-trash suggestion always leads to the trash bins.
    EXPECT_EQ(MenuBarCards::nextStep(Suggestion{"bigTrash", Suggestion::Kind::bigTrash()}, tools, {}, Date{0}).screen,
              "trashBins");
}

TEST_F(MenuBarViewTest, ButtonRowOpensWithoutChangingTheScreen) {
    open(laptop());
    // A screen the buttons must not change.
    state->setSelectedScreen("duplicates");
    QTest::mouseClick(child<QPushButton>("openAppButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("settingsButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("wipeDownButton"), Qt::LeftButton);
    EXPECT_EQ(state->selectedScreen(), "duplicates");
    EXPECT_EQ(mainOpened, 1);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(wipeDowns, 1);
    // The settings button is named for screen readers.
    EXPECT_EQ(child<QPushButton>("settingsButton")->accessibleName(), shown(S::settingsButton));
}

TEST_F(MenuBarViewTest, Pictures) {
    // Wi-Fi is turned off for both pictures.
    wifi->interface.reset();
    open(laptop());
    saveScreen(*view, "menubar-no-alert-laptop");
    sample(desktop());
    saveScreen(*view, "menubar-desktop-no-battery");
}

TEST(MenuBarExtraPlacement, NextToTheIconOnTheScreen) {
    const QRect screen(0, 30, 1920, 1050); // a top panel of 30
    // Expected points. Under a top panel: the icon's middle, 1010, less half of 440 gives 790,
    // with y at the panel's edge, 30. Near the right edge: 1920 − 440 − 4 = 1476. Above a bottom
    // panel: x is held at 4, and y = 1044 − 700 = 344. With no icon: the screen's middle, 959,
    // less 220 gives 739, with y = 30 + 4.
    const QSize window(440, 700);
    // Below an icon in a top panel, centred on it.
    EXPECT_EQ(MenuBarExtra::placement(QRect(1000, 4, 22, 22), window, screen), QPoint(790, 30));
    // Near the right edge: kept on the screen.
    EXPECT_EQ(MenuBarExtra::placement(QRect(1900, 4, 22, 22), window, screen), QPoint(1476, 30));
    // Above an icon in a bottom panel.
    EXPECT_EQ(MenuBarExtra::placement(QRect(100, 1050, 22, 22), window, QRect(0, 0, 1920, 1044)), QPoint(4, 344));
    // Unknown place: centred under the top edge.
    EXPECT_EQ(MenuBarExtra::placement(QRect(), window, screen), QPoint(739, 34));
}

TEST(MenuBarExtraPlacement, TheWindowFitsOnTheIconsSideOfThePanel) {
    // Expected frames. A tall window under the top panel runs from 30 to 4 px above the foot at
    // 1080, so its height is 1046. Above a bottom panel it runs from y 4 to 1044, so its height is
    // 1040.
    const QSize tall(440, 2000);
    // Below a top panel: from under the icon to the screen's foot.
    EXPECT_EQ(MenuBarExtra::frame(QRect(1000, 4, 22, 22), tall, QRect(0, 30, 1920, 1050)),
              QRect(790, 30, 440, 1046));
    // Above a bottom panel whose icon lies below the free area: from the top to the free area's foot.
    EXPECT_EQ(MenuBarExtra::frame(QRect(100, 1050, 22, 22), tall, QRect(0, 0, 1920, 1044)), QRect(4, 4, 440, 1040));
    // A window that fits keeps its height.
    EXPECT_EQ(MenuBarExtra::frame(QRect(1000, 4, 22, 22), QSize(440, 700), QRect(0, 30, 1920, 1050)).size(),
              QSize(440, 700));
    // A small screen: never wider or taller than its free area.
    const QRect small(0, 0, 400, 300);
    // This check only needs the fitted frame to lie inside the 400 × 300 area.
    const QRect fitted = MenuBarExtra::frame(QRect(200, 280, 16, 16), tall, small);
    EXPECT_TRUE(small.contains(fitted)) << fitted.x() << "," << fitted.y() << " " << fitted.width() << "x" << fitted.height();
}

TEST_F(MenuBarViewTest, TheTrayIconsMenuOpensRemovesAndQuits) {
    makeView();
    // Released so that TearDown's reset does not delete the view while the extra uses it.
    auto* raw = view.release();
    // true: the extra makes a tray icon. The tests that pass false get no icon.
    MenuBarExtra extra(*stateObject, raw, true);
    int opened = 0, quits = 0;
    // Opening and quitting go to these counters instead of the application.
    extra.setCommands({.open = [&] { ++opened; }, .quit = [&] { ++quits; }});
    ASSERT_TRUE(extra.icon());
    QMenu* menu = extra.icon()->contextMenu();
    ASSERT_TRUE(menu);
    std::vector<std::string> items;
    // A separator is recorded as "-" so the layout of the menu can be compared whole.
    for (QAction* action : menu->actions()) items.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"Open Orvo Clean", "-", "Remove from Panel", "Quit"}));
    menu->findChild<QAction*>("trayOpen")->trigger();
    menu->findChild<QAction*>("trayQuit")->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
    // Removing the icon clears the setting that shows it.
    menu->findChild<QAction*>("removeTrayIcon")->trigger();
    EXPECT_FALSE(state->get(Settings::menuBarShown));
    // Drawn for the panel, not as a black template.
    EXPECT_FALSE(extra.icon()->icon().isNull());
}

// On a laptop's screen with two alert rows the whole window shows without
// scrolling, and on a screen too short for it the content scrolls above the
// button row, which stays in reach.
TEST_F(MenuBarViewTest, TheButtonRowAlwaysShowsAndTwoAlertsFitALaptopScreen) {
    // The screen area below starts under this panel.
    constexpr int panel = 28; // a top panel
    makeView();
    auto* raw = view.release();
    MenuBarExtra extra(*stateObject, raw, false);
    // The screen area is set by hand, so window sizes do not depend on the machine running the
    // test.
    extra.setScreenArea(QRect(0, panel, 1280, 800 - panel));
    SystemFacts facts = laptop();
    facts.volumes.push_back(volume("Photos", 1000, 10, true));
    facts.volumes.push_back(volume("Music", 1000, 20, true));
    source.set([&](SamplingSource& s) { s.facts = facts; });
    extra.open();
    // The same wait as settled(), written against the released view.
    ASSERT_TRUE(main->runUntil([&] { return !model->refreshing() && !raw->picking() && !helper->checking(); }));
    // Several rounds of events let the layout and the scroll area settle.
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    QWidget* window = extra.window();
    ASSERT_TRUE(raw->findChild<QWidget*>("alert.externalFull|Photos"));
    ASSERT_TRUE(raw->findChild<QWidget*>("alert.externalFull|Music"));

    auto* scroll = window->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QWidget* buttons = raw->buttonRow();
    // The button row counts as shown only if it is visible, sits outside the scroll area and lies
    // inside the window.
    auto buttonsShow = [&] {
        const QRect row(buttons->mapTo(window, QPoint(0, 0)), buttons->size());
        return buttons->isVisible() && !scroll->isAncestorOf(buttons) && window->rect().contains(row);
    };
    EXPECT_TRUE(buttonsShow());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "nothing to scroll at 1280x800";
    // A 768-px screen under the same panel still takes it whole.
    const int whole = raw->sizeHint().height() + buttons->sizeHint().height();
    EXPECT_LE(whole, 768 - panel - 8) << "the content and the buttons";
    saveScreen(*window, "menubar-1280x800-two-alerts");

    // Too short a screen: the content scrolls, the buttons stay.
    extra.close();
    // A 500 px area is shorter than the content, so the window is capped and its content scrolls.
    extra.setScreenArea(QRect(0, panel, 1280, 500));
    extra.open();
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    EXPECT_LE(window->height(), 500);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(buttonsShow());
    saveScreen(*window, "menubar-short-screen");
    extra.close();
}

TEST_F(MenuBarViewTest, WithoutATrayTheMainMenuOpensTheWindowWhateverTheSetting) {
    makeView();
    auto* raw = view.release();
    // false: no tray icon, so the main menu's item is the only way to open the window.
    MenuBarExtra extra(*stateObject, raw, false);
    QMainWindow window;
    // The menu item opens the window through the extra.
    MainMenu::install(window, {.quit = [] {}, .openMenuBarWindow = [&] { extra.open(); }});
    auto* item = window.findChild<QAction*>("menuBarWindow");
    ASSERT_NE(item, nullptr);
    // The extra decides whether the item is shown.
    extra.setFallbackAction(item);
    // Named as the rest of the application names the panel.
    EXPECT_TRUE(item->text().contains(qshown(S::menuBarTab))) << item->text().toStdString();
    EXPECT_EQ(extra.icon(), nullptr);
    EXPECT_TRUE(item->isVisible());
    item->trigger();
    EXPECT_TRUE(extra.window()->isVisible());
    EXPECT_TRUE(model->menuOpen());
    ASSERT_TRUE(main->runUntil([&] { return !model->refreshing() && !raw->picking(); }));
    // Hiding the panel through the setting closes an open window and stops the model's open mode,
    // but keeps the item.
    state->set(Settings::menuBarShown, false);
    EXPECT_TRUE(item->isVisible());
    EXPECT_FALSE(extra.window()->isVisible());
    EXPECT_FALSE(model->menuOpen());
    state->set(Settings::menuBarShown, true);
    EXPECT_TRUE(item->isVisible());
}

TEST_F(MenuBarViewTest, WithTheIconHiddenTheMainMenuStillOpensTheWindow) {
    makeView();
    auto* raw = view.release();
    // With a tray icon, the main menu's item stays hidden while the icon is shown.
    MenuBarExtra extra(*stateObject, raw, true);
    QMainWindow window;
    MainMenu::install(window, {.quit = [] {}, .openMenuBarWindow = [&] { extra.open(); }});
    auto* item = window.findChild<QAction*>("menuBarWindow");
    ASSERT_NE(item, nullptr);
    extra.setFallbackAction(item);
    EXPECT_FALSE(item->isVisible()) << "the icon in the tray offers it";

    // Hiding the icon brings the item back.
    state->set(Settings::menuBarShown, false);
    EXPECT_TRUE(item->isVisible());
    item->trigger();
    EXPECT_TRUE(extra.window()->isVisible());
    EXPECT_TRUE(model->menuOpen());
    ASSERT_TRUE(main->runUntil([&] { return !model->refreshing() && !raw->picking(); }));
    // Closed again, nothing samples for a panel the user hid.
    extra.close();
    EXPECT_FALSE(model->menuOpen());
    // Once the window is closed with the icon hidden, the model's timer interval is cleared, so
    // nothing samples.
    EXPECT_FALSE(model->timerInterval());

    state->set(Settings::menuBarShown, true);
    // Showing the icon again hides the item.
    EXPECT_FALSE(item->isVisible());
}
