/*
 * Pins the whole navigation table: the seven pillars in sidebar order, each with its raw value,
 * title, default screen and tabs. Further checks assert that every tool screen id is a tab of
 * exactly one pillar. They also pin how pillar() maps screen identifiers, with no identifier, an
 * empty one, an unknown one or one in the wrong case all falling back to overview.
 */
#include "OrvoCleanApp/Shell/NavPillar.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace orvo;
using C = NavPillar::Case;

namespace {

using Tabs = std::vector<NavPillar::Tab>;

// One expected pillar: its case, raw value, sidebar title, the screen it opens first, and its tabs
// in display order.
struct PillarRow {
    C pillar;
    std::string raw;
    std::string title;
    std::string defaultScreen;
    Tabs tabs;
};

// The whole navigation table, in sidebar order.
const std::vector<PillarRow> table{
    {C::overview, "overview", "Overview", "overview", {}},
    {C::checkup, "checkup", "Check-up", "checkup", {}},
    {C::clean,
     "clean",
     "Clean",
     "junk",
     {{"junk", "User junk"},
      {"systemJunk", "System junk"},
      {"trashBins", "Trash bins"},
      {"mailAttachments", "Mail attachments"}}},
    {C::storage,
     "storage",
     "Storage",
     "storageMap",
     {{"storageMap", "Storage map"},
      {"largeOld", "Large & old files"},
      {"duplicates", "Duplicate files"},
      {"similar", "Similar photos"},
      {"photosLibrary", "Photos library"},
      {"downloads", "Downloads tidy-up"},
      {"cloud", "iCloud downloads"}}},
    {C::apps, "apps", "Apps", "apps", {{"apps", "Apps & leftovers"}, {"updater", "App updates"}, {"permissions", "App permissions"}}},
    {C::security, "security", "Security & Privacy", "security", {{"security", "Security check"}, {"privacy", "Privacy"}}},
    {C::system,
     "system",
     "System",
     "startup",
     {{"startup", "Startup items"},
      {"maintenance", "Maintenance"},
      {"snapshots", "Local snapshots"},
      {"wipeDown", "Wipe-down mode"}}},
};

} // namespace

TEST(NavPillar, EveryPillarHasItsTitleTabsAndDefaultScreenInSidebarOrder) {
    ASSERT_EQ(NavPillar::allCases().size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        NavPillar pillar = NavPillar::allCases()[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(pillar, NavPillar(row.pillar));
        EXPECT_EQ(pillar.rawValue(), row.raw);
        EXPECT_EQ(pillar.title(), row.title);
        EXPECT_EQ(pillar.tabs(), row.tabs);
        EXPECT_EQ(pillar.defaultScreen(), row.defaultScreen);
        // Coming back to a pillar's own default screen finds the pillar again.
        EXPECT_EQ(NavPillar::pillar(pillar.defaultScreen()), pillar);
    }
}

TEST(NavPillar, EveryToolAndScreenIsTheTabOfExactlyOnePillar) {
    const std::vector<std::string> screens{
        "duplicates", "largeOld",  "junk",      "apps",        "startup",       "storageMap", "downloads",
        "similar",    "trashBins", "privacy",   "security",    "cloud",         "mailAttachments",
        "wipeDown",   "snapshots", "permissions", "photosLibrary", "updater",   "systemJunk", "maintenance"};
    // A multiset keeps duplicates: the 20 ids must match the total number of tabs, and each id
    // must be counted once, so no id can sit under two pillars.
    std::multiset<std::string> tabIDs;
    for (const auto& pillar : NavPillar::allCases())
        for (const auto& tab : pillar.tabs()) tabIDs.insert(tab.id);
    EXPECT_EQ(tabIDs.size(), screens.size());
    for (const auto& id : screens) EXPECT_EQ(tabIDs.count(id), 1u) << id;
}

// Identifiers match case-sensitively: "Junk" is unknown and falls back to overview, as do nullopt,
// "" and the non-tab screens "allTools" and "settings".
TEST(NavPillar, PillarForAScreenIdentifier) {
    const std::vector<std::pair<std::optional<std::string>, C>> cases{
        {std::nullopt, C::overview},  {"overview", C::overview},    {"allTools", C::overview},
        {"settings", C::overview},    {"", C::overview},            {"Junk", C::overview},
        {"checkup", C::checkup},      {"photosLibrary", C::storage}, {"wipeDown", C::system},
        {"snapshots", C::system},     {"maintenance", C::system},   {"privacy", C::security},
        {"systemJunk", C::clean},     {"apps", C::apps},            {"security", C::security},
        {"storageMap", C::storage},   {"mailAttachments", C::clean}, {"updater", C::apps},
    };
    for (const auto& [id, pillar] : cases) EXPECT_EQ(NavPillar::pillar(id), NavPillar(pillar)) << id.value_or("(none)");
}
