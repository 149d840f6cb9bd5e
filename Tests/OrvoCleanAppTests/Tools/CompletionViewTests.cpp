#include "OrvoCleanAppTests/Support/ActionScreenFixture.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Tools/CompletionContent.hpp"
#include "OrvoCleanApp/Tools/CompletionView.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/System/Overview.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/TextServices.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace orvo;
using namespace orvo::test;

namespace {

LogEntry entry(Outcome outcome, int64_t size, std::string path = "/p",
               std::optional<std::string> reason = std::nullopt) {
    LogEntry made;
    made.outcome = outcome;
    made.size = size;
    made.originalPath = std::move(path);
    made.reason = std::move(reason);
    return made;
}

ActionReport report(std::vector<LogEntry> entries) {
    ActionReport made;
    made.entries = std::move(entries);
    return made;
}

std::vector<std::string> labels(const CompletionContent& content) {
    std::vector<std::string> made;
    for (const auto& row : content.rows) made.push_back(row.label + " " + row.count + " " + row.size);
    return made;
}

// Which of the optional action-row items a content shows, as one word each.
std::string actions(const CompletionContent& content) {
    std::string made;
    auto add = [&](bool shown, const char* word) {
        if (shown) made += std::string(made.empty() ? "" : " ") + word;
    };
    add(content.nothingToPutBackNote, "permanentNote");
    add(content.evictNote, "evictNote");
    add(content.showInTrash, "showInTrash");
    add(content.putBackAll, "putBackAll");
    add(content.copyProblems, "copyProblems");
    return made;
}

class CompletionViewTest : public ActionScreenFixture {
protected:
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    int logOpened = 0;

    std::unique_ptr<CompletionView> view(const std::shared_ptr<Session>& session) {
        auto made = std::make_unique<CompletionView>(session, ActionServices{revealer, clipboard, [this] { ++logOpened; }});
        made->resize(900, 520);
        made->show();
        settle();
        return made;
    }
    template <typename T = QPushButton>
    static T* find(QWidget& in, const char* name) {
        auto all = in.findChildren<T*>(name);
        for (auto* one : all)
            if (one->isVisible()) return one;
        return nullptr;
    }
    static std::vector<std::string> rowTexts(QWidget& in) {
        std::vector<std::string> made;
        for (auto* label : in.findChildren<QLabel*>("summaryOutcome"))
            if (label->isVisible()) made.push_back(label->text().toStdString());
        return made;
    }
};

} // namespace

TEST(CompletionContent, WhatEachKindOfActionOffers) {
    struct Case {
        const char* name;
        ActionReport report;
        std::string freed;
        std::string caption;
        std::vector<std::string> rows;
        std::string actions;
    };
    // The header says what the action did: deleted items were not moved, switched ones freed nothing.
    const Case cases[] = {
        {"only permanently deleted", report({entry(Outcome::permanentlyDeleted, 2000), entry(Outcome::permanentlyDeleted, 3000)}),
         "5 KB", "2 items deleted", {"Permanently deleted 2 5 KB"}, "permanentNote"},
        {"trashed and deleted", report({entry(Outcome::movedToTrash, 1000), entry(Outcome::permanentlyDeleted, 2000),
                                        entry(Outcome::permanentlyDeleted, 2000)}),
         "5 KB", "1 item moved, 2 items deleted", {"Moved to the Trash 1 1 KB", "Permanently deleted 2 4 KB"},
         "showInTrash putBackAll"},
        {"all skipped", report({entry(Outcome::skippedInUse, 10, "/a", "busy"), entry(Outcome::skippedLocked, 10, "/b", "locked")}),
         "0 bytes", "0 items moved", {"Skipped \u2014 in use 1 10 bytes", "Skipped \u2014 locked 1 10 bytes"}, "copyProblems"},
        {"only disabled", report({entry(Outcome::disabled, 0)}), "1", "item disabled", {"Disabled 1 0 bytes"}, ""},
        {"enabled, one skipped", report({entry(Outcome::enabled, 0), entry(Outcome::enabled, 0),
                                         entry(Outcome::skippedChangedSinceScan, 0, "/c", "changed")}),
         "2", "items enabled", {"Enabled 2 0 bytes", "Skipped \u2014 changed since the scan 1 0 bytes"}, "copyProblems"},
        {"trash and quarantine", report({entry(Outcome::movedToTrash, 1000), entry(Outcome::quarantined, 1000)}),
         "2 KB", "2 items moved", {"Moved to the Trash 1 1 KB", "Quarantined 1 1 KB"}, "showInTrash putBackAll"},
        {"quarantine only", report({entry(Outcome::quarantined, 1000)}),
         "1 KB", "1 item moved", {"Quarantined 1 1 KB"}, "putBackAll"},
        {"evicted", report({entry(Outcome::evicted, 1000)}),
         "1 KB", "1 item moved", {"Local copy removed (iCloud keeps the file) 1 1 KB"}, "evictNote putBackAll"},
        // A file under two paths: the move of the first frees it, the second went with it.
        {"one file under two paths", report({entry(Outcome::movedToTrash, 2000), entry(Outcome::goneWithAnotherPath, 0)}),
         "2 KB", "1 item moved", {"Moved to the Trash 1 2 KB", "Gone with the same file at another path 1 0 bytes"},
         "showInTrash putBackAll"},
        {"held and ran get no row", report({entry(Outcome::held, 1000), entry(Outcome::ran, 0)}),
         "0 bytes", "0 items moved", {}, "copyProblems"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = CompletionContent::of(c.report, std::nullopt, false);
        EXPECT_EQ(content.freed, c.freed);
        EXPECT_EQ(content.caption, c.caption);
        EXPECT_EQ(labels(content), c.rows);
        EXPECT_EQ(actions(content), c.actions);
        EXPECT_TRUE(content.putBackEnabled);
        EXPECT_TRUE(content.leaveEnabled);
        EXPECT_FALSE(content.putBackLine);
    }
}

// An action whose every item failed, was skipped or was left unprocessed did
// nothing, and is not shown as done; one that did anything, however little, is.
TEST(CompletionContent, AnActionThatDidNothingIsNotShownAsDone) {
    struct Case {
        const char* name;
        ActionReport report;
        bool nothingDone;
    };
    const Case cases[] = {
        {"every item failed", report({entry(Outcome::failed, 0, "/a", "disk full"), entry(Outcome::failed, 0, "/b")}),
         true},
        {"skipped and not processed", report({entry(Outcome::skippedInUse, 10), entry(Outcome::notProcessed, 10)}),
         true},
        {"one moved, one failed", report({entry(Outcome::movedToTrash, 1000), entry(Outcome::failed, 0)}), false},
        {"only disabled", report({entry(Outcome::disabled, 0)}), false},
        {"held and ran", report({entry(Outcome::held, 1000), entry(Outcome::ran, 0)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompletionContent::of(c.report, std::nullopt, false).nothingDone, c.nothingDone);
    }
}

TEST(CompletionContent, HeaderLogProblemsAndPutBackLine) {
    std::vector<LogEntry> many(1234, entry(Outcome::movedToTrash, 1000));
    auto big = report(many);
    big.logError = "disk full";
    auto putBack = report({entry(Outcome::putBack, 1000), entry(Outcome::putBack, 1000), entry(Outcome::putBackFailed, 1000)});
    putBack.logError = "gone";
    auto content = CompletionContent::of(big, putBack, true);
    // The header counts what is still away; the rows what the action did.
    EXPECT_EQ(content.freed, "1.2 MB");
    EXPECT_EQ(content.caption, "1,232 items moved, 2 put back");
    EXPECT_EQ(content.rows.at(0).count, "1234");
    EXPECT_EQ(content.logProblems,
              (std::vector<std::string>{
                  "The action log couldn't be written (disk full), so Orvo Clean stopped. Put Back All on this screen still works.",
                  "The action log couldn't be written (gone), so Orvo Clean stopped. Put Back All on this screen still works."}));
    EXPECT_EQ(content.putBackLine, "Put back: 2 \u00B7 Couldn't put back: 1");
    EXPECT_FALSE(content.putBackEnabled);
    EXPECT_FALSE(content.leaveEnabled);
}

// The items a Put Back couldn't return are named with why, in the put back's
// order; past the first few, one line says how many more the log holds.
TEST(CompletionContent, ThePutBackNamesWhatItCouldntReturnAndWhy) {
    auto moved = report({entry(Outcome::movedToTrash, 1, "/home/u/a"), entry(Outcome::movedToTrash, 1, "/home/u/b")});
    auto one = report({entry(Outcome::putBack, 1, "/home/u/a"),
                       entry(Outcome::putBackFailed, 1, "/home/u/b", "no longer in the Trash")});
    auto content = CompletionContent::of(moved, one, false);
    EXPECT_EQ(content.putBackLine, "Put back: 1 \u00B7 Couldn't put back: 1");
    EXPECT_EQ(content.notPutBack,
              (std::vector<CompletionContent::NotPutBack>{{"/home/u/b", "no longer in the Trash"}}));
    EXPECT_FALSE(content.notPutBackMore);

    // Many: the first ones by name (one without a reason says only that it
    // couldn't), the rest counted; an item not processed is no put back failure.
    std::vector<LogEntry> failures{entry(Outcome::notProcessed, 1, "/n", "not processed: the action log couldn't be written"),
                                   entry(Outcome::putBackFailed, 1, "/f0")};
    for (int i = 1; i < 13; ++i)
        failures.push_back(entry(Outcome::putBackFailed, 1, "/f" + std::to_string(i), "a place is taken"));
    content = CompletionContent::of(moved, report(failures), false);
    ASSERT_EQ(content.notPutBack.size(), CompletionContent::notPutBackListed);
    EXPECT_EQ(content.notPutBack.front(), (CompletionContent::NotPutBack{"/f0", "Couldn't put back"}));
    EXPECT_EQ(content.notPutBack.back().path, "/f9");
    EXPECT_EQ(content.notPutBackMore, "And 3 more; View Log lists them all.");

    // Nothing to name where everything came back, or before any Put Back.
    EXPECT_TRUE(CompletionContent::of(moved, report({entry(Outcome::putBack, 1)}), false).notPutBack.empty());
    EXPECT_TRUE(CompletionContent::of(moved, std::nullopt, false).notPutBack.empty());
}

TEST(CompletionContent, ProblemsTextOfAFailureWithoutReason) {
    auto content = report({entry(Outcome::movedToTrash, 1), entry(Outcome::failed, 1, "/x/y.txt")});
    EXPECT_EQ(content.problemsText(), "/x/y.txt\tfailed");
    EXPECT_TRUE(CompletionContent::of(content, std::nullopt, false).copyProblems);
}

// A linked pair that goes whole, a file whose other link stays outside the
// scan, and a plain file: the headline says what df shows once the Trash is
// emptied, and so do the log and the overview's figure.
TEST_F(CompletionViewTest, TheHeadlineCountsEachFileOnceAndOnlyWhenAllItsLinksGo) {
    namespace fs = std::filesystem;
    const fs::path pairA = temp.write("found/pair-a", std::string(700000, 'a'));
    fs::create_hard_link(pairA, temp / "found/pair-b");
    const fs::path held = temp.write("found/held", std::string(500000, 'h'));
    fs::create_directories(temp / "outside");
    fs::create_hard_link(held, temp / "outside/held");
    const fs::path plain = temp.write("found/plain", std::string(300000, 'p'));
    std::vector<ScanItem> items;
    for (const auto& name : {"pair-a", "pair-b", "held", "plain"}) {
        ScanItem item = scanned(temp / "found" / name);
        noteLinks(item, *FileWalker::values(item.url));
        items.push_back(std::move(item));
    }
    const int64_t df = items[0].allocatedSize + items[3].allocatedSize;

    auto session = plannedSessionOf(items);
    session->confirm();
    finish(session);
    ASSERT_EQ(session->phase(), Session::Phase::completed);
    EXPECT_EQ(session->report()->count(Outcome::movedToTrash), 4);
    EXPECT_TRUE(fs::exists(temp / "outside/held"));

    auto completion = view(session);
    auto* figure = completion->findChild<BigNumber*>("completionFigure");
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->valueLabel()->text().toStdString(), platform::formatByteCount(df));
    EXPECT_EQ(figure->captionLabel()->text(), "4 items moved");
    saveScreen(*completion, "completion-linked-files");

    const auto logged = log->entries(Date::now());
    int64_t loggedBytes = 0;
    for (const auto& entry : logged) loggedBytes += entry.size;
    EXPECT_EQ(loggedBytes, df);
    EXPECT_EQ(OverviewStats::make(logged, Date::now(), std::nullopt, platform::Calendar{"UTC"}).freedThisMonth, df);
}

// One file ticked at two paths, as a folder mounted a second time shows it: the
// move under the first path takes the second with it (here its other link goes
// as the first moves, the way a mount's second path goes). The second is told
// as gone with it, not skipped, and the file is counted once.
TEST_F(CompletionViewTest, AFileTakenUnderItsFirstPathIsToldGoneUnderItsSecond) {
    namespace fs = std::filesystem;
    const fs::path first = temp.write("found/dups/notes-2024.pdf", std::string(900000, 'n'));
    fs::create_directories(temp / "found/mirror");
    const fs::path second = temp / "found/mirror/notes-2024.pdf";
    fs::create_hard_link(first, second);
    std::vector<ScanItem> items;
    for (const auto& path : {first, second}) {
        ScanItem item = scanned(path);
        noteLinks(item, *FileWalker::values(item.url));
        items.push_back(std::move(item));
    }
    const int64_t df = items[0].allocatedSize;
    environment.isInUse = [&](const URL& url) {
        if (url == URL(first)) fs::remove(second);
        return false;
    };

    auto session = plannedSessionOf(items);
    session->confirm();
    finish(session);
    ASSERT_EQ(session->phase(), Session::Phase::completed);
    auto completion = view(session);

    EXPECT_EQ(rowTexts(*completion),
              (std::vector<std::string>{"Moved to the Trash", "Gone with the same file at another path"}));
    auto* figure = completion->findChild<BigNumber*>("completionFigure");
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->valueLabel()->text().toStdString(), platform::formatByteCount(df));
    EXPECT_EQ(figure->captionLabel()->text(), "1 item moved");
    EXPECT_TRUE(session->report()->problemsText().empty());
    int64_t loggedBytes = 0;
    for (const auto& entry : log->entries(Date::now())) loggedBytes += entry.size;
    EXPECT_EQ(loggedBytes, df);
    saveScreen(*completion, "completion-one-file-two-paths");
}

// One path of a file whose folder is mounted twice ticked (the other path
// seen by the scan, not ticked): the move takes the file from both paths, so
// it frees the file, and the headline, the log and the overview say so.
TEST_F(CompletionViewTest, OnePathOfAFileMountedTwiceMovedFreesTheFile) {
    namespace fs = std::filesystem;
    const fs::path old = temp.write("found/Videos/old/bind2.mp4", std::string(1'050'000, 'b'));
    const auto values = FileWalker::values(old);
    ASSERT_TRUE(values);
    ScanItem first = scanned(old);
    notePathsFound(first, values->volume.device, values->inode, 2);
    ScanItem second = first; // the same entry, as the second mount shows it
    second.url = temp / "found/Videos/mirror/bind2.mp4";
    const int64_t df = first.allocatedSize;
    ASSERT_GT(df, 0);

    auto session = makeSession(std::make_shared<FakeScanner>("large", [first, second](ScanContext& context) {
        context.add(first);
        context.add(second);
    }));
    session->setScope({temp / "found"});
    session->startScan();
    ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    session->changeReview([&](ReviewModel& review) {
        EXPECT_EQ(review.select(first.url), std::nullopt);
        EXPECT_EQ(review.selectedSize(), df);
    });
    session->preparePlan(Destination::trash);
    ASSERT_TRUE(session->plan());
    EXPECT_EQ(session->plan()->totalSize(SizeMeasure::onDisk), df);
    session->confirm();
    finish(session);
    ASSERT_EQ(session->phase(), Session::Phase::completed);
    EXPECT_FALSE(fs::exists(old));

    auto completion = view(session);
    auto* figure = completion->findChild<BigNumber*>("completionFigure");
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->valueLabel()->text().toStdString(), platform::formatByteCount(df));
    EXPECT_EQ(figure->captionLabel()->text(), "1 item moved");
    const auto logged = log->entries(Date::now());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().size, df);
    EXPECT_EQ(OverviewStats::make(logged, Date::now(), std::nullopt, platform::Calendar{"UTC"}).freedThisMonth, df);
    saveScreen(*completion, "completion-one-path-of-a-file-mounted-twice");
}

TEST_F(CompletionViewTest, TwoTrashMovesAndAFailureThenPutBack) {
    auto session = plannedSession({"a", "b", "c"}, 750000);
    // The third is excluded by the time the action runs, so it fails.
    Exclusions excluded;
    excluded.userPaths = {realPath(temp / "found/c")};
    session->setExclusions(excluded);
    session->confirm();
    finish(session);
    ASSERT_EQ(session->phase(), Session::Phase::completed);
    auto completion = view(session);

    EXPECT_EQ(rowTexts(*completion), (std::vector<std::string>{"Moved to the Trash", "Failed"}));
    auto* figure = completion->findChild<BigNumber*>("completionFigure");
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->valueLabel()->text(), "1.5 MB");
    EXPECT_EQ(figure->captionLabel()->text(), "2 items moved");
    ASSERT_TRUE(find(*completion, "showInTrash"));
    ASSERT_TRUE(find(*completion, "putBackAll"));
    EXPECT_EQ(completion->findChildren<QPushButton*>("putBackAll").size(), 1);
    EXPECT_FALSE(find<QLabel>(*completion, "nothingToPutBack"));
    saveScreen(*completion, "completion-trash-and-failure");

    find(*completion, "showInTrash")->click();
    ASSERT_EQ(revealer->revealed.size(), 1u);
    EXPECT_EQ(revealer->revealed[0], trashPaths(*session->report()));
    EXPECT_EQ(revealer->revealed[0].size(), 2u);

    find(*completion, "copyProblems")->click();
    ASSERT_EQ(clipboard->texts.size(), 1u);
    EXPECT_EQ(clipboard->texts[0], session->report()->problemsText());
    EXPECT_EQ(clipboard->texts[0].rfind((temp / "found/c").string() + "\t", 0), 0u) << clipboard->texts[0];

    find(*completion, "viewLog")->click();
    EXPECT_EQ(logOpened, 1);

    // Put Back: asks first; Cancel does nothing.
    find(*completion, "putBackAll")->click();
    settle();
    ASSERT_TRUE(completion->confirmation());
    EXPECT_EQ(completion->confirmation()->text(), "Put every item from this action back where it was?");
    EXPECT_EQ(completion->confirmation()->informativeText(), "Only items still in the Trash can be put back.");
    // In front of the window it belongs to, and brought forward when asked again.
    QMessageBox* question = completion->confirmation();
    EXPECT_EQ(question->parentWidget(), completion->window());
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), question);
    QApplication::setActiveWindow(completion.get());
    find(*completion, "putBackAll")->click();
    settle();
    EXPECT_EQ(completion->confirmation(), question) << "one question";
    EXPECT_EQ(QApplication::activeWindow(), question);
    completion->confirmation()->findChild<QAbstractButton*>("putBackCancel")->click();
    settle();
    EXPECT_FALSE(completion->confirmation());
    EXPECT_FALSE(session->isPuttingBack());
    // Answered, the question gives the window its keys back.
    EXPECT_EQ(QApplication::activeWindow(), completion.get());

    find(*completion, "putBackAll")->click();
    settle();
    completion->confirmation()->findChild<QAbstractButton*>("putBackConfirm")->click();
    settle();
    ASSERT_TRUE(session->isPuttingBack());
    EXPECT_FALSE(find(*completion, "done")->isEnabled());
    EXPECT_FALSE(find(*completion, "backToResults")->isEnabled());
    // Return does not leave while items are put back.
    QApplication::setActiveWindow(completion.get());
    QTest::keyClick(completion.get(), Qt::Key_Return);
    EXPECT_EQ(session->phase(), Session::Phase::completed);

    finish(session);
    ASSERT_TRUE(session->putBackReport());
    EXPECT_EQ(session->phase(), Session::Phase::completed);
    auto* line = find<QLabel>(*completion, "putBackLine");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), QString::fromUtf8("Put back: 2 \u00B7 Couldn't put back: 0"));
    EXPECT_FALSE(find(*completion, "putBackAll")->isEnabled());
    EXPECT_TRUE(find(*completion, "done")->isEnabled());
    EXPECT_TRUE(find(*completion, "backToResults")->isEnabled());
    EXPECT_TRUE(std::filesystem::exists(temp / "found/a"));
    saveScreen(*completion, "completion-after-put-back");

    // Return is Done: the session goes back to idle.
    QApplication::setActiveWindow(completion.get());
    QTest::keyClick(completion.get(), Qt::Key_Return);
    EXPECT_EQ(session->phase(), Session::Phase::idle);
}

// Every item failed: the header's zero stands under the screen's warning, not
// under the check of an action done; the failures are listed beneath it.
TEST_F(CompletionViewTest, AnActionWhereEveryItemFailedShowsNoCheck) {
    auto session = plannedSession({"a", "b"}, 4000);
    Exclusions excluded;
    excluded.userPaths = {realPath(temp / "found/a"), realPath(temp / "found/b")};
    session->setExclusions(excluded);
    session->confirm();
    finish(session);
    ASSERT_EQ(session->phase(), Session::Phase::completed);
    auto completion = view(session);

    EXPECT_EQ(rowTexts(*completion), (std::vector<std::string>{"Failed"}));
    auto* figure = completion->findChild<BigNumber*>("completionFigure");
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->valueLabel()->text(), "0 bytes");
    EXPECT_EQ(figure->captionLabel()->text(), "0 items moved");
    auto* tile = completion->findChild<IconTile*>("completionTile");
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->style().symbol, "exclamationmark.triangle");
    EXPECT_NE(tile->style(), ToolStyle::of("checkup"));
    saveScreen(*completion, "completion-nothing-done");

    // One item done beside a failure keeps the check.
    auto partly = plannedSession({"c", "d"}, 4000);
    Exclusions one;
    one.userPaths = {realPath(temp / "found/d")};
    partly->setExclusions(one);
    partly->confirm();
    finish(partly);
    auto done = view(partly);
    auto* check = done->findChild<IconTile*>("completionTile");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->style(), ToolStyle::of("checkup"));
}

// An item taken out of the Trash before Put Back can't be put back: the
// screen names it and says why, under the put back's counts.
TEST_F(CompletionViewTest, AnItemThePutBackCouldntReturnIsNamedWithWhy) {
    auto session = plannedSession({"a", "report.pdf"}, 750000);
    session->confirm();
    finish(session);
    ASSERT_EQ(session->phase(), Session::Phase::completed);
    const auto trashed = trashPaths(*session->report());
    ASSERT_EQ(trashed.size(), 2u);
    std::filesystem::remove(trashed[1]);
    auto completion = view(session);
    session->putBackAll();
    finish(session);
    ASSERT_TRUE(session->putBackReport());

    auto* line = find<QLabel>(*completion, "putBackLine");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), QString::fromUtf8("Put back: 1 \u00B7 Couldn't put back: 1"));
    auto* path = find<PathLabel>(*completion, "notPutBackPath");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->path().toStdString(), (temp / "found/report.pdf").string());
    auto* reason = find<QLabel>(*completion, "notPutBackReason");
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->text(), qshown(S::rNotInTrash));
    EXPECT_EQ(completion->findChildren<PathLabel*>("notPutBackPath").size(), 1);
    EXPECT_FALSE(find<QLabel>(*completion, "notPutBackMore"));
    EXPECT_TRUE(std::filesystem::exists(temp / "found/a"));
    saveScreen(*completion, "completion-put-back-problem");
}

// A name with a newline the Put Back couldn't return is named on one line,
// its newline written "\n", in the label and its tooltip.
TEST_F(CompletionViewTest, AnItemThePutBackCouldntReturnIsNamedOnOneLine) {
    auto session = plannedSession({"a", "report\nfinal.pdf"}, 750000);
    session->confirm();
    finish(session);
    ASSERT_EQ(session->phase(), Session::Phase::completed);
    const auto trashed = trashPaths(*session->report());
    ASSERT_EQ(trashed.size(), 2u);
    for (const auto& path : trashed)
        if (path.find('\n') != std::string::npos) std::filesystem::remove(path);
    auto completion = view(session);
    session->putBackAll();
    finish(session);
    auto* path = find<PathLabel>(*completion, "notPutBackPath");
    ASSERT_TRUE(path);
    const QString shown = QString::fromStdString((temp / "found").native()) + QStringLiteral("/report\\nfinal.pdf");
    EXPECT_EQ(path->path(), shown);
    EXPECT_FALSE(path->text().contains(QLatin1Char('\n')));
    EXPECT_EQ(path->toolTip(), shown);
    saveScreen(*completion, "completion-put-back-name-with-newline");
}

// One of two folders found has had a folder inside it swapped for someone
// else's of the same size since the scan: it is skipped with its reason and
// stays as it is, the other goes to the Trash.
TEST_F(CompletionViewTest, AFolderChangedInsideSinceTheScanIsSkippedAndSaysWhy) {
    std::vector<ScanItem> items;
    for (const char* name : {"app-cache", "browser-cache"}) {
        temp.write(std::string("found/") + name + "/blobs/data", std::string(600000, 'x'));
        items.push_back(scanned(temp / "found" / name));
    }
    auto session = plannedSessionOf(std::move(items));
    temp.write("theirs/data", std::string(600000, 'y'));
    std::filesystem::rename(temp / "found/browser-cache/blobs", temp / "away");
    std::filesystem::rename(temp / "theirs", temp / "found/browser-cache/blobs");
    session->confirm();
    finish(session);
    ASSERT_EQ(session->phase(), Session::Phase::completed);
    auto completion = view(session);

    EXPECT_EQ(rowTexts(*completion), (std::vector<std::string>{"Moved to the Trash", "Skipped \u2014 changed since the scan"}));
    EXPECT_EQ(session->report()->problemsText(),
              (temp / "found/browser-cache").string() + "\tits folders changed since scan");
    EXPECT_EQ(readFile(temp / "found/browser-cache/blobs/data"), std::string(600000, 'y'));
    EXPECT_FALSE(std::filesystem::exists(temp / "found/app-cache"));
    saveScreen(*completion, "completion-folder-changed-since-scan");
}
