// The app permissions page over a fake permission store, fake app names and a
// recorder of the desktop's settings places: the listing by kind of permission,
// the fallback, the reset with its confirmation and its log entry, and that the
// store is only ever asked off the main thread.

#include "OrvoCleanAppTests/Support/AnsweringQuestions.hpp"
#include "OrvoCleanAppTests/Support/BackgroundFakes.hpp"
#include "OrvoCleanApp/Permissions/AppPermissionsView.hpp"
#include "OrvoCleanApp/Style/FormSection.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/AppPermissions.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/Errors.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <mutex>

using namespace orvo;
using namespace orvo::test;

namespace {

// Expected wording passes through the same display step the page applies.
QString shown(std::string_view text) { return QString::fromStdString(S::shown(text)); }

// A grant of an entry ("table/object") of the desktop's permission store.
PermissionGrant grant(const std::string& entry, const std::string& client, bool isBundleID,
                      std::optional<bool> allowed, std::optional<Date> modified = std::nullopt) {
    // Splits at the first slash into table and object; without a slash both parts become the whole
    // entry, because npos + 1 wraps to 0.
    const auto slash = entry.find('/');
    // A client that isn't a bundle identifier is a program path, which the page shows with no
    // reset button.
    return PermissionGrant{PortalPermissions::storeEntry(entry.substr(0, slash), entry.substr(slash + 1)), client,
                           isBundleID, allowed, modified};
}

// The store: what a read gives, what resets were asked, and a gate the reads wait at.
struct FakeStore {
    // Guards listing and resets, which worker threads and the test thread both touch.
    std::mutex mutex;
    // Starts as a full listing with no grants, which the page shows as having no known grants.
    PermissionReader::Listing listing = PermissionReader::Listing::full({});
    // When set, every reset throws a UserError carrying this text after the attempt is recorded.
    std::optional<std::string> resetFailure;
    std::vector<std::pair<std::string, std::string>> resets; // service id, client
    // Atomic because workers write these while the test thread reads them.
    std::atomic<int> reads = 0;
    std::atomic<bool> ranOnMainThread = false;
    // Taken at construction on the test thread, which also runs the main loop.
    std::thread::id mainThread = std::this_thread::get_id();
    // A closed gate holds reads here, so tests can look at the page in the middle of a read.
    WorkGate gate;

    PermissionSource source() {
        return PermissionSource{
            .read =
                [this] {
                    // Any call on the main thread is flagged; tests expect the flag to stay false.
                    if (std::this_thread::get_id() == mainThread) ranOnMainThread = true;
                    // The count rises only after the gate lets the read through.
                    gate.pass();
                    ++reads;
                    std::lock_guard lock(mutex);
                    // Returns a copy taken under the lock, so a concurrent set can't change it
                    // halfway.
                    return listing;
                },
            .reset =
                [this](const PermissionService& service, const std::string& client) {
                    if (std::this_thread::get_id() == mainThread) ranOnMainThread = true;
                    std::lock_guard lock(mutex);
                    // Recorded before the failure check, so failed resets are listed too.
                    resets.emplace_back(service.id, client);
                    if (resetFailure) throw UserError(*resetFailure);
                    return std::string();
                },
        };
    }
    void set(PermissionReader::Listing made) {
        std::lock_guard lock(mutex);
        listing = std::move(made);
    }
};

class AppPermissionsViewTest : public WidgetFixture {
protected:
    // Held by pointer so the address the source's lambdas capture stays the same for the fixture's
    // whole life.
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    // Runs the page's background work and posts its results to the fake main queue.
    std::shared_ptr<BackgroundWork> work = std::make_shared<BackgroundWork>(main);
    // Where the desktop's settings live; tests clear it to stand for a desktop without one.
    std::optional<DesktopPlace> settingsPlace = DesktopPlace{DesktopPlace::Kind::program, "/usr/bin/gnome-control-center"};
    std::vector<SystemPane> askedPanes;
    std::vector<DesktopPlace> opened;
    std::unique_ptr<AppPermissionsView> view;

    void SetUp() override { makeStateWith({}); }
    // The page goes first, then the gate opens so a read blocked at it can finish; resetting the
    // work waits for it, and would hang while the gate stayed closed.
    void TearDown() override {
        view.reset();
        store->gate.open();
        work.reset(); // waits for anything still running
    }

    PermissionsServices services() {
        return PermissionsServices{
            .source = store->source(),
            .appName = [](const std::string& id) -> std::optional<std::string> {
                // Only two identifiers have names; the page shows any other by its identifier.
                if (id == "org.example.Camera") return "Camera App";
                if (id == "org.example.Chat") return "Chat";
                return std::nullopt;
            },
            .places = DesktopPlaces{.placeOf =
                                        [this](SystemPane pane) {
                                            // Records each pane the page asks about, so tests can
                                            // see which it wanted.
                                            askedPanes.push_back(pane);
                                            return settingsPlace;
                                        },
                                    .open = [this](const DesktopPlace& place) { opened.push_back(place); }},
            .work = work,
        };
    }
    void makeView() {
        view = std::make_unique<AppPermissionsView>(context(), services());
        view->resize(900, 700);
        view->show();
        settle();
    }
    void awaitListing() {
        // Waits until a listing exists and no work runs, and fails if the main loop gives up
        // before both hold.
        ASSERT_TRUE(main->runUntil([&] { return view->listing().has_value() && work->running() == 0; }));
        settle();
    }
    template <class T = QWidget>
    T* find(const QString& name) { return view->findChild<T*>(name); }
    // The object names of the listing's sections, top to bottom.
    std::vector<std::string> sections() {
        std::vector<std::string> names;
        auto* listing = find("permissionsListing");
        if (!listing) return names;
        // Direct children only, so nested widgets whose names start the same way aren't counted.
        for (auto* child : listing->findChildren<QWidget*>(QRegularExpression("^permSection\\."), Qt::FindDirectChildrenOnly))
            names.push_back(child->objectName().toStdString());
        // Ordered by vertical position, so the result is top to bottom rather than creation order.
        std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            return find(QString::fromStdString(a))->y() < find(QString::fromStdString(b))->y();
        });
        return names;
    }
    std::vector<LogEntry> logged() { return log->entries(Date::now()); }
};

} // namespace

TEST_F(AppPermissionsViewTest, TheFirstReadShowsProgressThenOneSectionPerTableInTheStoresOrder) {
    // A fixed time so the modified date text can be checked exactly.
    const Date when = Date::fromUnix(1700000000);
    // The microphone grant comes after the location one, yet it must still land in the devices
    // section.
    store->set(PermissionReader::Listing::full({
        grant("devices/camera", "org.example.Camera", true, true, when),
        grant("devices/camera", "org.example.Chat", true, false),
        grant("devices/camera", "org.unknown.App", true, std::nullopt),
        grant("location/location", "/usr/bin/locator", false, true),
        grant("devices/microphone", "org.example.Chat", true, true),
    }));
    store->gate.close();
    makeView();
    // Waiting until the read sits at the gate guarantees the page is in the middle of its first
    // read.
    store->gate.awaitWaiter();
    settle();
    // The read waits: the page is up, shows its progress, and the main thread is free.
    ASSERT_TRUE(find("permissionsProgress"));
    EXPECT_TRUE(find("permissionsProgress")->isVisible());
    EXPECT_FALSE(view->listing());
    saveScreen(*view, "permissions-reading");
    store->gate.open();
    awaitListing();

    EXPECT_FALSE(store->ranOnMainThread);
    EXPECT_FALSE(find("permissionsProgress"));
    // One section per table, in the order the store first lists it; the microphone's row joins the devices.
    EXPECT_EQ(sections(), (std::vector<std::string>{"permSection.devices", "permSection.location"}));
    auto* devices = find("permSection.devices");
    // Three camera rows plus the microphone row.
    EXPECT_EQ(devices->findChildren<QWidget*>(QRegularExpression("^permRow\\.")).size(), 4);

    struct Row {
        const char* id;
        QString name, answer;
        bool hasDate, hasReset;
    };
    const Row rows[] = {
        {"devices/camera|org.example.Camera", "Camera App", shown(S::permAllowed), true, true},
        {"devices/camera|org.example.Chat", "Chat", shown(S::permDenied), false, true},
        // An app no installed program names is shown by its identifier.
        {"devices/camera|org.unknown.App", "org.unknown.App", shown(S::permLimited), false, true},
        // A path is its own name and can't be reset here.
        {"location/location|/usr/bin/locator", "/usr/bin/locator", shown(S::permAllowed), false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        auto* line = find(QString("permRow.") + row.id);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->findChild<QLabel*>("permName")->text(), row.name);
        // The identifier once: under a name, or as the name.
        auto* client = line->findChild<QLabel*>("permClient");
        // The client is the part of the row id after the bar.
        const QString id = QString::fromLatin1(row.id).section(QLatin1Char('|'), 1);
        // A separate client label appears only when the shown name differs from the identifier.
        EXPECT_EQ(client ? client->text() : QString(), row.name == id ? QString() : id);
        EXPECT_EQ(line->findChild<QLabel*>("permAnswer")->text(), row.answer);
        EXPECT_EQ(line->findChild<QLabel*>("permModified") != nullptr, row.hasDate);
        EXPECT_EQ(find<QPushButton>(QString("reset.") + row.id) != nullptr, row.hasReset);
        // A path client gets a no-bundle note in place of the reset button.
        EXPECT_EQ(line->findChild<QLabel*>("permNoBundle") != nullptr, !row.hasReset);
    }
    EXPECT_EQ(find("permRow.devices/camera|org.example.Camera")->findChild<QLabel*>("permModified")->text().toStdString(),
              platform::abbreviatedDate(when));
    EXPECT_EQ(find("permRow.location/location|/usr/bin/locator")->findChild<QLabel*>("permNoBundle")->text(),
              shown(S::permNoBundle));
    EXPECT_FALSE(find("permissionsNone"));
    saveScreen(*view, "permissions-listing");
}

TEST_F(AppPermissionsViewTest, AStoreWithoutKnownGrantsSaysSoAndShowsNoSection) {
    // The store's default listing is full but holds no grants.
    makeView();
    awaitListing();
    ASSERT_TRUE(find<QLabel>("permissionsNone"));
    EXPECT_EQ(find<QLabel>("permissionsNone")->text(), shown(S::permNone));
    EXPECT_TRUE(sections().empty());
}

TEST_F(AppPermissionsViewTest, TheFallbackSaysWhyTheStoreCantBeReadAndListsNothingElse) {
    // A fallback listing carries only the reason the store couldn't be read.
    store->set(PermissionReader::Listing::fallback("The permission store couldn't be read: no session bus"));
    makeView();
    awaitListing();
    ASSERT_TRUE(find("permissionsFallback"));
    EXPECT_EQ(find<FormSection>("permissionsFallback")->header()->text(), shown(S::permStoreHeader));
    EXPECT_EQ(find<QLabel>("permFallbackReason")->text(), shown("The permission store couldn't be read: no session bus"));
    // No list of another system's settings panes in its place, and nothing to open.
    EXPECT_TRUE(view->findChildren<QWidget*>(QRegularExpression("^permPane\\.")).isEmpty());
    EXPECT_TRUE(view->findChildren<QPushButton*>(QRegularExpression("^permOpenSettings\\.")).isEmpty());
    EXPECT_TRUE(sections().empty());
    saveScreen(*view, "permissions-fallback");
}

TEST_F(AppPermissionsViewTest, SettingsButtonsOpenTheDesktopsSettingsOrAreLeftOut) {
    store->set(PermissionReader::Listing::full({grant("devices/camera", "org.example.Camera", true, true)}));
    // The place stays cleared once the second case resets it; each case builds a fresh page.
    for (bool desktopHasSettings : {true, false}) {
        SCOPED_TRACE(desktopHasSettings);
        if (!desktopHasSettings) settingsPlace.reset();
        opened.clear();
        askedPanes.clear();
        makeView();
        awaitListing();
        // Every pane the page asks for is the permissions pane.
        EXPECT_FALSE(askedPanes.empty());
        for (auto pane : askedPanes) EXPECT_EQ(pane, SystemPane::permissions);
        auto* button = find<QPushButton>("permOpenSettings.devices");
        // Without a settings place the button is left out rather than disabled.
        ASSERT_EQ(button != nullptr, desktopHasSettings);
        if (!button) continue;
        EXPECT_EQ(button->text(), shown(S::permOpenSettings));
        button->click();
        // The desktop's own settings program, never another system's settings address.
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened.front().kind, DesktopPlace::Kind::program);
        EXPECT_EQ(opened.front().target.find("x-apple"), std::string::npos);
    }
}

TEST_F(AppPermissionsViewTest, CancelOrDismissingTheResetQuestionRunsAndLogsNothing) {
    store->set(PermissionReader::Listing::full({grant("devices/camera", "org.example.Camera", true, true)}));
    makeView();
    awaitListing();
    // Cancelling and dismissing are each tried on the same page.
    for (const char* how : {"cancel", "escape"}) {
        SCOPED_TRACE(how);
        find<QPushButton>("reset.devices/camera|org.example.Camera")->click();
        QMessageBox* dialog = view->resetDialog();
        ASSERT_TRUE(dialog);
        if (std::string(how) == "cancel") dialog->findChild<QAbstractButton*>("permResetCancel")->click();
        else dialog->reject();
        settle();
        EXPECT_FALSE(view->resetDialog());
    }
    // Draining first ensures no queued work could still reset or log.
    main->drain();
    EXPECT_EQ(work->running(), 0);
    EXPECT_TRUE(store->resets.empty());
    EXPECT_TRUE(logged().empty());
}

// However the reset question is answered, the window it stood over has its
// keys back at once (Ctrl+Q among them).
TEST_F(AppPermissionsViewTest, TheResetQuestionAnsweredLeavesTheWindowActiveForItsKeys) {
    store->set(PermissionReader::Listing::full({grant("devices/camera", "org.example.Camera", true, true)}));
    makeView();
    awaitListing();
    // Later reads are compared with this count to see the re-read after a reset.
    const int readsBefore = store->reads;
    QuitKeys keys(*view);
    // Four ways to answer; only the last one confirms.
    for (const Answer& answer : {clicking("permResetCancel"), pressingEscape(), pressingReturn(),
                                 clicking("permResetConfirm")}) {
        SCOPED_TRACE(answer.how);
        // The view is activated again before each question, so every answer starts from the same
        // window.
        QApplication::setActiveWindow(view.get());
        settle();
        const auto ask = [&] { find<QPushButton>("reset.devices/camera|org.example.Camera")->click(); };
        EXPECT_TRUE(answerOnceActive(named("permResetDialog"), ask, answer));
        EXPECT_FALSE(view->resetDialog());
        EXPECT_TRUE(keys.reachTheWindow());
    }
    // Reset reads the store again once it has reset.
    ASSERT_TRUE(main->runUntil([&] { return store->reads > readsBefore && work->running() == 0; }));
    EXPECT_EQ(store->resets.size(), 1u) << "only Reset reset; Return chose Cancel";
}

TEST_F(AppPermissionsViewTest, AResetAsksFirstThenResetsLogsAndReadsAgain) {
    store->set(PermissionReader::Listing::full({grant("devices/camera", "org.example.Camera", true, true)}));
    makeView();
    awaitListing();
    const int readsBefore = store->reads;

    find<QPushButton>("reset.devices/camera|org.example.Camera")->click();
    QMessageBox* dialog = view->resetDialog();
    ASSERT_TRUE(dialog);
    // Checked both through the wording function and as the literal sentence, with the app's name
    // and the object filled in.
    EXPECT_EQ(dialog->text(), shown(S::permResetTitle("Camera App", "camera")));
    EXPECT_EQ(dialog->text(), shown("Reset camera for Camera App?"));
    EXPECT_EQ(dialog->informativeText(), shown(S::permResetBody));
    saveScreen(*dialog, "permissions-reset-question");
    // The store answers differently once the app's answer is gone.
    store->set(PermissionReader::Listing::full({}));
    dialog->findChild<QAbstractButton*>("permResetConfirm")->click();
    // The reset is followed by a fresh read, so both are done once reads rise and no work runs.
    ASSERT_TRUE(main->runUntil([&] { return store->reads > readsBefore && work->running() == 0; }));
    main->drain();
    settle();

    EXPECT_FALSE(store->ranOnMainThread);
    EXPECT_EQ(store->resets, (std::vector<std::pair<std::string, std::string>>{{"devices/camera", "org.example.Camera"}}));
    const auto entries = logged();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].module, "App permissions");
    EXPECT_EQ(entries[0].action, Destination::reset);
    EXPECT_EQ(entries[0].outcome, Outcome::reset);
    // The entry names the client as its original path and the object as its destination, with size
    // 0.
    EXPECT_EQ(entries[0].originalPath, "org.example.Camera");
    EXPECT_EQ(entries[0].destination, std::optional<std::string>("camera"));
    EXPECT_EQ(entries[0].size, 0);
    EXPECT_FALSE(entries[0].reason);
    // The re-read listing has no grants, so the page says so.
    EXPECT_TRUE(find("permissionsNone"));
    EXPECT_FALSE(find("permissionsError"));
}

TEST_F(AppPermissionsViewTest, AFailedResetIsLoggedAndItsTextStaysBesideRefreshUntilRefreshed) {
    store->set(PermissionReader::Listing::full({grant("devices/microphone", "org.example.Chat", true, false)}));
    store->resetFailure = "error: permission store is read-only";
    makeView();
    awaitListing();
    // Resets directly, without asking, to reach the failure path.
    view->reset(view->listing()->grants.front());
    // The buttons that would start another operation wait for this one.
    EXPECT_FALSE(find<QPushButton>("permissionsRefresh")->isEnabled());
    // Waits for the error to be recorded and all work to end.
    ASSERT_TRUE(main->runUntil([&] { return view->lastError().has_value() && work->running() == 0; }));
    main->drain();
    settle();

    const auto entries = logged();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].outcome, Outcome::failed);
    // The failure's reason is the text the store threw.
    EXPECT_EQ(entries[0].reason, std::optional<std::string>("error: permission store is read-only"));
    ASSERT_TRUE(find("permissionsError"));
    EXPECT_EQ(find<SymbolLabel>("permissionsError")->textLabel()->text(), shown("error: permission store is read-only"));
    // Both buttons are enabled again once the failed reset has ended.
    EXPECT_TRUE(find<QPushButton>("permissionsRefresh")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("reset.devices/microphone|org.example.Chat")->isEnabled());
    saveScreen(*view, "permissions-reset-failed");

    // Refreshing clears the error text and the stored error.
    find<QPushButton>("permissionsRefresh")->click();
    settle();
    EXPECT_FALSE(find("permissionsError"));
    EXPECT_FALSE(view->lastError());
}

TEST_F(AppPermissionsViewTest, ARefreshKeepsTheListShownUntilTheNewReadArrives) {
    store->set(PermissionReader::Listing::full({grant("devices/camera", "org.example.Camera", true, true)}));
    makeView();
    awaitListing();
    // The gate closes before the listing changes, so the next read is held back with the new
    // listing ready.
    store->gate.close();
    store->set(PermissionReader::Listing::full({grant("devices/camera", "org.example.Camera", true, true),
                                                grant("devices/camera", "org.example.Chat", true, true)}));
    find<QPushButton>("permissionsRefresh")->click();
    store->gate.awaitWaiter();
    main->drain();
    settle();
    // During a refresh the old rows stay and no progress shows, unlike the first read.
    EXPECT_FALSE(find("permissionsProgress"));
    EXPECT_TRUE(find("permRow.devices/camera|org.example.Camera"));
    EXPECT_FALSE(find("permRow.devices/camera|org.example.Chat"));
    store->gate.open();
    // Done once the new two-grant listing is in place and the work has ended.
    ASSERT_TRUE(main->runUntil([&] { return work->running() == 0 && view->listing()->grants.size() == 2; }));
    settle();
    EXPECT_TRUE(find("permRow.devices/camera|org.example.Chat"));
}

// This system's store, through flatpak as the live source runs it: its tables
// are the sections, each entry shows its object and the store's own answer, a
// reset forgets that one entry; without flatpak the page says there is no store
// and lists nothing in its place.
TEST_F(AppPermissionsViewTest, ThePortalStoresTablesAreTheSectionsAndNothingElseIsListed) {
    // Tab-separated lines: table, object, client, answer, then further fields; the notification
    // line has one field fewer.
    const std::string listing = "devices\tcamera\torg.example.Camera\tyes\t0x00\n"
                                "devices\tmicrophone\torg.example.Camera\task\t0x00\n"
                                "devices\tcamera\torg.example.Chat\tno\t0x00\n"
                                "location\tlocation\torg.example.Chat\tEXACT,1700000000\t0x00\n"
                                "notifications\tnotification\torg.example.Chat\tyes\n"
                                "documents\tAbCdEf\torg.example.Chat\tread,write\t['/home/ana/x.txt']\n";
    // Exits 0 for every command, with the listing as the output of "permissions" and empty output
    // otherwise.
    test::RecordingProcessRunner flatpak([&](const std::vector<std::string>& commandLine) {
        return test::exited(0, commandLine.at(1) == "permissions" ? listing : "");
    });
    PermissionsServices live = services();
    // The live portal source, run through the recording runner.
    live.source = PermissionSource::portal(SnapshotLister::toolRunner(flatpak.runner()));
    view = std::make_unique<AppPermissionsView>(context(), live);
    view->resize(900, 760);
    view->show();
    settle();
    awaitListing();

    // Here the sections come out in alphabetical table order, not in the order the lines arrive.
    EXPECT_EQ(sections(), (std::vector<std::string>{"permSection.devices", "permSection.documents",
                                                    "permSection.location", "permSection.notifications"}));
    std::vector<std::string> titles;
    for (const auto& name : sections())
        titles.push_back(find<FormSection>(QString::fromStdString(name))->header()->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Devices", "Documents", "Location", "Notifications"}));
    EXPECT_EQ(find("permSection.devices")->findChildren<QWidget*>(QRegularExpression("^permRow\\.")).size(), 3);

    struct Row {
        const char* id;
        QString name, object, answer;
    };
    // "yes" and "no" map to the allowed and denied wording, "ask" is shown as it stands,
    // "read,write" gains a space after its comma, and the location answer reads as allowed.
    const Row rows[] = {
        {"devices/camera|org.example.Camera", "Camera App", "camera", shown(S::permAllowed)},
        {"devices/microphone|org.example.Camera", "Camera App", "microphone", "ask"},
        {"devices/camera|org.example.Chat", "Chat", "camera", shown(S::permDenied)},
        {"location/location|org.example.Chat", "Chat", "location", shown(S::permAllowed)},
        {"documents/AbCdEf|org.example.Chat", "Chat", "AbCdEf", "read, write"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        auto* line = find(QString("permRow.") + row.id);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->findChild<QLabel*>("permName")->text(), row.name);
        EXPECT_EQ(line->findChild<QLabel*>("permObject")->text(), row.object);
        EXPECT_EQ(line->findChild<QLabel*>("permAnswer")->text(), row.answer);
        EXPECT_TRUE(find<QPushButton>(QString("reset.") + row.id));
    }
    saveScreen(*view, "permissions-store");

    find<QPushButton>("reset.devices/microphone|org.example.Camera")->click();
    ASSERT_TRUE(view->resetDialog());
    EXPECT_EQ(view->resetDialog()->text(), shown("Reset microphone for Camera App?"));
    view->resetDialog()->findChild<QAbstractButton*>("permResetConfirm")->click();
    // Three commands: the first read, the removal and the read after it.
    ASSERT_TRUE(main->runUntil([&] { return flatpak.commandLines().size() >= 3 && work->running() == 0; }));
    main->drain();
    settle();
    const auto commands = flatpak.commandLines();
    // The removal names the table, the object and the client of that single entry.
    EXPECT_EQ(commands.at(1), (std::vector<std::string>{"/usr/bin/flatpak", "permission-remove", "devices",
                                                         "microphone", "org.example.Camera"}));
    EXPECT_EQ(commands.at(2), (std::vector<std::string>{"/usr/bin/flatpak", "permissions"}));
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].outcome, Outcome::reset);
    EXPECT_EQ(logged()[0].destination, std::optional<std::string>("microphone"));

    // No flatpak: one sentence, and no panes of any kind.
    test::RecordingProcessRunner missing([](const std::vector<std::string>&) {
        // The program couldn't start: ENOENT means no such file.
        return platform::ProcessResult{.started = false, .startError = ENOENT};
    });
    live.source = PermissionSource::portal(SnapshotLister::toolRunner(missing.runner()));
    view = std::make_unique<AppPermissionsView>(context(), live);
    view->resize(900, 420);
    view->show();
    settle();
    awaitListing();
    ASSERT_TRUE(find("permissionsFallback"));
    EXPECT_EQ(find<FormSection>("permissionsFallback")->header()->text().toStdString(), "Permission store");
    // The fallback gives the portal source's own not-available sentence as its reason.
    EXPECT_EQ(find<QLabel>("permFallbackReason")->text().toStdString(), std::string(PortalPermissions::notAvailable));
    EXPECT_TRUE(view->findChildren<QWidget*>(QRegularExpression("^permPane\\.")).isEmpty());
    EXPECT_TRUE(view->findChildren<QPushButton*>(QRegularExpression("^permOpenSettings\\.")).isEmpty());
    saveScreen(*view, "permissions-no-store");
}
