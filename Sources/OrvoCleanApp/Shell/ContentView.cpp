/*
 * Builds the main window's content: a splitter with a sidebar column on the left and a detail
 * column on the right. Each sidebar row carries one of two roles. A favourite's row holds a screen
 * identifier, and a pillar's row holds the pillar's case. Picking a row only writes the selected
 * screen into the shared AppState. The state's changed signal then runs selectedScreenChanged,
 * which records the tab, moves the highlight and rebuilds the detail. A change to the favourites
 * rebuilds the sidebar. lastTabByPillar_ lets a pillar picked again reopen its last tab.
 */
#include "OrvoCleanApp/Shell/ContentView.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Shell/SubTabBar.hpp"
#include "OrvoCleanApp/Shell/ToolView.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/AllTools.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// The screens that are not tools, in the order they are looked for.
constexpr ScreenId namedScreens[] = {
    ScreenId::overview,      ScreenId::checkup, ScreenId::allTools,   ScreenId::wipeDown,
    ScreenId::snapshots,     ScreenId::permissions, ScreenId::photosLibrary, ScreenId::updater,
    ScreenId::systemJunk,    ScreenId::maintenance,
};

// A pillar's row stores its NavPillar case as an int. Headings and gaps carry neither this role
// nor screenRole, so they match no pillar and name no screen.
constexpr int pillarRole = Qt::UserRole + 1;
// A favourite's row names the screen it opens.
constexpr int screenRole = Qt::UserRole + 2;

// A row drawn from a tile, whose colours stay when the row is selected.
QListWidgetItem* tileRow(QListWidget* list, std::string_view style, const QString& title) {
    // The same pixmap is added for both the Normal and the Selected modes, so the list's selection
    // does not restyle the tile.
    QIcon tile;
    QPixmap drawn = IconTile::pixmap(ToolRegistry::styleOf(style), 22);
    tile.addPixmap(drawn, QIcon::Normal);
    tile.addPixmap(drawn, QIcon::Selected);
    auto* row = new QListWidgetItem(tile, title, list);
    // The height of 34 sets each row's height.
    row->setSizeHint(QSize(10, 34));
    return row;
}

// An empty row 12 high that parts two sections. NoItemFlags keeps it from being clicked or
// selected.
void addGap(QListWidget* list) {
    auto* gap = new QListWidgetItem(list);
    gap->setFlags(Qt::NoItemFlags);
    gap->setSizeHint(QSize(10, 12));
}

} // namespace

// sidebar_ and detail_ are made without a parent here. They are handed to their widgets further
// down.
ContentView::ContentView(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), context_(context), sidebar_(new QListWidget), detail_(new QVBoxLayout) {
    setObjectName(QStringLiteral("contentView"));
    auto* whole = new QHBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    whole->addWidget(split);

    // Sidebar: the app's name over the pillars, in two sections.
    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("sidebarColumn"));
    side->setMinimumWidth(190);
    side->setAutoFillBackground(true);
    QPalette sidePalette = side->palette();
    // darker(104) divides the colour's value by 1.04, so the sidebar is about 4% darker than the
    // window.
    sidePalette.setColor(QPalette::Window, SystemColor::windowBackground().darker(104));
    side->setPalette(sidePalette);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(10, 14, 10, 10);
    sideColumn->setSpacing(8);
    auto* name = new QLabel(qshown(S::appName), side);
    name->setObjectName(QStringLiteral("sidebarTitle"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(textFont(TextStyle::headline));
    name->setContentsMargins(8, 0, 0, 0);
    sideColumn->addWidget(name);

    sidebar_->setParent(side);
    sidebar_->setObjectName(QStringLiteral("tools"));
    sidebar_->setAccessibleName(qshown(S::appName));
    sidebar_->setFrameShape(QFrame::NoFrame);
    // The icon size is taken from a real tile drawn at 22, in logical units. On a 2× display the
    // pixmap is about 44 device pixels, but the icon size stays 22.
    sidebar_->setIconSize(IconTile::pixmap(ToolRegistry::styleOf(ToolRegistry::key(ScreenId::overview)), 22).deviceIndependentSize().toSize());
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setFont(textFont(TextStyle::body));
    sidebar_->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; outline: none; }"
        "QListWidget::item { padding: 1px 4px; border-radius: 6px; color: palette(window-text); }"
        "QListWidget::item:selected { background: rgba(0, 0, 0, 22); color: palette(window-text); }"));
    fillSidebar();
    sideColumn->addWidget(sidebar_, 1);
    split->addWidget(side);

    auto* detail = new QWidget;
    detail->setObjectName(QStringLiteral("detail"));
    detail->setLayout(detail_);
    detail_->setContentsMargins(0, 0, 0, 0);
    detail_->setSpacing(0);
    split->addWidget(detail);
    // The sidebar keeps its width as the window grows, and the detail takes all extra room. The
    // split starts at about 210 to 1000.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({210, 1000});

    // Headings and gaps cannot be selected, so a chosen row is either a favourite or a pillar. An
    // empty selection, as when a click deselects the row, restores the highlight and does not
    // change the screen.
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        auto chosen = sidebar_->selectedItems();
        if (chosen.isEmpty()) {
            choosePillar(std::nullopt);
            return;
        }
        if (const QVariant screen = chosen.front()->data(screenRole); screen.isValid()) {
            context_.state.state().setSelectedScreen(screen.toString().toStdString());
            // The pillar of the favourite's screen keeps the highlight.
            highlightPillar();
            return;
        }
        choosePillar(NavPillar(static_cast<NavPillar::Case>(chosen.front()->data(pillarRole).toInt())));
    });
    // Rebuilding the sidebar clears its selection, so the highlight is set again afterwards. A
    // change to the tools also rebuilds the detail, because a ToolView is made from the tool's
    // current entry.
    connect(&context_.state, &AppStateObject::changed, this, [this](AppState::Field field) {
        if (field == AppState::Field::favourites) {
            fillSidebar();
            highlightPillar();
        }
        if (field == AppState::Field::selectedScreen || field == AppState::Field::tools) selectedScreenChanged();
    });
    // Shows whatever screen the state already holds when the view is built.
    selectedScreenChanged();
}

void ContentView::fillSidebar() {
    // Without the blocker, clearing and adding rows would fire itemSelectionChanged, and that
    // would write the selected screen.
    QSignalBlocker quiet(sidebar_);
    sidebar_->clear();
    // The starred tools come first, in the order they were starred, under their
    // own heading; an identifier this window doesn't know has no row.
    const AppState& state = context_.state.state();
    bool headed = false;
    // Each favourite is looked up among the tools first, then among the named screens. For
    // example, with the favourites ["a", "gone"], where "gone" matches neither, only "a" gets a
    // row. If no favourite is known, there is neither a heading nor a gap.
    for (const auto& id : state.get(Settings::favourites)) {
        const auto tool = std::find_if(state.tools().begin(), state.tools().end(),
                                       [&](const AppState::Tool& each) { return each.id == id; });
        const auto screen = std::find_if(std::begin(namedScreens), std::end(namedScreens),
                                         [&](ScreenId each) { return ToolRegistry::key(each) == id; });
        if (tool == state.tools().end() && screen == std::end(namedScreens)) continue;
        if (!headed) {
            auto* heading = new QListWidgetItem(qshown(S::favourites), sidebar_);
            heading->setFlags(Qt::NoItemFlags);
            heading->setFont(textFont(TextStyle::caption, QFont::DemiBold));
            heading->setSizeHint(QSize(10, 22));
            headed = true;
        }
        // When an identifier is both a tool and a named screen, the tool's title is used.
        const std::string title =
            tool != state.tools().end() ? tool->title : std::string(ToolRegistry::title(*screen));
        auto* row = tileRow(sidebar_, id, qshown(title));
        row->setData(screenRole, QString::fromStdString(id));
    }
    if (headed) addGap(sidebar_);
    for (const auto& pillar : NavPillar::allCases()) {
        // The gap between the two sections.
        if (pillar == NavPillar::Case::clean) addGap(sidebar_);
        auto* row = tileRow(sidebar_, pillar.iconID(), qshown(pillar.title()));
        row->setData(pillarRole, static_cast<int>(pillar.value()));
    }
}

// The pillar is derived from the selected screen's identifier. A screen opened from a favourite
// therefore still highlights its pillar.
NavPillar ContentView::selectedPillar() const { return NavPillar::pillar(context_.state.state().selectedScreen()); }

void ContentView::choosePillar(std::optional<NavPillar> pillar) {
    AppState& state = context_.state.state();
    if (!pillar) {
        // The selection always follows the screen: show it again.
        highlightPillar();
        return;
    }
    // The identifier of these two pillars' screens is the pillar's own raw value, and no tab is
    // remembered for them. Any other pillar opens its remembered tab, or its default screen on the
    // first visit.
    if (*pillar == NavPillar::Case::overview || *pillar == NavPillar::Case::checkup) {
        state.setSelectedScreen(std::string(pillar->rawValue()));
        return;
    }
    auto remembered = lastTabByPillar_.find(*pillar);
    state.setSelectedScreen(remembered != lastTabByPillar_.end() ? remembered->second : pillar->defaultScreen());
}

void ContentView::selectedScreenChanged() {
    // rememberTab also catches screens reached from a favourite or elsewhere, so the pillar later
    // returns to them.
    rememberTab();
    highlightPillar();
    showDetail();
}

void ContentView::rememberTab() {
    const auto& id = context_.state.state().selectedScreen();
    if (!id) return;
    NavPillar pillar = NavPillar::pillar(id);
    // Only an identifier that is one of the pillar's tabs is stored. Any other screen leaves the
    // remembered tab as it was.
    if (pillar.hasTab(*id)) lastTabByPillar_[pillar] = *id;
}

void ContentView::highlightPillar() {
    NavPillar pillar = selectedPillar();
    // The blocker stops these selection changes from reaching the handler, which would otherwise
    // call choosePillar again.
    QSignalBlocker quiet(sidebar_);
    for (int row = 0; row < sidebar_->count(); ++row) {
        auto* item = sidebar_->item(row);
        bool isPillar = item->data(pillarRole).isValid();
        // Every pillar row is set on or off, and favourite rows always end up deselected.
        item->setSelected(isPillar && item->data(pillarRole).toInt() == static_cast<int>(pillar.value()));
        // NoUpdate moves the current (keyboard) item without touching the selection just set.
        if (item->isSelected()) sidebar_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    }
}

void ContentView::showDetail() {
    // Everything below is made afresh: leaving a screen and coming back starts it anew.
    for (QWidget* old : {static_cast<QWidget*>(tabBar_), divider_, screen_}) {
        if (!old) continue;
        // Hidden first so that it stops painting at once. deleteLater frees it only once control
        // returns to the event loop.
        old->hide();
        detail_->removeWidget(old);
        old->deleteLater();
    }
    // Cleared so that a pillar without tabs leaves no stale pointers behind for subTabBar().
    tabBar_ = nullptr;
    divider_ = nullptr;
    screen_ = nullptr;

    const auto& selected = context_.state.state().selectedScreen();
    NavPillar pillar = NavPillar::pillar(selected);
    auto tabs = pillar.tabs();
    if (!tabs.empty()) {
        // When nothing is selected, the pillar's default screen is the tab shown as current. A tab
        // click records the tab and then writes the state, and the state's changed signal rebuilds
        // this detail.
        tabBar_ = new SubTabBar(std::move(tabs), selected.value_or(pillar.defaultScreen()),
                                [this, pillar](const std::string& id) {
                                    lastTabByPillar_[pillar] = id;
                                    context_.state.state().setSelectedScreen(id);
                                });
        detail_->addWidget(tabBar_);
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 30);"));
        divider_ = line;
        detail_->addWidget(divider_);
    }
    screen_ = screenView(selected);
    // A stretch of 1 gives the screen all the height left below the bar and the line.
    detail_->addWidget(screen_, 1);
    if (tabBar_) tabBar_->show();
    if (divider_) divider_->show();
    screen_->show();
}

QWidget* ContentView::screenView(const std::optional<std::string>& id) {
    if (id) {
        for (ScreenId named : namedScreens) {
            if (ToolRegistry::key(named) != *id) continue;
            // Named screens are checked before tools, so a named screen wins if a tool shares its
            // key. A factory that makes nothing leaves a placeholder in its place.
            QWidget* made = context_.screens.makeScreen(ToolRegistry::key(named), context_);
            if (!made) made = new Placeholder(qshown(S::toolsHeader), "sparkles");
            made->setWindowTitle(qshown(ToolRegistry::title(named)));
            return made;
        }
        for (const auto& tool : context_.state.state().tools())
            if (tool.id == *id) return new ToolView(context_, tool);
    }
    // An absent or unknown identifier gets the placeholder.
    return new Placeholder(qshown(S::toolsHeader), "sparkles");
}

} // namespace orvo
