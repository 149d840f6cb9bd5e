// Reading the settings at start-up: defaults, the kind and value checks of each
// key, and a round trip through the settings file.

#include "OrvoCleanAppTests/Support/AppStateFixture.hpp"

using namespace orvo;
using namespace orvo::test;
using platform::UserDefaults;
using Value = UserDefaults::Value;
using Strings = std::vector<std::string>;

namespace {
std::set<std::string, std::less<>> builtInFolders() {
    return {DuplicateOptions::builtInFolderNames.begin(), DuplicateOptions::builtInFolderNames.end()};
}
} // namespace

TEST_F(AppStateFixture, AnEmptyStoreGivesEveryDefaultAndWritesNothing) {
    auto state = makeState();
    EXPECT_EQ(state->retentionDays(), 90);
    EXPECT_FALSE(state->permanentCaches());
    EXPECT_TRUE(state->userExclusions().empty());
    EXPECT_EQ(state->duplicateOptions(), DuplicateOptions(1'000'000, builtInFolders(), true));
    EXPECT_EQ(state->largeOldOptions(), (LargeOldOptions{100'000'000, LargeOldOptions::AgeSource::lastOpened, {}}));
    EXPECT_EQ(state->appsUnusedMonths(), 6);
    EXPECT_TRUE(state->favourites().empty());
    EXPECT_EQ(state->checkupIncluded(), (std::set<std::string>{"junk", "largeOld", "apps", "startup"}));
    EXPECT_EQ(state->reminder(), ReminderInterval::off);
    EXPECT_FALSE(state->lastCheckup());
    EXPECT_TRUE(state->overviewHidden().empty());
    EXPECT_EQ(state->wipeDownMinutes(), 3);
    EXPECT_TRUE(state->downloadsIgnoredSources().empty());
    EXPECT_FALSE(state->securityRevocation());
    EXPECT_FALSE(state->securityClamAV());
    EXPECT_TRUE(state->securityWatch());
    EXPECT_EQ(state->cloudMinimumMB(), 50);
    EXPECT_EQ(state->similarStrictness(), SimilarStrictness::normal);
    EXPECT_TRUE(state->menuBarShown());
    EXPECT_FALSE(state->alertsOn());
    // The values that live only while the application runs.
    EXPECT_EQ(state->selectedScreen(), "overview");
    EXPECT_FALSE(state->reminderDenied());
    EXPECT_FALSE(state->alertsDenied());
    EXPECT_TRUE(state->tools().empty());
    ASSERT_TRUE(state->checkup());
    EXPECT_TRUE(state->checkup()->tools().empty());
    EXPECT_EQ(state->checkup()->junkToolID(), "junk");
    EXPECT_TRUE(state->checkup()->included().empty());

    // Start-up with the tools: the check-up takes the default tools, the log 90 days.
    state->installTools({tool("duplicates"), tool("junk"), tool("storageMap"), tool("largeOld")});
    EXPECT_EQ(log->retention(), 90 * 86400.0);
    ASSERT_TRUE(state->checkup());
    EXPECT_EQ(state->checkup()->included(), state->checkupIncluded());
    Strings checked;
    for (const auto& entry : state->checkup()->tools()) checked.push_back(entry.id);
    EXPECT_EQ(checked, (Strings{"duplicates", "junk", "largeOld"})) << "every tool but the storage map";
    EXPECT_EQ(state->checkup()->tools()[1].session, state->tools()[1].session) << "the same session";

    EXPECT_TRUE(defaults->keys().empty()) << "start-up writes no key";
    EXPECT_TRUE(menuBar->calls.empty());
}

namespace {

// One stored value and what start-up makes of it.
struct ReadCase {
    std::string name;
    std::string key;
    Value stored;
    std::function<void(const AppState&)> expect;
};

std::vector<ReadCase> readCases() {
    using Age = LargeOldOptions::AgeSource;
    return {
        {"EmptyCheckupList", "checkupIncluded", UserDefaults::Array{},
         [](const AppState& s) { EXPECT_TRUE(s.checkupIncluded().empty()); }},
        {"CheckupList", "checkupIncluded", UserDefaults::Array{Value("junk"), Value("cloud"), Value("junk")},
         [](const AppState& s) { EXPECT_EQ(s.checkupIncluded(), (std::set<std::string>{"cloud", "junk"})); }},
        {"CheckupListWithANumber", "checkupIncluded", UserDefaults::Array{Value("junk"), Value(2)},
         [](const AppState& s) { EXPECT_EQ(s.checkupIncluded(), AppState::defaultCheckupIncluded()); }},
        {"WipeDownNotAChoice", "wipeDownMinutes", 7, [](const AppState& s) { EXPECT_EQ(s.wipeDownMinutes(), 3); }},
        {"WipeDownBelowTheChoices", "wipeDownMinutes", -5, [](const AppState& s) { EXPECT_EQ(s.wipeDownMinutes(), 3); }},
        {"WipeDownChoice", "wipeDownMinutes", 10, [](const AppState& s) { EXPECT_EQ(s.wipeDownMinutes(), 10); }},
        {"WipeDownAsText", "wipeDownMinutes", "5", [](const AppState& s) { EXPECT_EQ(s.wipeDownMinutes(), 3); }},
        {"CloudNotAChoice", "cloudMinimumMB", 20, [](const AppState& s) { EXPECT_EQ(s.cloudMinimumMB(), 50); }},
        {"CloudChoice", "cloudMinimumMB", 500, [](const AppState& s) { EXPECT_EQ(s.cloudMinimumMB(), 500); }},
        {"AgeSourceInOtherCase", "largeAgeSource", "Modified",
         [](const AppState& s) { EXPECT_EQ(s.largeOldOptions().ageSource, Age::lastOpened); }},
        {"AgeSourceModified", "largeAgeSource", "modified",
         [](const AppState& s) { EXPECT_EQ(s.largeOldOptions().ageSource, Age::modified); }},
        {"StrictnessInOtherCase", "similarStrictness", "Strict",
         [](const AppState& s) { EXPECT_EQ(s.similarStrictness(), SimilarStrictness::normal); }},
        {"StrictnessLoose", "similarStrictness", "loose",
         [](const AppState& s) { EXPECT_EQ(s.similarStrictness(), SimilarStrictness::loose); }},
        {"StringWhereAListBelongs", "dupExcludedFolders", "node_modules",
         [](const AppState& s) { EXPECT_EQ(s.duplicateOptions().excludedFolderNames, builtInFolders()); }},
        {"ExcludedFolders", "dupExcludedFolders", UserDefaults::Array{Value("z"), Value("a")},
         [](const AppState& s) {
             EXPECT_EQ(s.duplicateOptions().excludedFolderNames, (std::set<std::string, std::less<>>{"a", "z"}));
         }},
        {"ReminderNotAChoice", "checkupReminder", 5,
         [](const AppState& s) { EXPECT_EQ(s.reminder(), ReminderInterval::off); }},
        {"ReminderTwoWeeks", "checkupReminder", 14,
         [](const AppState& s) { EXPECT_EQ(s.reminder(), ReminderInterval::twoWeeks); }},
        {"MinimumSizeAsText", "dupMinimumSize", "5000000",
         [](const AppState& s) { EXPECT_EQ(s.duplicateOptions().minimumSize, 1'000'000); }},
        {"MinimumSize", "dupMinimumSize", 5'000'000,
         [](const AppState& s) { EXPECT_EQ(s.duplicateOptions().minimumSize, 5'000'000); }},
        {"OverviewHiddenWithAString", "overviewHidden",
         UserDefaults::Dictionary{{"a", Value(1.7e9)}, {"b", Value("soon")}},
         [](const AppState& s) { EXPECT_TRUE(s.overviewHidden().empty()); }},
        {"OverviewHidden", "overviewHidden", UserDefaults::Dictionary{{"a", Value(1.5e9)}, {"b", Value(1700000000)}},
         [](const AppState& s) {
             EXPECT_EQ(s.overviewHidden(),
                       (std::map<std::string, Date>{{"a", Date::fromUnix(1.5e9)}, {"b", Date::fromUnix(1.7e9)}}));
         }},
        {"RetentionAsBoolean", "logRetentionDays", true, [](const AppState& s) { EXPECT_EQ(s.retentionDays(), 90); }},
        {"RetentionForever", "logRetentionDays", 0, [](const AppState& s) { EXPECT_EQ(s.retentionDays(), 0); }},
        {"NegativeRetentionUnchecked", "logRetentionDays", -3,
         [](const AppState& s) { EXPECT_EQ(s.retentionDays(), -3); }},
        {"MenuBarAsNumber", "menuBarShown", 0, [](const AppState& s) { EXPECT_TRUE(s.menuBarShown()); }},
        {"MenuBarHidden", "menuBarShown", false, [](const AppState& s) { EXPECT_FALSE(s.menuBarShown()); }},
        {"PermanentCachesAsText", "permanentlyDeleteRegenerableCaches", "YES",
         [](const AppState& s) { EXPECT_FALSE(s.permanentCaches()); }},
        {"SkipHiddenOff", "dupSkipHidden", false,
         [](const AppState& s) { EXPECT_FALSE(s.duplicateOptions().skipHiddenFiles); }},
        {"MinimumAgeMonths", "largeMinAgeMonths", 12,
         [](const AppState& s) { EXPECT_EQ(s.largeOldOptions().minimumAgeMonths, 12); }},
        {"MinimumAgeAsReal", "largeMinAgeMonths", 2.5,
         [](const AppState& s) { EXPECT_FALSE(s.largeOldOptions().minimumAgeMonths); }},
        {"LastCheckup", "lastCheckup", Date{700000000},
         [](const AppState& s) { EXPECT_EQ(s.lastCheckup(), Date{700000000}); }},
        {"LastCheckupAsText", "lastCheckup", "2024-05-01T12:00:00Z",
         [](const AppState& s) { EXPECT_FALSE(s.lastCheckup()); }},
        {"UserExclusions", "userExclusions", UserDefaults::Array{Value("/b/x"), Value("/a")},
         [](const AppState& s) { EXPECT_EQ(s.userExclusions(), (std::vector<URL>{"/b/x", "/a"})); }},
        {"FavouritesInOrder", "favouriteTools", UserDefaults::Array{Value("junk"), Value("apps")},
         [](const AppState& s) { EXPECT_EQ(s.favourites(), (Strings{"junk", "apps"})); }},
        {"IgnoredSources", "downloadsIgnoredSources", UserDefaults::Array{Value("site:example.com")},
         [](const AppState& s) { EXPECT_EQ(s.downloadsIgnoredSources(), (Strings{"site:example.com"})); }},
        {"AppsUnusedMonths", "appsUnusedMonths", 12, [](const AppState& s) { EXPECT_EQ(s.appsUnusedMonths(), 12); }},
        {"SecurityWatchOff", "securityWatch", false, [](const AppState& s) { EXPECT_FALSE(s.securityWatch()); }},
        {"ClamAVOn", "securityClamAV", true, [](const AppState& s) { EXPECT_TRUE(s.securityClamAV()); }},
        {"RevocationOn", "securityRevocation", true, [](const AppState& s) { EXPECT_TRUE(s.securityRevocation()); }},
        {"AlertsOn", "alertsOn", true, [](const AppState& s) { EXPECT_TRUE(s.alertsOn()); }},
        {"ThresholdAsReal", "largeThreshold", 5e8,
         [](const AppState& s) { EXPECT_EQ(s.largeOldOptions().threshold, 100'000'000); }},
    };
}

class ReadRule : public AppStateFixture, public ::testing::WithParamInterface<ReadCase> {};

} // namespace

TEST_P(ReadRule, StartUpReadsTheStoredValueAndLeavesItInTheStore) {
    const ReadCase& read = GetParam();
    defaults->set(read.key, read.stored);
    auto state = makeState();
    read.expect(*state);
    // Nothing is rewritten at start-up, not even a value that failed its check.
    EXPECT_EQ(defaults->object(read.key), read.stored);
    EXPECT_EQ(defaults->keys(), (Strings{read.key}));
}

INSTANTIATE_TEST_SUITE_P(AppState, ReadRule, ::testing::ValuesIn(readCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(AppStateFixture, SettingsSurviveARestartThroughTheSettingsFile) {
    auto file = temp / "config" / "Orvo Clean" / "com.krellwicklabs.orvoclean.plist";
    defaults = UserDefaults::atFile(file);
    {
        auto state = makeState();
        state->setRetentionDays(30);
        state->setPermanentCaches(true);
        state->setUserExclusions({"/srv/media", home / "Movies"});
        state->setDuplicateOptions(DuplicateOptions(2048, {"b", "a"}, false));
        state->setLargeOldOptions({5'000'000, LargeOldOptions::AgeSource::modified, 18});
        state->setAppsUnusedMonths(3);
        state->setFavourites({"junk", "apps"});
        state->setCheckupIncluded({"duplicates"});
        state->assignReminder(ReminderInterval::monthly);
        state->setLastCheckup(Date{736257600});
        state->setOverviewHidden({{"tip", Date::fromUnix(1.7e9 + 0.5)}});
        state->setWipeDownMinutes(10);
        state->setMenuBarShown(false);
        state->assignAlertsOn(true);
        state->setSimilarStrictness(SimilarStrictness::strict);
        state->setDownloadsIgnoredSources({"app:Firefox", "site:example.com"});
        state->setSecurityRevocation(true);
        state->setSecurityClamAV(true);
        state->setCloudMinimumMB(100);
        state->setSecurityWatch(false);
        EXPECT_FALSE(defaults->lastWriteError());
    }
    defaults = UserDefaults::atFile(file);
    auto state = makeState();
    EXPECT_EQ(state->retentionDays(), 30);
    EXPECT_TRUE(state->permanentCaches());
    EXPECT_EQ(state->userExclusions(), (std::vector<URL>{"/srv/media", home / "Movies"}));
    EXPECT_EQ(state->duplicateOptions(), DuplicateOptions(2048, {"a", "b"}, false));
    EXPECT_EQ(state->largeOldOptions(), (LargeOldOptions{5'000'000, LargeOldOptions::AgeSource::modified, 18}));
    EXPECT_EQ(state->appsUnusedMonths(), 3);
    EXPECT_EQ(state->favourites(), (Strings{"junk", "apps"}));
    EXPECT_EQ(state->checkupIncluded(), (std::set<std::string>{"duplicates"}));
    EXPECT_EQ(state->reminder(), ReminderInterval::monthly);
    EXPECT_EQ(state->lastCheckup(), Date{736257600});
    EXPECT_EQ(state->overviewHidden(), (std::map<std::string, Date>{{"tip", Date::fromUnix(1.7e9 + 0.5)}}));
    EXPECT_EQ(state->wipeDownMinutes(), 10);
    EXPECT_FALSE(state->menuBarShown());
    EXPECT_TRUE(state->alertsOn());
    EXPECT_EQ(state->similarStrictness(), SimilarStrictness::strict);
    EXPECT_EQ(state->downloadsIgnoredSources(), (Strings{"app:Firefox", "site:example.com"}));
    EXPECT_TRUE(state->securityRevocation());
    EXPECT_TRUE(state->securityClamAV());
    EXPECT_EQ(state->cloudMinimumMB(), 100);
    EXPECT_FALSE(state->securityWatch());
}
