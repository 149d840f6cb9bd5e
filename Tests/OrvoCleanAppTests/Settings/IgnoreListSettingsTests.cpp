// The ignore list pane and the add-ignore sheet over an ignore list in a
// temporary folder: sections, search, removal with its banner and undo, adding
// through the sheet, clearing, import and export, and a list file that can't
// be written.

#include "SettingsFixture.hpp"
#include "OrvoCleanAppTests/Support/AnsweringQuestions.hpp"
#include "OrvoCleanApp/Settings/AddIgnoreSheet.hpp"
#include "OrvoCleanApp/Settings/IgnoreListModel.hpp"
#include "OrvoCleanApp/Settings/IgnoreListSettings.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"

#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QListView>
#include <QToolButton>

#include <fstream>
#include <sys/stat.h>

using namespace orvo;
using namespace orvo::test;

namespace {

// A rule as added from Settings; a module of nullopt puts it under All tools, shown as the ""
// section.
IgnoreEntry rule(const URL& place, std::optional<std::string> module, IgnoreEntry::Kind kind = IgnoreEntry::Kind::folder) {
    return IgnoreEntry::make(kind, place, std::move(module), "settings");
}

} // namespace

// Opens the settings window on the ignore list pane and reads the pane's rows, buttons and
// messages back as strings the tests compare.
class IgnoreListPaneTest : public SettingsFixture {
protected:
    std::unique_ptr<SettingsView> view;
    IgnoreListSettings* pane = nullptr;

    void openPane() {
        view = open(11);
        pane = view->findChild<IgnoreListSettings*>();
        ASSERT_TRUE(pane);
        // The list takes the keys, as when the user works in it.
        QApplication::setActiveWindow(view.get());
        pane->list()->setFocus();
        settle();
    }
    // Section id ("" for all tools) -> the paths or identifiers its rows show,
    // or {"Nothing ignored"}, as the list's rows give them through the search.
    std::map<std::string, std::vector<std::string>> listed() {
        std::map<std::string, std::vector<std::string>> sections;
        const QAbstractItemModel* rows = pane->list()->model();
        std::string current;
        for (int i = 0; i < rows->rowCount(); ++i) {
            const QModelIndex index = rows->index(i, 0);
            const auto kind = static_cast<IgnoreRulesModel::RowKind>(index.data(IgnoreRulesModel::kindRole).toInt());
            if (kind == IgnoreRulesModel::RowKind::header) {
                current = index.data(IgnoreRulesModel::moduleRole).toString().toStdString();
                // Indexing creates the key, so a section stays in the map even when no rule row
                // follows its header.
                sections[current];
            } else {
                sections[current].push_back(index.data().toString().toStdString());
            }
        }
        return sections;
    }
    // The rows of the headers that show a "Reset…" link.
    std::vector<int> resetLinks() {
        std::vector<int> found;
        for (int i = 0; i < pane->list()->model()->rowCount(); ++i)
            if (!pane->resetLink(i).isEmpty()) found.push_back(i);
        return found;
    }
    // The second line of the first rule listed.
    std::string firstDetail() {
        const QAbstractItemModel* rows = pane->list()->model();
        for (int i = 0; i < rows->rowCount(); ++i) {
            const QString detail = rows->index(i, 0).data(IgnoreRulesModel::detailRole).toString();
            if (!detail.isEmpty()) return detail.toStdString();
        }
        return {};
    }
    // Sections in the order the pane gives them, with the nullopt id of All tools written as "".
    std::vector<std::string> sectionOrder() {
        std::vector<std::string> ids;
        for (const auto& id : pane->sections()) ids.push_back(id.value_or(""));
        return ids;
    }
    // Selects every rule row whose entry has one of `paths`. The row's id role is matched to the
    // pane's entries; rows with no id are skipped, and Select adds to the selection rather than
    // replacing it.
    void select(const std::vector<std::string>& paths) {
        QListView* list = pane->list();
        list->clearSelection();
        const QAbstractItemModel* rows = list->model();
        for (int i = 0; i < rows->rowCount(); ++i) {
            const QModelIndex index = rows->index(i, 0);
            const QString id = index.data(IgnoreRulesModel::entryIdRole).toString();
            for (const auto& entry : pane->entries())
                if (!id.isEmpty() && QString::fromStdString(entry.id.uuidString()) == id &&
                    std::find(paths.begin(), paths.end(), entry.path) != paths.end())
                    list->selectionModel()->select(index, QItemSelectionModel::Select);
        }
        settle();
    }
    // Imports the chosen file and waits for the import's thread to report.
    void importChosen() {
        push("ignoreImport")->click();
        ASSERT_TRUE(main->runUntil([&] { return !pane->importing(); }));
        settle();
    }
    QToolButton* button(const char* name) { return find<QToolButton>(*pane, name); }
    QPushButton* push(const char* name) { return find<QPushButton>(*pane, name); }
    // Empty when no message is open.
    std::string messageText() { return pane->message() ? pane->message()->text().toStdString() : std::string(); }
    void closeMessage() {
        if (pane->message()) pane->message()->findChild<QPushButton*>("ignoreMessageOK")->click();
        settle();
    }
};

TEST_F(IgnoreListPaneTest, AnEmptyListShowsEverySectionEmptyAndDisablesWhatNeedsRules) {
    openPane();
    const auto sections = listed();
    // Fourteen sections, each one holding only its "Nothing ignored" row.
    EXPECT_EQ(sections.size(), 14u); // all tools and the thirteen tools
    for (const auto& [id, rows] : sections) EXPECT_EQ(rows, std::vector<std::string>{"Nothing ignored"}) << id;
    EXPECT_TRUE(resetLinks().empty());
    // Export, Reset All and Remove need rules or a selection; importing needs neither.
    EXPECT_FALSE(push("ignoreExport")->isEnabled());
    EXPECT_FALSE(push("ignoreResetAll")->isEnabled());
    EXPECT_FALSE(button("ignoreRemove")->isEnabled());
    EXPECT_TRUE(push("ignoreImport")->isEnabled());
    EXPECT_EQ(button("ignoreAdd")->toolTip().toStdString(), "Add files or folders to ignore");
}

TEST_F(IgnoreListPaneTest, SectionsAndSearch) {
    const URL app = makeBundle(temp, "Editor.app", "org.example.TextEditor", "1.0");
    const URL movies = temp.folder("Movies"), notes = temp.write("notes.txt");
    // Besides All tools and apps, three module ids the tools don't use, named in mixed case to
    // test the order.
    ignoreList->add({rule(movies, std::nullopt), rule(app, "apps", IgnoreEntry::Kind::app),
                     rule(notes, "zeta.tool"), rule(notes, "alpha.tool"), rule(notes, "Beta.tool")});
    openPane();
    auto order = sectionOrder();
    // All tools, the thirteen tools, then the other ids in plain text order.
    EXPECT_EQ(order.front(), "");
    // Plain text order puts "Beta.tool" first: 'B' is 66 and 'a' is 97 in ASCII, so capitals sort
    // before small letters.
    EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
              (std::vector<std::string>{"Beta.tool", "alpha.tool", "zeta.tool"}));
    auto sections = listed();
    EXPECT_EQ(sections[""], std::vector<std::string>{movies.string()});
    // An app rule is listed by its bundle identifier, not by its path.
    EXPECT_EQ(sections["apps"], std::vector<std::string>{"org.example.TextEditor"});
    // One link per section that holds rules: "", apps, zeta.tool, alpha.tool and Beta.tool make
    // five.
    EXPECT_EQ(resetLinks().size(), 5u);

    // The identifier, typed in another case, finds the app rule; a miss empties
    // every section but keeps them and the buttons.
    auto* search = find<QLineEdit>(*pane, "ignoreSearch");
    // Typed in capitals, it still finds the identifier, so the search ignores case.
    search->setText("TEXTEDITOR");
    settle();
    saveScreen(*view, "settings-ignore-list-search");
    sections = listed();
    EXPECT_EQ(sections["apps"], std::vector<std::string>{"org.example.TextEditor"});
    EXPECT_EQ(sections[""], std::vector<std::string>{"Nothing ignored"});
    search->setText("nothing like this");
    settle();
    sections = listed();
    // Fourteen sections plus the three extra module ids: sections stay even when the search leaves
    // them no rows.
    EXPECT_EQ(sections.size(), 17u);
    for (const auto& [id, rows] : sections) EXPECT_EQ(rows, std::vector<std::string>{"Nothing ignored"}) << id;
    // With no rows shown there are no links to reset, but the list itself still holds rules, so
    // Export and Reset All stay on.
    EXPECT_TRUE(resetLinks().empty());
    EXPECT_TRUE(push("ignoreExport")->isEnabled());
    EXPECT_TRUE(push("ignoreResetAll")->isEnabled());
}

TEST_F(IgnoreListPaneTest, RemovalShowsABannerForTenSecondsAndUndoesOnce) {
    const URL a = temp.folder("a"), b = temp.folder("b"), c = temp.folder("c");
    ignoreList->add({rule(a, std::nullopt), rule(b, std::nullopt), rule(c, "junk")});
    openPane();
    // The delete key with nothing chosen does nothing.
    QTest::keyClick(pane->list(), Qt::Key_Delete);
    EXPECT_EQ(ignoreList->entries().size(), 3u);

    select({a.string(), b.string()});
    EXPECT_TRUE(button("ignoreRemove")->isEnabled());
    button("ignoreRemove")->click();
    settle();
    // Three rules less the two removed leave one.
    EXPECT_EQ(ignoreList->entries().size(), 1u);
    EXPECT_EQ(find<QLabel>(*pane, "ignoreUndoText")->text().toStdString(),
              "Removed 2 entries. Items reappear at the next scan.");
    // The same removal is also put on the window's undo stack, under this name.
    EXPECT_EQ(undo.undoText().toStdString(), "Ignore List Change");

    // A second removal within the ten seconds: the banner counts it only, and
    // the first timer leaves it alone.
    select({c.string()});
    QTest::keyClick(pane->list(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(find<QLabel>(*pane, "ignoreUndoText")->text().toStdString(),
              "Removed 1 entry. Items reappear at the next scan.");
    // One ten-second timer per removal; the fixture records timers instead of running them, and
    // fireTimers runs those recorded.
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers[0].seconds, 10);
    auto second = timers[1];
    // Only the first timer is fired: it leaves the banner, which now belongs to the second
    // removal.
    timers.erase(timers.begin() + 1);
    fireTimers();
    EXPECT_TRUE(pane->removed());
    timers.push_back(second);
    // Then the second timer hides the banner.
    fireTimers();
    EXPECT_FALSE(pane->removed());
    EXPECT_FALSE(pane->findChild<QWidget*>("ignoreUndoBanner"));

    // The first removal stays undoable through the window's undo.
    undo.undo(); // c
    undo.undo(); // a and b
    EXPECT_EQ(ignoreList->entries().size(), 3u);
    EXPECT_EQ(pane->entries().size(), 3u);

    // Banner's Undo, then the window's: the second adds nothing, the banner stays hidden.
    select({a.string()});
    button("ignoreRemove")->click();
    settle();
    find<QPushButton>(*pane, "ignoreUndo")->click();
    settle();
    EXPECT_EQ(ignoreList->entries().size(), 3u);
    undo.undo();
    EXPECT_EQ(ignoreList->entries().size(), 3u);
    EXPECT_FALSE(pane->removed());
}

// chosenItems is what the fixture's file chooser returns when Add is clicked.
TEST_F(IgnoreListPaneTest, AddingThroughTheSheetMakesFolderPathAndAppRules) {
    const URL app = makeBundle(temp, "Editor.app", "org.example.TextEditor", "1.0");
    const URL folder = temp.folder("Projects");
    openPane();
    chosenItems = {folder, app};
    button("ignoreAdd")->click();
    settle();
    AddIgnoreSheet* sheet = pane->sheet();
    ASSERT_TRUE(sheet);
    // An app among the chosen items brings up the app note.
    EXPECT_TRUE(shown(sheet->appNote()));
    // The "Storage map" entry stores the module id "storageMap".
    pick(sheet->modulePicker(), "Storage map");
    find<QPushButton>(*sheet, "ignoreSheetAdd")->click();
    settle();
    EXPECT_FALSE(pane->sheet());
    auto entries = ignoreList->entries();
    ASSERT_EQ(entries.size(), 2u);
    // The folder becomes a folder rule; the app bundle becomes an app rule keyed by its
    // identifier.
    EXPECT_EQ(entries[0].kind, IgnoreEntry::Kind::folder);
    EXPECT_EQ(entries[1].kind, IgnoreEntry::Kind::app);
    EXPECT_EQ(entries[1].bundleID, "org.example.TextEditor");
    EXPECT_EQ(entries[0].module, "storageMap");
    EXPECT_EQ(entries[0].addedFrom, "settings");
    EXPECT_EQ(listed()["storageMap"], (std::vector<std::string>{folder.string(), "org.example.TextEditor"}));
    // The detail line names where the rule was added from.
    EXPECT_NE(firstDetail().find("from Settings"), std::string::npos) << firstDetail();

    // "Only this item" keeps the app an exact path; a rule already there changes nothing.
    button("ignoreAdd")->click();
    settle();
    // "Only this item" applies to every chosen item, so the folder and the app both gain
    // exact-path rules: two plus two make four. The module picker starts at All tools again in a
    // new sheet.
    pick(pane->sheet()->kindPicker(), "Only this item");
    find<QPushButton>(*pane->sheet(), "ignoreSheetAdd")->click();
    settle();
    entries = ignoreList->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].kind, IgnoreEntry::Kind::exactPath);
    EXPECT_EQ(entries[3].module, std::nullopt);
    // The same folder and module as entries[0]: nothing is added and no message shows.
    chosenItems = {folder};
    button("ignoreAdd")->click();
    settle();
    pick(pane->sheet()->modulePicker(), "Storage map");
    find<QPushButton>(*pane->sheet(), "ignoreSheetAdd")->click();
    settle();
    EXPECT_EQ(ignoreList->entries().size(), 4u);
    EXPECT_FALSE(pane->message());
}

TEST_F(IgnoreListPaneTest, TheSheetRefusesTheTopOfTheDiskAndSaysWhy) {
    openPane();
    const URL folder = temp.folder("Keep");
    // A link to "/" is also refused, so two of the three chosen items are refused.
    std::filesystem::create_symlink("/", temp / "root-link");
    chosenItems = {folder, URL("/"), temp / "root-link"};
    button("ignoreAdd")->click();
    settle();
    ASSERT_TRUE(pane->sheet());
    const auto refusals = pane->sheet()->findChildren<QLabel*>("ignoreRefused");
    ASSERT_EQ(refusals.size(), 2);
    EXPECT_EQ(refusals[0]->text().toStdString(),
              "\u201C/\u201D can't be ignored: it is the top of the disk, so every scan would find nothing.");
    // Add makes a rule only for the folder that wasn't refused.
    find<QPushButton>(*pane->sheet(), "ignoreSheetAdd")->click();
    settle();
    const auto entries = ignoreList->entries();
    ASSERT_EQ(entries.size(), 1u);
    // The rule stores the folder's resolved path.
    EXPECT_EQ(entries[0].path, realPath(folder).string());
    // The length 6 keeps the NUL byte inside the string; the refusal writes it as the two
    // characters \0.
    EXPECT_EQ(AddIgnoreSheet::refusal(URL(std::string("/tmp\0x", 6))),
              "\u201C/tmp\\0x\u201D can't be ignored: its name holds a character no path can hold.");
}

TEST_F(IgnoreListPaneTest, AFailedSaveIsShownKeepsTheRuleAndTheNextChangeSavesBoth) {
    openPane();
    // A folder the list can't be written into, whoever runs the test: a file in
    // its place makes every write there fail, also for root.
    const URL folder = listFile.parent_path();
    const URL a = temp.folder("a"), b = temp.folder("b");
    // The list's folder is moved away and a plain file put under its name, so the save has nowhere
    // to write.
    std::filesystem::rename(folder, temp / "data-moved");
    std::ofstream(folder) << "not a folder";
    chosenItems = {a};
    button("ignoreAdd")->click();
    settle();
    find<QPushButton>(*pane->sheet(), "ignoreSheetAdd")->click();
    settle();
    auto* failure = find<QLabel>(*pane, "ignoreSaveFailure");
    EXPECT_TRUE(shown(failure));
    EXPECT_TRUE(failure->text().startsWith("The Ignore List couldn't be saved: ")) << failure->text().toStdString();
    // The rule stays in the pane though it couldn't be saved.
    EXPECT_EQ(listed()[""], std::vector<std::string>{realPath(a).string()});
    // No half file next to the place.
    EXPECT_FALSE(std::filesystem::exists(temp / "data-moved" / "IgnoreList.json"));

    // Mended, the next change writes both rules, and the note goes.
    std::filesystem::remove(folder);
    std::filesystem::rename(temp / "data-moved", folder);
    chosenItems = {b};
    button("ignoreAdd")->click();
    settle();
    find<QPushButton>(*pane->sheet(), "ignoreSheetAdd")->click();
    settle();
    EXPECT_FALSE(shown(failure));
    // Read from disk, the file holds both a and b.
    IgnoreList reread(listFile);
    EXPECT_EQ(reread.entries().size(), 2u);
    saveScreen(*view, "settings-ignore-list-save-failed-then-saved");
}

// A removal that can't be saved is made in memory anyway and keeps its banner, so Undo can still
// restore it.
TEST_F(IgnoreListPaneTest, AFailedRemovalIsShownAndStaysUndoable) {
    const URL a = temp.folder("a");
    ignoreList->add({rule(a, std::nullopt)});
    openPane();
    const URL folder = listFile.parent_path();
    std::filesystem::rename(folder, temp / "data-moved");
    std::ofstream(folder) << "not a folder";
    select({a.string()});
    button("ignoreRemove")->click();
    settle();
    EXPECT_TRUE(shown(find<QLabel>(*pane, "ignoreSaveFailure")));
    saveScreen(*view, "settings-ignore-list-save-failed");
    EXPECT_TRUE(ignoreList->entries().empty());
    EXPECT_TRUE(pane->removed());
    find<QPushButton>(*pane, "ignoreUndo")->click();
    settle();
    EXPECT_EQ(ignoreList->entries().size(), 1u);
}

TEST_F(IgnoreListPaneTest, ResetImportAndExport) {
    const URL a = temp.folder("a"), b = temp.folder("b");
    ignoreList->add({rule(a, std::nullopt), rule(b, "junk")});
    openPane();
    // "Reset…" of All tools clears only the rules for all tools, after a backup.
    ASSERT_FALSE(resetLinks().empty());
    // Clicks the centre of the All tools header's Reset… link in the list's viewport.
    QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, pane->resetLink(resetLinks().front()).center());
    settle();
    ASSERT_TRUE(pane->question());
    EXPECT_EQ(pane->question()->text().toStdString(), "Clear the Ignore List for All tools?");
    pane->question()->findChild<QPushButton*>("ignoreResetConfirm")->click();
    settle();
    // Only the rule under "junk" is left.
    ASSERT_EQ(ignoreList->entries().size(), 1u);
    EXPECT_EQ(ignoreList->entries()[0].module, "junk");
    const std::string done = messageText();
    // The backup goes beside the action log's file, under a name that starts with this prefix.
    const std::string prefix = "Cleared. A copy was saved to " + log->file.parent_path().string() + "/IgnoreList-before-reset-";
    EXPECT_EQ(done.rfind(prefix, 0), 0u) << done;
    // The backup's path is the message less its fixed opening and its last character, the one
    // right after the path.
    const URL backup(done.substr(std::string("Cleared. A copy was saved to ").size(),
                                 done.size() - std::string("Cleared. A copy was saved to ").size() - 1));
    closeMessage();

    // Export proposes its name and writes the whole list.
    exportTo = temp / "exported.json";
    push("ignoreExport")->click();
    // The name proposed in the save panel, and a file the list can read back entry for entry.
    EXPECT_EQ(exportNames, std::vector<QString>{"Orvo Clean Ignore List.json"});
    EXPECT_EQ(IgnoreList(*exportTo).entries(), ignoreList->entries());

    // Importing the backup adds the one rule missing; again, none.
    importFrom = backup;
    importChosen();
    EXPECT_EQ(messageText(), "Imported 1 entry.");
    closeMessage();
    importChosen();
    EXPECT_EQ(messageText(), "Imported 0 entries.");
    closeMessage();
    EXPECT_EQ(pane->entries().size(), 2u);
    // Valid JSON with a rules key is still refused as not an Ignore List.
    importFrom = temp.write("other.json", "{\"rules\": []}");
    importChosen();
    EXPECT_EQ(messageText(), "That file isn't an Orvo Clean Ignore List.");
    closeMessage();
    // Something that is no file at all couldn't be read, and says so; a pipe
    // nobody writes to is not waited on.
    importFrom = temp / "pipe";
    // mkfifo makes a named pipe at the path and returns 0 when it succeeds.
    ASSERT_EQ(::mkfifo(importFrom->c_str(), 0600), 0);
    importChosen();
    EXPECT_EQ(messageText(), "The file \u201C" + importFrom->string() + "\u201D couldn't be read: it isn't a regular file.");
    saveScreen(*pane->message(), "settings-ignore-list-import-unreadable");
    closeMessage();
    // Neither the refused file nor the pipe changed the list.
    EXPECT_EQ(pane->entries().size(), 2u);

    // Reset All clears every section, with the same backup message.
    push("ignoreResetAll")->click();
    settle();
    EXPECT_EQ(pane->question()->text().toStdString(), "Clear the whole Ignore List?");
    pane->question()->findChild<QPushButton*>("ignoreResetConfirm")->click();
    settle();
    EXPECT_TRUE(ignoreList->entries().empty());
    EXPECT_EQ(messageText().rfind("Cleared. A copy was saved to ", 0), 0u);
}

// However the pane's sheet and its message are answered, the settings window
// has its keys back at once (Ctrl+Q among them).
TEST_F(IgnoreListPaneTest, TheSheetAndTheMessageAnsweredLeaveTheWindowActiveForItsKeys) {
    const URL folder = temp.folder("Projects");
    openPane();
    // Checks whether the window's keys, Ctrl+Q among them, reach it.
    QuitKeys keys(*view);
    chosenItems = {folder};
    importFrom = temp.write("other.json", "{\"rules\": []}");
    struct Case {
        const char* question;
        std::function<void()> ask;
        std::vector<Answer> answers;
    };
    // Each way to answer the sheet and the message: cancel, Escape and Add for the sheet; OK,
    // Escape and Return for the message.
    const std::vector<Case> cases{
        {"addIgnoreSheet", [&] { button("ignoreAdd")->click(); },
         {clicking("ignoreSheetCancel"), pressingEscape(), clicking("ignoreSheetAdd")}},
        {"ignoreMessage", [&] { importChosen(); }, {clicking("ignoreMessageOK"), pressingEscape(), pressingReturn()}},
    };
    for (const auto& c : cases) {
        for (const auto& answer : c.answers) {
            SCOPED_TRACE(std::string(c.question) + ", " + answer.how);
            // The window is activated before each answer, so every case starts from the same
            // window.
            QApplication::setActiveWindow(view.get());
            settle();
            EXPECT_TRUE(answerOnceActive(named(c.question), c.ask, answer));
            EXPECT_TRUE(keys.reachTheWindow());
        }
    }
    // Of all the answers, only the click on Add makes a rule.
    EXPECT_EQ(ignoreList->entries().size(), 1u) << "only Add added";
}

TEST_F(IgnoreListPaneTest, AnImportRunsOffTheWindowAndNamesTheRulesItRefused) {
    const URL keep = temp.folder("keep");
    IgnoreList source(temp / "source.json");
    IgnoreEntry nowhere = rule(keep, "apps");
    // An empty path, which the import must refuse.
    nowhere.path.clear();
    // A relative path would name a place by where the program runs.
    IgnoreEntry relative = rule(keep, std::nullopt);
    relative.path = "home";
    // A newline in a name is shown, never obeyed.
    IgnoreEntry twoLines = rule(keep, std::nullopt);
    twoLines.path = temp.path().string() + "/first line\nsecond line";
    // Five rules: keep under junk and the two-line path are accepted; "/", the empty path and
    // "home" are refused, so two go in and three don't.
    source.add({rule(keep, "junk"), rule(URL("/"), std::nullopt), nowhere, relative, twoLines});
    source.exportTo(temp / "export.json");
    openPane();
    importFrom = temp / "export.json";
    push("ignoreImport")->click();
    // The window goes on while the rules are read: the import's progress shows
    // and a second import waits for the first.
    EXPECT_TRUE(pane->importing());
    EXPECT_TRUE(shown(find<QProgressBar>(*pane, "ignoreImportProgress")));
    EXPECT_FALSE(push("ignoreImport")->isEnabled());
    ASSERT_TRUE(main->runUntil([&] { return !pane->importing(); }));
    settle();
    EXPECT_FALSE(shown(find<QProgressBar>(*pane, "ignoreImportProgress")));
    EXPECT_TRUE(push("ignoreImport")->isEnabled());
    EXPECT_EQ(messageText(), "Imported 2 entries. 3 entries were not imported: a rule must name a full path, one that "
                             "starts with \u201C/\u201D, and not the top of the disk (\u201C/\u201D, \u201C\u201D, "
                             "\u201Chome\u201D).");
    saveScreen(*pane->message(), "settings-ignore-list-import-refused");
    EXPECT_EQ(listed()["junk"], std::vector<std::string>{realPath(keep).string()});
    // The newline shows as the two characters \n.
    EXPECT_EQ(listed()[""], std::vector<std::string>{temp.path().string() + "/first line\\nsecond line"});
    closeMessage();
    saveScreen(*view, "settings-ignore-list-imported");
}

class UnreadableIgnoreListTest : public SettingsFixture {
public:
    // Set in the constructor, before the fixture's SetUp reads it, so no ignore list is made.
    UnreadableIgnoreListTest() { withIgnoreList = false; }
};

TEST_F(UnreadableIgnoreListTest, OnlyThePlaceholderShows) {
    auto view = open(11);
    auto* placeholder = view->findChild<Placeholder*>();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->title().toStdString(), "The Ignore List file couldn't be read.");
    EXPECT_FALSE(view->findChild<QListView*>("ignoreList"));
    EXPECT_FALSE(view->findChild<QToolButton*>("ignoreAdd"));
}

// --- The sheet on its own -------------------------------------------------------------

using AddIgnoreSheetTest = SettingsFixture;

// A sheet with a title and a close button, nothing to maximise; a place in
// the home written from "~", as the rest of the application writes it.
TEST_F(AddIgnoreSheetTest, IsADialogWithoutMaximiseAndWritesTheHomeAsTilde) {
    const URL inHome = temp.write("home/Projects/old.log");
    const URL outside = temp.write("elsewhere/other.log");
    AddIgnoreSheet sheet(*state, {inHome, outside}, {});
    sheet.show();
    settle();
    const Qt::WindowFlags flags = sheet.windowFlags();
    // Masking the flags leaves the window type alone, which must be a dialog.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "only the buttons it names";
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(sheet.windowTitle(), qshown(S::ignoreAddButton));
    // Equal minimum and maximum sizes make a window of fixed size.
    EXPECT_EQ(sheet.minimumSize(), sheet.maximumSize()) << "a window that can't grow offers no maximise";
    std::vector<std::string> paths;
    for (auto* path : sheet.findChildren<PathLabel*>("ignoreSheetItem")) paths.push_back(path->path().toStdString());
    // The item under the home folder is shown as ~/…, the other by its full path.
    EXPECT_EQ(paths, (std::vector<std::string>{"~/Projects/old.log", outside.string()}));
}

TEST_F(AddIgnoreSheetTest, StartsAtFolderAndAllToolsAndAnswersEachAdd) {
    struct Answer {
        IgnoreEntry::Kind kind;
        std::optional<std::string> module;
    };
    std::vector<Answer> answers;
    const auto add = [&](IgnoreEntry::Kind kind, std::optional<std::string> module) {
        answers.push_back({kind, std::move(module)});
    };
    // A 300-character name tests that the item labels stay within the sheet's width.
    const std::string longName(300, 'x');
    AddIgnoreSheet plain(*state, {temp.folder("folder"), temp.write("file.txt"), temp / "Thing.APP", temp / longName}, add);
    plain.show();
    settle();
    // "Thing.APP", in capitals, brings no app note, while "Editor.app" further on does.
    EXPECT_FALSE(plain.appNote());
    EXPECT_EQ(rows(plain.kindPicker()), (std::vector<std::string>{"Only this item", "Folder and everything inside"}));
    // Fourteen choices: All tools and the thirteen tools.
    EXPECT_EQ(plain.modulePicker()->count(), 14);
    EXPECT_EQ(plain.modulePicker()->itemText(1).toStdString(), "Duplicate files");
    EXPECT_EQ(plain.width(), 480);
    for (auto* path : plain.findChildren<PathLabel*>("ignoreSheetItem")) EXPECT_LE(path->width(), 480);
    saveScreen(plain, "settings-add-ignore-sheet");
    // Return answers with the starting choices: a folder rule for All tools.
    QTest::keyClick(&plain, Qt::Key_Return);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, IgnoreEntry::Kind::folder);
    EXPECT_EQ(answers[0].module, std::nullopt);
    // The presenter didn't close it: Add answers again.
    pick(plain.modulePicker(), "Storage map");
    // The sheet stays open after an answer, so two clicks give two more answers, the second at
    // index 2.
    find<QPushButton>(plain, "ignoreSheetAdd")->click();
    find<QPushButton>(plain, "ignoreSheetAdd")->click();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2].module, "storageMap");
    pick(plain.modulePicker(), "All tools");
    find<QPushButton>(plain, "ignoreSheetAdd")->click();
    // Picking All tools again answers with no module.
    EXPECT_EQ(answers[3].module, std::nullopt);

    AddIgnoreSheet withApp(*state, {temp.folder("folder"), temp / "Editor.app"}, add);
    withApp.show();
    settle();
    ASSERT_TRUE(withApp.appNote());
    EXPECT_EQ(withApp.findChildren<QLabel*>("ignoreAppNote").size(), 1);
    // With an app chosen, the kind picker still offers the same two kinds.
    EXPECT_EQ(withApp.kindPicker()->count(), 2);
    saveScreen(withApp, "settings-add-ignore-sheet-app");
    pick(withApp.kindPicker(), "Only this item");
    find<QPushButton>(withApp, "ignoreSheetAdd")->click();
    EXPECT_EQ(answers.back().kind, IgnoreEntry::Kind::exactPath);
    // Escape closes without an answer.
    const size_t before = answers.size();
    QTest::keyClick(&withApp, Qt::Key_Escape);
    settle();
    EXPECT_EQ(answers.size(), before);
    EXPECT_FALSE(withApp.isVisible());
}

TEST_F(AddIgnoreSheetTest, StartsAtTheKindOfWhatWasChosen) {
    const URL file = temp.write("notes/report.pdf", "x");
    const URL folder = temp.folder("Projects");
    const URL link = temp / "to-projects";
    std::filesystem::create_directory_symlink(folder, link);
    struct Case {
        const char* what;
        std::vector<URL> chosen;
        IgnoreEntry::Kind kind;
    };
    // Files alone start at an exact path, and so does a link to a folder, which isn't followed;
    // any folder among the items, or an .app path, starts at a folder rule.
    const std::vector<Case> cases = {
        {"one file", {file}, IgnoreEntry::Kind::exactPath},
        {"files", {file, temp.write("b.txt")}, IgnoreEntry::Kind::exactPath},
        {"a link to a folder, itself an item", {link}, IgnoreEntry::Kind::exactPath},
        {"a folder", {folder}, IgnoreEntry::Kind::folder},
        {"a file and a folder", {file, folder}, IgnoreEntry::Kind::folder},
        {"an app", {temp / "Editor.app"}, IgnoreEntry::Kind::folder},
    };
    for (const auto& c : cases) {
        std::optional<IgnoreEntry::Kind> answered;
        AddIgnoreSheet sheet(*state, c.chosen, [&](IgnoreEntry::Kind kind, std::optional<std::string>) { answered = kind; });
        sheet.show();
        settle();
        find<QPushButton>(sheet, "ignoreSheetAdd")->click();
        // Add is clicked at once, so the answer shows the kind the sheet started at.
        EXPECT_EQ(answered, c.kind) << c.what;
        if (std::string_view(c.what) == "one file") saveScreen(sheet, "settings-add-ignore-sheet-file");
    }
}
