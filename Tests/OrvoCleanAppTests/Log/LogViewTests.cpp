/*
 * Exercises the action-log window: a LogView over a shared ActionLog, its LogTableModel filtered
 * by outcome and path search, CSV export, and the LogWindow that hosts one view at a time. The
 * fixture's dialog() answers each export's save prompt. It records the suggested name and hands
 * out the front of answers, or nullopt once answers is empty. view() builds, sizes, shows and
 * settles a LogView before any test reads its model or drawn text. Entries come from logged(), so
 * only outcome, path, module, reason and destination differ between rows.
 */
#include "OrvoCleanApp/Log/LogTableModel.hpp"
#include "OrvoCleanApp/Log/LogView.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCleanAppTests/Support/DrawnText.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"
#include "OrvoCleanAppTests/Support/RecordedDiagnostics.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <set>
#include <sstream>

using namespace orvo;
using namespace orvo::test;

namespace {

// Each entry gets a fresh random id, the current time, a trash action and a size of 1000 bytes,
// which the size column shows as "1 KB". Reason and destination default to none, so such a row's
// details cell reads empty.
LogEntry logged(Outcome outcome, std::string path, std::string module = "junk",
                std::optional<std::string> reason = std::nullopt, std::optional<std::string> destination = std::nullopt) {
    return LogEntry(UUID::random(), Date::now(), std::move(module), Destination::trash, std::move(path), 1000,
                    std::move(destination), outcome, std::move(reason), std::nullopt);
}

// Binary mode keeps the bytes as written, so two exports can be compared exactly, line endings
// included.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogViewTest : public WidgetFixture {
protected:
    std::vector<std::filesystem::path> answers; // what the save dialog answers, in turn
    // One name is pushed per export click, cancelled clicks included, so its size counts how often
    // the prompt was opened.
    std::vector<QString> suggested;

    LogView::SaveDialog dialog() {
        return [this](QWidget*, const QString& name) -> std::optional<std::filesystem::path> {
            suggested.push_back(name);
            // An empty queue answers nullopt, which the export treats as a cancel and writes
            // nothing.
            if (answers.empty()) return std::nullopt;
            auto next = answers.front();
            answers.erase(answers.begin());
            return next;
        };
    }
    // When from is null the fixture's own log is used. The fixed 1000 by 420 size keeps column
    // widths and elided text repeatable between runs.
    std::unique_ptr<LogView> view(std::shared_ptr<ActionLog> from = nullptr) {
        auto made = std::make_unique<LogView>(from ? from : log, dialog());
        made->resize(1000, 420);
        made->show();
        settle();
        return made;
    }
    // Only rows the model currently exposes are read, after the outcome filter and search. The
    // display text is read, so escaped names come back as drawn.
    static std::vector<std::string> shownPaths(const LogView& view) {
        std::vector<std::string> made;
        for (int row = 0; row < view.model()->rowCount(); ++row)
            made.push_back(view.model()->index(row, LogTableModel::item).data().toString().toStdString());
        return made;
    }
    // Items are found by their data: an outcome's integer value, or -1 for the "All outcomes"
    // entry.
    static void pick(LogView& view, std::optional<Outcome> outcome) {
        auto* picker = view.outcomePicker();
        picker->setCurrentIndex(picker->findData(outcome ? static_cast<int>(*outcome) : -1));
    }
};

} // namespace

// Even with nothing logged, the outcome picker and export button stay visible beside the
// placeholder.
TEST_F(LogViewTest, AnEmptyLogShowsThePlaceholderWithTheToolbar) {
    auto shown = view();
    EXPECT_TRUE(shown->showsPlaceholder());
    EXPECT_EQ(shown->placeholder()->title(), "No actions recorded yet.");
    EXPECT_EQ(shown->placeholder()->symbol(), "list.bullet.rectangle");
    EXPECT_TRUE(shown->outcomePicker()->isVisible());
    EXPECT_TRUE(shown->exportButton()->isVisible());
    EXPECT_EQ(shown->exportButton()->text(), QString::fromUtf8("Export CSV\u2026"));
    EXPECT_EQ(shown->exportButton()->objectName(), "exportCSV");
    saveScreen(*shown, "log-empty");
}

// 19 items are "All outcomes" plus one per listed outcome. The two texts checked with findText are
// not offered as filters.
TEST_F(LogViewTest, PickerOffersAllOutcomesThenEighteen) {
    auto shown = view();
    auto* picker = shown->outcomePicker();
    ASSERT_EQ(picker->count(), 19);
    EXPECT_EQ(picker->itemText(0), "All outcomes");
    EXPECT_EQ(picker->itemText(1), "Moved to the Trash");
    EXPECT_EQ(picker->itemText(16), "Couldn't put back");
    EXPECT_EQ(picker->itemText(17), "Not confirmed");
    EXPECT_EQ(picker->itemText(18), "Gone with the same file at another path");
    EXPECT_EQ(picker->findText("Moved to the holding area"), -1);
    EXPECT_EQ(picker->findText("Ran"), -1);
    EXPECT_EQ(picker->accessibleName(), "Result");
}

// Four entries with different tools, reasons and outcomes. This lets each check show which field a
// search or filter looks at.
TEST_F(LogViewTest, FilterAndSearchOverPathsOnly) {
    log->append({logged(Outcome::movedToTrash, "/home/u/Docs/foo.txt", "largeOld", std::nullopt, "/trash/foo.txt"),
                 logged(Outcome::failed, "/home/u/bar.log", "junk", "in use by FOO"),
                 logged(Outcome::held, "/home/u/baz", "junk"),
                 logged(Outcome::movedToTrash, "/home/u/qux", "junk")});
    auto shown = view();
    ASSERT_FALSE(shown->showsPlaceholder());
    const std::vector<std::string> all{"/home/u/Docs/foo.txt", "/home/u/bar.log", "/home/u/baz", "/home/u/qux"};
    EXPECT_EQ(shownPaths(*shown), all);

    // Columns and cells.
    auto* model = shown->model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Time");
    EXPECT_EQ(model->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Size on disk");
    EXPECT_EQ(model->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "Details");
    EXPECT_EQ(model->index(0, LogTableModel::tool).data().toString(), "largeOld");
    // 1000 bytes, as set by logged(), shows as "1 KB".
    EXPECT_EQ(model->index(0, LogTableModel::size).data().toString(), "1 KB");
    EXPECT_EQ(model->index(0, LogTableModel::result).data().toString(), "Moved to the Trash");
    EXPECT_EQ(model->index(0, LogTableModel::details).data().toString(), "/trash/foo.txt");
    EXPECT_EQ(model->index(1, LogTableModel::details).data().toString(), "in use by FOO");
    EXPECT_EQ(model->index(2, LogTableModel::details).data().toString(), "");
    EXPECT_EQ(model->index(0, LogTableModel::item).data(Qt::ToolTipRole).toString(), "/home/u/Docs/foo.txt");
    // At least the design's width, and wide enough that a time is never cut.
    const QString time = model->index(0, LogTableModel::time).data().toString();
    // The time column must be at least 160 wide and wider than the time text's own advance, so a
    // time is never elided.
    EXPECT_GE(shown->table()->columnWidth(LogTableModel::time), 160);
    EXPECT_GT(shown->table()->columnWidth(LogTableModel::time), shown->table()->fontMetrics().horizontalAdvance(time));
    // Sizes use a font with monospaced digits, so the digits of sizes line up down the column.
    EXPECT_EQ(model->index(0, LogTableModel::size).data(Qt::FontRole).value<QFont>().family(),
              monospacedDigits(QFont()).family());
    EXPECT_EQ(shown->table()->columnWidth(LogTableModel::result), 200);
    saveScreen(*shown, "log-entries");

    // Another letter case of the path finds it; the details and the tool do not count.
    shown->searchField()->setText("FOO");
    // "FOO" matches foo.txt's path only. Row 1's reason "in use by FOO" is not searched.
    EXPECT_EQ(shownPaths(*shown), std::vector<std::string>{"/home/u/Docs/foo.txt"});
    shown->searchField()->setText("largeOld");
    EXPECT_TRUE(shownPaths(*shown).empty());
    // A search that hides every row still shows the empty table, not the placeholder, because the
    // log itself is not empty.
    EXPECT_FALSE(shown->showsPlaceholder());
    shown->searchField()->clear();

    // Only the two movedToTrash rows remain. Adding "BAR" then empties the view, because bar.log
    // is a failed row.
    pick(*shown, Outcome::movedToTrash);
    EXPECT_EQ(shownPaths(*shown), (std::vector<std::string>{"/home/u/Docs/foo.txt", "/home/u/qux"}));
    shown->searchField()->setText("BAR");
    EXPECT_TRUE(shownPaths(*shown).empty());
    EXPECT_FALSE(shown->showsPlaceholder());
    shown->searchField()->clear();
    pick(*shown, std::nullopt);
    EXPECT_EQ(shownPaths(*shown), all);
}

// Export ignores both the outcome filter and the search: the file holds every entry, though only
// one row is shown.
TEST_F(LogViewTest, ExportWritesTheWholeLogWhateverTheFilter) {
    log->append({logged(Outcome::movedToTrash, "/a/one"), logged(Outcome::failed, "/a/two", "junk", "why")});
    auto shown = view();
    pick(*shown, Outcome::failed);
    shown->searchField()->setText("two");
    ASSERT_EQ(shown->model()->rowCount(), 1);

    answers = {temp / "chosen.csv"};
    shown->exportButton()->click();
    // One click, one prompt, with the suggested file name as given.
    ASSERT_EQ(suggested, std::vector<QString>{"Orvo Clean log.csv"});
    // A reference export written straight from the log, compared byte for byte with the one chosen
    // through the view.
    log->exportCSV(temp / "whole.csv");
    const std::string exported = contents(temp / "chosen.csv");
    EXPECT_EQ(exported, contents(temp / "whole.csv"));
    EXPECT_EQ(exported.substr(0, exported.find('\n')),
              "time_utc,time_zone,module,action,original_path,size,destination,outcome,reason,content_hash,action_id");
    // The header plus two entries gives three newline characters.
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 3);

    // Cancelling writes nothing; a failed export says nothing on screen, and why to the diagnostic log.
    shown->exportButton()->click();
    EXPECT_EQ(suggested.size(), 2u);
    // The diagnostic capture starts with no lines. The next export, aimed into a folder that does
    // not exist, must add exactly one line with the given prefix and create no file.
    RecordedDiagnostics reported;
    EXPECT_TRUE(reported.lines().empty());
    answers = {temp / "no-such-folder/x/out.csv"};
    shown->exportButton()->click();
    EXPECT_FALSE(std::filesystem::exists(temp / "no-such-folder/x/out.csv"));
    EXPECT_EQ(reported.startingWith("log: exporting the action log failed: ").size(), 1u);
}

// An action asked of the helper is one row in the window once answered (its
// asked lines give way to the answer), "Not confirmed" while not; the export
// writes the same rows, so no answered action is there twice.
TEST_F(LogViewTest, ExportWritesTheRowsTheWindowShows) {
    // Each id stands for one action with several logged lines, and lines that share an id are
    // folded together.
    const UUID move = UUID::random(), snapshot = UUID::random(), task = UUID::random();
    auto line = [](const UUID& id, const std::string& module, const std::string& path, Outcome outcome,
                   std::optional<std::string> destination = std::nullopt) {
        return LogEntry(id, Date::now(), module, Destination::trash, path, 10, std::move(destination), outcome,
                        std::nullopt, std::nullopt);
    };
    // Ten lines fold to six rows. Asked lines give way to a later answer for the same id and path,
    // and each answer keeps its own place in log order. The snapshot's asked line has no answer,
    // so it stays as a row. The second asked line for /var/cache/a gives way to the putBack that
    // follows it.
    log->append({line(move, "System junk", "/var/cache/a", Outcome::asked),
                 line(move, "System junk", "/var/cache/b", Outcome::asked),
                 line(snapshot, "Local snapshots", "41", Outcome::asked, "/"),
                 line(move, "System junk", "/var/cache/a", Outcome::held, "/held/a"),
                 line(move, "System junk", "/var/cache/b", Outcome::failed),
                 logged(Outcome::movedToTrash, "/home/x"),
                 line(task, "Maintenance", "flushDNS", Outcome::asked),
                 line(move, "System junk", "/var/cache/a", Outcome::asked, "/var/cache/a"),
                 line(task, "Maintenance", "flushDNS", Outcome::ran),
                 line(move, "System junk", "/var/cache/a", Outcome::putBack, "/var/cache/a")});
    using Row = std::pair<std::string, std::string>; // the item and its result
    const std::vector<std::pair<std::string, Outcome>> expected{
        {"41", Outcome::asked},           {"/var/cache/a", Outcome::held}, {"/var/cache/b", Outcome::failed},
        {"/home/x", Outcome::movedToTrash}, {"flushDNS", Outcome::ran},    {"/var/cache/a", Outcome::putBack}};
    auto shown = view();
    std::vector<Row> windowRows, wanted;
    for (int row = 0; row < shown->model()->rowCount(); ++row)
        windowRows.emplace_back(std::string(shown->model()->visiblePath(row)),
                                shown->model()->index(row, LogTableModel::result).data().toString().toStdString());
    // Window rows are compared through the outcome's display text. The CSV rows at the end are
    // compared through the stored raw value.
    for (const auto& [path, outcome] : expected) wanted.emplace_back(path, qshown(S::outcome(outcome)).toStdString());
    EXPECT_EQ(windowRows, wanted);

    // The export, with a filter set all the same: every row the window shows unfiltered, and no other.
    pick(*shown, Outcome::held);
    answers = {temp / "chosen.csv"};
    shown->exportButton()->click();
    std::istringstream exported(contents(temp / "chosen.csv"));
    std::vector<Row> csvRows;
    std::string text;
    // The first line is the header and holds no entry.
    std::getline(exported, text); // the header
    while (std::getline(exported, text)) {
        // No field here holds a comma: split plainly, and unquote the texts.
        std::vector<std::string> fields;
        std::istringstream row(text);
        for (std::string field; std::getline(row, field, ',');)
            fields.push_back(field.size() >= 2 && field.front() == '"' ? field.substr(1, field.size() - 2) : field);
        // Eleven fields, one per header column, or the split has gone wrong.
        ASSERT_EQ(fields.size(), 11u) << text;
        // By the header, field 4 is original_path and field 7 is outcome.
        csvRows.emplace_back(fields[4], fields[7]);
    }
    wanted.clear();
    for (const auto& [path, outcome] : expected) wanted.emplace_back(path, std::string(rawValue(outcome)));
    EXPECT_EQ(csvRows, wanted);
}

// A stored reason is shown in translated words in the details column. The export and the log entry
// keep the stored text unchanged.
TEST_F(LogViewTest, StoredReasonsShowInTheDesktopsWordsAndExportAsStored) {
    log->append({logged(Outcome::failed, "/a/agent", "startup", S::launchdRefused(3)),
                 logged(Outcome::failed, "/a/file", "cloud", std::string(S::rCloudKeeps))});
    auto shown = view();
    EXPECT_EQ(shown->model()->index(0, LogTableModel::details).data().toString(),
              "the service manager refused the change (3)");
    EXPECT_EQ(shown->model()->index(1, LogTableModel::details).data().toString(), "the cloud keeps the file");

    answers = {temp / "chosen.csv"};
    shown->exportButton()->click();
    const std::string exported = contents(temp / "chosen.csv");
    EXPECT_NE(exported.find(S::launchdRefused(3)), std::string::npos) << exported;
    EXPECT_NE(exported.find(S::rCloudKeeps), std::string::npos) << exported;
    // The log's first entry still holds the stored reason after the view has displayed it.
    EXPECT_EQ(log->entries(Date::now()).front().reason, S::launchdRefused(3));
}

// The linked log's file is a symbolic link to a real, non-empty log. The view must refuse to read
// through the link: it shows the placeholder and zero rows, and reports why to the diagnostic log.
TEST_F(LogViewTest, ALogThatIsASymbolicLinkShowsThePlaceholder) {
    auto real = std::make_shared<ActionLog>(temp / "RealLogs", std::nullopt);
    real->append({logged(Outcome::movedToTrash, "/a/one")});
    auto linked = std::make_shared<ActionLog>(temp / "LinkedLogs", std::nullopt);
    std::filesystem::create_symlink(real->file, linked->file);
    RecordedDiagnostics reported;
    auto shown = view(linked);
    EXPECT_FALSE(reported.startingWith("log: the action log can't be read, so it shows empty: ").empty());
    EXPECT_TRUE(shown->showsPlaceholder());
    EXPECT_EQ(shown->model()->rowCount(), 0);
}

// LogWindow keeps at most one window. Opening it again returns the same widget, and only one
// visible top-level widget is named "log".
TEST_F(LogViewTest, OneWindowHoweverOftenItIsOpened) {
    LogWindow windows(log, dialog());
    windows.open();
    settle();
    QWidget* first = windows.window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->objectName(), "log");
    EXPECT_EQ(first->windowTitle(), "Action Log");
    auto* content = first->findChild<LogView*>();
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->showsPlaceholder());
    content->searchField()->setText("x");

    windows.open();
    settle();
    EXPECT_EQ(windows.window(), first);
    int named = 0;
    for (auto* top : QApplication::topLevelWidgets())
        if (top->objectName() == "log" && top->isVisible()) ++named;
    EXPECT_EQ(named, 1);

    // Closed and opened again: the log as it is now, with an empty search.
    log->append({logged(Outcome::movedToTrash, "/a/one")});
    first->close();
    settle();
    EXPECT_FALSE(windows.window());
    windows.open();
    settle();
    content = windows.window()->findChild<LogView*>();
    EXPECT_FALSE(content->showsPlaceholder());
    EXPECT_TRUE(content->searchField()->text().isEmpty());
    EXPECT_EQ(content->model()->rowCount(), 1);
}

// The quit callback is passed to LogWindow and counted here.
TEST_F(LogViewTest, CtrlQQuitsFromTheLogWindow) {
    int quits = 0;
    LogWindow windows(log, dialog(), [&] { ++quits; });
    windows.open();
    QWidget* shown = windows.window();
    ASSERT_TRUE(shown);
    QApplication::setActiveWindow(shown);
    settle();
    // From the search field too, where a typed letter goes otherwise.
    auto* content = shown->findChild<LogView*>();
    content->searchField()->setFocus();
    // Ctrl+Q is sent to whichever widget has focus, here the search field. It must call quit once
    // and type no letter into the field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(content->searchField()->text().isEmpty());
    shown->close();
}

// Entries logged under the maintenance tool name are checked against one from another tool with
// the same text.
TEST_F(LogViewTest, AMaintenanceRunShowsItsTaskByName) {
    log->append({logged(Outcome::failed, "periodicScripts", std::string(S::maintenanceTool)),
                 logged(Outcome::ran, "run-parts /etc/cron.daily", std::string(S::maintenanceTool)),
                 logged(Outcome::movedToTrash, "/home/u/periodicScripts")});
    auto shown = view();
    auto item = [&](int row) { return shown->model()->index(row, LogTableModel::item).data().toString(); };
    // A maintenance item is shown through its task title, not its raw key.
    EXPECT_EQ(item(0), qshown(S::maintenanceTitle("periodicScripts")));
    EXPECT_NE(item(0), "periodicScripts");
    // A command line logged under the same tool is shown as it stands.
    EXPECT_EQ(item(1), "run-parts /etc/cron.daily");
    // Another tool's item of that name is a path like any other.
    EXPECT_EQ(item(2), "/home/u/periodicScripts");
}

// Launchers whose names differ in their middle, one of them also in another
// folder, as the window shows them at its own size: each
// path keeps its file's name whole and gives up folders, so no two read alike;
// so do the places in the Trash they went to. A maintenance run's command line
// is no path and is cut as before, in its middle.
TEST_F(LogViewTest, PathsKeepTheirFilesNamesWholeSoTwoFilesNeverReadAlike) {
    // Three launchers that differ only inside their names or folders, plus one long command line
    // from a maintenance run.
    const std::string trash = "/home/u/.local/share/Trash/files/";
    const std::string command = "run-parts --report /etc/cron.daily /etc/cron.weekly /etc/cron.monthly";
    log->append({logged(Outcome::movedToTrash, "/usr/share/applications/org.a.splash.desktop", "apps", std::nullopt,
                        trash + "org.a.splash.desktop"),
                 logged(Outcome::movedToTrash, "/home/u/.local/share/applications/org.b.splash.desktop", "apps",
                        std::nullopt, trash + "org.b.splash.desktop"),
                 logged(Outcome::movedToTrash, "/home/u/.local/share/applications/org.a.splash.desktop", "apps",
                        std::nullopt, trash + "org.a.splash.2.desktop"),
                 logged(Outcome::ran, command, std::string(S::maintenanceTool))});
    LogWindow windows(log, dialog());
    windows.open();
    settle();
    auto* content = windows.window()->findChild<LogView*>();
    ASSERT_TRUE(content);
    QTableView* table = content->table();
    LogTableModel* model = content->model();
    ASSERT_EQ(model->rowCount(), 4);
    {
        for (const int column : {LogTableModel::item, LogTableModel::details}) {
            std::set<QString> read;
            // Rows 0 to 2 hold paths. Row 3 is the command line and is checked on its own below.
            for (int row = 0; row < 3; ++row) {
                const QModelIndex cell = model->index(row, column);
                const QString whole = cell.data().toString();
                const QString drawn = drawnText(*table, cell);
                read.insert(drawn);
                // Whatever is cut, the drawn text still ends with the whole last path segment. For
                // example, ".../org.b.splash.desktop" keeps org.b.splash.desktop.
                EXPECT_TRUE(drawn.endsWith(QLatin1Char('/') + whole.section(QLatin1Char('/'), -1))) << drawn.toStdString();
                // A drawn path is either whole or marked as shortened by an ellipsis, U+2026.
                EXPECT_TRUE(drawn == whole || drawn.contains(QChar(0x2026))) << drawn.toStdString();
            }
            // Three distinct drawn strings in each column: no two files read alike once they are
            // cut.
            EXPECT_EQ(read.size(), 3u) << "two files read alike";
        }
        const QString run = drawnText(*table, model->index(3, LogTableModel::item));
        // The command is too wide to draw whole, but it keeps its start, so the cut falls after
        // "run-parts --".
        EXPECT_NE(run, QString::fromStdString(command)) << "cut";
        EXPECT_TRUE(run.startsWith(QStringLiteral("run-parts --"))) << run.toStdString();
        saveScreen(*windows.window(), "log-launchers");
    }
}

// A name with a newline (or another control character) in it stands on one
// line, the character written out, as every other place shows names: in the
// item, its tooltip and the place in the Trash it went to.
TEST_F(LogViewTest, ANameWithANewlineStandsOnOneLine) {
    // A newline in one name, and a tab in another name and in its reason.
    log->append({logged(Outcome::movedToTrash, "/home/u/two\nlines.txt", "junk", std::nullopt,
                        "/home/u/.local/share/Trash/files/two\nlines.txt"),
                 logged(Outcome::failed, "/home/u/tab\there", "junk", "couldn't move \"tab\there\"")});
    auto shown = view();
    LogTableModel* model = shown->model();
    ASSERT_EQ(model->rowCount(), 2);
    auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model->index(row, column).data(role).toString();
    };
    // The newline is drawn as the two characters backslash and n, in the cell and in its tooltip
    // alike.
    EXPECT_EQ(cell(0, LogTableModel::item), QStringLiteral("/home/u/two\\nlines.txt"));
    EXPECT_EQ(cell(0, LogTableModel::item, Qt::ToolTipRole), QStringLiteral("/home/u/two\\nlines.txt"));
    EXPECT_EQ(cell(0, LogTableModel::details), QStringLiteral("/home/u/.local/share/Trash/files/two\\nlines.txt"));
    EXPECT_EQ(cell(1, LogTableModel::item), QStringLiteral("/home/u/tab\\there"));
    // The reason quotes the name, and the raw tab must not reach the details cell either.
    EXPECT_FALSE(cell(1, LogTableModel::details).contains(QLatin1Char('\t')));
    for (int row = 0; row < 2; ++row)
        for (const int column : {LogTableModel::item, LogTableModel::details}) {
            const QString drawn = drawnText(*shown->table(), model->index(row, column));
            EXPECT_FALSE(drawn.contains(QLatin1Char('\n')) || drawn.contains(QLatin1Char('\t'))) << drawn.toStdString();
        }
    saveScreen(*shown, "log-name-with-newline");
}

// The export's dialog offers CSV files first, chosen as it opens, and every
// file after them.
TEST(LogExportDialog, OffersCsvFilesFirstThenAllFiles) {
    QStringList filters;
    QString chosen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                filters = dialog->nameFilters();
                chosen = dialog->selectedNameFilter();
                dialog->reject();
            }
    });
    look.start(20);
    QWidget parent;

    // The call blocks while the dialog is open. The timer fires inside the dialog's own event
    // loop, so the call can return.
    EXPECT_EQ(LogView::liveSaveDialog()(&parent, QStringLiteral("Orvo Clean Log.csv")), std::nullopt);

    EXPECT_EQ(filters, (QStringList{QStringLiteral("CSV (*.csv)"), QStringLiteral("All Files (*)")}));
    EXPECT_EQ(chosen, QStringLiteral("CSV (*.csv)"));
}

// The model is used alone, with no view, and setEntries loads its rows directly.
TEST(LogTableModelSearch, EachPathIsSearchedAloneWhateverItsScript) {
    // Folded paths lie end to end in one buffer: a match must not run from one
    // path into the next, and paths beyond ASCII fold as Unicode does.
    LogTableModel model;
    model.setEntries({logged(Outcome::movedToTrash, "/a/Ärger.TXT"), logged(Outcome::failed, "/home/x"),
                      logged(Outcome::movedToTrash, "/b/STRASSE"), logged(Outcome::movedToTrash, "/c/Straße"),
                      logged(Outcome::held, "/d/ΣΊΣΥΦΟΣ")});
    auto found = [&](const char* search, std::optional<Outcome> outcome = std::nullopt) {
        model.setOutcome(outcome);
        model.setSearch(QString::fromUtf8(search));
        std::vector<std::string> paths;
        for (size_t row = 0; row < model.visibleCount(); ++row)
            paths.emplace_back(model.visiblePath(static_cast<int>(row)));
        return paths;
    };
    using Paths = std::vector<std::string>;
    EXPECT_EQ(found("ärger.txt"), Paths{"/a/Ärger.TXT"});
    // "TXT/home" would span the end of /a/Ärger.TXT and the start of /home/x if paths were joined.
    // It must find nothing.
    EXPECT_EQ(found("TXT/home"), Paths{});
    EXPECT_EQ(found("txt"), Paths{"/a/Ärger.TXT"});
    EXPECT_EQ(found("/HOME/X"), Paths{"/home/x"});
    // "x/b" would likewise span /home/x and /b/STRASSE, so it must find nothing.
    EXPECT_EQ(found("x/b"), Paths{});
    // ß and ss are kept apart: "strasse" finds only /b/STRASSE, and "STRAßE" only /c/Straße.
    EXPECT_EQ(found("strasse"), Paths{"/b/STRASSE"});
    EXPECT_EQ(found("STRAßE"), Paths{"/c/Straße"});
    // Lower case with an accent and a final ς must match the capitals ΣΊΣΥΦΟΣ.
    EXPECT_EQ(found("σίσυφος"), Paths{"/d/ΣΊΣΥΦΟΣ"});
    // The outcome filter and search combine: "/" is in every path, so only the three movedToTrash
    // entries remain.
    EXPECT_EQ(found("/", Outcome::movedToTrash), (Paths{"/a/Ärger.TXT", "/b/STRASSE", "/c/Straße"}));
    // An empty search matches every path, so only the outcome filter limits rows. With failed,
    // that is /home/x alone.
    EXPECT_EQ(found("", Outcome::failed), Paths{"/home/x"});
    // With no filter and an empty search, all five entries show.
    EXPECT_EQ(found("").size(), 5u);
}
