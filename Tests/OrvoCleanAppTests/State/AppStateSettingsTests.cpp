// Reading the settings at start-up: defaults, the kind and value checks of each
// key, and a round trip through the settings file.

#include "OrvoCleanAppTests/Support/AppStateFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

using namespace orvo;
using namespace orvo::test;
using platform::UserDefaults;
using Value = UserDefaults::Value;
using Strings = std::vector<std::string>;

namespace {
// Copies the built-in folder names into a set with the same transparent comparator as
// excludedFolderNames, so expectations compare directly; these are the exclusions whenever nothing
// usable is stored.
std::set<std::string, std::less<>> builtInFolders() {
    return {DuplicateOptions::builtInFolderNames.begin(), DuplicateOptions::builtInFolderNames.end()};
}
} // namespace

TEST_F(AppStateFixture, AnEmptyStoreGivesEveryDefaultAndWritesNothing) {
    auto state = makeState();
    EXPECT_EQ(state->get(Settings::retentionDays), 90);
    EXPECT_FALSE(state->get(Settings::permanentCaches));
    EXPECT_TRUE(state->get(Settings::userExclusions).empty());
    // The duplicate defaults are a 1,000,000-byte minimum, the built-in folders and skipped hidden
    // files; the large-and-old ones a 100,000,000-byte threshold judged by last opened, with no
    // minimum age.
    EXPECT_EQ(Settings::duplicateOptions(state->settings()), DuplicateOptions(1'000'000, builtInFolders(), true));
    EXPECT_EQ(Settings::largeOldOptions(state->settings()),
              (LargeOldOptions{100'000'000, LargeOldOptions::AgeSource::lastOpened, {}}));
    EXPECT_EQ(state->get(Settings::appsUnusedMonths), 6);
    EXPECT_TRUE(state->get(Settings::favourites).empty());
    // The check-up list defaults to four tools even though the check-up itself includes none until
    // tools are installed.
    EXPECT_EQ(state->get(Settings::checkupIncluded), (std::set<std::string>{"junk", "largeOld", "apps", "startup"}));
    EXPECT_EQ(state->get(Settings::reminder), ReminderInterval::off);
    EXPECT_FALSE(state->get(Settings::lastCheckup));
    EXPECT_TRUE(state->get(Settings::overviewHidden).empty());
    EXPECT_EQ(state->get(Settings::wipeDownMinutes), 3);
    EXPECT_TRUE(state->get(Settings::downloadsIgnoredSources).empty());
    EXPECT_FALSE(state->get(Settings::securityRevocation));
    EXPECT_FALSE(state->get(Settings::securityClamAV));
    EXPECT_TRUE(state->get(Settings::securityWatch));
    EXPECT_EQ(state->get(Settings::cloudMinimumMB), 50);
    EXPECT_EQ(state->get(Settings::similarStrictness), SimilarStrictness::normal);
    EXPECT_TRUE(state->get(Settings::menuBarShown));
    EXPECT_FALSE(state->get(Settings::alertsOn));
    // The values that live only while the application runs.
    EXPECT_EQ(state->selectedScreen(), "overview");
    EXPECT_FALSE(state->reminderDenied());
    EXPECT_FALSE(state->alertsDenied());
    EXPECT_TRUE(state->tools().empty());
    // The check-up exists before installTools, but with no tools and an empty included set; the
    // setting's default reaches it only once tools are installed.
    ASSERT_TRUE(state->checkup());
    EXPECT_TRUE(state->checkup()->tools().empty());
    EXPECT_EQ(state->checkup()->junkToolID(), "junk");
    EXPECT_TRUE(state->checkup()->included().empty());

    // Start-up with the tools: the check-up takes the default tools, the log 90 days.
    state->installTools({tool("duplicates"), tool("junk"), tool("storageMap"), tool("largeOld")});
    // installTools hands the log its retention in seconds: 90 days × 86,400 = 7,776,000.
    EXPECT_EQ(log->retention(), 90 * 86400.0);
    ASSERT_TRUE(state->checkup());
    EXPECT_EQ(state->checkup()->included(), state->get(Settings::checkupIncluded));
    Strings checked;
    for (const auto& entry : state->checkup()->tools()) checked.push_back(entry.id);
    // The check-up keeps the installed order and leaves the storage map out.
    EXPECT_EQ(checked, (Strings{"duplicates", "junk", "largeOld"})) << "every tool but the storage map";
    // Index 1 is junk in both lists, since the skipped storage map sits after it, and the check-up
    // holds the very session object the tool does.
    EXPECT_EQ(state->checkup()->tools()[1].session, state->tools()[1].session) << "the same session";

    // Neither reading the store nor installing tools stores a key or touches the menu bar.
    EXPECT_TRUE(defaults->keys().empty()) << "start-up writes no key";
    EXPECT_TRUE(menuBar->calls.empty());
}

namespace {

// One stored value and what start-up makes of it.
struct ReadCase {
    // Becomes the suffix of the generated test name, so it must be unique and use only letters,
    // digits and underscores, as gtest requires.
    std::string name;
    std::string key;
    // Written under key before the state is made; its kind is picked to hit one reading rule.
    Value stored;
    // Checks what the state made of the stored value, before the store itself is checked.
    std::function<void(const AppState&)> expect;
};

// The rows show the reading rules: a value of the wrong kind, a list or dictionary with one
// element of another kind, a number outside a setting's choices, a name in other case, or a real
// where an integer belongs all read as the default; a value that passes is taken whole.
std::vector<ReadCase> readCases() {
    using Age = LargeOldOptions::AgeSource;
    // For example wipeDownMinutes 7 or -5 falls back to 3 and cloudMinimumMB 20 to 50, while 10
    // and 500 are kept; logRetentionDays has no range check, so 0 and -3 are kept as stored.
    return {
        {"EmptyCheckupList", "checkupIncluded", UserDefaults::Array{},
         [](const AppState& s) { EXPECT_TRUE(s.get(Settings::checkupIncluded).empty()); }},
        {"CheckupList", "checkupIncluded", UserDefaults::Array{Value("junk"), Value("cloud"), Value("junk")},
         [](const AppState& s) {
             // A set drops the doubled junk and sorts, so three stored names give two.
             EXPECT_EQ(s.get(Settings::checkupIncluded), (std::set<std::string>{"cloud", "junk"}));
         }},
        {"CheckupListWithANumber", "checkupIncluded", UserDefaults::Array{Value("junk"), Value(2)},
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::checkupIncluded), AppState::defaultCheckupIncluded()); }},
        {"WipeDownNotAChoice", "wipeDownMinutes", 7,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::wipeDownMinutes), 3); }},
        {"WipeDownBelowTheChoices", "wipeDownMinutes", -5,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::wipeDownMinutes), 3); }},
        {"WipeDownChoice", "wipeDownMinutes", 10,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::wipeDownMinutes), 10); }},
        {"WipeDownAsText", "wipeDownMinutes", "5",
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::wipeDownMinutes), 3); }},
        {"CloudNotAChoice", "cloudMinimumMB", 20,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::cloudMinimumMB), 50); }},
        {"CloudChoice", "cloudMinimumMB", 500,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::cloudMinimumMB), 500); }},
        {"AgeSourceInOtherCase", "largeAgeSource", "Modified",
         [](const AppState& s) { EXPECT_EQ(Settings::largeOldOptions(s.settings()).ageSource, Age::lastOpened); }},
        {"AgeSourceModified", "largeAgeSource", "modified",
         [](const AppState& s) { EXPECT_EQ(Settings::largeOldOptions(s.settings()).ageSource, Age::modified); }},
        {"StrictnessInOtherCase", "similarStrictness", "Strict",
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::similarStrictness), SimilarStrictness::normal); }},
        {"StrictnessLoose", "similarStrictness", "loose",
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::similarStrictness), SimilarStrictness::loose); }},
        {"StringWhereAListBelongs", "dupExcludedFolders", "node_modules",
         [](const AppState& s) {
             // A single string is not a list, so the built-in folders stay.
             EXPECT_EQ(Settings::duplicateOptions(s.settings()).excludedFolderNames, builtInFolders());
         }},
        {"ExcludedFolders", "dupExcludedFolders", UserDefaults::Array{Value("z"), Value("a")},
         [](const AppState& s) {
             // A stored list replaces the built-in names rather than adding to them, and comes
             // back sorted.
             EXPECT_EQ(Settings::duplicateOptions(s.settings()).excludedFolderNames,
                       (std::set<std::string, std::less<>>{"a", "z"}));
         }},
        {"ReminderNotAChoice", "checkupReminder", 5,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::reminder), ReminderInterval::off); }},
        {"ReminderTwoWeeks", "checkupReminder", 14,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::reminder), ReminderInterval::twoWeeks); }},
        {"MinimumSizeAsText", "dupMinimumSize", "5000000",
         [](const AppState& s) { EXPECT_EQ(Settings::duplicateOptions(s.settings()).minimumSize, 1'000'000); }},
        {"MinimumSize", "dupMinimumSize", 5'000'000,
         [](const AppState& s) { EXPECT_EQ(Settings::duplicateOptions(s.settings()).minimumSize, 5'000'000); }},
        {"OverviewHiddenWithAString", "overviewHidden",
         UserDefaults::Dictionary{{"a", Value(1.7e9)}, {"b", Value("soon")}},
         [](const AppState& s) { EXPECT_TRUE(s.get(Settings::overviewHidden).empty()); }},
        {"OverviewHidden", "overviewHidden", UserDefaults::Dictionary{{"a", Value(1.5e9)}, {"b", Value(1700000000)}},
         [](const AppState& s) {
             // Real 1.5e9 and integer 1700000000 are both read as Unix seconds; one text value, as
             // in the case before, empties the whole map instead.
             EXPECT_EQ(s.get(Settings::overviewHidden),
                       (std::map<std::string, Date>{{"a", Date::fromUnix(1.5e9)}, {"b", Date::fromUnix(1.7e9)}}));
         }},
        {"RetentionAsBoolean", "logRetentionDays", true,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::retentionDays), 90); }},
        {"RetentionForever", "logRetentionDays", 0,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::retentionDays), 0); }},
        {"NegativeRetentionUnchecked", "logRetentionDays", -3,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::retentionDays), -3); }},
        {"MenuBarAsNumber", "menuBarShown", 0, [](const AppState& s) { EXPECT_TRUE(s.get(Settings::menuBarShown)); }},
        {"MenuBarHidden", "menuBarShown", false,
         [](const AppState& s) { EXPECT_FALSE(s.get(Settings::menuBarShown)); }},
        {"PermanentCachesAsText", "permanentlyDeleteRegenerableCaches", "YES",
         [](const AppState& s) { EXPECT_FALSE(s.get(Settings::permanentCaches)); }},
        {"SkipHiddenOff", "dupSkipHidden", false,
         [](const AppState& s) { EXPECT_FALSE(Settings::duplicateOptions(s.settings()).skipHiddenFiles); }},
        {"MinimumAgeMonths", "largeMinAgeMonths", 12,
         [](const AppState& s) { EXPECT_EQ(Settings::largeOldOptions(s.settings()).minimumAgeMonths, 12); }},
        {"MinimumAgeAsReal", "largeMinAgeMonths", 2.5,
         [](const AppState& s) { EXPECT_FALSE(Settings::largeOldOptions(s.settings()).minimumAgeMonths); }},
        {"LastCheckup", "lastCheckup", Date{700000000},
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::lastCheckup), Date{700000000}); }},
        {"LastCheckupAsText", "lastCheckup", "2024-05-01T12:00:00Z",
         [](const AppState& s) { EXPECT_FALSE(s.get(Settings::lastCheckup)); }},
        {"UserExclusions", "userExclusions", UserDefaults::Array{Value("/b/x"), Value("/a")},
         [](const AppState& s) {
             // Paths are a list, so they keep the stored order instead of being sorted like the
             // check-up set.
             EXPECT_EQ(s.get(Settings::userExclusions), (std::vector<URL>{"/b/x", "/a"}));
         }},
        {"FavouritesInOrder", "favouriteTools", UserDefaults::Array{Value("junk"), Value("apps")},
         [](const AppState& s) {
             // Favourites keep their stored order as well.
             EXPECT_EQ(s.get(Settings::favourites), (Strings{"junk", "apps"}));
         }},
        {"IgnoredSources", "downloadsIgnoredSources", UserDefaults::Array{Value("site:example.com")},
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::downloadsIgnoredSources), (Strings{"site:example.com"})); }},
        {"AppsUnusedMonths", "appsUnusedMonths", 12,
         [](const AppState& s) { EXPECT_EQ(s.get(Settings::appsUnusedMonths), 12); }},
        {"SecurityWatchOff", "securityWatch", false,
         [](const AppState& s) { EXPECT_FALSE(s.get(Settings::securityWatch)); }},
        {"ClamAVOn", "securityClamAV", true, [](const AppState& s) { EXPECT_TRUE(s.get(Settings::securityClamAV)); }},
        {"RevocationOn", "securityRevocation", true,
         [](const AppState& s) { EXPECT_TRUE(s.get(Settings::securityRevocation)); }},
        {"AlertsOn", "alertsOn", true, [](const AppState& s) { EXPECT_TRUE(s.get(Settings::alertsOn)); }},
        {"ThresholdAsReal", "largeThreshold", 5e8,
         [](const AppState& s) { EXPECT_EQ(Settings::largeOldOptions(s.settings()).threshold, 100'000'000); }},
    };
}

// Joins the fixture with a ReadCase parameter so each row of readCases runs as its own test.
class ReadRule : public AppStateFixture, public ::testing::WithParamInterface<ReadCase> {};

} // namespace

TEST_P(ReadRule, StartUpReadsTheStoredValueAndLeavesItInTheStore) {
    const ReadCase& read = GetParam();
    // Only this one key is in the store before start-up.
    defaults->set(read.key, read.stored);
    auto state = makeState();
    read.expect(*state);
    // Nothing is rewritten at start-up, not even a value that failed its check.
    EXPECT_EQ(defaults->object(read.key), read.stored);
    EXPECT_EQ(defaults->keys(), (Strings{read.key}));
}

// Each row is instantiated under the AppState prefix and named by its name field.
INSTANTIATE_TEST_SUITE_P(AppState, ReadRule, ::testing::ValuesIn(readCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(AppStateFixture, SettingsSurviveARestartThroughTheSettingsFile) {
    auto file = temp / "config" / "Orvo Clean" / "com.krellwicklabs.orvoclean.plist";
    // The state writes through a store backed by a plist file under the temporary folder.
    defaults = UserDefaults::atFile(file);
    {
        // The first state lives in its own scope so it is gone before the file is opened again.
        auto state = makeState();
        state->set(Settings::retentionDays, 30);
        state->set(Settings::permanentCaches, true);
        // The second path is built under the fixture's home folder; the list order is checked on
        // reload.
        state->set(Settings::userExclusions, {"/srv/media", home / "Movies"});
        state->set(Settings::dupMinimumSize, 2048);
        // Stored as b then a, read back as the sorted set {a, b}.
        state->set(Settings::dupExcludedFolders, {"b", "a"});
        state->set(Settings::dupSkipHidden, false);
        state->set(Settings::largeThreshold, 5'000'000);
        state->set(Settings::largeAgeSource, LargeOldOptions::AgeSource::modified);
        state->set(Settings::largeMinAgeMonths, 18);
        state->set(Settings::appsUnusedMonths, 3);
        state->set(Settings::favourites, {"junk", "apps"});
        state->set(Settings::checkupIncluded, {"duplicates"});
        state->set(Settings::reminder, ReminderInterval::monthly);
        state->set(Settings::lastCheckup, Date{736257600});
        // Half a second past a whole Unix time checks that fractional seconds survive the file.
        state->set(Settings::overviewHidden, {{"tip", Date::fromUnix(1.7e9 + 0.5)}});
        state->set(Settings::wipeDownMinutes, 10);
        state->set(Settings::menuBarShown, false);
        state->set(Settings::alertsOn, true);
        state->set(Settings::similarStrictness, SimilarStrictness::strict);
        state->set(Settings::downloadsIgnoredSources, {"app:Firefox", "site:example.com"});
        state->set(Settings::securityRevocation, true);
        state->set(Settings::securityClamAV, true);
        state->set(Settings::cloudMinimumMB, 100);
        state->set(Settings::securityWatch, false);
        // Every write above reached the file without error.
        EXPECT_FALSE(defaults->lastWriteError());
    }
    // A second store opened on the same file, so each value below must come back from what the
    // first state wrote.
    defaults = UserDefaults::atFile(file);
    auto state = makeState();
    EXPECT_EQ(state->get(Settings::retentionDays), 30);
    EXPECT_TRUE(state->get(Settings::permanentCaches));
    EXPECT_EQ(state->get(Settings::userExclusions), (std::vector<URL>{"/srv/media", home / "Movies"}));
    // The duplicate and large-and-old values come back assembled into their option structs, with
    // the folders sorted.
    EXPECT_EQ(Settings::duplicateOptions(state->settings()), DuplicateOptions(2048, {"a", "b"}, false));
    EXPECT_EQ(Settings::largeOldOptions(state->settings()),
              (LargeOldOptions{5'000'000, LargeOldOptions::AgeSource::modified, 18}));
    EXPECT_EQ(state->get(Settings::appsUnusedMonths), 3);
    EXPECT_EQ(state->get(Settings::favourites), (Strings{"junk", "apps"}));
    EXPECT_EQ(state->get(Settings::checkupIncluded), (std::set<std::string>{"duplicates"}));
    EXPECT_EQ(state->get(Settings::reminder), ReminderInterval::monthly);
    EXPECT_EQ(state->get(Settings::lastCheckup), Date{736257600});
    EXPECT_EQ(state->get(Settings::overviewHidden),
              (std::map<std::string, Date>{{"tip", Date::fromUnix(1.7e9 + 0.5)}}));
    EXPECT_EQ(state->get(Settings::wipeDownMinutes), 10);
    EXPECT_FALSE(state->get(Settings::menuBarShown));
    EXPECT_TRUE(state->get(Settings::alertsOn));
    EXPECT_EQ(state->get(Settings::similarStrictness), SimilarStrictness::strict);
    EXPECT_EQ(state->get(Settings::downloadsIgnoredSources), (Strings{"app:Firefox", "site:example.com"}));
    EXPECT_TRUE(state->get(Settings::securityRevocation));
    EXPECT_TRUE(state->get(Settings::securityClamAV));
    EXPECT_EQ(state->get(Settings::cloudMinimumMB), 100);
    EXPECT_FALSE(state->get(Settings::securityWatch));
}
