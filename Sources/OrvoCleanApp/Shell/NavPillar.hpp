#pragma once
// The seven pillars of the main window's sidebar and the navigation vocabulary
// around them: each pillar's title, its sub-tabs, the screen it opens when no
// tab is remembered, and the pillar that owns any screen identifier.
//
// A screen identifier is the one string that names a screen everywhere: the
// value of AppState::selectedScreen, a tool's id, a tab's id. Qt-free.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

class NavPillar {
public:
    // Declaration order is the sidebar order and the search order of pillar.
    enum class Case { overview, checkup, clean, storage, apps, security, system };

    struct Tab {
        std::string id; // the screen identifier the tab opens
        std::string title;
        friend bool operator==(const Tab&, const Tab&) = default;
    };

    constexpr NavPillar(Case value) : value_(value) {}

    static const std::array<NavPillar, 7>& allCases();
    std::string_view rawValue() const;

    std::string title() const;
    // Empty for overview and checkup.
    std::vector<Tab> tabs() const;
    std::string defaultScreen() const;
    // The id the sidebar's icon tile is styled by.
    std::string iconID() const;
    // Whether one of the tabs opens `id`.
    bool hasTab(std::string_view id) const;

    // The pillar that owns a screen identifier; overview for none and for
    // anything no tab names.
    static NavPillar pillar(const std::optional<std::string>& id);

    Case value() const { return value_; }
    friend bool operator==(NavPillar, NavPillar) = default;
    friend auto operator<=>(NavPillar a, NavPillar b) { return a.value_ <=> b.value_; }

private:
    Case value_;
};

} // namespace orvo
