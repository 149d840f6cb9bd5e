#pragma once
// The main window's content: the sidebar of favourites and pillars beside the detail area,
// which shows the pillar's sub-tabs (when it has any) over the screen whose
// identifier is the state's selected screen. Navigation is that one value:
// the sidebar and the tabs only write it, and both follow it. The view
// remembers the last tab shown per pillar, so coming back returns to it.

#include "OrvoCleanApp/Shell/NavPillar.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"

#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QListWidget;
class QVBoxLayout;

namespace orvo {

class SubTabBar;

class ContentView : public QWidget {
    Q_OBJECT

public:
    explicit ContentView(const ScreenContext& context, QWidget* parent = nullptr);

    // The pillar the sidebar highlights.
    NavPillar selectedPillar() const;
    const std::map<NavPillar, std::string>& lastTabByPillar() const { return lastTabByPillar_; }
    // The screen shown now, and the tab bar (null for pillars without tabs).
    QWidget* screen() const { return screen_; }
    SubTabBar* subTabBar() const { return tabBar_; }
    QListWidget* sidebar() const { return sidebar_; }

    // What picking a sidebar row does; none leaves everything as it is.
    void choosePillar(std::optional<NavPillar> pillar);
    // The screen for an identifier, made afresh.
    QWidget* screenView(const std::optional<std::string>& id);

private:
    // The favourites over the pillars, made afresh when the favourites change.
    void fillSidebar();
    void selectedScreenChanged();
    void rememberTab();
    void showDetail();
    void highlightPillar();

    ScreenContext context_;
    std::map<NavPillar, std::string> lastTabByPillar_;
    QListWidget* sidebar_;
    QVBoxLayout* detail_;
    SubTabBar* tabBar_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* screen_ = nullptr;
};

} // namespace orvo
