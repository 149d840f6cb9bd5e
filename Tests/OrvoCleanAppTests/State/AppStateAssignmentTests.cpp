// Assigning fields: who is told, what is written, and what is set in motion,
// also when the value assigned is the one held.

#include "OrvoCleanAppTests/Support/AppStateFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoScanners/Photos/SimilarPhotosScanner.hpp"

using namespace orvo;
using namespace orvo::test;
using platform::UserDefaults;
using Value = UserDefaults::Value;
using Strings = std::vector<std::string>;

// An assignment equal to the held value tells no observer, but it still rewrites the defaults key
// and reapplies retention to the log, which repairs both after outside changes.
TEST_F(AppStateFixture, AnEqualRetentionTellsNoOneButWritesAndAppliesAgain) {
    auto state = makeState();
    state->installTools({tool("junk")});
    // Changed behind the state's back: the next assignment puts both right.
    defaults->set("logRetentionDays", 5);
    log->setRetention(1.0);
    takeTold();

    state->set(Settings::retentionDays, 90);
    EXPECT_TRUE(takeTold().empty());
    EXPECT_EQ(defaults->integer("logRetentionDays"), 90);
    // Retention is applied in seconds: 90 days times 86400 gives 7,776,000.
    EXPECT_EQ(log->retention(), 90 * 86400.0);

    // Zero is a real change, so it is told, and the log is left with no retention limit.
    state->set(Settings::retentionDays, 0);
    EXPECT_EQ(takeTold(), (Strings{"retentionDays"}));
    EXPECT_EQ(defaults->integer("logRetentionDays"), 0);
    EXPECT_FALSE(log->retention()) << "0 keeps entries forever";
}

// The held value is already true, yet each true assignment replays the four menu bar calls, so two
// assignments give eight calls.
TEST_F(AppStateFixture, ShowingTheMenuBarRunsItsFollowUpsOnEveryAssignment) {
    auto state = makeState();
    const Strings shown{"refresh", "restartTimer", "watchTrash", "applyWatches"};
    state->set(Settings::menuBarShown, true);
    state->set(Settings::menuBarShown, true);
    EXPECT_EQ(menuBar->take(), (Strings{shown[0], shown[1], shown[2], shown[3], shown[0], shown[1], shown[2], shown[3]}));
    EXPECT_TRUE(takeTold().empty()) << "it was shown already";
    EXPECT_EQ(defaults->boolean("menuBarShown"), true);

    // Hiding makes only the stop call, and since it changes the value it is told.
    state->set(Settings::menuBarShown, false);
    EXPECT_EQ(menuBar->take(), (Strings{"stop"}));
    EXPECT_EQ(takeTold(), (Strings{"menuBarShown"}));
    EXPECT_EQ(defaults->boolean("menuBarShown"), false);

    // The security watch only reapplies watches; true is already held, so no one is told.
    state->set(Settings::securityWatch, true);
    EXPECT_EQ(menuBar->take(), (Strings{"applyWatches"}));
    EXPECT_TRUE(takeTold().empty());
    EXPECT_EQ(defaults->boolean("securityWatch"), true);
}

// Starting replays the four calls only when the stored setting says shown.
TEST_F(AppStateFixture, AtLaunchTheMenuBarStartsOnlyWhenShown) {
    auto state = makeState();
    state->startMenuBar();
    EXPECT_EQ(menuBar->take(), (Strings{"refresh", "restartTimer", "watchTrash", "applyWatches"}));
    // Written before the second state is made, so that state reads the menu bar as hidden.
    defaults->set("menuBarShown", false);
    auto hidden = makeState();
    hidden->startMenuBar();
    EXPECT_TRUE(menuBar->take().empty());
    EXPECT_EQ(defaults->boolean("menuBarShown"), false) << "starting writes no setting";
}

// Run-time values are never written to defaults and never reach the menu bar; only real changes
// are told, in the order they happen.
TEST_F(AppStateFixture, RunTimeValuesAreNeitherStoredNorFollowedUp) {
    auto state = makeState();
    state->setSelectedScreen("overview");
    state->setReminderDenied(false);
    state->setAlertsDenied(false);
    EXPECT_TRUE(takeTold().empty());
    state->setSelectedScreen(std::nullopt);
    state->setReminderDenied(true);
    EXPECT_EQ(takeTold(), (Strings{"selectedScreen", "reminderDenied"}));
    EXPECT_TRUE(defaults->keys().empty());
    EXPECT_TRUE(menuBar->calls.empty());

    // The check-up by identity: the same object does nothing at all.
    auto checkup = state->checkup();
    // Setting the very object already held tells no one.
    state->setCheckup(checkup);
    EXPECT_TRUE(takeTold().empty());
    // A newly made check-up is a different object, so it is told.
    state->setCheckup(Checkup::make({}, "junk", {}, main));
    EXPECT_EQ(takeTold(), (Strings{"checkup"}));
    // The tools tell always.
    state->setTools({});
    EXPECT_EQ(takeTold(), (Strings{"tools"}));
}

namespace {

// One assignment and the key it leaves behind (absent: the key is removed).
struct WriteCase {
    // Also used as the suffix of the instantiated test's name.
    std::string name;
    std::function<void(AppState&)> assign;
    std::string key;
    std::optional<Value> written;
    std::string field; // the field whose observers are told
    // Runs ahead of the assignment so that the removal cases start from a stored value; whatever
    // it tells is drained before the check.
    std::function<void(AppState&)> before = [](AppState&) {};
};

// Values are stored in defaults form: the check-up set and the duplicate folder set come back
// sorted, with uppercase first for the folders, the user exclusions and ignored sources keep their
// order, the date drops its fraction (1000.5 is stored as 1000), the weekly reminder becomes 7,
// and enums become their names. All duplicate and large-old fields tell one combined options
// field.
std::vector<WriteCase> writeCases() {
    using Array = UserDefaults::Array;
    return {
        {"Retention", [](AppState& s) { s.set(Settings::retentionDays, 30); }, "logRetentionDays", Value(30),
         "retentionDays"},
        {"PermanentCaches", [](AppState& s) { s.set(Settings::permanentCaches, true); },
         "permanentlyDeleteRegenerableCaches", Value(true), "permanentCaches"},
        {"UserExclusions",
         [](AppState& s) { s.set(Settings::userExclusions, {"/b", "/a/c"}); },
         "userExclusions", Value(Array{Value("/b"), Value("/a/c")}), "userExclusions"},
        {"AppsUnusedMonths", [](AppState& s) { s.set(Settings::appsUnusedMonths, 12); }, "appsUnusedMonths", Value(12),
         "appsUnusedMonths"},
        {"Favourites",
         [](AppState& s) { s.set(Settings::favourites, {"junk", "apps"}); },
         "favouriteTools", Value(Array{Value("junk"), Value("apps")}), "favourites"},
        {"CheckupIncluded",
         [](AppState& s) { s.set(Settings::checkupIncluded, {"largeOld", "apps"}); },
         "checkupIncluded", Value(Array{Value("apps"), Value("largeOld")}), "checkupIncluded"},
        {"Reminder", [](AppState& s) { s.set(Settings::reminder, ReminderInterval::weekly); }, "checkupReminder",
         Value(7), "reminder"},
        {"LastCheckup", [](AppState& s) { s.set(Settings::lastCheckup, Date{1000.5}); }, "lastCheckup",
         Value(Date{1000}), "lastCheckup"},
        {"NoLastCheckup", [](AppState& s) { s.set(Settings::lastCheckup, std::nullopt); }, "lastCheckup", std::nullopt,
         "lastCheckup", [](AppState& s) { s.set(Settings::lastCheckup, Date{1000}); }},
        {"OverviewHidden",
         [](AppState& s) { s.set(Settings::overviewHidden, {{"tip", Date::fromUnix(1.5e9)}}); },
         "overviewHidden", Value(UserDefaults::Dictionary{{"tip", Value(1.5e9)}}), "overviewHidden"},
        {"WipeDown", [](AppState& s) { s.set(Settings::wipeDownMinutes, 5); }, "wipeDownMinutes", Value(5),
         "wipeDownMinutes"},
        {"AlertsOn", [](AppState& s) { s.set(Settings::alertsOn, true); }, "alertsOn", Value(true), "alertsOn"},
        {"Strictness", [](AppState& s) { s.set(Settings::similarStrictness, SimilarStrictness::loose); },
         "similarStrictness", Value("loose"), "similarStrictness"},
        {"IgnoredSources",
         [](AppState& s) { s.set(Settings::downloadsIgnoredSources, {"site:b", "site:a"}); },
         "downloadsIgnoredSources", Value(Array{Value("site:b"), Value("site:a")}), "downloadsIgnoredSources"},
        {"Revocation", [](AppState& s) { s.set(Settings::securityRevocation, true); }, "securityRevocation",
         Value(true), "securityRevocation"},
        {"ClamAV", [](AppState& s) { s.set(Settings::securityClamAV, true); }, "securityClamAV", Value(true),
         "securityClamAV"},
        {"CloudMinimum", [](AppState& s) { s.set(Settings::cloudMinimumMB, 10); }, "cloudMinimumMB", Value(10),
         "cloudMinimumMB"},
        {"SecurityWatch", [](AppState& s) { s.set(Settings::securityWatch, false); }, "securityWatch", Value(false),
         "securityWatch"},
        {"MenuBar", [](AppState& s) { s.set(Settings::menuBarShown, false); }, "menuBarShown", Value(false),
         "menuBarShown"},
        {"DuplicateFoldersSorted",
         [](AppState& s) { s.set(Settings::dupExcludedFolders, {"node_modules", "B", "a"}); },
         "dupExcludedFolders", Value(Array{Value("B"), Value("a"), Value("node_modules")}), "duplicateOptions"},
        {"DuplicateMinimum", [](AppState& s) { s.set(Settings::dupMinimumSize, 5); }, "dupMinimumSize", Value(5),
         "duplicateOptions"},
        {"DuplicateHidden", [](AppState& s) { s.set(Settings::dupSkipHidden, false); }, "dupSkipHidden", Value(false),
         "duplicateOptions"},
        {"LargeThreshold", [](AppState& s) { s.set(Settings::largeThreshold, 7); }, "largeThreshold", Value(7),
         "largeOldOptions"},
        {"LargeAgeSource", [](AppState& s) { s.set(Settings::largeAgeSource, LargeOldOptions::AgeSource::modified); },
         "largeAgeSource", Value("modified"), "largeOldOptions"},
        {"LargeMinimumAge", [](AppState& s) { s.set(Settings::largeMinAgeMonths, 3); }, "largeMinAgeMonths", Value(3),
         "largeOldOptions"},
        {"NoLargeMinimumAge", [](AppState& s) { s.set(Settings::largeMinAgeMonths, std::nullopt); },
         "largeMinAgeMonths", std::nullopt, "largeOldOptions",
         [](AppState& s) { s.set(Settings::largeMinAgeMonths, 3); }},
    };
}

// Joins the fixture with the case list so each WriteCase runs as its own test.
class WriteRule : public AppStateFixture, public ::testing::WithParamInterface<WriteCase> {};

} // namespace

// The key is first overwritten from outside, so the equal second assignment has to rewrite it from
// the field and tell no one.
TEST_P(WriteRule, AnAssignmentWritesItsKeyAndTellsItsField) {
    const WriteCase& write = GetParam();
    auto state = makeState();
    write.before(*state);
    takeTold();
    write.assign(*state);
    // For the removal cases object() gives nothing, matching an absent written value.
    EXPECT_EQ(defaults->object(write.key), write.written);
    EXPECT_EQ(takeTold(), (Strings{write.field}));

    // Assigned again, equal: the key is written again from the field, and no one is told.
    defaults->set(write.key, "changed from outside");
    write.assign(*state);
    EXPECT_EQ(defaults->object(write.key), write.written);
    EXPECT_TRUE(takeTold().empty());
}

// Names each instance by its case name.
INSTANTIATE_TEST_SUITE_P(AppState, WriteRule, ::testing::ValuesIn(writeCases()),
                         [](const auto& info) { return info.param.name; });

// Exclusions and the cache flag are pushed to every installed session at once, and each session
// keeps its catalog.
TEST_F(AppStateFixture, SettingsReachEverySessionAtOnceEvenWhenEqual) {
    auto state = makeState();
    state->installTools({tool("junk"), tool("apps")});
    for (const auto& entry : state->tools()) {
        EXPECT_EQ(entry.session->settings().catalogHome, home);
        EXPECT_FALSE(entry.session->settings().permanentlyDeleteRegenerableCaches);
        EXPECT_TRUE(entry.session->exclusions().userPaths.empty());
    }

    state->set(Settings::userExclusions, {home / "Archive"});
    state->set(Settings::permanentCaches, true);
    for (const auto& entry : state->tools()) {
        EXPECT_TRUE(entry.session->settings().permanentlyDeleteRegenerableCaches);
        EXPECT_TRUE(entry.session->settings().catalog) << "the session keeps its catalog";
        EXPECT_EQ(entry.session->exclusions().userPaths, (std::vector<URL>{home / "Archive"}));
        EXPECT_TRUE(entry.session->exclusions().ignoresNothing());
    }

    // A session changed behind the state's back is put right by an equal assignment.
    auto session = state->tools()[1].session;
    RemovalSettings changed = session->settings();
    changed.permanentlyDeleteRegenerableCaches = false;
    session->setSettings(changed);
    session->setExclusions(Exclusions());
    takeTold();
    state->set(Settings::permanentCaches, true);
    EXPECT_TRUE(takeTold().empty());
    EXPECT_TRUE(session->settings().permanentlyDeleteRegenerableCaches);
    EXPECT_EQ(session->exclusions().userPaths, (std::vector<URL>{home / "Archive"}));
    EXPECT_EQ(defaults->boolean("permanentlyDeleteRegenerableCaches"), true);
}

// The duplicate, large-old and similar-photo scanners are rebuilt from settings at install and
// again on each change of their options, keeping their other hooks; any other scanner keeps its
// own object.
TEST_F(AppStateFixture, ScannersWhoseOptionsAreSettingsAreMadeAgain) {
    auto marker = std::make_shared<int>(0);
    // marker counts calls, so the test can prove that the rebuilt scanner still holds this hook.
    LargeOldScanner::LastUsedRecord lastOpened = [marker] {
        ++*marker;
        return LargeOldScanner::LastOpened([](const URL&) { return std::optional<Date>(); });
    };
    auto largeOld = std::make_shared<LargeOldScanner>(LargeOldOptions{}, temp / "elsewhere", lastOpened);
    auto duplicates = std::make_shared<DuplicateScanner>(DuplicateOptions(1, {}, true));
    auto junk = std::make_shared<FakeScanner>("junk");
    auto printer = std::make_shared<platform::ImageFeaturePrinter>();
    auto similar = std::make_shared<SimilarPhotosScanner>(SimilarPhotosOptions{SimilarStrictness::strict}, printer);
    auto state = makeState();
    state->installTools({tool("duplicates", duplicates), tool("largeOld", largeOld), tool("junk", junk),
                         tool("similar", similar)});
    // Installing tells the tools first, then the check-up.
    EXPECT_EQ(takeTold(), (Strings{"tools", "checkup"}));

    // Start-up already made them from the settings.
    auto madeDuplicates = std::dynamic_pointer_cast<const DuplicateScanner>(state->tools()[0].session->scanner());
    ASSERT_TRUE(madeDuplicates);
    EXPECT_NE(madeDuplicates, duplicates);
    EXPECT_EQ(madeDuplicates->options, Settings::duplicateOptions(state->settings()));

    // A change in place adds the name, rebuilds the scanner and tells only the combined options
    // field.
    state->change(Settings::dupExcludedFolders, [](Settings::Names& names) { names.insert("vendor"); });
    madeDuplicates = std::dynamic_pointer_cast<const DuplicateScanner>(state->tools()[0].session->scanner());
    EXPECT_EQ(madeDuplicates->options.excludedFolderNames.count("vendor"), 1u);
    // Six names are stored once vendor is in.
    EXPECT_EQ(defaults->stringArray("dupExcludedFolders")->size(), 6u);
    EXPECT_EQ(takeTold(), (Strings{"duplicateOptions"}));

    state->set(Settings::largeThreshold, 42);
    state->set(Settings::largeAgeSource, LargeOldOptions::AgeSource::modified);
    state->set(Settings::largeMinAgeMonths, 6);
    const LargeOldOptions options{42, LargeOldOptions::AgeSource::modified, 6};
    auto madeLargeOld = std::dynamic_pointer_cast<const LargeOldScanner>(state->tools()[1].session->scanner());
    ASSERT_TRUE(madeLargeOld);
    EXPECT_EQ(madeLargeOld->options, options);
    // home comes from the state, not from the folder the original scanner was given.
    EXPECT_EQ(madeLargeOld->home, home) << "the home folder's real path";
    // Calling the kept hook bumps marker from 0 to 1.
    madeLargeOld->lastOpened();
    EXPECT_EQ(*marker, 1) << "its other hooks are kept";

    state->set(Settings::similarStrictness, SimilarStrictness::loose);
    auto madeSimilar = std::dynamic_pointer_cast<const SimilarPhotosScanner>(state->tools()[3].session->scanner());
    ASSERT_TRUE(madeSimilar);
    EXPECT_EQ(madeSimilar->options.strictness, SimilarStrictness::loose);
    EXPECT_EQ(madeSimilar->printer(), printer) << "its printer is kept";

    // The junk scanner is the same object that was installed.
    EXPECT_EQ(state->tools()[2].session->scanner(), junk) << "other scanners are kept";
    EXPECT_EQ(state->tools()[2].session->scanner()->moduleID(), "junk");
}

// The check-up object stays the same while its included set follows the setting.
TEST_F(AppStateFixture, TheCheckupFollowsTheIncludedTools) {
    auto state = makeState();
    state->installTools({tool("junk"), tool("apps"), tool("cloud")});
    auto checkup = state->checkup();
    EXPECT_EQ(checkup->included(), AppState::defaultCheckupIncluded());

    state->set(Settings::checkupIncluded, {"cloud"});
    EXPECT_EQ(checkup->included(), (std::set<std::string>{"cloud"}));
    std::vector<Checkup::CardState::Case> cards;
    for (const auto& card : checkup->cards()) cards.push_back(card.state.kind);
    using Case = Checkup::CardState::Case;
    // With only cloud included, the three cards come back as skipped, skipped, waiting.
    EXPECT_EQ(cards, (std::vector<Case>{Case::skipped, Case::skipped, Case::waiting}));
}

// change() tells, writes and follows up every time, even when the mutator changes nothing.
TEST_F(AppStateFixture, AChangeInPlaceAlwaysTellsAndFollowsUp) {
    auto state = makeState();
    state->installTools({tool("downloads")});
    takeTold();
    state->change(Settings::downloadsIgnoredSources, [](Strings& sources) { sources.push_back("site:example.com"); });
    EXPECT_EQ(takeTold(), (Strings{"downloadsIgnoredSources"}));
    EXPECT_EQ(defaults->stringArray("downloadsIgnoredSources"), (Strings{"site:example.com"}));

    // Even a change that changes nothing.
    defaults->remove("downloadsIgnoredSources");
    state->change(Settings::downloadsIgnoredSources, [](Strings&) {});
    EXPECT_EQ(takeTold(), (Strings{"downloadsIgnoredSources"}));
    EXPECT_EQ(defaults->stringArray("downloadsIgnoredSources"), (Strings{"site:example.com"}));
    // The scanners' settings carry the same list.
    EXPECT_EQ(state->scannerSettings().values->downloadsIgnoredSources, (Strings{"site:example.com"}));
}
