#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCleanAppTests/Support/RecordedDiagnostics.hpp"
#include "OrvoCleanApp/SystemJunk/SystemJunkView.hpp"
#include "OrvoCore/HelperProtocol/HelperPlaces.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"
#include "Support/Helper/WireEnds.hpp"

#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>

#include <atomic>
#include <cmath>
#include <map>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

SystemJunkItem junk(std::string path, int64_t size, std::string_view category) {
    return SystemJunkItem{std::move(path), false, size, std::nullopt, std::string(category)};
}

std::string bytes(int64_t size) { return platform::formatByteCount(size); }

std::string encoded(const std::vector<HoldOutcome>& outcomes) { return HelperJSON::encode(outcomes).value(); }

class SystemJunkViewTest : public AdminScreenFixture {
protected:
    std::unique_ptr<SystemJunkView> view;
    // The page's time of day; absent: the system's.
    std::function<Date()> clock;

    AdminServices services() {
        AdminServices made{helper, main, {}, {}};
        made.now = clock;
        return made;
    }
    void open() {
        ownActions();
        view = std::make_unique<SystemJunkView>(context(), services());
        view->resize(860, 640);
        view->show();
        finish(*view);
    }
    template <class T = QWidget>
    T* find(const QString& name) {
        return AdminScreenFixture::find<T>(*view, name);
    }
    QString text(const QString& name) {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<missing>");
    }
    void scanNow() {
        click(*view, "systemJunkScan");
        finish(*view);
    }
    void tick(const std::string& path) {
        auto* box = find<QCheckBox>(QStringLiteral("item.") + QString::fromStdString(path));
        ASSERT_NE(box, nullptr) << path;
        box->setChecked(true);
    }
    // Ticks `paths`, confirms the move and waits for its end.
    void moveToHolding(const std::vector<std::string>& paths) {
        for (const auto& path : paths) tick(path);
        click(*view, "systemJunkHold");
        answer(*view, "systemJunkConfirm", "systemJunkConfirmHold");
        finish(*view);
    }
    // Two caches of other programs and one rotated log, under the test root.
    void plantJunk() {
        temp.write("root/var/cache/fontconfig/cache-1", std::string(20000, 'x'));
        temp.write("root/var/cache/man/index.db", std::string(9000, 'x'));
        temp.write("root/var/log/syslog.2.gz", std::string(5000, 'x'));
    }
    std::string under(const std::string& relative) { return (root / relative).string(); }
    // Holds one listed item under the test root as an action made at `when`.
    void heldAt(const std::string& path, const UUID& action, Date when) {
        for (const auto& item : SystemJunkCatalog::scan(root).items)
            if (item.path == path) {
                auto outcomes = HoldingArea(root).hold({{item.path, item.size, item.modified}}, action, when);
                ASSERT_TRUE(outcomes.at(0).ok) << outcomes.at(0).reason.value_or("");
                return;
            }
        FAIL() << path << " is not listed";
    }
};

} // namespace

TEST_F(SystemJunkViewTest, ANewScreenOffersAProminentScanAndNothingToMove) {
    useTestRoot();
    open();
    auto* scan = find<QPushButton>("systemJunkScan");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->text(), qshown(S::scan));
    EXPECT_TRUE(scan->property("glassProminent").toBool());
    // Titled beside its tile, as every tool's page is.
    auto* title = find<QLabel>("pageTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "System junk");
    EXPECT_LT(title->y(), find<QLabel>("systemJunkNote")->y());
    EXPECT_EQ(find<QWidget>("section." + qtext(SystemJunkCatalog::cachesCategory)), nullptr);
    EXPECT_EQ(text("systemJunkFooter"), "Nothing selected");
    EXPECT_FALSE(find<QPushButton>("systemJunkHold")->isEnabled());
    EXPECT_EQ(find<QWidget>("systemJunkHeld"), nullptr);
    EXPECT_EQ(find<QWidget>("systemJunkEmpty"), nullptr);
    // On this desktop the note names its own places, and says the rule the
    // helper keeps: an item asked back on its last day is kept a day more at most.
    EXPECT_TRUE(text("systemJunkNote").contains("/var/cache"));
    EXPECT_TRUE(text("systemJunkNote").endsWith("each is deleted for good 7 days after it was moved there, or up to a "
                                                "day later if Put Back was asked for it on its last day."))
        << text("systemJunkNote").toStdString();
    saveScreen(*view, "system-junk-new");

    // A scan that finds nothing leaves it so.
    scanNow();
    EXPECT_EQ(find<QPushButton>("systemJunkScan")->text(), qshown(S::scan));
    EXPECT_TRUE(find<QPushButton>("systemJunkScan")->property("glassProminent").toBool());
    EXPECT_TRUE(view->items().empty());
}

// A service's folder of more rotated logs than a list holds: the page shows
// the largest items and says, on a line of its own, what was left out where.
TEST_F(SystemJunkViewTest, AListCutShortSaysItShowsTheLargestAndWhatWasLeftOutWhere) {
    useTestRoot();
    plantJunk();
    // Many small logs, each smaller than the other junk.
    const fs::path folder = temp.folder("root/var/log/svc");
    const int flood = static_cast<int>(SystemJunkCatalog::Bounds{}.items) + 100;
    for (int i = 0; i < flood; ++i) temp.write(folder / ("svc.log." + std::to_string(i)), std::string(4096, 'x'));
    const fs::path seed = folder / "svc.log.0";
    open();
    EXPECT_EQ(find<QLabel>("systemJunkLeftOut"), nullptr) << "nothing said before a scan";
    scanNow();

    ASSERT_EQ(view->items().size(), SystemJunkCatalog::Bounds{}.items);
    for (const char* planted : {"var/cache/fontconfig", "var/cache/man", "var/log/syslog.2.gz"}) {
        const QString item = QStringLiteral("item.") + QString::fromStdString(under(planted));
        EXPECT_NE(find<QCheckBox>(item), nullptr) << planted;
    }
    const int64_t leftOut = flood + 3 - static_cast<int64_t>(view->items().size());
    struct stat st {};
    ASSERT_EQ(::stat(seed.c_str(), &st), 0);
    const int64_t leftOutBytes = leftOut * st.st_blocks * 512;
    EXPECT_EQ(view->leftOut(), (std::vector<SystemJunkLeftOut>{{folder.string(), leftOut, leftOutBytes, 0, false}}));
    const QString line = text("systemJunkLeftOut");
    EXPECT_EQ(line, qshown(S::systemJunkLargestOnly) + QStringLiteral("\n") +
                        qshown(S::systemJunkLeftOut(folder.string(), leftOut, bytes(leftOutBytes), 0, false, 0)));
    EXPECT_TRUE(line.contains(QString::fromStdString(folder.string() + ": " + std::to_string(leftOut) + " items (" +
                                                     bytes(leftOutBytes) + ")")))
        << line.toStdString();
    // Above the list it concerns.
    EXPECT_LT(find<QWidget>("systemJunkLeftOut")->y(), find<QWidget>("systemJunkSections")->y());
    saveScreen(*view, "system-junk-left-out");

    // A scan that leaves nothing out says nothing of it.
    fs::remove_all(folder);
    scanNow();
    EXPECT_TRUE(view->leftOut().empty());
    EXPECT_EQ(find<QLabel>("systemJunkLeftOut"), nullptr);
}

// A folder whose measure stopped at the helper's bound of entries is not
// listed: the page says where it lies, beside what else was left out there.
TEST_F(SystemJunkViewTest, AFolderTooFullToMeasureIsSaidWhereItLies) {
    scripted.onScan = [] {
        return HelperJSON::encode(
                   SystemJunkList{{junk("/var/log/kern.log.1", 7000, SystemJunkCatalog::rotatedCategory)},
                                  {{"/var/log", 2, 8192, 0, false, 1}, {"/var/log/svc", 0, 0, 3, false, 2}}})
            .value();
    };
    useScriptedHelper();
    open();
    scanNow();
    EXPECT_EQ(text("systemJunkLeftOut"),
              qshown(S::systemJunkLargestOnly) +
                  QStringLiteral("\nLeft out in /var/log: 2 items (") + QString::fromStdString(bytes(8192)) +
                  QStringLiteral(") and 1 folder too full to measure.\n"
                                 "Left out in /var/log/svc: 2 folders too full to measure and 3 entries not looked at."));
}

TEST_F(SystemJunkViewTest, TheListHasOneSectionPerKnownCategoryAndTheFooterCountsOnlyTheTicked) {
    scripted.onScan = [] {
        return HelperJSON::encode(std::vector<SystemJunkItem>{
                                      junk("/var/log/kern.log.1", 7000, SystemJunkCatalog::rotatedCategory),
                                      junk("/var/cache/fontconfig", 5000, SystemJunkCatalog::cachesCategory),
                                      junk("/var/cache/other", 3000, "Something else"),
                                      junk("/var/cache/man", 2000, SystemJunkCatalog::cachesCategory),
                                  })
            .value();
    };
    useScriptedHelper();
    open();
    scanNow();
    EXPECT_EQ(find<QPushButton>("systemJunkScan")->text(), qshown(S::rescan));
    EXPECT_FALSE(find<QPushButton>("systemJunkScan")->property("glassProminent").toBool());

    // Sections in the catalog's order, each summing only its own items.
    auto* caches = find<QWidget>("section." + qtext(SystemJunkCatalog::cachesCategory));
    auto* rotated = find<QWidget>("section." + qtext(SystemJunkCatalog::rotatedCategory));
    ASSERT_NE(caches, nullptr);
    ASSERT_NE(rotated, nullptr);
    EXPECT_LT(caches->y(), rotated->y());
    EXPECT_EQ(find<QWidget>("section." + qtext(SystemJunkCatalog::logsCategory)), nullptr);
    EXPECT_EQ(text("sectionSize." + qtext(SystemJunkCatalog::cachesCategory)), QString::fromStdString(bytes(7000)));
    EXPECT_EQ(text("sectionSize." + qtext(SystemJunkCatalog::rotatedCategory)), QString::fromStdString(bytes(7000)));
    // An item of no known category is neither shown nor tickable.
    EXPECT_EQ(find<QCheckBox>("item./var/cache/other"), nullptr);
    view->setTicked("/var/cache/other", true);
    EXPECT_TRUE(view->selected().empty());

    tick("/var/cache/man");
    tick("/var/log/kern.log.1");
    EXPECT_EQ(text("systemJunkFooter").toStdString(), S::footer(2, bytes(9000)));
    EXPECT_TRUE(find<QPushButton>("systemJunkHold")->isEnabled());
    saveScreen(*view, "system-junk-list");

    // A second scan starts with nothing ticked, also what is still listed.
    scanNow();
    EXPECT_TRUE(view->selected().empty());
    EXPECT_FALSE(find<QCheckBox>("item./var/cache/man")->isChecked());
    EXPECT_EQ(text("systemJunkFooter"), "Nothing selected");
}

// A rotated log whose name is longer than the row: the name is cut keeping its
// end (where the rotation tells logs apart), shown whole as its tooltip, and
// the size stays in view at the row's end, as it does on a row of a short name.
TEST_F(SystemJunkViewTest, AVeryLongNameIsCutAndLeavesTheSizeInViewAtTheRowsEnd) {
    std::string name;
    for (int i = 0; i < 8; ++i) name += "service-with-a-long-name-";
    name += "audit.log.3.gz";
    const std::string longLog = "/var/log/" + name, shortLog = "/var/log/kern.log.1";
    scripted.onScan = [=] {
        return HelperJSON::encode(std::vector<SystemJunkItem>{junk(longLog, 7'340'032, SystemJunkCatalog::rotatedCategory),
                                                              junk(shortLog, 7000, SystemJunkCatalog::rotatedCategory)})
            .value();
    };
    useScriptedHelper();
    open();
    scanNow();
    auto* scroll = find<QScrollArea>("systemJunkSections");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "nothing to scroll to sideways";
    auto* tick = find<QCheckBox>(QString::fromStdString("item." + longLog));
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->toolTip().toStdString(), name);
    EXPECT_NE(tick->text().toStdString(), name);
    EXPECT_TRUE(tick->text().endsWith(QStringLiteral(".log.3.gz"))) << tick->text().toStdString();
    for (const std::string& path : {longLog, shortLog}) {
        SCOPED_TRACE(path);
        auto* size = find<QLabel>(QString::fromStdString("itemSize." + path));
        ASSERT_NE(size, nullptr);
        const QPoint end = size->mapTo(scroll->viewport(), QPoint(size->width(), 0));
        EXPECT_LE(end.x(), scroll->viewport()->width());
        EXPECT_GE(size->width(), size->sizeHint().width()) << "the size is shown whole";
    }
    EXPECT_EQ(find<QLabel>(QString::fromStdString("itemSize." + longLog))->text().toStdString(), bytes(7'340'032));
    // Ticking it still ticks the item by its path.
    tick->setChecked(true);
    EXPECT_EQ(view->selected(), std::set<std::string>{longLog});
    // The footer's new count is laid out before the picture, as the event loop does.
    QCoreApplication::sendPostedEvents();
    saveScreen(*view, "system-junk-long-rotated-log-name");
}

TEST_F(SystemJunkViewTest, MovingHoldsTheTickedItemsLogsEachAndPutBackRunsOnceHoweverOftenPressed) {
    plantJunk();
    useTestRoot();
    open();
    scanNow();
    ASSERT_EQ(view->items().size(), 3u);
    const std::string fonts = under("var/cache/fontconfig"), rotatedLog = under("var/log/syslog.2.gz");
    const int64_t fontsSize = view->items()[0].size, logSize = view->items()[2].size;
    ASSERT_EQ(view->items()[0].path, fonts);

    tick(fonts);
    tick(rotatedLog);
    click(*view, "systemJunkHold");
    auto* ask = find<QMessageBox>("systemJunkConfirm");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->text().toStdString(), S::systemJunkConfirmTitle(2, bytes(fontsSize + logSize)));
    EXPECT_EQ(ask->informativeText().toStdString(),
              fonts + "\n" + rotatedLog + "\n\n" + S::shown(S::systemJunkConfirmBody(2)));
    answer(*view, "systemJunkConfirm", "systemJunkConfirmHold");
    finish(*view);

    EXPECT_FALSE(fs::exists(fonts));
    EXPECT_FALSE(fs::exists(rotatedLog));
    auto* figure = find<BigNumber>("systemJunkHeldFigure");
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->valueLabel()->text().toStdString(), bytes(fontsSize + logSize));
    EXPECT_EQ(figure->captionLabel()->text().toStdString(), S::systemJunkHeldCaption(2));
    // The helper says what it measured and moved.
    EXPECT_EQ(view->outcome()->at(0).size, fontsSize);
    EXPECT_EQ(find<QLabel>("systemJunkHeldNote")->text(), qshown(S::systemJunkHeldNote(2)));
    EXPECT_TRUE(find<QPushButton>("systemJunkPutBack")->isEnabled());
    EXPECT_GE(view->held(), 1);
    // The page's header shows the tool's tile; the completion under it doesn't repeat it.
    EXPECT_EQ(view->findChildren<IconTile*>().size(), 1u);
    saveScreen(*view, "system-junk-held");

    auto records = logged();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.actionID, *view->lastAction());
        EXPECT_EQ(record.module, "System junk");
        EXPECT_EQ(record.action, Destination::trash);
        EXPECT_EQ(record.outcome, Outcome::held);
        ASSERT_TRUE(record.destination);
        EXPECT_TRUE(fs::exists(*record.destination)) << *record.destination;
    }
    EXPECT_EQ(records[0].originalPath, fonts);
    EXPECT_EQ(records[0].size, fontsSize);
    EXPECT_EQ(records[1].size, logSize);

    // The second press, while the first put back is on its way, does nothing.
    click(*view, "systemJunkPutBack");
    EXPECT_TRUE(view->puttingBack());
    EXPECT_FALSE(find<QPushButton>("systemJunkPutBack")->isEnabled());
    view->putBack();
    finish(*view);
    EXPECT_TRUE(fs::exists(fonts));
    EXPECT_TRUE(fs::exists(rotatedLog));
    EXPECT_EQ(text("systemJunkPutBackResult").toStdString(), S::putBackResult(2, 0));
    // What is true now: nothing of the move is held, and no seven days are promised.
    figure = find<BigNumber>("systemJunkHeldFigure");
    EXPECT_EQ(figure->valueLabel()->text().toStdString(), bytes(0));
    EXPECT_EQ(figure->captionLabel()->text().toStdString(), S::systemJunkStillHeld(0));
    EXPECT_EQ(find<QWidget>("systemJunkHeldNote"), nullptr);
    EXPECT_FALSE(find<QPushButton>("systemJunkPutBack")->isEnabled());
    EXPECT_EQ(view->held(), 0);
    records = logged();
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(records[i].outcome, Outcome::putBack);
        // Each at its size as held, which the log window and its CSV show.
        EXPECT_EQ(records[i].size, records[i].originalPath == fonts ? fontsSize : logSize) << records[i].originalPath;
        EXPECT_EQ(records[i].destination, records[i].originalPath);
        EXPECT_EQ(records[i].actionID, *view->lastAction()) << "settles the move's own record";
    }
    saveScreen(*view, "system-junk-put-back");

    // Done goes back to a fresh list, nothing ticked; the last action stays.
    click(*view, "systemJunkDone");
    finish(*view);
    EXPECT_FALSE(view->outcome());
    EXPECT_FALSE(view->putBackDone());
    EXPECT_TRUE(view->lastAction());
    EXPECT_EQ(view->items().size(), 3u);
    EXPECT_TRUE(view->selected().empty());
    EXPECT_NE(find<QWidget>("systemJunkList"), nullptr);
}

TEST_F(SystemJunkViewTest, RefusedAndFailedItemsAreListedLoggedAsFailedAndNeverCountedAsDone) {
    scripted.onScan = [] {
        return HelperJSON::encode(std::vector<SystemJunkItem>{
                                      junk("/var/cache/a", 4000, SystemJunkCatalog::cachesCategory),
                                      junk("/var/cache/b", 3000, SystemJunkCatalog::cachesCategory),
                                      junk("/var/cache/c", 2000, SystemJunkCatalog::cachesCategory),
                                  })
            .value();
    };
    scripted.onHold = [](const std::string&, const std::string&) {
        return HelperJSON::encode(std::vector<HoldOutcome>{
                                      {"/var/cache/a", true, std::nullopt, "/var/lib/orvoclean/Holding/X/0/a"},
                                      {"/var/cache/b", false, "size changed since scan", std::nullopt},
                                      {"/var/cache/c", false, std::nullopt, std::nullopt},
                                      {"/var/cache/unasked", true, std::nullopt, "/held/unasked"},
                                  })
            .value();
    };
    scripted.onPutBack = [](const std::string&) {
        return HelperJSON::encode(std::vector<HoldOutcome>{
                                      {"/var/cache/a", false, "something is in its place now", std::nullopt},
                                      {"/var/cache/unasked", true, std::nullopt, std::nullopt},
                                  })
            .value();
    };
    useScriptedHelper();
    open();
    scanNow();
    moveToHolding({"/var/cache/a", "/var/cache/b", "/var/cache/c"});

    // The figure counts only what was held and listed; the caption what was held.
    auto* figure = find<BigNumber>("systemJunkHeldFigure");
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->valueLabel()->text().toStdString(), bytes(4000));
    EXPECT_EQ(figure->captionLabel()->text().toStdString(), S::systemJunkHeldCaption(2));
    EXPECT_EQ(text("failure./var/cache/b"), "/var/cache/b: size changed since scan");
    EXPECT_EQ(text("failure./var/cache/c"), "/var/cache/c: Failed");
    EXPECT_EQ(find<QWidget>("failure./var/cache/a"), nullptr);
    saveScreen(*view, "system-junk-held-with-failures");

    auto records = logged();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].outcome, Outcome::failed);
    EXPECT_EQ(records[1].reason, "size changed since scan");
    EXPECT_EQ(records[1].size, 3000);
    EXPECT_EQ(records[1].destination, std::nullopt);
    EXPECT_EQ(records[2].outcome, Outcome::failed);
    EXPECT_EQ(records[3].originalPath, "/var/cache/unasked");
    EXPECT_EQ(records[3].size, 0); // no ticked item has that path

    click(*view, "systemJunkPutBack");
    finish(*view);
    // The one item put back is named; what couldn't be is counted, and named below.
    EXPECT_EQ(text("systemJunkPutBackResult").toStdString(), "/var/cache/unasked was put back, 1 couldn't be.");
    // What stayed held says why on the page, not only in the log.
    EXPECT_EQ(text("putBackFailure./var/cache/a"), "/var/cache/a: something is in its place now");
    EXPECT_EQ(find<QWidget>("putBackFailure./var/cache/unasked"), nullptr);
    // The figure is what is still held: the item that couldn't be put back.
    figure = find<BigNumber>("systemJunkHeldFigure");
    EXPECT_EQ(figure->valueLabel()->text().toStdString(), bytes(4000));
    EXPECT_EQ(figure->captionLabel()->text().toStdString(), S::systemJunkStillHeld(1));
    EXPECT_EQ(text("systemJunkHeldNote"), qshown(S::systemJunkStillHeldNote(1)));
    // What stayed is still offered.
    EXPECT_TRUE(find<QPushButton>("systemJunkPutBack")->isEnabled());
    saveScreen(*view, "system-junk-put-back-with-failures");
    records = logged();
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[4].outcome, Outcome::putBackFailed);
    EXPECT_EQ(records[4].reason, "something is in its place now");
    EXPECT_EQ(records[5].outcome, Outcome::putBack);
}

TEST_F(SystemJunkViewTest, AMoveTheHelperAnswersWithNoOutcomesShowsZeroAndLogsNothing) {
    scripted.onScan = [] {
        return HelperJSON::encode(std::vector<SystemJunkItem>{junk("/var/cache/a", 4000, SystemJunkCatalog::cachesCategory)})
            .value();
    };
    useScriptedHelper();
    open();
    scanNow();
    moveToHolding({"/var/cache/a"});
    auto* figure = find<BigNumber>("systemJunkHeldFigure");
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->valueLabel()->text().toStdString(), bytes(0));
    EXPECT_EQ(figure->captionLabel()->text().toStdString(), S::systemJunkHeldCaption(0));
    EXPECT_TRUE(logged().empty());
}

TEST_F(SystemJunkViewTest, TheNoteUnderOneHeldItemSpeaksOfThatItem) {
    scripted.onScan = [] {
        return HelperJSON::encode(
                   std::vector<SystemJunkItem>{junk("/var/cache/a", 4000, SystemJunkCatalog::cachesCategory)})
            .value();
    };
    scripted.onHold = [](const std::string&, const std::string&) {
        return HelperJSON::encode(std::vector<HoldOutcome>{{"/var/cache/a", true, std::nullopt, "/held/a"}}).value();
    };
    useScriptedHelper();
    open();
    scanNow();
    // The question speaks of it as one, too.
    tick("/var/cache/a");
    click(*view, "systemJunkHold");
    auto* ask = find<QMessageBox>("systemJunkConfirm");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->informativeText().toStdString(),
              "/var/cache/a\n\nIt stays in Orvo Clean's holding area for 7 days, then is deleted for good (up to a "
              "day later if Put Back is asked for it on its last day). Put Back returns it until then.");
    answer(*view, "systemJunkConfirm", "systemJunkConfirmHold");
    finish(*view);
    auto* figure = find<BigNumber>("systemJunkHeldFigure");
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->captionLabel()->text().toStdString(), "1 item moved to the holding area");
    const QString note = text("systemJunkHeldNote");
    EXPECT_EQ(note, qshown(S::systemJunkHeldNote(1)));
    EXPECT_TRUE(note.endsWith(QStringLiteral("Put Back All returns it now."))) << note.toStdString();
    saveScreen(*view, "system-junk-held-one");
}

TEST_F(SystemJunkViewTest, CancelInEitherDialogChangesNothing) {
    plantJunk();
    useTestRoot();
    // Something already held, so the holding area shows with its emptying.
    heldAt(under("var/cache/man"), UUID::random(), Date::now());
    open();
    scanNow();
    ASSERT_GE(view->held().value_or(0), 1);
    EXPECT_EQ(text("systemJunkHeld").toStdString(), S::holdingSize(bytes(*view->held())));
    const int64_t heldBefore = *view->held();

    tick(under("var/cache/fontconfig"));
    click(*view, "systemJunkHold");
    answer(*view, "systemJunkConfirm", "confirmCancel");
    click(*view, "systemJunkEmpty");
    EXPECT_EQ(find<QMessageBox>("holdingEmptyConfirm")->text().toStdString(), S::holdingEmptyTitle(bytes(heldBefore)));
    answer(*view, "holdingEmptyConfirm", "confirmCancel");
    finish(*view);
    EXPECT_FALSE(view->outcome());
    EXPECT_EQ(view->selected().size(), 1u);
    EXPECT_TRUE(fs::exists(under("var/cache/fontconfig")));
    EXPECT_EQ(view->held(), heldBefore);
    EXPECT_TRUE(logged().empty());

    // Permanently Delete empties every held action, whatever its age, and logs nothing.
    click(*view, "systemJunkEmpty");
    answer(*view, "holdingEmptyConfirm", "holdingEmptyConfirmDelete");
    finish(*view);
    EXPECT_EQ(view->held(), 0);
    EXPECT_EQ(find<QWidget>("systemJunkEmpty"), nullptr);
    EXPECT_EQ(find<QWidget>("systemJunkHeld"), nullptr);
    EXPECT_TRUE(logged().empty());
}

TEST_F(SystemJunkViewTest, OpeningTheScreenEmptiesHeldActionsPastTheirSevenDays) {
    plantJunk();
    useTestRoot();
    HoldingArea area(root);
    const UUID old = UUID::random(), recent = UUID::random();
    const double day = 86400;
    heldAt(under("var/cache/fontconfig"), old, Date::now().addingSeconds(-8 * day));
    heldAt(under("var/cache/man"), recent, Date::now().addingSeconds(-6 * day));
    ASSERT_TRUE(fs::exists(area.actionFolder(old)));
    open();
    EXPECT_FALSE(fs::exists(area.actionFolder(old)));
    EXPECT_TRUE(fs::exists(area.actionFolder(recent)));
    EXPECT_EQ(view->held(), area.heldSize());
    EXPECT_GE(view->held(), 1);
    saveScreen(*view, "system-junk-holding");
}

TEST_F(SystemJunkViewTest, TheExpiryAsksTheHelperForSevenDaysOnlyWhenItIsOn) {
    // Once as the application reads the helper as on, once as the page opens.
    // The application's own call is nothing the page waits for, so it may reach
    // the helper after the page has settled.
    useScriptedHelper();
    open();
    ASSERT_TRUE(main->runUntil([&] { return scripted.emptied().size() >= 2; }));
    EXPECT_EQ(scripted.emptied(), (std::vector<int64_t>{7, 7}));
    view.reset();
    unit = "disabled";
    useScriptedHelper();
    open();
    EXPECT_EQ(scripted.emptied(), (std::vector<int64_t>{7, 7}));
}

TEST_F(SystemJunkViewTest, WithTheRealHelperTheHoldingAreaIsWhatTheHelperMeasures) {
    // The real holding folder is closed to the user: only the helper's answer counts.
    const int64_t threeMiB = 3 * 1024 * 1024;
    std::atomic<int64_t> size = threeMiB;
    scripted.onHeldSize = [&] { return size.load(); };
    scripted.onEmpty = [&](int64_t days) {
        if (days == 0) size = 0;
        return int64_t{1};
    };
    useScriptedHelper();
    open();
    EXPECT_EQ(view->held(), threeMiB);
    EXPECT_EQ(text("systemJunkHeld").toStdString(), S::holdingSize(bytes(threeMiB)));
    ASSERT_NE(find<QWidget>("systemJunkEmpty"), nullptr);
    saveScreen(*view, "system-junk-held-by-helper");

    click(*view, "systemJunkEmpty");
    EXPECT_EQ(find<QMessageBox>("holdingEmptyConfirm")->text().toStdString(), S::holdingEmptyTitle(bytes(threeMiB)));
    answer(*view, "holdingEmptyConfirm", "holdingEmptyConfirmDelete");
    finish(*view);
    EXPECT_EQ(scripted.emptied(), (std::vector<int64_t>{7, 7, 0})); // the two expiries, then the emptying
    EXPECT_EQ(view->held(), 0);
    EXPECT_EQ(find<QWidget>("systemJunkHeld"), nullptr);
    EXPECT_EQ(find<QWidget>("systemJunkEmpty"), nullptr);

    // Asked again after a scan.
    size = 5000;
    scanNow();
    EXPECT_EQ(view->held(), 5000);
}

// An emptying the helper refuses whole (busy, or its record can't be written)
// removed nothing: the page says so in the helper's words, and the held size
// stays. The application's own expiry refused the same way tells the page
// nothing: it is asked again the next time.
TEST_F(SystemJunkViewTest, AnEmptyingTheHelperRefusesShowsItsWordsAndTheExpiryRefusedShowsNothing) {
    const std::string why = "the holding area is busy with another call; try again";
    scripted.onHeldSize = [] { return int64_t{725'000}; };
    scripted.onEmpty = [why](int64_t) -> int64_t { throw HelperRefusal(why); };
    RecordedDiagnostics diagnostics;
    useScriptedHelper();
    open();
    // Once as the application reads the helper as on, once as the page opens.
    const std::string expiryRefused =
        "systemJunk: the helper refused the holding area's expiry, which removed nothing: " + why;
    ASSERT_TRUE(main->runUntil([&] { return diagnostics.startingWith(expiryRefused).size() == 2; }));
    finish(*view);
    EXPECT_EQ(view->error(), std::nullopt);
    EXPECT_EQ(view->held(), 725'000);

    click(*view, "systemJunkEmpty");
    answer(*view, "holdingEmptyConfirm", "holdingEmptyConfirmDelete");
    finish(*view);
    EXPECT_EQ(scripted.emptied().back(), 0);
    EXPECT_EQ(view->error(), S::helperRefused(why));
    EXPECT_EQ(text("systemJunkErrorText").toStdString(), S::helperRefused(why));
    EXPECT_EQ(view->held(), 725'000);
    saveScreen(*view, "system-junk-empty-refused");
}

TEST_F(SystemJunkViewTest, AHelperThatStopsAnsweringLeavesTheHoldingAreaNotKnownWithATryAgain) {
    std::atomic<int64_t> size = 725'000;
    scripted.onHeldSize = [&] { return size.load(); };
    useScriptedHelper();
    open();
    ASSERT_EQ(view->held(), 725'000);

    // The emptying fails, and so does the measure after it: still held, size not known.
    reachable = false;
    view->empty();
    finish(*view);
    EXPECT_EQ(view->error(), S::helperUnreachable("Connection refused"));
    EXPECT_EQ(view->held(), std::nullopt);
    EXPECT_EQ(text("systemJunkHeld"), qshown(S::holdingNotKnown));
    ASSERT_NE(find<QPushButton>("systemJunkHeldAgain"), nullptr);
    EXPECT_EQ(find<QPushButton>("systemJunkHeldAgain")->text(), qshown(S::holdingAskAgain));
    EXPECT_EQ(find<QWidget>("systemJunkEmpty"), nullptr);
    saveScreen(*view, "system-junk-held-not-known");
    // A scan that fails too leaves it not known, never nothing.
    scanNow();
    EXPECT_EQ(view->held(), std::nullopt);

    // Back again, Try Again measures it.
    reachable = true;
    click(*view, "systemJunkHeldAgain");
    finish(*view);
    EXPECT_EQ(view->held(), 725'000);
    EXPECT_EQ(text("systemJunkHeld").toStdString(), S::holdingSize(bytes(725'000)));
    EXPECT_NE(find<QWidget>("systemJunkEmpty"), nullptr);
    EXPECT_EQ(find<QWidget>("systemJunkHeldAgain"), nullptr);
}

namespace {

// A helper an administrator started by hand: the service over a test root,
// listening on a socket of its own, with no systemd anywhere.
class HandStartedHelper {
public:
    HandStartedHelper(const fs::path& socket, const fs::path& root)
        : service_(
              root, [](const std::vector<std::string>& line) { return HelperClient::simulatedRun(line); },
              [](const std::string&) { return true; }) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket.native().copy(address.sun_path, sizeof address.sun_path - 1);
        listener_ = platform::Descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 8) != 0)
            throw std::runtime_error("can't listen at " + socket.string());
        thread_ = std::jthread([this] {
            for (;;) {
                platform::Descriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!connection.ok()) return;
                test::serve(connection.get(), service_);
            }
        });
    }
    ~HandStartedHelper() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }

private:
    HelperService service_;
    platform::Descriptor listener_;
    std::jthread thread_;
};

} // namespace

TEST_F(SystemJunkViewTest, AHelperStartedByHandIsUsedWithoutSystemd) {
    plantJunk();
    const fs::path socket = temp.folder("run") / "helper.sock";
    auto environment = this->environment();
    environment.connect = [socket] { return HelperClient::connectTo(socket); };
    environment.systemdRunning = [] { return false; };
    // Shipped with the app, never installed on this system.
    environment.isFile = [](const fs::path& path) { return path != fs::path(HelperPlaces::installedProgram); };

    // Nothing answers yet: the card says why and how to start it by hand, and
    // offers no set-up that can't work.
    helper = HelperClient::make(environment, std::nullopt, main);
    open();
    ASSERT_EQ(helper->state().kind, HelperClient::State::Kind::unavailable);
    EXPECT_EQ(helper->state().reason, HelperClient::noSystemd(environment.bundle.installScript));
    EXPECT_TRUE(find<QWidget>("helperReason")->isVisible());
    EXPECT_FALSE(find<QWidget>("helperInstall")->isVisible());
    EXPECT_EQ(find<QWidget>("systemJunkList"), nullptr);
    saveScreen(*view, "system-junk-no-systemd");

    // Started by hand, it answers: Refresh finds it, and the screen works through it.
    HandStartedHelper started(socket, root);
    click(*view, "helperRefresh");
    finish(*view);
    ASSERT_EQ(helper->state(), HelperClient::State::on());
    EXPECT_TRUE(commands.commandLines().empty()) << "no systemctl asked while a helper answers";
    scanNow();
    EXPECT_EQ(view->error(), std::nullopt);
    EXPECT_EQ(view->items().size(), 3u);
    ASSERT_NE(find<QCheckBox>(QStringLiteral("item.") + QString::fromStdString(under("var/cache/man"))), nullptr);
    saveScreen(*view, "system-junk-helper-by-hand");
    view.reset();
}

TEST_F(SystemJunkViewTest, AHelperThatIsOffIsNotAskedForTheHeldSize) {
    scripted.onHeldSize = [] { return int64_t{5000}; };
    unit = "disabled";
    useScriptedHelper();
    open();
    EXPECT_EQ(scripted.heldSizeAsked(), 0);
    EXPECT_EQ(view->held(), 0);
}

TEST_F(SystemJunkViewTest, FailedCallsShowTheirTextAndLeaveTheListAsItWas) {
    scripted.onScan = [] {
        return HelperJSON::encode(std::vector<SystemJunkItem>{junk("/var/cache/a", 4000, SystemJunkCatalog::cachesCategory)})
            .value();
    };
    useScriptedHelper();
    open();
    scanNow();
    tick("/var/cache/a");
    reachable = false;

    scanNow();
    const std::string failure = S::helperUnreachable("Connection refused");
    EXPECT_EQ(view->error(), failure);
    EXPECT_EQ(text("systemJunkErrorText").toStdString(), failure);
    EXPECT_EQ(view->items().size(), 1u);
    EXPECT_EQ(view->selected().size(), 1u) << "the list and its ticks stay";

    // A failed move keeps the list with its ticks; a failed emptying keeps the held size.
    tick("/var/cache/a");
    moveToHolding({});
    EXPECT_FALSE(view->outcome());
    EXPECT_FALSE(view->lastAction());
    EXPECT_EQ(view->selected().size(), 1u);
    const auto heldBefore = view->held();
    view->empty();
    finish(*view);
    EXPECT_EQ(view->error(), failure);
    EXPECT_EQ(view->held(), heldBefore);
    saveScreen(*view, "system-junk-error");

    // With the helper off the card tells what to do, no list shows, and the failure stays.
    unit = "disabled";
    ASSERT_TRUE(refreshed(*helper, *main));
    settle();
    EXPECT_EQ(find<QWidget>("systemJunkList"), nullptr);
    EXPECT_TRUE(find<QWidget>("systemJunkError")->isVisible());
    EXPECT_TRUE(find<QWidget>("helperInstall")->isVisible());
    saveScreen(*view, "system-junk-helper-off");
}

namespace {

// The system junk page after a restart: an earlier run quit with a move of
// `items` out, whose asked lines the action log holds open.
class UnconfirmedPutBackPage : public SystemJunkViewTest {
protected:
    const std::string fonts = "/var/cache/fontconfig", man = "/var/cache/man";
    UUID move = UUID::random();
    QString id = QString::fromStdString(move.uuidString());

    void earlierMove(const std::vector<std::pair<std::string, int64_t>>& items) {
        std::vector<LogEntry> lines;
        for (const auto& [path, size] : items)
            lines.push_back(AskedAction::line(move, std::string(S::systemJunkTool), Destination::trash, path, size,
                                              std::nullopt));
        log->append(lines);
    }
    // The page opened over the scripted helper; `rested` once it has nothing left to wait for.
    void openPage(bool rested = true) {
        ASSERT_NO_FATAL_FAILURE(useScriptedHelper());
        ownActions();
        view = std::make_unique<SystemJunkView>(context(), services());
        view->resize(860, 640);
        view->show();
        if (rested) {
            ASSERT_NO_FATAL_FAILURE(finish(*view));
        }
        ASSERT_TRUE(main->runUntil([&] {
            settle();
            return find<QWidget>("putBackUnconfirmed." + id) != nullptr;
        }));
    }
    // A move of `fonts` the helper confirmed and still holds, whose Put Back
    // an earlier run left open.
    void putBackLeftOpen() {
        const std::string junkTool(S::systemJunkTool);
        log->append({LogEntry(move, Date::now(), junkTool, Destination::trash, fonts, 4096, "/held/1/fontconfig",
                              Outcome::held, std::nullopt, std::nullopt)});
        log->append({AskedAction::line(move, junkTool, Destination::trash, fonts, 4096, fonts)});
        scripted.onHeldOf = [this](const std::string&) {
            return encoded({{fonts, true, std::nullopt, "/held/1/fontconfig", 4096}});
        };
    }
    static std::string underWay() {
        return encoded({{"", false, "the move into the holding area is still under way; try again", std::nullopt}});
    }
};

} // namespace

// The one item of a move not confirmed is spoken of as one; a Put Back the
// helper answers while it still moves the item in says it waits, with no
// error, and once the helper confirms the move, what it put back.
TEST_F(UnconfirmedPutBackPage, APutBackOfAMoveStillUnderWaySaysItWaitsThenWhatItPutBack) {
    earlierMove({{fonts, 4'400'000}});
    std::atomic<bool> moved = false;
    scripted.onHeldOf = [&](const std::string&) {
        return moved ? encoded({{fonts, true, std::nullopt, "/held/1/fontconfig", 4'400'000}}) : underWay();
    };
    scripted.onPutBack = [&](const std::string&) {
        return moved ? encoded({{fonts, true, std::nullopt, std::nullopt}}) : underWay();
    };
    ASSERT_NO_FATAL_FAILURE(openPage());
    EXPECT_EQ(text("unconfirmed." + id).toStdString(),
              "A move of 1 item (" + bytes(4'400'000) +
                  ") got no answer. The helper may have moved it: Put Back returns whatever it holds of this move.");

    click(*view, "putBackUnconfirmed." + id);
    finish(*view);
    EXPECT_EQ(text("unconfirmedWaits." + id).toStdString(),
              "Put Back waits for the helper to finish moving this item into the holding area, then goes ahead by "
              "itself.");
    EXPECT_FALSE(find<QPushButton>("putBackUnconfirmed." + id)->isEnabled()) << "one Put Back at a time";
    EXPECT_TRUE(find<QWidget>("unconfirmedBusy"));
    EXPECT_EQ(view->error(), std::nullopt);
    saveScreen(*view, "system-junk-put-back-waits-for-move");

    moved = true;
    main->advance(SystemJunkActions::underWayAskAgain);
    finish(*view);
    EXPECT_EQ(find<QWidget>("systemJunkUnconfirmed"), nullptr);
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackResult").toStdString(), fonts + " was put back.");
    EXPECT_EQ(view->error(), std::nullopt);
    saveScreen(*view, "system-junk-put-back-after-move-confirmed");
}

// A Put Back the helper answers with the move still under way, minute after
// minute, still waits, and its row says so: no words of a refusal the helper
// never made, and nothing of it offered again while it waits. Once the helper
// puts the item back, the page says so.
TEST_F(UnconfirmedPutBackPage, APutBackTheHelperKeepsAnsweringUnderWayWaitsOnAndSaysSo) {
    earlierMove({{fonts, 5000}});
    std::atomic<bool> underWayStill = true;
    scripted.onHeldOf = [](const std::string&) {
        return encoded({{"/var/cache/fontconfig", true, std::nullopt, "/held/1/fontconfig", 201'000}});
    };
    scripted.onPutBack = [&](const std::string&) {
        return underWayStill ? underWay() : encoded({{fonts, true, std::nullopt, std::nullopt}});
    };
    ASSERT_NO_FATAL_FAILURE(openPage());
    EXPECT_EQ(text("unconfirmed." + id).toStdString(),
              "The helper confirmed later: 1 item (" + bytes(201'000) + ") is in the holding area.");
    click(*view, "putBackUnconfirmed." + id);
    finish(*view);
    for (int second = 0; second < 180; ++second) {
        main->advance(1);
        finish(*view);
    }
    EXPECT_EQ(view->error(), std::nullopt);
    EXPECT_EQ(text("unconfirmedWaits." + id), qshown(S::putBackWaitsForMove(1)));
    EXPECT_TRUE(find<QWidget>("unconfirmedBusy"));
    EXPECT_FALSE(find<QPushButton>("putBackUnconfirmed." + id)->isEnabled()) << "it is under way";
    saveScreen(*view, "system-junk-put-back-still-waiting");

    underWayStill = false;
    for (int second = 0; second < SystemJunkActions::putBackAskLongest && find<QWidget>("systemJunkUnconfirmed");
         ++second) {
        main->advance(1);
        finish(*view);
    }
    EXPECT_EQ(find<QWidget>("systemJunkUnconfirmed"), nullptr);
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackResult").toStdString(), fonts + " was put back.");
}

// The restarted application's question reached the helper before the move's
// own request: the helper holds nothing of it, and the Put Back pressed on its
// row says that nothing needed putting back, in place of "0 items put back."
TEST_F(UnconfirmedPutBackPage, APutBackOfAMoveTheHelperHoldsNothingOfSaysNothingNeededPuttingBack) {
    earlierMove({{fonts, 5000}, {man, 2000}});
    const SharedGate question;
    scripted.onHeldOf = [gate = question.held()](const std::string&) {
        gate->pass();
        return std::string("[]");
    };
    scripted.onPutBack = [](const std::string&) { return std::string("[]"); };
    ASSERT_NO_FATAL_FAILURE(openPage(false));
    click(*view, "putBackUnconfirmed." + id);
    question->open();
    finish(*view);
    EXPECT_EQ(find<QWidget>("systemJunkUnconfirmed"), nullptr);
    EXPECT_EQ(find<QWidget>("systemJunkUnconfirmedPutBackResult"), nullptr);
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackNote"), qshown(S::putBackNothingHeld));
    saveScreen(*view, "system-junk-put-back-nothing-held");
}

// A Put Back the helper turned away, and one whose answer never came, each
// say so on the page: the first with the helper's words, which stay when the
// move is settled; the second, once the helper says it still holds the items,
// that they weren't put back (whether the helper tried is not known). Each
// time the row says the items weren't put back, and offers Put Back again.
TEST_F(UnconfirmedPutBackPage, APutBackTurnedAwayOrUnansweredSaysSoOnThePage) {
    earlierMove({{fonts, 5000}, {man, 2000}});
    std::atomic<bool> turnedAway = true;
    scripted.onHeldOf = [](const std::string&) {
        return encoded({{"/var/cache/fontconfig", true, std::nullopt, "/held/1/fontconfig", 8192},
                        {"/var/cache/man", true, std::nullopt, "/held/2/man", 4096}});
    };
    scripted.onPutBack = [&](const std::string&) -> std::string {
        if (turnedAway) throw ScriptedHelper::TurnedAway{"it is serving 4 calls of yours, as many as it takes at once"};
        throw ScriptedHelper::Died{};
    };
    ASSERT_NO_FATAL_FAILURE(openPage());
    click(*view, "putBackUnconfirmed." + id);
    finish(*view);
    const std::string busy = S::helperBusy("it is serving 4 calls of yours, as many as it takes at once");
    EXPECT_EQ(text("systemJunkErrorText").toStdString(), busy);
    view->recomputeHeld();
    finish(*view);
    EXPECT_EQ(text("systemJunkErrorText").toStdString(), busy);
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackNote"), qshown(S::putBackNotCarriedOut(2)));
    EXPECT_EQ(text("unconfirmed." + id), qshown(S::systemJunkNotPutBack(2, bytes(12288))));
    EXPECT_NE(find<QWidget>("systemJunkNotPutBack"), nullptr);
    EXPECT_TRUE(find<QPushButton>("putBackUnconfirmed." + id)->isEnabled()) << "still the user's to put back";
    saveScreen(*view, "system-junk-put-back-turned-away");

    turnedAway = false;
    click(*view, "putBackUnconfirmed." + id);
    finish(*view);
    ASSERT_TRUE(view->error());
    EXPECT_NE(view->error()->find("the action log shows it as not confirmed"), std::string::npos) << *view->error();
    view->recomputeHeld();
    finish(*view);
    EXPECT_EQ(view->error(), std::nullopt);
    EXPECT_EQ(find<QWidget>("systemJunkUnconfirmedPutBackResult"), nullptr) << "no count of failures";
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackNote").toStdString(),
              "The Put Back got no answer, and the 2 items weren't put back: they are still in the holding area, and "
              "Put Back All returns them.");
    EXPECT_EQ(text("unconfirmed." + id), qshown(S::systemJunkNotPutBack(2, bytes(12288))));
    EXPECT_TRUE(find<QPushButton>("putBackUnconfirmed." + id)->isEnabled()) << "offered again";
    saveScreen(*view, "system-junk-put-back-unanswered-then-settled");
}

// While its Put Back is out, the row says so beside its busy bar, and its
// button waits.
TEST_F(UnconfirmedPutBackPage, APutBackOutSaysItIsPuttingBack) {
    earlierMove({{fonts, 5000}, {man, 2000}});
    scripted.onHeldOf = [](const std::string&) {
        return encoded({{"/var/cache/fontconfig", true, std::nullopt, "/held/1/fontconfig", 8192},
                        {"/var/cache/man", true, std::nullopt, "/held/2/man", 4096}});
    };
    const SharedGate putBack;
    scripted.onPutBack = [gate = putBack.held(), this](const std::string&) {
        gate->pass();
        return encoded({{fonts, true, std::nullopt, std::nullopt}, {man, true, std::nullopt, std::nullopt}});
    };
    ASSERT_NO_FATAL_FAILURE(openPage());
    EXPECT_EQ(find<QWidget>("unconfirmedPuttingBack." + id), nullptr);
    click(*view, "putBackUnconfirmed." + id);
    ASSERT_TRUE(main->runUntil([&] {
        settle();
        return putBack->waiting();
    }));
    settle();
    EXPECT_TRUE(find<QWidget>("unconfirmedBusy"));
    EXPECT_EQ(text("unconfirmedPuttingBack." + id), qshown(S::systemJunkPuttingBack));
    EXPECT_FALSE(find<QPushButton>("putBackUnconfirmed." + id)->isEnabled());
    saveScreen(*view, "system-junk-put-back-out");
    putBack->open();
    finish(*view);
    EXPECT_EQ(find<QWidget>("unconfirmedPuttingBack." + id), nullptr);
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackResult"), qshown(S::putBackResult(2, 0)));
}

// The helper stops while a Put Back is out: the Put Back gets no answer, and
// the page reads "running but isn't answering". Past that, the page reads the
// helper again by itself while the Put Back's asked lines are open, and once
// the helper answers it settles them without a press of Refresh: here the
// helper still holds the items, so they weren't put back, and Put Back is
// offered again.
TEST_F(UnconfirmedPutBackPage, PastTheDeadlineThePageSettlesOnceTheHelperAnswersAgain) {
    earlierMove({{fonts, 5000}, {man, 2000}});
    scripted.onHeldOf = [](const std::string&) {
        return encoded({{"/var/cache/fontconfig", true, std::nullopt, "/held/1/fontconfig", 8192},
                        {"/var/cache/man", true, std::nullopt, "/held/2/man", 4096}});
    };
    // The helper stops with the request read and never answers it.
    scripted.onPutBack = [&](const std::string&) -> std::string {
        stalled = true;
        throw ScriptedHelper::Died{};
    };
    ASSERT_NO_FATAL_FAILURE(openPage());
    click(*view, "putBackUnconfirmed." + id);
    finish(*view);
    const auto notAnswering = HelperClient::State::unavailable(std::string(HelperClient::notAnswering));
    ASSERT_EQ(helper->state(), notAnswering);
    auto openOfMove = [&] {
        const auto open = AskedActions::in(*log);
        return std::any_of(open.begin(), open.end(), [&](const AskedAction& action) { return action.id == move; });
    };
    ASSERT_TRUE(openOfMove());
    // Still stopped: read again and again, it stays so.
    for (int beat = 0; beat < 3; ++beat) {
        main->advance(SystemJunkActions::notAnsweringAskAgain);
        finish(*view);
    }
    EXPECT_EQ(helper->state(), notAnswering);
    EXPECT_TRUE(openOfMove());
    saveScreen(*view, "system-junk-not-answering-put-back-open");

    // It goes on: at the next beat the page finds it, and settles.
    stalled = false;
    main->advance(SystemJunkActions::notAnsweringAskAgain);
    finish(*view);
    EXPECT_EQ(helper->state(), HelperClient::State::on());
    EXPECT_FALSE(openOfMove()) << "settled without Refresh";
    EXPECT_EQ(view->error(), std::nullopt);
    EXPECT_EQ(find<QWidget>("systemJunkUnconfirmedPutBackResult"), nullptr);
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackNote"), qshown(S::putBackUnansweredNotBack(2)));
    ASSERT_NE(find<QPushButton>("putBackUnconfirmed." + id), nullptr);
    EXPECT_TRUE(find<QPushButton>("putBackUnconfirmed." + id)->isEnabled()) << "Put Back offered again";
    saveScreen(*view, "system-junk-settled-after-deadline");
    // With nothing open, the helper is read no more.
    const int asked = connects;
    main->advance(10 * SystemJunkActions::notAnsweringAskAgain);
    finish(*view);
    EXPECT_EQ(connects, asked);
}

// An earlier run's Put Back whose answer never came is listed as a Put Back,
// not as a move, until the helper says what it holds.
TEST_F(UnconfirmedPutBackPage, AnUnansweredPutBackIsListedAsAPutBack) {
    log->append({AskedAction::line(move, std::string(S::systemJunkTool), Destination::trash, fonts, 5000, fonts),
                 AskedAction::line(move, std::string(S::systemJunkTool), Destination::trash, man, 2000, man)});
    // Still unanswered when the test ends.
    const SharedGate question;
    scripted.onHeldOf = [gate = question.held()](const std::string&) {
        gate->pass();
        return std::string("[]");
    };
    ASSERT_NO_FATAL_FAILURE(openPage(false));
    EXPECT_EQ(text("unconfirmed." + id).toStdString(), S::systemJunkPutBackNotConfirmed(2, bytes(7000)));
}

// An earlier run quit while a Put Back was out, of a move the helper had
// confirmed at once. The next start says that Put Back didn't bring the item
// back, as the helper still holds it, and offers it; so does the start after
// that, from what the log says of it; and once its Put Back has returned the
// item, a later start offers nothing and asks nothing of it.
TEST_F(UnconfirmedPutBackPage, APutBackAnEarlierRunLeftOpenStaysOfferedAtEachStartWhileItsItemIsHeld) {
    putBackLeftOpen();
    scripted.onPutBack = [this](const std::string&) { return encoded({{fonts, true, std::nullopt, std::nullopt}}); };
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        view.reset();
        ASSERT_NO_FATAL_FAILURE(openPage());
        EXPECT_EQ(find<QWidget>("systemJunkUnconfirmed"), nullptr) << "no word of a move confirmed late";
        ASSERT_NE(find<QWidget>("systemJunkNotPutBack"), nullptr);
        EXPECT_EQ(text("unconfirmed." + id), qshown(S::systemJunkNotPutBack(1, bytes(4096))));
        // It names its item, of which nothing more is known than that it is still held.
        EXPECT_EQ(text("notPutBackWhy." + QString::fromStdString(fonts)).toStdString(), fonts);
        EXPECT_TRUE(find<QPushButton>("putBackUnconfirmed." + id)->isEnabled());
        saveScreen(*view, "system-junk-start-" + std::to_string(start) + "-not-put-back");
    }
    // The first start settled the Put Back, at the item's size as held; the second wrote nothing.
    auto lines = logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].outcome, Outcome::putBackFailed);
    EXPECT_EQ(lines[1].reason, std::string(S::stillHeld));
    EXPECT_EQ(lines[1].size, 4096);

    click(*view, "putBackUnconfirmed." + id);
    finish(*view);
    EXPECT_EQ(find<QWidget>("systemJunkNotPutBack"), nullptr);
    lines = logged();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].outcome, Outcome::putBack);

    view.reset();
    const auto asked = scripted.heldOfAsked().size();
    ASSERT_NO_FATAL_FAILURE(useScriptedHelper());
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(find<QWidget>("putBackUnconfirmed." + id), nullptr);
    EXPECT_EQ(scripted.heldOfAsked().size(), asked) << "nothing of it is asked";
}

// A row of a Put Back that didn't bring its item back, asked back again:
// while that Put Back is out the row stays what it is, not put back, with its
// busy bar and its item, and never says its move was confirmed late, which
// the helper never said; once the item is back the row goes, naming it.
TEST_F(UnconfirmedPutBackPage, ANotPutBackRowAskedAgainStaysNotPutBackWhileItsPutBackIsOut) {
    putBackLeftOpen();
    const SharedGate putBack;
    scripted.onPutBack = [gate = putBack.held(), this](const std::string&) {
        gate->pass();
        return encoded({{fonts, true, std::nullopt, std::nullopt}});
    };
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_NE(find<QWidget>("systemJunkNotPutBack"), nullptr);

    click(*view, "putBackUnconfirmed." + id);
    ASSERT_TRUE(main->runUntil([&] {
        settle();
        return putBack->waiting();
    }));
    settle();
    EXPECT_EQ(find<QWidget>("systemJunkUnconfirmed"), nullptr) << "no word of a move confirmed late";
    ASSERT_NE(find<QWidget>("systemJunkNotPutBack"), nullptr);
    EXPECT_EQ(text("unconfirmed." + id), qshown(S::systemJunkNotPutBack(1, bytes(4096))));
    EXPECT_EQ(text("notPutBackWhy." + QString::fromStdString(fonts)).toStdString(), fonts);
    EXPECT_TRUE(find<QWidget>("unconfirmedBusy"));
    EXPECT_EQ(text("unconfirmedPuttingBack." + id), qshown(S::systemJunkPuttingBack));
    EXPECT_FALSE(find<QPushButton>("putBackUnconfirmed." + id)->isEnabled());
    saveScreen(*view, "system-junk-not-put-back-asked-again");

    putBack->open();
    finish(*view);
    EXPECT_EQ(find<QWidget>("systemJunkNotPutBack"), nullptr);
    EXPECT_EQ(find<QWidget>("systemJunkUnconfirmed"), nullptr);
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackResult").toStdString(), fonts + " was put back.");
    saveScreen(*view, "system-junk-not-put-back-returned");
}

// The words of a paced Put Back change to "now" the moment its wait ends:
// the page is drawn again then by itself, not on some later beat.
TEST_F(UnconfirmedPutBackPage, APacedPutBackSaysNowTheMomentItsWaitEnds) {
    // The log keeps whole seconds: the helper's words are dated on one.
    const Date start{std::floor(Date::now().secondsSinceReferenceDate)};
    const double since = main->monotonicNow();
    clock = [this, start, since] { return start.addingSeconds(main->monotonicNow() - since); };
    const std::string junkTool(S::systemJunkTool);
    const std::string words = MaintenanceTasks::putBackWaits(S::rOccupied, "1 minute");
    log->append({LogEntry(move, start.addingSeconds(-3600), junkTool, Destination::trash, fonts, 4096,
                          "/held/1/fontconfig", Outcome::held, std::nullopt, std::nullopt),
                 AskedAction::line(move, junkTool, Destination::trash, fonts, 4096, fonts),
                 LogEntry(move, start.addingSeconds(-20), junkTool, Destination::trash, fonts, 4096, fonts,
                          Outcome::putBackFailed, words, std::nullopt)});
    scripted.onHeldOf = [this](const std::string&) {
        return encoded({{fonts, true, std::nullopt, "/held/1/fontconfig", 4096}});
    };
    ASSERT_NO_FATAL_FAILURE(openPage());
    const QString why = "notPutBackWhy." + QString::fromStdString(fonts);
    const std::string waiting = fonts + ": " + S::shown(MaintenanceTasks::waitAsItStands(words, 20));
    ASSERT_TRUE(waiting.ends_with(" within 1 minute.")) << waiting;
    EXPECT_EQ(text(why).toStdString(), waiting);
    main->advance(39.9);
    settle();
    EXPECT_EQ(text(why).toStdString(), waiting);
    main->advance(0.2);
    settle();
    EXPECT_EQ(text(why).toStdString(), fonts + ": " + S::shown(MaintenanceTasks::waitAsItStands(words, 60)));
    EXPECT_TRUE(text(why).endsWith(" now.")) << text(why).toStdString();
    saveScreen(*view, "system-junk-paced-put-back-now");
}

// After a restart, each row of a Put Back the helper paced names its item and
// says when it can be tried again as that stands now, counted from when the
// helper said it: within what is left of the wait at most, or now once it has
// passed, never the wait it named then.
TEST_F(UnconfirmedPutBackPage, AfterARestartAPacedPutBackSaysWhenItCanBeTriedAgainAsItStandsNow) {
    struct Case {
        std::string path;
        UUID move;
        std::string wait;   // as the helper named it
        double secondsAgo;  // when it said so
        std::string shown;  // the end of its words now
    };
    const Case cases[]{
        {fonts, move, "1 minute", 20, " within 1 minute."},
        {man, UUID::random(), "1 minute", 120, " now."},
        {"/var/cache/apt-xapian-index", UUID::random(), "3 hours", 3600, " within 2 hours."},
    };
    const std::string junkTool(S::systemJunkTool);
    std::map<std::string, std::string> heldOf;
    for (const auto& c : cases) {
        const std::string words = MaintenanceTasks::putBackWaits(S::rOccupied, c.wait);
        log->append({LogEntry(c.move, Date::now().addingSeconds(-3600), junkTool, Destination::trash, c.path, 4096,
                              "/held/" + c.path, Outcome::held, std::nullopt, std::nullopt),
                     AskedAction::line(c.move, junkTool, Destination::trash, c.path, 4096, c.path),
                     LogEntry(c.move, Date::now().addingSeconds(-c.secondsAgo), junkTool, Destination::trash, c.path,
                              4096, c.path, Outcome::putBackFailed, words, std::nullopt)});
        heldOf[c.move.uuidString()] = encoded({{c.path, true, std::nullopt, "/held/" + c.path, 4096}});
    }
    scripted.onHeldOf = [heldOf](const std::string& action) { return heldOf.at(action); };
    ASSERT_NO_FATAL_FAILURE(openPage());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string said = MaintenanceTasks::putBackWaits(S::rOccupied, c.wait);
        const std::string now = said.substr(0, said.rfind(" in ")) + c.shown;
        EXPECT_EQ(text("notPutBackWhy." + QString::fromStdString(c.path)).toStdString(), c.path + ": " + S::shown(now));
    }
    saveScreen(*view, "system-junk-after-restart-paced-put-backs");
}

namespace {

// The page over the scripted helper, with a move of the first of two listed
// items, which the helper answers at once: its completion, with Put Back All.
class CompletionPutBack : public SystemJunkViewTest {
protected:
    const std::string fonts = "/var/cache/fontconfig", man = "/var/cache/man";
    static constexpr int64_t fontsSize = 4'400'000;
    QString first; // the move's action, as its row is named
    std::atomic<int> putBacks = 0;
    // The helper put the first move's item back, though its answer may have been lost.
    std::atomic<bool> fontsBack = false;

    void SetUp() override {
        SystemJunkViewTest::SetUp();
        scripted.onScan = [this] {
            return HelperJSON::encode(std::vector<SystemJunkItem>{
                                          junk(fonts, fontsSize, SystemJunkCatalog::cachesCategory),
                                          junk(man, 2000, SystemJunkCatalog::cachesCategory)})
                .value();
        };
        scripted.onHold = [this](const std::string& requests, const std::string&) {
            return requests.find("fontconfig") != std::string::npos
                       ? encoded({{fonts, true, std::nullopt, "/held/1/fontconfig", fontsSize}})
                       : encoded({{man, true, std::nullopt, "/held/2/man", 2000}});
        };
        // What the helper holds of the first move: its item, or that it is back.
        scripted.onHeldOf = [this](const std::string&) {
            return fontsBack ? encoded({{fonts, false, std::string(S::rAlreadyPutBack), std::nullopt}})
                             : encoded({{fonts, true, std::nullopt, "/held/1/fontconfig", fontsSize}});
        };
        ASSERT_NO_FATAL_FAILURE(useScriptedHelper());
        open();
        scanNow();
        ASSERT_NO_FATAL_FAILURE(moveToHolding({fonts}));
        ASSERT_TRUE(view->lastAction());
        first = QString::fromStdString(view->lastAction()->uuidString());
    }
    // The helper's Put Back of the first move: `how` answers it, unless it puts the item back.
    void putBackAnswers(std::function<std::string()> how) {
        scripted.onPutBack = [this, how](const std::string&) -> std::string {
            ++putBacks;
            if (fontsBack) return encoded({{fonts, false, std::string(S::rAlreadyPutBack), std::nullopt}});
            return how();
        };
    }
    // The helper stops with the Put Back read, so it gets no answer before the
    // deadline; `carriedOut` says whether the helper put the item back first.
    void putBackLost(bool carriedOut) {
        putBackAnswers([this, carriedOut]() -> std::string {
            fontsBack = carriedOut;
            stalled = true;
            throw ScriptedHelper::Died{};
        });
    }
    // The helper goes on past the deadline; the page reads it again by itself, and settles.
    void helperGoesOn() {
        stalled = false;
        main->advance(SystemJunkActions::notAnsweringAskAgain);
        finish(*view);
    }
    std::vector<LogEntry> linesOfFirst() {
        auto lines = logged();
        std::erase_if(lines, [&](const LogEntry& line) { return line.actionID.uuidString() != first.toStdString(); });
        return lines;
    }
    QString caption() {
        auto* figure = find<BigNumber>("systemJunkHeldFigure");
        return figure ? figure->captionLabel()->text() : QStringLiteral("<missing>");
    }
    // Nothing of the move is held now: the completion offers no Put Back,
    // one more asks the helper nothing and writes nothing, and the item is
    // written put back once.
    void expectBackOnceAndNoMore(const std::string& picture) {
        EXPECT_EQ(caption(), qshown(S::systemJunkStillHeld(0)));
        EXPECT_EQ(find<QWidget>("systemJunkHeldNote"), nullptr);
        EXPECT_FALSE(find<QPushButton>("systemJunkPutBack")->isEnabled()) << "nothing is left to put back";
        EXPECT_EQ(find<QWidget>("putBackUnconfirmed." + first), nullptr);
        saveScreen(*view, picture);
        const int asked = putBacks;
        const auto before = linesOfFirst();
        view->putBack();
        finish(*view);
        EXPECT_EQ(putBacks, asked) << "nothing is asked back again";
        const auto lines = linesOfFirst();
        EXPECT_EQ(lines.size(), before.size()) << "no second line";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const LogEntry& line) { return line.outcome == Outcome::putBack; }),
                  1);
    }
    // Ends the completion and moves the other item: a later move takes the page.
    void laterMove() {
        click(*view, "systemJunkDone");
        finish(*view);
        ASSERT_NO_FATAL_FAILURE(moveToHolding({man}));
        ASSERT_NE(QString::fromStdString(view->lastAction()->uuidString()), first);
    }
};

} // namespace

namespace {

const std::string busyWords = "it is serving 4 calls of yours, as many as it takes at once";

struct NotBackCase {
    const char* name;
    bool answerLost; // else the helper turns it away
    std::string note;
    Outcome logged;
    std::string reason;
    std::string picture;
};
const NotBackCase notBackCases[]{
    {"PastTheDeadline", true, S::putBackUnansweredNotBack(1), Outcome::putBackFailed, std::string(S::stillHeld),
     "system-junk-completion-put-back-past-deadline"},
    {"TurnedAway", false, S::putBackNotCarriedOut(1), Outcome::notProcessed, S::helperBusy(busyWords),
     "system-junk-completion-put-back-turned-away"},
};
void PrintTo(const NotBackCase& c, std::ostream* out) { *out << c.name; }

class CompletionPutBackNotBack : public CompletionPutBack, public ::testing::WithParamInterface<NotBackCase> {};

} // namespace

// A Put Back pressed on the completion that didn't bring the item back says so
// once the helper is heard from: past the deadline (the helper stopped with it
// read, and went on after), what is known, that the item wasn't put back and
// is still held; turned away, that it wasn't carried out. Put Back All still
// returns it, and after a later move a row of its own offers it, from which
// it is put back.
TEST_P(CompletionPutBackNotBack, SaysSoAndStaysOfferedAfterALaterMove) {
    const NotBackCase& c = GetParam();
    if (c.answerLost)
        putBackLost(false);
    else
        putBackAnswers([]() -> std::string { throw ScriptedHelper::TurnedAway{busyWords}; });
    click(*view, "systemJunkPutBack");
    finish(*view);
    if (c.answerLost) helperGoesOn();
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackNote"), qshown(c.note));
    EXPECT_EQ(caption(), qshown(S::systemJunkHeldCaption(1)));
    EXPECT_TRUE(find<QPushButton>("systemJunkPutBack")->isEnabled()) << "Put Back All still returns it";
    EXPECT_EQ(find<QWidget>("putBackUnconfirmed." + first), nullptr) << "the completion's own Put Back offers it";
    saveScreen(*view, c.picture);
    auto lines = linesOfFirst();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].outcome, Outcome::held);
    EXPECT_EQ(lines[1].outcome, c.logged);
    EXPECT_EQ(lines[1].reason, c.reason);
    EXPECT_EQ(lines[1].size, fontsSize) << "at its size as held";

    ASSERT_NO_FATAL_FAILURE(laterMove());
    ASSERT_NE(find<QWidget>("systemJunkNotPutBack"), nullptr);
    EXPECT_EQ(text("unconfirmed." + first), qshown(S::systemJunkNotPutBack(1, bytes(fontsSize))));
    ASSERT_NE(find<QPushButton>("putBackUnconfirmed." + first), nullptr);
    EXPECT_TRUE(find<QPushButton>("putBackUnconfirmed." + first)->isEnabled());
    saveScreen(*view, c.picture + "-after-later-move");

    putBackAnswers([this] { return encoded({{fonts, true, std::nullopt, std::nullopt}}); });
    click(*view, "putBackUnconfirmed." + first);
    finish(*view);
    EXPECT_EQ(find<QWidget>("systemJunkNotPutBack"), nullptr);
    // Above the later move's completion, it says which move it was of.
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackResult"), qshown(S::earlierMovePutBack(1, 0, fonts)));
    lines = linesOfFirst();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().outcome, Outcome::putBack);
}

INSTANTIATE_TEST_SUITE_P(Each, CompletionPutBackNotBack, ::testing::ValuesIn(notBackCases),
                         [](const ::testing::TestParamInfo<NotBackCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// The helper's answers for an item it still holds after a Put Back: never a
// refusal, only a pace.
struct HeldStillCase {
    const char* name;
    std::string words;
    std::string shown; // the words as the page shows them when the answer has just come
};
const HeldStillCase heldStillCases[]{
    {"TriedAgainInAMinute", MaintenanceTasks::putBackWaits(S::rOccupied, "1 minute"),
     "It couldn't be put back when it was last tried (something else is now at the original location); it can be "
     "tried again within 1 minute."},
    {"PastTheDaysShare", MaintenanceTasks::putBackWaitsForShare("5 hours"),
     "The helper has written as many changes for you in a day as it writes for one user; this item can be put back "
     "within 5 hours."},
    {"HoldingAreaBusy", std::string(HoldingArea::busy), std::string(HoldingArea::busy)},
};
void PrintTo(const HeldStillCase& c, std::ostream* out) { *out << c.name; }

class CompletionPutBackHeldStill : public CompletionPutBack, public ::testing::WithParamInterface<HeldStillCase> {};

} // namespace

// A Put Back the helper answers with the item still held, with its words on
// when it can be tried again: the completion says so and keeps Put Back All on,
// and pressed again it asks again. After Done and after a later move a row of
// its own offers the item, with those words, and its Put Back returns it.
TEST_P(CompletionPutBackHeldStill, LeavesTheItemOfferedUntilItIsBack) {
    const HeldStillCase& c = GetParam();
    const QString fontsName = QString::fromStdString(fonts);
    const std::string why = fonts + ": " + S::shown(c.shown);
    putBackAnswers([&] { return encoded({{fonts, false, c.words, std::nullopt}}); });
    click(*view, "systemJunkPutBack");
    finish(*view);
    EXPECT_EQ(text("systemJunkPutBackResult"), qshown(S::putBackResult(0, 1)));
    EXPECT_EQ(text("putBackFailure." + fontsName).toStdString(), why);
    EXPECT_EQ(caption(), qshown(S::systemJunkStillHeld(1)));
    EXPECT_EQ(text("systemJunkHeldNote"), qshown(S::systemJunkStillHeldNote(1)));
    EXPECT_TRUE(find<QPushButton>("systemJunkPutBack")->isEnabled()) << "Put Back All still returns it";
    EXPECT_EQ(find<QWidget>("putBackUnconfirmed." + first), nullptr) << "offered once, on the completion";
    saveScreen(*view, std::string("system-junk-completion-held-still-") + c.name);
    auto lines = linesOfFirst();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].outcome, Outcome::putBackFailed);
    EXPECT_EQ(lines[1].reason, c.words);
    EXPECT_EQ(lines[1].size, fontsSize);

    // Pressed again, it is asked again, and stays offered.
    click(*view, "systemJunkPutBack");
    finish(*view);
    EXPECT_EQ(putBacks, 2);
    EXPECT_TRUE(find<QPushButton>("systemJunkPutBack")->isEnabled());

    // Done: a row of its own offers it, with the helper's words.
    click(*view, "systemJunkDone");
    finish(*view);
    ASSERT_NE(find<QWidget>("systemJunkNotPutBack"), nullptr);
    EXPECT_EQ(text("unconfirmed." + first), qshown(S::systemJunkNotPutBack(1, bytes(fontsSize))));
    EXPECT_EQ(text("notPutBackWhy." + fontsName).toStdString(), why);
    ASSERT_NE(find<QPushButton>("putBackUnconfirmed." + first), nullptr);
    EXPECT_TRUE(find<QPushButton>("putBackUnconfirmed." + first)->isEnabled());
    saveScreen(*view, std::string("system-junk-held-still-after-done-") + c.name);

    // A later move takes the page; the row stays, and its Put Back returns the item.
    ASSERT_NO_FATAL_FAILURE(moveToHolding({man}));
    ASSERT_NE(find<QWidget>("systemJunkCompletion"), nullptr);
    ASSERT_NE(find<QPushButton>("putBackUnconfirmed." + first), nullptr);
    EXPECT_TRUE(find<QPushButton>("putBackUnconfirmed." + first)->isEnabled());
    putBackAnswers([this] { return encoded({{fonts, true, std::nullopt, std::nullopt}}); });
    click(*view, "putBackUnconfirmed." + first);
    finish(*view);
    EXPECT_EQ(find<QWidget>("systemJunkNotPutBack"), nullptr);
    EXPECT_EQ(find<QWidget>("putBackUnconfirmed." + first), nullptr);
    // Above the later move's completion, it says which move and item it was.
    EXPECT_EQ(text("systemJunkUnconfirmedPutBackResult").toStdString(),
              "From an earlier move, " + fonts + " was put back.");
    saveScreen(*view, std::string("system-junk-earlier-move-put-back-") + c.name);
    lines = linesOfFirst();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().outcome, Outcome::putBack);
    EXPECT_EQ(lines.back().size, fontsSize);
}

INSTANTIATE_TEST_SUITE_P(Each, CompletionPutBackHeldStill, ::testing::ValuesIn(heldStillCases),
                         [](const ::testing::TestParamInfo<HeldStillCase>& info) {
                             return std::string(info.param.name);
                         });

// The completion's Put Back got no answer: past the deadline the page offers
// the item once, by the completion's Put Back All, and no row of its own
// beside it. Once that brought the item back, the completion holds nothing
// and offers no Put Back; a further Put Back asks the helper nothing and
// writes nothing, and the item is written put back once.
TEST_F(CompletionPutBack, PastTheDeadlineItIsOfferedOnceAndOncePutBackNothingIsPutBackTwice) {
    putBackLost(false);
    click(*view, "systemJunkPutBack");
    finish(*view);
    stalled = false;
    int offered = 0;
    for (auto* button : view->findChildren<QPushButton*>())
        if (button->isVisibleTo(view.get()) && button->isEnabled() && button->text() == qshown(S::putBackAll)) ++offered;
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(find<QWidget>("putBackUnconfirmed." + first), nullptr);
    saveScreen(*view, "system-junk-completion-put-back-unanswered");
    putBackAnswers([this] { return encoded({{fonts, true, std::nullopt, std::nullopt}}); });
    click(*view, "systemJunkPutBack");
    finish(*view);
    EXPECT_EQ(text("systemJunkPutBackResult"), qshown(S::putBackOne(fonts, 0)));
    ASSERT_NO_FATAL_FAILURE(expectBackOnceAndNoMore("system-junk-completion-after-second-put-back"));
}

// The completion's Put Back got no answer, though the helper put the item
// back; pressed again, the helper answers that the item is back already: it
// is counted once, as put back, written once, and nothing is left to put back.
TEST_F(CompletionPutBack, AnItemTheHelperSaysIsBackAlreadyIsCountedOnceAsPutBack) {
    putBackLost(true);
    click(*view, "systemJunkPutBack");
    finish(*view);
    stalled = false;
    click(*view, "systemJunkPutBack");
    finish(*view);
    EXPECT_EQ(text("systemJunkPutBackResult"), qshown(S::putBackOne(fonts, 0)));
    EXPECT_EQ(find<QWidget>("putBackFailure." + QString::fromStdString(fonts)), nullptr);
    EXPECT_EQ(find<QWidget>("systemJunkUnconfirmedPutBackResult"), nullptr) << "said once, on the completion";
    ASSERT_NO_FATAL_FAILURE(expectBackOnceAndNoMore("system-junk-completion-put-back-already-back"));
}

TEST(SystemJunkWording, CountSentencesSpeakOfOneItemAsOne) {
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases{
        {S::systemJunkNotConfirmed(1, "4.4 MB"),
         "A move of 1 item (4.4 MB) got no answer. The helper may have moved it: Put Back returns whatever it holds "
         "of this move."},
        {S::systemJunkNotConfirmed(2, "4.4 MB"),
         "A move of 2 items (4.4 MB) got no answer. The helper may have moved them: Put Back returns whatever it "
         "holds of this move."},
        {S::systemJunkConfirmedLate(1, "201 kB"), "The helper confirmed later: 1 item (201 kB) is in the holding area."},
        {S::systemJunkConfirmedLate(3, "201 kB"),
         "The helper confirmed later: 3 items (201 kB) are in the holding area."},
        {S::systemJunkPutBackNotConfirmed(1, "5 kB"),
         "A Put Back of 1 item (5 kB) got no answer. The helper may have put it back: Put Back returns whatever it "
         "still holds of this move."},
        {S::putBackWaitsForMove(2),
         "Put Back waits for the helper to finish moving these items into the holding area, then goes ahead by "
         "itself."},
        {S::systemJunkPutBackNotConfirmed(2, "5 kB"),
         "A Put Back of 2 items (5 kB) got no answer. The helper may have put them back: Put Back returns whatever "
         "it still holds of this move."},
        {S::putBackUnansweredNotBack(1),
         "The Put Back got no answer, and the item wasn't put back: it is still in the holding area, and Put Back "
         "All returns it."},
        {S::putBackUnansweredNotBack(2),
         "The Put Back got no answer, and the 2 items weren't put back: they are still in the holding area, and "
         "Put Back All returns them."},
        {S::systemJunkNotPutBack(1, "4.4 MB"),
         "Put Back didn't return 1 item (4.4 MB): it is still in the holding area."},
        {S::systemJunkNotPutBack(2, "4.4 MB"),
         "Put Back didn't return 2 items (4.4 MB): they are still in the holding area."},
        {S::earlierMovePutBack(1, 0, "/var/cache/man"), "From an earlier move, /var/cache/man was put back."},
        {S::earlierMovePutBack(0, 1, "/var/cache/man"), "From an earlier move, /var/cache/man couldn't be put back."},
        {S::earlierMovePutBack(1, 1, "/var/cache/man"), "From an earlier move, 1 item was put back, 1 couldn't be."},
        {S::earlierMovePutBack(3, 0, "/var/cache/man"), "From an earlier move, 3 items were put back."},
        {S::systemJunkStillHeldNote(1),
         "It is deleted for good 7 days after it was moved there, or up to a day later if its Put Back was asked "
         "for on its last day; Put Back All can return it until then."},
        {S::systemJunkStillHeldNote(2),
         "They are deleted for good 7 days after they were moved there, or up to a day later for one whose Put Back "
         "was asked for on its last day; Put Back All can return them until then."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}
