/*
 * Tests the all-tools screen built directly over a state made from the program's own screen and
 * tool entries, with each tool scanning through a FakeScanner. makeView builds that state,
 * installs the tools, wraps the state in its object and then shows the view, so each test writes
 * to the log or settings before calling it. Helpers find widgets by object names made of a prefix
 * such as "card.", "favourite.", "lastRun." or "open." and an entry's id. The tests cover card
 * order, search filtering, when Return opens a tool, the stars' favourites and the last-run line.
 */
#include "OrvoCleanApp/AllTools/AllToolsView.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/App/StartUp.hpp"
#include "OrvoCleanApp/Style/ClampedLabel.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/AllTools.hpp"
#include "OrvoCore/Text/Fixed/CloudDownloads.hpp"
#include "OrvoCore/Text/Fixed/MailAttachments.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Support/PinnedLocale.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace orvo;
using namespace orvo::test;

namespace {

// Expected wording goes through S::shown, so it can be compared with the text the widgets carry.
QString shownText(std::string_view text) { return QString::fromStdString(S::shown(text)); }

// The program's twenty entries over scanners of our own.
class AllToolsViewTest : public WidgetFixture {
protected:
    // Owned by the fixture, and replaced outright when a test needs the view built again.
    std::unique_ptr<AllToolsView> view;

    // The view is made last, from context(), after the state, its tools and its object exist;
    // resizing, showing and settling lay the cards out before anything is measured or checked.
    void makeView() {
        auto made = dependencies();
        made.screens = screenEntries();
        state = AppState::make(made);
        std::vector<AppState::Tool> tools;
        for (const auto& entry : toolEntries())
            tools.push_back({entry.id, entry.title, entry.note, entry.symbol,
                             makeSession(std::make_shared<FakeScanner>(entry.id))});
        state->installTools(std::move(tools));
        stateObject = std::make_unique<AppStateObject>(state);
        view = std::make_unique<AllToolsView>(context());
        view->resize(1000, 700);
        view->show();
        settle();
    }
    QLineEdit* search() { return view->findChild<QLineEdit*>("toolSearch"); }
    // Focus comes first, so a later Return goes to the field; settle lets the filtering apply
    // before the cards are read.
    void type(const QString& text) {
        search()->setFocus();
        search()->setText(text);
        settle();
    }
    // Presses Return in the search field; whether the screen consumed it.
    bool pressReturn() {
        // The event is sent directly, not through QTest, so its accepted flag can be read
        // afterwards.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(search(), &press);
        // True only when the field accepted Return and the selection moved off "overview", which
        // every caller sets beforehand.
        return press.isAccepted() && state->selectedScreen() != std::optional<std::string>("overview");
    }
    QToolButton* star(const std::string& id) {
        return view->findChild<QToolButton*>(QString::fromStdString("favourite." + id));
    }
    QLabel* lastRunLabel(const std::string& id) {
        return view->findChild<QLabel*>(QString::fromStdString("lastRun." + id));
    }
    // Keeps shownIDs' order but only the ids whose card exists and is visible, so filtered-out
    // cards drop from the list.
    std::vector<std::string> visibleCards() {
        std::vector<std::string> ids;
        for (const auto& id : view->shownIDs()) {
            auto* card = view->findChild<QWidget*>(QString::fromStdString("card." + id));
            if (card && card->isVisible()) ids.push_back(id);
        }
        return ids;
    }
};

// The expected order of all cards with an empty search.
const std::vector<std::string> allIDs{"duplicates", "largeOld",  "junk",        "apps",          "startup",
                                      "storageMap", "downloads", "similar",     "trashBins",     "privacy",
                                      "security",   "cloud",     "mailAttachments", "wipeDown",  "snapshots",
                                      "permissions", "photosLibrary", "updater", "systemJunk",   "maintenance"};

} // namespace

TEST_F(AllToolsViewTest, AnEmptySearchShowsAllTwentyCardsToolsFirst) {
    makeView();
    EXPECT_EQ(visibleCards(), allIDs);
    EXPECT_EQ(search()->placeholderText(), shownText(S::searchTools));
    for (const auto& id : allIDs) {
        auto* open = view->findChild<QPushButton*>(QString::fromStdString("open." + id));
        ASSERT_NE(open, nullptr) << id;
        EXPECT_EQ(open->text(), shownText(S::openTool));
    }
    // Screen cards carry neither star nor last-run line.
    for (const char* id : {"wipeDown", "snapshots", "systemJunk", "maintenance"}) {
        EXPECT_EQ(star(id), nullptr) << id;
        EXPECT_EQ(lastRunLabel(id), nullptr) << id;
    }
    saveScreen(*view, "all-tools");
    // Beside the sidebar of the narrowest window, and of a wide one, every
    // card's note is whole.
    for (int width : {1120 - 191, 1440 - 191}) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        settle();
        for (auto* note : view->findChildren<ClampedLabel*>())
            if (note->objectName().startsWith("note.")) {
                EXPECT_FALSE(note->isElided()) << note->objectName().toStdString();
            }
        saveScreen(*view, "all-tools-" + std::to_string(width + 191));
    }
}

TEST_F(AllToolsViewTest, SearchMatchesTitleOrNoteAsTypedAndReturnOpensTheFirstTool) {
    makeView();
    struct Case {
        QString search;
        std::vector<std::string> shown;
        std::optional<std::string> returnOpens; // none: Return is left alone
    };
    std::vector<std::string> everyToolButThree;
    // The first thirteen ids are matched against "trash"; duplicates, startup and downloads are
    // dropped, which leaves ten ids before the cloud and mail notes are checked.
    for (const auto& id : std::vector<std::string>(allIDs.begin(), allIDs.begin() + 13))
        if (id != "duplicates" && id != "startup" && id != "downloads") everyToolButThree.push_back(id);
    // The search reads the words shown: this desktop's notes of the cloud and
    // mail tools say they aren't available here and name no Trash.
    for (auto [id, note] : {std::pair{"cloud", S::cloudToolNote}, std::pair{"mailAttachments", S::mailToolNote}})
        if (!shownText(note).contains("trash", Qt::CaseInsensitive)) std::erase(everyToolButThree, id);
    for (const Case& c : std::vector<Case>{
             // The note of Large & old files mentions the Trash, ahead of the Trash bins tool.
             {"trash", everyToolButThree, "largeOld"},
             {"TRASH", everyToolButThree, "largeOld"},
             {"snapshot", {"snapshots"}, std::nullopt},
             {" ", allIDs, "duplicates"},
             {"no such tool", {}, std::nullopt},
         }) {
        SCOPED_TRACE(c.search.toStdString());
        state->setSelectedScreen("overview");
        type(c.search);
        EXPECT_EQ(visibleCards(), c.shown);
        EXPECT_EQ(pressReturn(), c.returnOpens.has_value());
        // With no tool to open, the selection must stay on the "overview" set before typing.
        EXPECT_EQ(state->selectedScreen(), c.returnOpens ? c.returnOpens : std::optional<std::string>("overview"));
        if (c.search == "trash") saveScreen(*view, "all-tools-search-trash");
    }
}

TEST_F(AllToolsViewTest, ReturnWithoutFocusInTheFieldOpensNothing) {
    makeView();
    // The text is set while the view holds focus, so the key press below reaches the view rather
    // than the field.
    search()->setText("junk");
    view->setFocus();
    settle();
    ASSERT_FALSE(search()->hasFocus());
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(state->selectedScreen(), std::optional<std::string>("overview"));
    // Ctrl+F puts the focus into the field, where Return then opens the tool.
    QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(search()->hasFocus());
    QTest::keyClick(search(), Qt::Key_Return);
    EXPECT_EQ(state->selectedScreen(), std::optional<std::string>("junk"));
}

TEST_F(AllToolsViewTest, StarsToggleFavouritesInOrderAndOpenSelectsTheEntry) {
    makeView();
    QTest::mouseClick(star("junk"), Qt::LeftButton);
    EXPECT_EQ(state->get(Settings::favourites), std::vector<std::string>{"junk"});
    EXPECT_EQ(star("junk")->toolTip(), shownText(S::removeFavourite));
    EXPECT_EQ(star("apps")->toolTip(), shownText(S::addFavourite));
    QTest::mouseClick(star("junk"), Qt::LeftButton);
    EXPECT_TRUE(state->get(Settings::favourites).empty()) << "starring twice leaves them as they were";
    QTest::mouseClick(star("similar"), Qt::LeftButton);
    QTest::mouseClick(star("apps"), Qt::LeftButton);
    EXPECT_EQ(state->get(Settings::favourites), (std::vector<std::string>{"similar", "apps"}));
    EXPECT_EQ(star("apps")->accessibleName(), shownText(S::removeFavourite));
    saveScreen(*view, "all-tools-favourites");

    QTest::mouseClick(view->findChild<QPushButton*>("open.maintenance"), Qt::LeftButton);
    EXPECT_EQ(state->selectedScreen(), std::optional<std::string>("maintenance"));
}

// The entry's module "Tool junk" is what ties this run to the junk tool's card.
TEST_F(AllToolsViewTest, LastRunComesFromTheLogWhenShownAndNotAfter) {
    Date when = Date::now();
    LogEntry entry(UUID::random(), when, "Tool junk", Destination::trash, (temp / "a").string(), 10, std::nullopt,
                   Outcome::movedToTrash, std::nullopt, std::nullopt);
    // Appended before makeView, so the view finds it when it is built.
    log->append({entry});
    makeView();
    EXPECT_EQ(lastRunLabel("junk")->text(),
              shownText(S::lastRunLine(platform::abbreviatedDateShortTime(when))));
    const QString never = shownText(std::string(S::lastRun) + ": " + std::string(S::never));
    EXPECT_EQ(lastRunLabel("apps")->text(), never);

    // An action while the screen stays shows only when it is shown again.
    LogEntry later = entry;
    later.module = "Tool apps";
    log->append({later});
    // The view already shown keeps its "never" line for apps.
    EXPECT_EQ(lastRunLabel("apps")->text(), never);
    // A newly built view reads the log again and now finds the apps entry.
    view = std::make_unique<AllToolsView>(context());
    EXPECT_NE(lastRunLabel("apps")->text(), never);
}
