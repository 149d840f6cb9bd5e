/*
 * Backs NavPillar with one static table indexed by the Case value: each row holds the raw value,
 * title, icon id and ordered tabs, and a tab is built through ToolRegistry either from a scan tool
 * or from a screen that is not a scan. Every accessor finds its row by casting the enum to an
 * index, so the table must keep the enum's declaration order. pillar() runs the mapping backwards,
 * checking the overview, allTools and checkup keys first and then searching each pillar's tabs in
 * allCases order.
 */
#include "OrvoCleanApp/Shell/NavPillar.hpp"

#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Checkup.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"

#include <algorithm>

namespace orvo {

namespace {

// A tab shows a scan tool or a screen that is not a scan, under its own title.
struct TabRow {
    std::string_view id;
    std::string_view title;
    // The two implicit constructors let one braced tab list mix ToolId and ScreenId values.
    TabRow(ToolId tool) : id(ToolRegistry::key(tool)), title(ToolRegistry::tool(tool).title) {}
    TabRow(ScreenId screen) : id(ToolRegistry::key(screen)), title(ToolRegistry::title(screen)) {}
};

struct PillarRow {
    NavPillar::Case value;
    std::string_view raw;
    std::string_view title;
    std::string_view icon;
    std::vector<TabRow> tabs;
};

const std::vector<PillarRow>& rows() {
    using C = NavPillar::Case;
    using T = ToolId;
    using Screen = ScreenId;
    // Built once on first use; rows follow Case order because row() indexes by the enum, so
    // Case::clean, value 2, reads the third row.
    static const std::vector<PillarRow> table{
        {C::overview, "overview", S::overviewTool, "overview", {}},
        {C::checkup, "checkup", S::checkupTool, "checkup", {}},
        {C::clean, "clean", S::pillarClean, "pillar.clean", {T::junk, Screen::systemJunk, T::trashBins, T::mailAttachments}},
        {C::storage,
         "storage",
         S::pillarStorage,
         "pillar.storage",
         {T::storageMap, T::largeOld, T::duplicates, T::similar, Screen::photosLibrary, T::downloads, T::cloud}},
        {C::apps, "apps", S::pillarApps, "pillar.apps", {T::apps, Screen::updater, Screen::permissions}},
        {C::security, "security", S::pillarSecurity, "pillar.security", {T::security, T::privacy}},
        {C::system,
         "system",
         S::pillarSystem,
         "pillar.system",
         {T::startup, Screen::maintenance, Screen::snapshots, Screen::wipeDown}},
    };
    return table;
}

// No bounds check; an enum value lies in 0 to 6 and the table has seven rows.
const PillarRow& row(NavPillar::Case value) { return rows()[static_cast<size_t>(value)]; }

} // namespace

const std::array<NavPillar, 7>& NavPillar::allCases() {
    static const std::array<NavPillar, 7> all{Case::overview, Case::checkup,  Case::clean, Case::storage,
                                              Case::apps,     Case::security, Case::system};
    return all;
}

std::string_view NavPillar::rawValue() const { return row(value_).raw; }

std::string NavPillar::title() const { return std::string(row(value_).title); }

std::vector<NavPillar::Tab> NavPillar::tabs() const {
    std::vector<Tab> made;
    // Tabs come out in table order, each view copied into owned strings.
    for (const auto& tab : row(value_).tabs) made.push_back({std::string(tab.id), std::string(tab.title)});
    return made;
}

std::string NavPillar::defaultScreen() const {
    const std::string overview(ToolRegistry::key(ScreenId::overview));
    // Overview and checkup have no tabs and open screens of their own.
    if (value_ == Case::overview) return overview;
    if (value_ == Case::checkup) return std::string(ToolRegistry::key(ScreenId::checkup));
    const auto& tabs = row(value_).tabs;
    // Any other pillar opens its first tab, so clean opens the junk tool's key; an empty tab list
    // falls back to overview.
    return tabs.empty() ? overview : std::string(tabs.front().id);
}

std::string NavPillar::iconID() const { return std::string(row(value_).icon); }

bool NavPillar::hasTab(std::string_view id) const {
    const auto& tabs = row(value_).tabs;
    return std::any_of(tabs.begin(), tabs.end(), [&](const TabRow& tab) { return tab.id == id; });
}

NavPillar NavPillar::pillar(const std::optional<std::string>& id) {
    // No id and the allTools key both belong to overview, as allTools has no pillar of its own.
    if (!id || *id == ToolRegistry::key(ScreenId::overview) || *id == ToolRegistry::key(ScreenId::allTools))
        return Case::overview;
    if (*id == ToolRegistry::key(ScreenId::checkup)) return Case::checkup;
    // The first match in allCases order wins, so an id listed under two pillars resolves to the
    // earlier one.
    for (const auto& pillar : allCases())
        if (pillar.hasTab(*id)) return pillar;
    // Ids that no tab names land on overview instead of failing.
    return Case::overview;
}

} // namespace orvo
