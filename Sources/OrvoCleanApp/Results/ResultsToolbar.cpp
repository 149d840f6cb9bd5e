// The row above the banners: the way back to the tool's scope page (to change
// its places or options and scan anew), the search, the sort menu, the keep
// menu, the kind and location filters (shown only where there are copies) and
// the details switch.
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

// Builds the row of controls above the banners and keeps it in step with the view's state. Each
// control feeds one setter: the search box feeds setSearch, the sort menu feeds setSort, the kind
// and location boxes feed setKind and setLocation, and the switch feeds setShowDetails. The sort
// and keep menus are left empty here and refilled each time they open, so their checks and entries
// match the state of that moment. updateToolbar runs after groups or filters change: it shows the
// keep button and the kind filter only when some group holds copies, rebuilds the location list
// from the session's scope and points each box back at the current choice.
void ResultsView::buildToolbar(QVBoxLayout* into) {
    auto* bar = new QWidget(content_);
    bar->setObjectName(QStringLiteral("resultsToolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);

    auto* newScan = new QToolButton(bar);
    newScan->setObjectName(QStringLiteral("newScan"));
    newScan->setText(qshown(S::newScan));
    newScan->setToolTip(qshown(S::newScan));
    newScan->setIcon(Symbols::icon("chevron.left", 16, palette().color(QPalette::ButtonText)));
    newScan->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newScan->setAutoRaise(true);
    // As the completion page's Done: the result goes, the scope page comes back.
    connect(newScan, &QToolButton::clicked, this, [this] { session_->reset(); });
    row->addWidget(newScan);

    search_ = new QLineEdit(bar);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(qshown(S::search));
    search_->setClearButtonEnabled(true);
    search_->setMaximumWidth(320);
    // textChanged also fires when setSearch writes the box itself; setSearch returns early on an
    // unchanged string, so the two never loop.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setSearch(text.toStdString()); });
    // The search may grow up to 320 wide, and the stretch after it takes the rest of the room,
    // pushing the menus and filters to the right.
    row->addWidget(search_, 1);
    row->addStretch(1);

    sortButton_ = new QToolButton(bar);
    sortButton_->setObjectName(QStringLiteral("sortMenu"));
    sortButton_->setText(qshown(S::sortBy));
    // InstantPopup opens the menu on a plain click, with no separate arrow.
    sortButton_->setPopupMode(QToolButton::InstantPopup);
    auto* sortMenu = new QMenu(sortButton_);
    // The menu is refilled on every opening, so its checks follow state_ rather than the state at
    // build time.
    connect(sortMenu, &QMenu::aboutToShow, this, &ResultsView::fillSortMenu);
    sortButton_->setMenu(sortMenu);
    row->addWidget(sortButton_);

    keepButton_ = new QToolButton(bar);
    keepButton_->setObjectName(QStringLiteral("keepMenu"));
    keepButton_->setPopupMode(QToolButton::InstantPopup);
    auto* keep = new QMenu(keepButton_);
    connect(keep, &QMenu::aboutToShow, this, &ResultsView::fillKeepMenu);
    keepButton_->setMenu(keep);
    row->addWidget(keepButton_);

    kindFilter_ = new QComboBox(bar);
    kindFilter_->setObjectName(QStringLiteral("kindFilter"));
    kindFilter_->setAccessibleName(qshown(S::kindFilter));
    kindFilter_->setToolTip(qshown(S::kindFilter));
    // This first entry carries no data, and the activated handler reads that empty string as no
    // kind filter.
    kindFilter_->addItem(qshown(S::allKinds));
    for (ContentKind kind : allCases<ContentKind>())
        kindFilter_->addItem(qshown(S::kind(kind)), qtext(rawValue(kind)));
    // activated fires only on the user's pick, not on setCurrentIndex, so updateToolbar
    // re-pointing the box never calls back into setKind.
    connect(kindFilter_, &QComboBox::activated, this, [this](int index) {
        const QString value = kindFilter_->itemData(index).toString();
        setKind(value.isEmpty() ? std::nullopt : std::optional<std::string>(value.toStdString()));
    });
    row->addWidget(kindFilter_);

    locationFilter_ = new QComboBox(bar);
    locationFilter_->setObjectName(QStringLiteral("locationFilter"));
    locationFilter_->setAccessibleName(qshown(S::locationFilter));
    locationFilter_->setToolTip(qshown(S::locationFilter));
    // Entry data is a root's full native path, or empty for the first entry, which clears the
    // location filter.
    connect(locationFilter_, &QComboBox::activated, this, [this](int index) {
        const QString value = locationFilter_->itemData(index).toString();
        setLocation(value.isEmpty() ? std::nullopt : std::optional<URL>(URL(value.toStdString())));
    });
    row->addWidget(locationFilter_);

    detailsToggle_ = new QToolButton(bar);
    detailsToggle_->setObjectName(QStringLiteral("toggleDetails"));
    detailsToggle_->setText(qshown(S::details));
    detailsToggle_->setIcon(Symbols::icon("sidebar.right", 16, palette().color(QPalette::ButtonText)));
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsToggle_->setCheckable(true);
    // toggled also fires when setShowDetails checks the switch; the handler then runs
    // setShowDetails once more with the same value and stops there, because the switch already
    // matches.
    connect(detailsToggle_, &QToolButton::toggled, this, [this](bool on) { setShowDetails(on); });
    row->addWidget(detailsToggle_);
    into->addWidget(bar);
}

void ResultsView::updateToolbar() {
    // Copies are present when at least one group is marked isCopies; with none, the keep and kind
    // controls stay hidden.
    const bool copies = std::any_of(groups_.begin(), groups_.end(), [](const auto& g) { return g.isCopies; });
    // The title reads keep-in-this while the sidebar's chosen group is a copy group, and
    // keep-in-all otherwise.
    keepButton_->setText(qshown(results::selectedCopyGroup(groups_, state_.group) ? S::keepInThis : S::keepInAll));
    keepButton_->setVisible(copies);
    kindFilter_->setVisible(copies);
    updateLocations();
    // With fewer than two roots the filter would only choose between all locations and that same
    // single place, so it stays hidden.
    locationFilter_->setVisible(copies && session_->scope().size() >= 2);
    // findData gives -1 when the stored kind is not in the list; std::max turns that into 0, and
    // the box then shows all kinds while state_.kind keeps its value.
    const int kindIndex = state_.kind ? kindFilter_->findData(QString::fromStdString(*state_.kind)) : 0;
    kindFilter_->setCurrentIndex(std::max(kindIndex, 0));
}

void ResultsView::updateLocations() {
    // The list is rebuilt from scratch on each update, so a scope change never leaves stale roots
    // behind.
    locationFilter_->clear();
    locationFilter_->addItem(qshown(S::allLocations));
    int current = 0;
    for (const auto& root : session_->scope()) {
        // The entry shows only the root's last path part, and its data holds the full path.
        locationFilter_->addItem(QString::fromStdString(root.filename().native()), QString::fromStdString(root.native()));
        // Roots are matched by native path. count() - 1 is the entry just added: with scope [A, B]
        // and B chosen, current becomes 2.
        if (state_.location && state_.location->native() == root.native()) current = locationFilter_->count() - 1;
    }
    locationFilter_->setCurrentIndex(current);
}

void ResultsView::fillSortMenu() {
    QMenu* menu = sortButton_->menu();
    menu->clear();
    // The date-based sort choices follow the scanner's date column, and fall back to modified when
    // no scanner is set.
    const DateField column = session_->scanner() ? session_->scanner()->dateColumn() : DateField::modified;
    menu->addSection(qshown(S::sortBy));
    // The action group makes the key entries exclusive, so only one key shows checked at a time.
    auto* keys = new QActionGroup(menu);
    for (const auto& choice : results::sortChoices(column)) {
        QAction* action = menu->addAction(qshown(choice.title));
        action->setCheckable(true);
        action->setChecked(state_.sortKey == choice.key);
        keys->addAction(action);
        // Picking a key keeps the current order.
        connect(action, &QAction::triggered, this, [this, key = choice.key] { setSort(key, state_.ascending); });
    }
    menu->addSection(qshown(S::sortOrder));
    auto* order = new QActionGroup(menu);
    for (bool ascending : {true, false}) {
        QAction* action = menu->addAction(qshown(ascending ? S::ascending : S::descending));
        action->setCheckable(true);
        action->setChecked(state_.ascending == ascending);
        order->addAction(action);
        // Picking an order keeps the current key.
        connect(action, &QAction::triggered, this, [this, ascending] { setSort(state_.sortKey, ascending); });
    }
}

} // namespace orvo
