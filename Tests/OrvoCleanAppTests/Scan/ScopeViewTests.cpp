/*
 * Tests the scope page, where a tool's places to scan are chosen before the scan starts, plus two
 * checks of desktop helpers. ScopedScanner gives each test tool its fixed-scope and
 * single-location flags and an optional scan body. The fixture starts from the live ScopeServices
 * and swaps the folder chooser, the ClamAV lookup and the desktop places for lambdas that record
 * each call and return answers the test sets. The page follows the tool's session, so tests change
 * the scope through the session and then settle. The last test opens each live file dialog for
 * real and cancels it from a timer.
 */
#include "OrvoCleanApp/Scan/ScanScreens.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Scan/ScopeView.hpp"
#include "OrvoCleanApp/Log/LogView.hpp"
#include "OrvoCleanApp/Results/ResultsState.hpp"
#include "OrvoCleanApp/Settings/SettingsServices.hpp"
#include "OrvoCleanApp/Shell/ToolView.hpp"
#include "OrvoScanners/Files/LargeOldScanner.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCore/Text/Fixed/CloudDownloads.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QLabel>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

namespace {

// A scanner with the scope flags of the tool under test.
class ScopedScanner final : public ModuleScanner {
public:
    // With no body the scan finds nothing and returns at once.
    ScopedScanner(std::string id, bool fixed, bool single, std::function<void(ScanContext&)> body = {})
        : id_(std::move(id)), fixed_(fixed), single_(single), body_(std::move(body)) {}
    std::string name() const override { return "Tool " + id_; }
    std::string moduleID() const override { return id_; }
    bool fixedScope() const override { return fixed_; }
    bool singleLocation() const override { return single_; }
    void scan(ScanContext& context) const override {
        if (body_) body_(context);
    }

private:
    std::string id_;
    bool fixed_;
    bool single_;
    std::function<void(ScanContext&)> body_;
};

class ScopeViewTest : public WidgetFixture {
protected:
    // What the folder chooser answers next; absent for Cancel.
    std::optional<std::vector<URL>> answer;
    // The multiple flag of each chooser call, in call order.
    std::vector<bool> chooserAskedMultiple;
    // The path reported as the installed clamscan; nullopt means ClamAV is absent.
    std::optional<std::string> clamscan;
    // Targets passed to places.open, in order, so a test can see what the page tried to open.
    std::vector<std::string> opened;
    // Whether the desktop has a place for login items.
    bool autostartFolder = true;

    ScopeServices services() {
        // Starts from the live services, so only the hooks replaced below are fake. The lambdas
        // capture this, so a test may change answer or clamscan after the view is built and the
        // next call sees the new value.
        ScopeServices made = ScopeServices::live();
        made.chooseFolders = [this](QWidget*, bool multiple) {
            chooserAskedMultiple.push_back(multiple);
            return answer;
        };
        made.installedClamscan = [this] { return clamscan; };
        made.places.placeOf = [this](SystemPane pane) -> std::optional<DesktopPlace> {
            // Only the login-items pane has a place, and only while autostartFolder is true; every
            // other pane answers nullopt.
            if (pane != SystemPane::loginItems || !autostartFolder) return std::nullopt;
            return DesktopPlace{DesktopPlace::Kind::address, "file:///home/someone/.config/autostart"};
        };
        made.places.open = [this](const DesktopPlace& place) { opened.push_back(place.target); };
        return made;
    }

    std::unique_ptr<ScopeView> view(const AppState::Tool& entry) {
        auto made = std::make_unique<ScopeView>(context(), entry, services());
        made->resize(820, 560);
        made->show();
        made->activateWindow();
        settle();
        return made;
    }

    static std::vector<std::string> rows(const ScopeView& view) {
        std::vector<std::string> paths;
        // Paths come out in child order, which the tests compare with the scope's order.
        for (auto* path : view.findChildren<PathLabel*>("scopePath")) paths.push_back(path->path().toStdString());
        return paths;
    }
    // Yields null when the page has no such button, which the tests use to check that a control is
    // absent.
    static QAbstractButton* button(const ScopeView& view, const char* name) {
        return view.findChild<QAbstractButton*>(name);
    }
    static bool shows(const ScopeView& view, const char* name) {
        auto* widget = view.findChild<QWidget*>(name);
        // A missing widget and a hidden one both count as not shown.
        return widget && widget->isVisibleTo(&view);
    }
};

} // namespace

TEST_F(ScopeViewTest, AnEmptyScopeSaysSoAndCannotScan) {
    makeStateWith({tool("duplicates", std::make_shared<ScopedScanner>("duplicates", false, false))});
    auto screen = view(state->tools()[0]);
    EXPECT_TRUE(shows(*screen, "noScope"));
    EXPECT_EQ(screen->findChild<QLabel*>("noScope")->text(), "Choose at least one folder or volume to scan.");
    EXPECT_FALSE(button(*screen, "scan")->isEnabled());
    EXPECT_EQ(button(*screen, "addFolder")->text(), "Add Folder…");
    EXPECT_EQ(button(*screen, "scan")->toolTip(), "Look through the chosen locations. Nothing is changed by a scan.");
    EXPECT_FALSE(shows(*screen, "sizeFloorNote"));
    saveScreen(*screen, "scope-empty");
}

// The large files are listed from a size the settings set: the page says it
// under the places, as the scanner has it.
TEST_F(ScopeViewTest, TheLargeFilesPageSaysTheSizeItListsFrom) {
    // A threshold of 100,000,000 bytes is the "100 MB" the note below must show.
    makeStateWith({tool("largeOld", std::make_shared<LargeOldScanner>(LargeOldOptions{.threshold = 100'000'000},
                                                                       temp.path()))});
    auto entry = state->tools()[0];
    entry.session->setScope({temp.path()});
    auto screen = view(entry);
    ASSERT_TRUE(shows(*screen, "sizeFloorNote"));
    EXPECT_EQ(screen->findChild<QLabel*>("sizeFloorNote")->text().toStdString(),
              "Only files and packages of at least 100 MB are listed; Settings › Large & old files sets that size.");
    // The note's parent is the places widget, so it sits under the places rather than elsewhere on
    // the page.
    EXPECT_EQ(screen->findChild<QLabel*>("sizeFloorNote")->parentWidget(), screen->findChild<QWidget*>("places"));
    saveScreen(*screen, "scope-large-old");
}

TEST_F(ScopeViewTest, ChosenFoldersJoinTheScopeOnceInTheirOrder) {
    URL a = temp.folder("A"), b = temp.folder("B"), c = temp.folder("C");
    makeStateWith({tool("duplicates", std::make_shared<ScopedScanner>("duplicates", false, false))});
    auto entry = state->tools()[0];
    entry.session->setScope({b});
    auto screen = view(entry);

    // With the chooser cancelled, the scope stays {b}.
    answer = std::nullopt; // Cancel changes nothing
    button(*screen, "addFolder")->click();
    settle();
    EXPECT_EQ(entry.session->scope(), std::vector<URL>{b});

    // Traced from scope {b}: b is already present and skipped, a and c are appended, and the
    // repeated a is skipped, giving {b, a, c}.
    answer = std::vector<URL>{a, b, c, a};
    button(*screen, "addFolder")->click();
    settle();
    EXPECT_EQ(entry.session->scope(), (std::vector<URL>{b, a, c}));
    // A tool that takes several places asks the chooser for several on each of the two clicks,
    // including the cancelled one.
    EXPECT_EQ(chooserAskedMultiple, (std::vector<bool>{true, true}));
    EXPECT_EQ(rows(*screen), (std::vector<std::string>{b.string(), a.string(), c.string()}));
    EXPECT_TRUE(button(*screen, "scan")->isEnabled());
    saveScreen(*screen, "scope-folders");

    // Remove takes every equal entry away and keeps the others in order.
    entry.session->setScope({b, a, b, c});
    settle();
    screen->findChildren<QAbstractButton*>("removeLocation")[2]->click();
    settle();
    EXPECT_EQ(entry.session->scope(), (std::vector<URL>{a, c}));
}

TEST_F(ScopeViewTest, ASingleLocationToolReplacesItsPlace) {
    URL a = temp.folder("A"), b = temp.folder("B");
    // This tool takes one location, so the chooser is asked for a single folder and its answer
    // replaces the scope.
    makeStateWith({tool("storageMap", std::make_shared<ScopedScanner>("storageMap", false, true))});
    auto entry = state->tools()[0];
    entry.session->setScope({a});
    auto screen = view(entry);
    EXPECT_EQ(button(*screen, "addFolder")->text(), "Choose Disk or Folder…");
    answer = std::vector<URL>{b};
    button(*screen, "addFolder")->click();
    settle();
    EXPECT_EQ(entry.session->scope(), std::vector<URL>{b});
    EXPECT_EQ(chooserAskedMultiple, std::vector<bool>{false});
}

TEST_F(ScopeViewTest, AMissingFolderAndAnotherBusyToolKeepScanOff) {
    URL there = temp.folder("there");
    auto parked = std::make_shared<Gate>();
    // The second tool's scan parks on the gate, keeping it busy until released.
    makeStateWith({tool("duplicates", std::make_shared<ScopedScanner>("duplicates", false, false)),
                   tool("junk", std::make_shared<ScopedScanner>("junk", true, false,
                                                                [parked](ScanContext&) { parked->park(); }))});
    auto entry = state->tools()[0];
    // temp/"gone" is never created, so exactly one row is marked unavailable.
    entry.session->setScope({there, temp / "gone"});
    auto screen = view(entry);
    auto missing = screen->findChildren<QLabel*>("unavailable");
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing[0]->text(), "Unavailable — choose it again");
    EXPECT_FALSE(button(*screen, "scan")->isEnabled());
    // Scan off says why beside it.
    ASSERT_TRUE(shows(*screen, "scanPlaceMissing"));
    EXPECT_EQ(screen->findChild<QLabel*>("scanPlaceMissing")->text(),
              "A place to scan isn't there: choose it again or remove it.");
    saveScreen(*screen, "scope-unavailable");

    entry.session->setScope({there});
    settle();
    EXPECT_TRUE(button(*screen, "scan")->isEnabled());
    EXPECT_FALSE(shows(*screen, "otherTaskRunning"));
    EXPECT_FALSE(shows(*screen, "scanPlaceMissing"));

    auto other = state->tools()[1].session;
    other->setScope({there});
    // A scan running in another tool disables Scan on this page.
    other->startScan();
    settle();
    EXPECT_FALSE(button(*screen, "scan")->isEnabled());
    ASSERT_TRUE(shows(*screen, "otherTaskRunning"));
    EXPECT_EQ(screen->findChild<QLabel*>("otherTaskRunning")->text(), "Another scan is running");
    saveScreen(*screen, "scope-other-busy");
    // Return while Scan is disabled must not start a scan.
    QTest::keyClick(screen.get(), Qt::Key_Return);
    EXPECT_FALSE(entry.session->isBusy());

    parked->release();
    ASSERT_TRUE(main->runUntil([&] { return !other->isBusy(); }));
    settle();
    EXPECT_TRUE(button(*screen, "scan")->isEnabled());
    EXPECT_FALSE(shows(*screen, "otherTaskRunning"));
    // Return starts the scan.
    QTest::keyClick(screen.get(), Qt::Key_Return);
    // The scan body is empty and may already have ended, so either a busy session or a phase past
    // idle shows it started.
    EXPECT_TRUE(entry.session->isBusy() || entry.session->phase() != Session::Phase::idle);
    // Waits for the scan to finish before the test ends.
    ASSERT_TRUE(main->runUntil([&] { return !entry.session->isBusy(); }));
}

TEST_F(ScopeViewTest, FixedPlacesHaveNoEditingAndTheirOwnNote) {
    makeStateWith({tool("junk", std::make_shared<ScopedScanner>("junk", true, false)),
                   tool("cloud", std::make_shared<ScopedScanner>("cloud", true, false))});
    auto junk = state->tools()[0];
    junk.session->setScope({temp.path()});
    auto screen = view(junk);
    // A fixed-scope tool offers neither adding nor removing places.
    EXPECT_FALSE(button(*screen, "addFolder"));
    EXPECT_FALSE(button(*screen, "removeLocation"));
    EXPECT_EQ(screen->findChild<QLabel*>("fixedScopeNote")->text(), "This tool always looks in your home folder.");

    // No cloud drive here: the page says why and leads to the large files; no
    // places, no minimum size, no Scan, never a control that does nothing.
    auto cloud = state->tools()[1];
    // The cloud folder is never created under temp, so the page takes its not-here form.
    cloud.session->setScope({temp / "Cloud Drive"});
    auto page = view(cloud);
    EXPECT_TRUE(shows(*page, "notHere"));
    EXPECT_EQ(page->findChild<QLabel*>("notHereReason")->text(), qshown(S::cloudNotSetUp));
    EXPECT_FALSE(shows(*page, "places"));
    EXPECT_FALSE(shows(*page, "scopeRow"));
    EXPECT_FALSE(page->findChild<QComboBox*>());
    EXPECT_FALSE(button(*page, "scan"));
    EXPECT_FALSE(button(*page, "addFolder"));
    ASSERT_TRUE(button(*page, "notHereOnward"));
    // The "&" of the title is shown, not taken for a mnemonic.
    EXPECT_EQ(button(*page, "notHereOnward")->text(), "Open Large && old files");
    saveScreen(*page, "scope-cloud-not-here");
    button(*page, "notHereOnward")->click();
    settle();
    // The onward button switches the app's selection to the large files tool.
    EXPECT_EQ(state->selectedScreen(), std::string("largeOld"));
}

TEST_F(ScopeViewTest, SecurityOptionsFollowWhetherClamAVIsInstalled) {
    makeStateWith({tool("security", std::make_shared<ScopedScanner>("security", true, false))});
    auto entry = state->tools()[0];
    entry.session->setScope({temp.path()});
    // The setting is on while ClamAV is missing; the page hides the switch but must leave the
    // setting as it was.
    state->set(Settings::securityClamAV, true);

    clamscan = std::nullopt;
    auto screen = view(entry);
    EXPECT_TRUE(shows(*screen, "clamMissing"));
    EXPECT_FALSE(screen->findChild<QCheckBox*>("clamAV"));
    EXPECT_FALSE(screen->findChild<QLabel*>("clamNote"));
    EXPECT_TRUE(state->get(Settings::securityClamAV));
    EXPECT_TRUE(shows(*screen, "rulesCredit"));
    saveScreen(*screen, "scope-security-no-clamav");

    clamscan = "/usr/local/bin/clamscan";
    state->set(Settings::securityClamAV, false);
    // A fresh page is built after changing the lookup's answer and the setting.
    screen = view(entry);
    EXPECT_FALSE(screen->findChild<QLabel*>("clamMissing"));
    auto* clam = screen->findChild<QCheckBox*>("clamAV");
    ASSERT_TRUE(clam);
    EXPECT_EQ(clam->text(), "Also scan with ClamAV (/usr/local/bin/clamscan)");
    clam->click();
    settle();
    EXPECT_TRUE(state->get(Settings::securityClamAV));
    // The click is kept both in the state and in the stored defaults under "securityClamAV".
    EXPECT_EQ(defaults->boolean("securityClamAV"), std::optional<bool>(true));

    // Nothing here could check for revoked certificates: no switch offers it.
    EXPECT_FALSE(screen->findChild<QCheckBox*>("securityRevocation"));
    saveScreen(*screen, "scope-security");
}

TEST_F(ScopeViewTest, TheToolPageShowsTheScopeWhileIdle) {
    // This fixture does not register the scan screens itself, so this test does before building
    // the ToolView.
    registerScanScreens(screens);
    makeStateWith({tool("duplicates", std::make_shared<ScopedScanner>("duplicates", false, false))});
    ToolView page(context(), state->tools()[0]);
    page.resize(900, 600);
    page.show();
    settle();
    EXPECT_TRUE(qobject_cast<ScopeView*>(page.stepView()));
    state->tools()[0].session->setScope({temp.path()});
    for (int i = 0; i < 3; ++i) settle();
    saveScreen(page, "scope-tool-page");
}

TEST_F(ScopeViewTest, TheStartupToolCarriesTheLoginItemsCard) {
    makeStateWith({tool("startup", std::make_shared<ScopedScanner>("startup", true, false))});
    auto entry = state->tools()[0];
    entry.session->setScope({temp.path()});
    auto screen = view(entry);
    EXPECT_TRUE(shows(*screen, "loginItemsCard"));
    // In this desktop's words: its autostart entries and units, not launch agents or Login Items.
    EXPECT_EQ(screen->findChild<QLabel*>("fixedScopeNote")->text().toStdString(),
              "This tool always looks in your own autostart and systemd user unit folders and, read-only, in the "
              "folders for all users.");
    ASSERT_TRUE(button(*screen, "openLoginItems"));
    EXPECT_EQ(button(*screen, "openLoginItems")->text().toStdString(), "Open Autostart Folder");
    button(*screen, "openLoginItems")->click();
    // The click goes through the replaced places.open hook, which records the one address given by
    // placeOf.
    EXPECT_EQ(opened, std::vector<std::string>{"file:///home/someone/.config/autostart"});
    EXPECT_FALSE(screen->findChild<QComboBox*>("cloudMinimum"));
    EXPECT_FALSE(screen->findChild<QCheckBox*>("securityRevocation"));

    // A desktop with no such place: the note stays, the button that would open nothing goes.
    autostartFolder = false;
    auto without = view(entry);
    EXPECT_TRUE(shows(*without, "loginItemsCard"));
    EXPECT_FALSE(button(*without, "openLoginItems"));
}

TEST(LoginItemsPlace, TheSessionsAutostartFolderMadeWhenMissing) {
    TempFolder config;
    std::string place;
    {
        // The override lasts only to the end of the braces, so the checks below run with the
        // environment as before.
        ScopedEnvironment configHome("XDG_CONFIG_HOME", config.path().string());
        place = sessionAutostartAddress();
    }

    // The address is a file URL of the autostart folder under the given config home, and the call
    // creates that folder when it is missing.
    EXPECT_EQ(place, "file://" + (config.path() / "autostart").string());
    EXPECT_TRUE(std::filesystem::is_directory(config.path() / "autostart"));
}

TEST(FolderPickers, OpenInTheHomeNotTheProcesssWorkingFolder) {
    // The test can only tell home from the working folder if they differ.
    ASSERT_NE(QDir::currentPath(), QDir::homePath());
    // The folder each picker shows and the file it proposes, read as it opens; then it is cancelled.
    struct Shown {
        QString folder, proposed;
    };
    // The pickers block in their dialog, so a 20 ms timer started before pick fires inside the
    // dialog's event loop, reads the folder and, for a save dialog, its first selected file, then
    // rejects the dialog so pick returns. If no dialog is found, both fields stay empty.
    auto shownBy = [](const std::function<void()>& pick) {
        Shown shown;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                    shown.folder = dialog->directory().absolutePath();
                    if (dialog->acceptMode() == QFileDialog::AcceptSave) shown.proposed = dialog->selectedFiles().value(0);
                    dialog->reject();
                }
        });
        look.start(20);
        pick();
        return shown;
    };
    QWidget parent;
    struct Case {
        const char* picker;
        std::function<void()> pick;
        QString proposed; // a save dialog's file, in the home
    };
    // Services are built with nullptr where the live factories take arguments; only the dialogs
    // they open are checked.
    const std::vector<Case> cases = {
        {"scope, one folder", [&] { ScopeServices::live().chooseFolders(&parent, false); }, {}},
        {"scope, several", [&] { ScopeServices::live().chooseFolders(&parent, true); }, {}},
        {"results", [&] { ResultsServices::live(nullptr).chooseFolder(&parent); }, {}},
        {"ignore list", [&] { SettingsServices::live(nullptr, nullptr).chooseItems(&parent); }, {}},
        {"ignore list import", [&] { SettingsServices::live(nullptr, nullptr).chooseImport(&parent); }, {}},
        {"ignore list export",
         [&] { SettingsServices::live(nullptr, nullptr).chooseExport(&parent, QStringLiteral("Ignore List.json")); },
         QStringLiteral("Ignore List.json")},
        {"action log export", [&] { LogView::liveSaveDialog()(&parent, QStringLiteral("Orvo Clean Log.csv")); },
         QStringLiteral("Orvo Clean Log.csv")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picker);
        const Shown shown = shownBy(c.pick);
        EXPECT_EQ(shown.folder, QDir::homePath());
        // Open dialogs propose nothing; a save dialog's file is its name joined to the home
        // folder, e.g. "Ignore List.json" in home.
        EXPECT_EQ(shown.proposed, c.proposed.isEmpty() ? QString() : QDir::home().filePath(c.proposed));
    }
}
