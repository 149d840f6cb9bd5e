// Every tool of the application as it starts, over a temporary home: its scope
// page carries the sections of its own tool, its scanning page the counters,
// and its results the keep rules, notes and actions of its tool. What decides
// these is the live wiring (the registry's rows, the screens the start-up
// registers, the scanners it makes), not an answer a test hands a screen.

#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/Results/ItemTable.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Scan/ScanningView.hpp"
#include "OrvoCleanApp/Scan/ScopeView.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Style/ClampedLabel.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoScanners/Files/CloudScanner.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sys/stat.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

// The sections a scope page may carry besides its places and Scan.
const std::vector<std::string> sectionNames{"notHere", "places", "loginItemsCard", "rulesCreditSection",
                                            "clamSection"};

class EveryTool : public LiveApplicationFixture {
protected:
    static const AppState::Tool& entry(OrvoCleanApp& app, ToolId id) {
        for (const auto& tool : app.state().tools())
            if (tool.id == ToolRegistry::key(id)) return tool;
        throw std::logic_error("no such tool");
    }

    // The tool's page in the main window, chosen as the sidebar chooses it.
    static QWidget* page(OrvoCleanApp& app, ToolId id) {
        const std::string key(ToolRegistry::key(id));
        app.state().setSelectedScreen(key);
        settle();
        return app.mainWindow().findChild<QWidget*>(QString::fromStdString("tool." + key));
    }

    // The sections the page shows, top to bottom.
    static std::vector<std::string> sections(const QWidget& scope) {
        std::vector<std::pair<int, std::string>> found;
        for (const auto& name : sectionNames)
            for (auto* widget : scope.findChildren<QWidget*>(QString::fromStdString(name)))
                if (widget->isVisibleTo(&scope)) found.emplace_back(widget->mapTo(&scope, QPoint()).y(), name);
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (auto& [y, name] : found) names.push_back(name);
        return names;
    }

    static std::vector<std::string> titles(QMenu* menu) {
        std::vector<std::string> out;
        for (QAction* action : menu->actions()) out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return out;
    }

    // A picture with enough in it for the similar-photos tool to compare.
    static void photo(const fs::path& at, int quality) {
        QImage image(480, 360, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 360);
        sky.setColorAt(0, QColor(40, 90, 200));
        sky.setColorAt(1, QColor(240, 200, 120));
        painter.fillRect(image.rect(), sky);
        painter.setBrush(QColor(30, 120, 40));
        painter.drawEllipse(QPoint(160, 330), 260, 120);
        painter.setBrush(QColor(250, 240, 90));
        painter.drawEllipse(QPoint(380, 80), 40, 40);
        painter.end();
        fs::create_directories(at.parent_path());
        ASSERT_TRUE(image.save(QString::fromStdString(at.string()), "JPEG", quality));
    }
};

} // namespace

// Each tool's scope page, in tool order: the heading of its places, what ends
// them (a button that adds or a note on the fixed places) and its own sections.
TEST_F(EveryTool, TheScopePageCarriesItsToolsSections) {
    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 820);
    window.show();
    settle();

    const std::string home = "This tool always looks in your home folder.";
    struct Case {
        ToolId tool;
        std::string header;
        std::string last; // the add button's title, else the fixed places' note
        std::vector<std::string> sections;
    };
    const std::vector<Case> cases = {
        {ToolId::duplicates, "What to scan", "Add Folder…", {"places"}},
        {ToolId::largeOld, "What to scan", "Add Folder…", {"places"}},
        {ToolId::junk, "What to scan", home, {"places"}},
        {ToolId::apps, "Installer folders", "Add Folder…", {"places"}},
        {ToolId::startup, "What to scan",
         "This tool always looks in your own autostart and systemd user unit folders and, read-only, in the folders "
         "for all users.",
         {"places", "loginItemsCard"}},
        {ToolId::storageMap, "What to scan", "Choose Disk or Folder…", {"places"}},
        {ToolId::downloads, "What to scan", "Add Folder…", {"places"}},
        {ToolId::similar, "What to scan", "Add Folder…", {"places"}},
        {ToolId::trashBins, "What to scan", home, {"places"}},
        {ToolId::privacy, "What to scan", home, {"places"}},
        {ToolId::security, "What to scan",
         "Looks at the autostart and systemd unit folders, the desktop's applications folders, and the programs in "
         "~/.local/bin and the temporary folders.",
         {"places", "rulesCreditSection", "clamSection"}},
        // Nothing to find here: why, and the way to the tool that does the nearest job (its button's title).
        {ToolId::cloud, "", "Open Large & old files", {"notHere"}},
        {ToolId::mailAttachments, "", "Open Downloads tidy-up", {"notHere"}},
    };
    ASSERT_EQ(cases.size(), ToolRegistry::tools().size());
    for (const auto& c : cases) {
        const std::string key(ToolRegistry::key(c.tool));
        SCOPED_TRACE(key);
        QWidget* tool = page(app, c.tool);
        ASSERT_TRUE(tool);
        auto* scope = tool->findChild<ScopeView*>();
        ASSERT_TRUE(scope);
        EXPECT_EQ(sections(*scope), c.sections);
        auto* note = tool->findChild<ClampedLabel*>("toolNote");
        ASSERT_TRUE(note);
        EXPECT_FALSE(note->isElided()) << "the tool's note reads whole";
        if (const auto& notHere = ToolRegistry::tool(c.tool).screens.notHere) {
            EXPECT_FALSE(scope->findChild<QLabel*>("placesTitle"));
            EXPECT_FALSE(scope->findChild<QAbstractButton*>("scan"));
            EXPECT_FALSE(scope->findChild<QComboBox*>());
            EXPECT_EQ(scope->findChild<QLabel*>("notHereReason")->text(), qshown(notHere->why));
            auto* onward = scope->findChild<QAbstractButton*>("notHereOnward");
            ASSERT_TRUE(onward);
            EXPECT_EQ(onward->text().replace("&&", "&").toStdString(), c.last);
            saveScreen(window, "every-tool-scope-" + key);
            onward->click();
            settle();
            EXPECT_EQ(app.state().selectedScreen(), std::string(ToolRegistry::key(notHere->onward)));
            continue;
        }
        auto* header = scope->findChild<QLabel*>("placesTitle");
        ASSERT_TRUE(header);
        EXPECT_EQ(header->text().toStdString(), c.header);
        if (auto* add = scope->findChild<QAbstractButton*>("addFolder")) {
            EXPECT_EQ(add->text().toStdString(), c.last);
            EXPECT_FALSE(scope->findChild<QLabel*>("fixedScopeNote"));
        } else {
            auto* note = scope->findChild<QLabel*>("fixedScopeNote");
            ASSERT_TRUE(note);
            EXPECT_EQ(note->text().toStdString(), c.last);
            EXPECT_FALSE(scope->findChild<QAbstractButton*>("removeLocation"));
        }
    }

    // The security check's own options: the rules' credit, and ClamAV's switch
    // only where the program it would run is here; no switch for a revocation
    // check, which nothing here could make.
    auto* security = page(app, ToolId::security)->findChild<ScopeView*>();
    EXPECT_FALSE(security->findChild<QCheckBox*>("securityRevocation"));
    EXPECT_TRUE(security->findChild<QLabel*>("rulesCredit")->text().startsWith("Known-malware rules: signature-base"));
    if (auto clamscan = SecurityOptions::installedClamscan()) {
        auto* clam = security->findChild<QCheckBox*>("clamAV");
        ASSERT_TRUE(clam);
        EXPECT_TRUE(clam->isEnabled());
        EXPECT_EQ(clam->text().toStdString(), "Also scan with ClamAV (" + clamscan->string() + ")");
        EXPECT_FALSE(security->findChild<QLabel*>("clamMissing"));
    } else {
        EXPECT_FALSE(security->findChild<QCheckBox*>("clamAV"));
        EXPECT_TRUE(security->findChild<QLabel*>("clamMissing"));
    }
    saveScreen(window, "every-tool-scope-security");

    // The longest note, at the window's least width.
    window.resize(MainWindow::minimumWidth, 820);
    QWidget* privacy = page(app, ToolId::privacy);
    ASSERT_TRUE(privacy);
    settle();
    auto* note = privacy->findChild<ClampedLabel*>("toolNote");
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->isElided());
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "every line shows";
    saveScreen(window, "every-tool-scope-privacy-narrow");
}

// Each tool scanned in the application: its scanning page counts findings
// unless it maps storage, and its results carry the keep rules, notes and
// actions of its own tool; the storage map shows its map.
TEST_F(EveryTool, ItsResultsCarryItsToolsKeepRulesNotesAndActions) {
    // The folders the apps and downloads tools start with.
    temp.folder("home/Downloads");
    temp.folder("home/Desktop");
    // Two copies of one file and three of one picture, in folders of their own.
    const std::string bytes(1'500'000, 'd');
    temp.write("home/Copies/a/report.bin", bytes);
    temp.write("home/Copies/b/report.bin", bytes);
    photo(home / "Photos/beach.jpg", 95);
    fs::copy_file(home / "Photos/beach.jpg", home / "Photos/beach copy.jpg");
    photo(home / "Photos/beach-edited.jpg", 70);

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 720);
    window.show();
    settle();

    // The places a user would choose; the storage map looks at a small folder, not the whole disk.
    entry(app, ToolId::duplicates).session->setScope({home / "Copies"});
    entry(app, ToolId::similar).session->setScope({home / "Photos"});
    entry(app, ToolId::storageMap).session->setScope({home});
    // The cloud tool's folder, so it can scan (it says nothing is available here).
    fs::create_directories(CloudOptions::driveFolder(home));
    // The security check's places are this machine's own; confined to the
    // temporary home, it reads nothing else (its rules and checks unchanged).
    {
        auto session = entry(app, ToolId::security).session;
        auto live = std::dynamic_pointer_cast<const SecurityScanner>(session->scanner());
        ASSERT_TRUE(live);
        SecurityOptions options = live->options;
        options.appRoots = {home / ".local/share/applications"};
        options.launchRoots = {home / ".config/autostart"};
        options.executableFolders = {home / ".local/bin"};
        session->setScanner(std::make_shared<SecurityScanner>(std::move(options), live->launchd));
    }

    const std::vector<std::string> modified{"Keep the Most Recently Modified", "Keep the Oldest Modified",
                                            "Keep the Copy with the Shortest Path", "Keep the Copy Inside a Folder…"};
    const std::vector<std::string> photos{"Keep the Suggested Photo", "Keep the Newest",  "Keep the Oldest",
                                          "Keep the Largest",         "Keep the Smallest", "Keep the Copy with the Shortest Path",
                                          "Keep the Copy Inside a Folder…"};
    struct Case {
        ToolId tool;
        std::vector<std::string> keep; // empty: the storage map, which has no list
        bool copies;                   // the keep menu shows: the results hold copies
        bool loginItemsNote;
        std::vector<std::pair<std::string, std::string>> actions; // id, title
    };
    const std::pair<std::string, std::string> trash{"remove", "Move to Trash…"};
    const std::vector<Case> cases = {
        {ToolId::duplicates, modified, true, false, {trash}},
        {ToolId::largeOld, modified, false, false, {trash}},
        {ToolId::junk, modified, false, false, {trash}},
        {ToolId::apps, modified, false, false, {trash}},
        {ToolId::startup, modified, false, true, {{"enable", "Enable…"}, {"disable", "Disable…"}, trash}},
        {ToolId::storageMap, {}, false, false, {}},
        {ToolId::downloads, modified, false, false, {trash}},
        {ToolId::similar, photos, true, false, {trash}},
        {ToolId::trashBins, modified, false, false, {{"remove", "Empty…"}}},
        {ToolId::privacy, modified, false, false, {trash}},
        {ToolId::security, modified, false, false, {{"quarantine", "Quarantine…"}, trash}},
        {ToolId::cloud, modified, false, false, {{"evict", "Remove Download…"}}},
        {ToolId::mailAttachments, modified, false, false, {trash}},
    };
    ASSERT_EQ(cases.size(), ToolRegistry::tools().size());
    for (const auto& c : cases) {
        const std::string key(ToolRegistry::key(c.tool));
        SCOPED_TRACE(key);
        auto session = entry(app, c.tool).session;
        QWidget* tool = page(app, c.tool);
        ASSERT_TRUE(tool);
        auto* scan = tool->findChild<QAbstractButton*>("scan");
        if (ToolRegistry::tool(c.tool).screens.notHere) {
            // Its page offers no scan; the check-up still can run one, when the user includes it.
            EXPECT_FALSE(scan);
            session->startScan();
        } else {
            ASSERT_TRUE(scan);
            ASSERT_TRUE(scan->isEnabled());
            scan->click();
        }
        // The scanning page is up at once; the scan ends on the main loop.
        auto* scanning = tool->findChild<ScanningView*>();
        ASSERT_TRUE(scanning);
        EXPECT_EQ(scanning->findChild<QWidget*>("found") != nullptr, !c.keep.empty());
        ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
        settle();

        if (c.keep.empty()) {
            EXPECT_TRUE(tool->findChild<StorageMapView*>());
            EXPECT_FALSE(tool->findChild<ResultsView*>());
            continue;
        }
        auto* results = tool->findChild<ResultsView*>();
        ASSERT_TRUE(results);
        EXPECT_EQ(titles(results->keepMenu()), c.keep);
        auto* keepButton = results->findChild<QToolButton*>("keepMenu");
        EXPECT_EQ(keepButton && keepButton->isVisibleTo(results), c.copies);
        auto* note = results->findChild<QWidget*>("loginItemsBanner");
        EXPECT_EQ(note && note->isVisibleTo(results), c.loginItemsNote);
        std::vector<std::pair<std::string, std::string>> actions;
        for (const char* id : {"enable", "disable", "evict", "quarantine", "remove"})
            if (auto* button = results->findChild<QPushButton*>(id))
                if (button->isVisibleTo(results)) actions.emplace_back(id, button->text().toStdString());
        EXPECT_EQ(actions, c.actions);
    }

    // The photos' own rule keeps the suggested picture of the set and selects the others.
    auto similar = entry(app, ToolId::similar).session;
    auto* results = page(app, ToolId::similar)->findChild<ResultsView*>();
    ASSERT_TRUE(results);
    ASSERT_TRUE(similar->review());
    std::vector<ReviewGroup> sets;
    for (auto& group : similar->review()->groups())
        if (group.isCopies) sets.push_back(group);
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets.front().items.size(), 3u);
    QMenu* keep = results->keepMenu();
    keep->popup(window.mapToGlobal(QPoint(700, 80)));
    settle();
    saveScreen(*keep, "every-tool-similar-keep-menu");
    keep->hide();
    const QList<QAction*> entries = keep->actions();
    auto suggested = std::find_if(entries.begin(), entries.end(),
                                  [](QAction* action) { return action->text() == "Keep the Suggested Photo"; });
    ASSERT_NE(suggested, entries.end());
    (*suggested)->trigger();
    settle();
    // Every picture is selected but the one the scan suggested keeping.
    URLSet others;
    for (const auto& item : sets.front().items)
        if (item.badge != "suggested to keep") others.insert(item.url);
    EXPECT_EQ(others.size(), 2u);
    EXPECT_EQ(similar->review()->selection(), others);
    saveScreen(window, "every-tool-similar-results");
}

// An original, its copy and a second link to the copy, in the similar-photos
// tool and in the duplicates tool. "Keep the Suggested Photo" keeps the photo
// badged so; each tool counts the linked copy once, marks it linked, and the
// confirmation sheet says what its footer says.
TEST_F(EveryTool, ALinkedCopyIsOneFileInThePhotosAndTheDuplicates) {
    photo(home / "Photos/Wine_by_Someone.jpg", 95);
    fs::copy_file(home / "Photos/Wine_by_Someone.jpg", home / "Photos/wine-copy.jpg");
    fs::create_hard_link(home / "Photos/wine-copy.jpg", home / "Photos/wine-hardlink.jpg");
    const std::string bytes(1'500'000, 'd');
    temp.write("home/Copies/a/report.bin", bytes);
    temp.write("home/Copies/b/report.bin", bytes);
    fs::create_hard_link(home / "Copies/b/report.bin", home / "Copies/b/report-link.bin");

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 720);
    window.show();
    settle();
    entry(app, ToolId::duplicates).session->setScope({home / "Copies"});
    entry(app, ToolId::similar).session->setScope({home / "Photos"});

    auto scanned = [&](ToolId id) -> ResultsView* {
        QWidget* tool = page(app, id);
        auto* scan = tool ? tool->findChild<QAbstractButton*>("scan") : nullptr;
        if (!scan) return nullptr;
        scan->click();
        if (!waitFor([&] { return entry(app, id).session->phase() == Session::Phase::results; })) return nullptr;
        settle();
        return tool->findChild<ResultsView*>();
    };
    auto keepBy = [](ResultsView& results, const std::string& title) {
        for (QAction* action : results.keepMenu()->actions())
            if (action->text().toStdString() == title) {
                action->trigger();
                settle();
                return true;
            }
        return false;
    };
    auto footer = [](ResultsView& results) {
        auto* summary = results.findChild<QLabel*>("footerSummary");
        return summary ? summary->text().toStdString() : std::string();
    };
    auto sizeOf = [&](const char* rel) {
        struct stat st {};
        return ::stat((home / rel).c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
    };

    auto similar = entry(app, ToolId::similar).session;
    ResultsView* photos = scanned(ToolId::similar);
    ASSERT_TRUE(photos);
    ASSERT_TRUE(keepBy(*photos, "Keep the Suggested Photo"));
    std::vector<std::string> badged;
    URLSet others;
    for (const auto& item : similar->review()->items()) {
        if (item.badge && item.badge->find("suggested to keep") != std::string::npos)
            badged.push_back(item.url.filename().string());
        else
            others.insert(item.url);
        const bool linked = item.url.filename() == "wine-copy.jpg" || item.url.filename() == "wine-hardlink.jpg";
        EXPECT_EQ(item.sharing, linked ? std::optional(StorageSharing::hardLinked) : std::nullopt) << item.url;
    }
    ASSERT_EQ(badged.size(), 1u);
    EXPECT_EQ(similar->review()->selection(), others);
    // One of the three identical pictures stays, whichever: one picture's blocks go.
    const int64_t freed = sizeOf("Photos/wine-copy.jpg");
    EXPECT_EQ(similar->review()->selectedSize(), freed);
    EXPECT_EQ(similar->review()->freed(similar->review()->groups().at(0)), freed);
    EXPECT_NE(footer(*photos).find(platform::formatByteCount(freed)), std::string::npos) << footer(*photos);
    saveScreen(window, "similar-photos-linked-copy");

    auto duplicates = entry(app, ToolId::duplicates).session;
    ResultsView* copies = scanned(ToolId::duplicates);
    ASSERT_TRUE(copies);
    ASSERT_TRUE(keepBy(*copies, "Keep the Copy with the Shortest Path"));
    EXPECT_EQ(duplicates->review()->selection(),
              (URLSet{home / "Copies/b/report.bin", home / "Copies/b/report-link.bin"}));
    const std::string size = platform::formatByteCount(sizeOf("Copies/b/report.bin"));
    EXPECT_NE(footer(*copies).find(size), std::string::npos) << footer(*copies);
    saveScreen(window, "duplicates-linked-copy");
    auto* remove = copies->findChild<QPushButton*>("remove");
    ASSERT_TRUE(remove);
    remove->click();
    settle();
    auto* sheet = copies->findChild<QDialog*>("confirmSheet");
    ASSERT_TRUE(sheet);
    auto* title = sheet->findChild<QLabel*>("confirmTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text().toStdString(), "Remove 2 items (" + size + ")?");
    sheet->adjustSize();
    saveScreen(*sheet, "duplicates-linked-copy-confirm");
    sheet->reject();
    settle();
}

// ClamAV switched on from the security check's scope page: a scan of a folder
// holding the antivirus test text reports it, found by the real clamscan. The
// database is one signature made here, so nothing but the program need be
// installed; the check's places are confined to the temporary home.
TEST_F(EveryTool, ClamAVSwitchedOnReportsTheTestVirus) {
    const auto clamscan = SecurityOptions::installedClamscan();
    if (!clamscan) GTEST_SKIP() << "clamscan is not installed";
    // The standard test text, kept in two halves so that this source file is not itself a finding.
    const std::string body = "EICAR-STANDARD-ANTIVIRUS-TEST-FILE";
    const URL sample = temp.write("home/.local/bin/sample", std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + body + "!$H+H*");
    std::string hex;
    for (unsigned char ch : body) hex += QString::asprintf("%02x", ch).toStdString();
    const URL database = temp.write("clamav/test.ndb", "Orvo-Test-Signature:0:*:" + hex + "\n");

    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 820);
    window.show();
    settle();
    auto session = entry(app, ToolId::security).session;
    {
        auto live = std::dynamic_pointer_cast<const SecurityScanner>(session->scanner());
        ASSERT_TRUE(live);
        SecurityOptions options = live->options;
        options.appRoots = {};
        options.launchRoots = {};
        options.executableFolders = {home / ".local/bin"};
        options.runTool = [run = options.runTool, database](const URL& program, std::vector<std::string> arguments,
                                                            const SecurityOptions::Output& seen) {
            arguments.insert(arguments.begin(), "--database=" + database.string());
            return run(program, arguments, seen);
        };
        session->setScanner(std::make_shared<SecurityScanner>(std::move(options), live->launchd));
    }
    auto clamFinding = [&]() -> std::optional<ScanItem> {
        for (const auto& item : session->result()->items)
            if (item.url == sample && item.tags.count("signature")) return item;
        return std::nullopt;
    };
    auto scan = [&] {
        auto* button = page(app, ToolId::security)->findChild<QAbstractButton*>("scan");
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
        settle();
    };

    // Off, as it starts: clamscan is never run.
    ASSERT_FALSE(app.state().get(Settings::securityClamAV));
    scan();
    EXPECT_FALSE(clamFinding());
    session->reset();
    settle();

    auto* clam = page(app, ToolId::security)->findChild<QCheckBox*>("clamAV");
    ASSERT_TRUE(clam);
    EXPECT_FALSE(clam->isChecked());
    clam->click();
    settle();
    EXPECT_TRUE(app.state().get(Settings::securityClamAV));
    scan();
    for (const auto& place : session->result()->notChecked)
        EXPECT_NE(place.url, *clamscan) << "clamscan failed: " << place.reason.text;
    const auto found = clamFinding();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->tags.at("signature"), "Orvo-Test-Signature.UNOFFICIAL");
    EXPECT_NE(found->tags.at("checks").find("Known malware (ClamAV)"), std::string::npos) << found->tags.at("checks");
    EXPECT_EQ(found->badge, "high");
    auto* results = page(app, ToolId::security)->findChild<ResultsView*>();
    ASSERT_TRUE(results);
    const std::vector<URL> listed = results->visible();
    EXPECT_NE(std::find(listed.begin(), listed.end(), sample), listed.end());
    saveScreen(window, "every-tool-security-clamav-finding");
}

// Every tool's results lead back to its scope page, as the completion page's
// Done does: the places and options can change and a new scan start, without
// a restart of the application.
TEST_F(EveryTool, EveryResultsScreenLeadsBackToItsScopePage) {
    temp.folder("home/Downloads");
    temp.folder("home/Desktop");
    fs::create_directories(CloudOptions::driveFolder(home));
    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 720);
    window.show();
    settle();
    for (ToolId id : {ToolId::duplicates, ToolId::similar, ToolId::storageMap})
        entry(app, id).session->setScope({home});
    {
        auto session = entry(app, ToolId::security).session;
        auto live = std::dynamic_pointer_cast<const SecurityScanner>(session->scanner());
        ASSERT_TRUE(live);
        SecurityOptions options = live->options;
        options.appRoots = {home / ".local/share/applications"};
        options.launchRoots = {home / ".config/autostart"};
        options.executableFolders = {home / ".local/bin"};
        session->setScanner(std::make_shared<SecurityScanner>(std::move(options), live->launchd));
    }
    for (const auto& row : ToolRegistry::tools()) {
        const std::string key(ToolRegistry::key(row.id));
        SCOPED_TRACE(key);
        auto session = entry(app, row.id).session;
        QWidget* tool = page(app, row.id);
        ASSERT_TRUE(tool);
        auto* scan = tool->findChild<QAbstractButton*>("scan");
        // A tool that can find nothing here has no Scan and so no results screen.
        if (row.screens.notHere) {
            EXPECT_FALSE(scan);
            continue;
        }
        ASSERT_TRUE(scan);
        scan->click();
        ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
        settle();
        ASSERT_TRUE(tool->findChild<ResultsView*>() || tool->findChild<StorageMapView*>());
        auto* newScan = tool->findChild<QToolButton*>("newScan");
        ASSERT_TRUE(newScan);
        ASSERT_TRUE(newScan->isVisibleTo(tool));
        EXPECT_EQ(newScan->text().toStdString(), "New Scan");
        newScan->click();
        settle();
        EXPECT_EQ(session->phase(), Session::Phase::idle);
        EXPECT_FALSE(session->result());
        EXPECT_TRUE(tool->findChild<ScopeView*>());
        EXPECT_FALSE(tool->findChild<ResultsView*>());
        EXPECT_FALSE(tool->findChild<StorageMapView*>());
        EXPECT_TRUE(tool->findChild<QAbstractButton*>("scan"));
    }
}

// A stopped security check keeps what it found, says it is partial and offers
// Scan Again there; a new scan runs from it, and the scope page (with the
// ClamAV switch) is one click away.
TEST_F(EveryTool, APartialResultOffersScanAgain) {
    const URL sample = temp.write("home/.local/bin/sample", "x");
    ::chmod(sample.c_str(), 0755);
    OrvoCleanApp app(system());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 720);
    window.show();
    settle();
    auto session = entry(app, ToolId::security).session;
    // A clamscan that reports the sample, then runs until it is stopped: only
    // the first run; the second ends at once.
    std::atomic<int> runs{0};
    {
        auto live = std::dynamic_pointer_cast<const SecurityScanner>(session->scanner());
        ASSERT_TRUE(live);
        SecurityOptions options = live->options;
        options.appRoots = {};
        options.launchRoots = {};
        options.executableFolders = {home / ".local/bin"};
        options.useRules = false;
        options.useClamAV = true;
        options.clamscan = home / "bin/clamscan";
        options.runTool = [&runs, sample](const URL&, const std::vector<std::string>&,
                                          const SecurityOptions::Output& seen) -> std::string {
            if (runs++ > 0) return {};
            seen(sample.native() + ": Test.Sig FOUND\n");
            std::mutex lock;
            std::unique_lock guard(lock);
            std::condition_variable_any().wait(guard, currentStopToken(), [] { return false; });
            checkCancellation();
            return {};
        };
        session->setScanner(std::make_shared<SecurityScanner>(std::move(options), live->launchd));
    }
    QWidget* tool = page(app, ToolId::security);
    ASSERT_TRUE(tool);
    tool->findChild<QAbstractButton*>("scan")->click();
    ASSERT_TRUE(waitFor([&] { return runs.load() == 1; }));
    session->stop();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();
    ASSERT_TRUE(session->result()->isPartial);
    auto* results = tool->findChild<ResultsView*>();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->visible(), (std::vector<URL>{sample})) << "the finding made before the stop";
    auto* banner = results->findChild<QWidget*>("partialBanner");
    ASSERT_TRUE(banner && banner->isVisibleTo(results));
    auto* again = banner->findChild<QPushButton*>("partialRescan");
    ASSERT_TRUE(again && again->isVisibleTo(results));
    EXPECT_EQ(again->text().toStdString(), "Scan Again");
    saveScreen(window, "security-partial-scan-again");

    again->click();
    EXPECT_EQ(session->phase(), Session::Phase::scanning);
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    settle();
    EXPECT_EQ(runs.load(), 2);
    EXPECT_FALSE(session->result()->isPartial);
    results = tool->findChild<ResultsView*>();
    ASSERT_TRUE(results);
    EXPECT_FALSE(results->findChild<QWidget*>("partialBanner"));

    results->findChild<QToolButton*>("newScan")->click();
    settle();
    EXPECT_EQ(session->phase(), Session::Phase::idle);
    auto* scope = tool->findChild<ScopeView*>();
    ASSERT_TRUE(scope);
    EXPECT_TRUE(scope->findChild<QWidget*>("clamSection") || !SecurityOptions::installedClamscan());
}
