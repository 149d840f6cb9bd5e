// The table of the shown folder's children: single selection bound to the
// highlighted node, a double click that opens, and the context menu.
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"

#include "OrvoCleanApp/StorageMap/StorageListModel.hpp"
#include "OrvoCleanApp/StorageMap/TreemapView.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSplitter>
#include <QTableView>

#include <algorithm>

namespace orvo {

// Builds the list inside split_ and ties it to this view: rows come from StorageListModel, which
// is given this view, user selections reach tableSelectionChanged, and the table's resizes and the
// viewport's double clicks go through eventFilter.
void StorageMapView::buildTable() {
    table_ = new QTableView(split_);
    table_->setObjectName(QStringLiteral("mapList"));
    listModel_ = new StorageListModel(*this, table_);
    table_->setModel(listModel_);
    table_->setItemDelegateForColumn(StorageListModel::name, new StorageNameDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setMinimumWidth(380);
    // Row order comes only from the sort menu through visibleChildren; the header's clicks are
    // turned off below as well.
    table_->setSortingEnabled(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Fixed rows and columns: the table never measures a hundred thousand rows.
    auto* rows = table_->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(24);
    auto* columns = table_->horizontalHeader();
    columns->setSectionsClickable(false);
    columns->setHighlightSections(false);
    columns->setMinimumSectionSize(28);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    // Tick, items and modified keep fixed widths, the name takes whatever is left, and the size
    // stays interactive so layoutColumns can narrow it.
    columns->setSectionResizeMode(StorageListModel::tick, QHeaderView::Fixed);
    columns->setSectionResizeMode(StorageListModel::items, QHeaderView::Fixed);
    columns->setSectionResizeMode(StorageListModel::modified, QHeaderView::Fixed);
    columns->setSectionResizeMode(StorageListModel::name, QHeaderView::Stretch);
    // These widths are the figures layoutColumns tests against: 110 for size, 70 for items and 108
    // for modified.
    columns->resizeSection(StorageListModel::tick, 28);
    columns->resizeSection(StorageListModel::size, 110);
    columns->resizeSection(StorageListModel::items, 70);
    columns->resizeSection(StorageListModel::modified, 108);
    // Connected after setModel, because setModel gives the view a new selection model and a
    // connection made earlier would watch the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &StorageMapView::tableSelectionChanged);
    connect(listModel_, &QAbstractItemModel::modelReset, this, [this] {
        // The model's reset keeps the selection model; its signal is lost on a reset.
        syncTableSelection();
    });
    // A double click opens the row under it whatever happened between its two
    // clicks: the first may open the details pane, and the columns move then.
    table_->viewport()->installEventFilter(this);
    // The table itself is watched for its Resize events, which rerun layoutColumns; the viewport
    // above is watched for double clicks.
    table_->installEventFilter(this);
    connect(table_, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
        // A point below the last row has no row (the index's row is -1); a menu opens only when a
        // node is found for the row.
        StorageNode* node = listModel_->node(table_->indexAt(at).row());
        if (!node) return;
        // Highlighting first selects the row and updates the treemap and details before the menu
        // appears.
        setHighlighted(node);
        QMenu* menu = contextMenu({node});
        // contextMenu makes a new menu parented to this view on each call; deleting it on close
        // keeps menus from piling up.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(table_->viewport()->mapToGlobal(at));
    });
}

// For example, with an average character width of 7 pixels this gives 24 + 7 × 24 = 192 pixels.
int StorageMapView::readableNameWidth() const {
    // The symbol before the name, and room for the name itself.
    return 24 + QFontMetrics(table_->font()).averageCharWidth() * 24;
}

// Hides or narrows the optional columns so the name keeps readableNameWidth. Example: a 600-pixel
// table with a 1-pixel frame, no scroll bar, a 28-pixel tick and a 192-pixel name leaves 378, so
// both columns show and the size stays at 110. At 400 pixels the room is 178, which is below 288
// and below 180, so both columns hide and the size stays at 110. At 300 pixels the room is 78, and
// the size narrows to 78 unless that is below sizeLeast.
void StorageMapView::layoutColumns() {
    auto* columns = table_->horizontalHeader();
    const QFontMetrics digits(table_->font());
    const int sizeIdeal = 110;
    // std::min keeps sizeLeast at or below sizeIdeal, which std::clamp on the size needs.
    const int sizeLeast = std::min(sizeIdeal, digits.horizontalAdvance(QStringLiteral("999.9 MB")) + 20);
    const auto* bar = table_->verticalScrollBar();
    // The table's own width: when it is being resized its viewport is not yet.
    const int room = table_->width() - 2 * table_->frameWidth() - (bar->isVisible() ? bar->width() : 0) -
                     columns->sectionSize(StorageListModel::tick) - readableNameWidth();
    // The date goes first, then the count; the size narrows to its figure.
    const bool showModified = room >= sizeIdeal + 70 + 108;
    const bool showItems = room >= sizeIdeal + 70;
    const int size = std::clamp(room, sizeLeast, sizeIdeal);
    // isSectionHidden equal to showModified means the column is in the wrong state; only then is
    // it changed, so a resize that changes nothing triggers no relayout.
    if (columns->isSectionHidden(StorageListModel::modified) == showModified)
        table_->setColumnHidden(StorageListModel::modified, !showModified);
    if (columns->isSectionHidden(StorageListModel::items) == showItems)
        table_->setColumnHidden(StorageListModel::items, !showItems);
    if (columns->sectionSize(StorageListModel::size) != size) table_->setColumnWidth(StorageListModel::size, size);
}

// Resizes of the table pass on to the base class after the relayout. A left double click on the
// viewport is always consumed, even on empty space, so the table's own double-click handling never
// runs; other buttons pass on.
bool StorageMapView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::Resize) layoutColumns();
    if (watched == table_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // rowAt reads only the y coordinate, so columns shifting between the two clicks cannot
            // change which row opens.
            if (StorageNode* node = listModel_->node(table_->rowAt(mouse->position().toPoint().y()))) open(*node);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Pushes highlighted_ into the table. syncing_ stops tableSelectionChanged from writing the
// programmatic selection back into highlighted_.
void StorageMapView::syncTableSelection() {
    syncing_ = true;
    const int row = listModel_->rowOf(highlighted_);
    auto* selection = table_->selectionModel();
    // The highlighted node is not among the listed rows, for example when it is hidden or belongs
    // to another folder, or nothing is highlighted.
    if (row < 0) {
        selection->clearSelection();
    } else {
        const QModelIndex index = listModel_->index(row, StorageListModel::name);
        // setCurrentIndex with ClearAndSelect and Rows selects the whole row and also moves the
        // keyboard's current index there.
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table_->scrollTo(index);
    }
    syncing_ = false;
}

// Handles a selection the user made: an empty selection clears the highlight, and the treemap and
// details follow.
void StorageMapView::tableSelectionChanged() {
    if (syncing_) return;
    const auto rows = table_->selectionModel()->selectedRows();
    const StorageNode* node = rows.isEmpty() ? nullptr : listModel_->node(rows.front().row());
    highlighted_ = node;
    treemap_->setHighlighted(node);
    rebuildDetails();
}

// The caller owns the returned menu, which is parented to this view. The given nodes are narrowed
// to the visible rows, so an empty list still gives a menu whose reveal, copy and ignore actions
// act on no nodes.
QMenu* StorageMapView::contextMenu(const std::vector<StorageNode*>& given) {
    // The visible rows among those the menu opened for, in the list's order.
    std::vector<StorageNode*> nodes;
    for (StorageNode* node : visible_)
        if (std::find(given.begin(), given.end(), node) != given.end()) nodes.push_back(node);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("nodeMenu"));
    // Each action is connected with this view as the context, so triggering it after the view is
    // gone calls nothing.
    auto add = [&](QMenu* into, std::string_view title, const char* name, auto&& action) {
        QAction* made = into->addAction(qshown(title));
        made->setObjectName(QString::fromLatin1(name));
        connect(made, &QAction::triggered, this, action);
        return made;
    };
    add(menu, S::revealInFinder, "revealItem", [this, nodes] { reveal(nodes); });
    // Quick Look previews only the first of the nodes.
    if (!nodes.empty()) add(menu, S::quickLook, "quickLookItem", [this, first = nodes.front()] { quickLook(*first); });
    add(menu, S::copyPath, "copyPathItem", [this, nodes] { copyPaths(nodes); });
    menu->addSeparator();
    // Two submenus, ignore here and ignore everywhere, each with one item that passes `all` on to
    // ignore.
    for (bool all : {false, true}) {
        QMenu* sub = menu->addMenu(qshown(all ? S::ignoreEverywhere : S::ignoreHere));
        sub->setObjectName(all ? QStringLiteral("ignoreEverywhere") : QStringLiteral("ignoreHere"));
        add(sub, S::ignoreItem, "ignoreItem", [this, nodes, all] { ignore(nodes, all); });
    }
    // The opt-in item appears only when at least one of the nodes is locked; includeLocked then
    // records only the locked ones.
    const bool anyLocked = std::any_of(nodes.begin(), nodes.end(), [](const StorageNode* node) {
        return node->flags().contains(StorageNode::Flags::locked);
    });
    if (anyLocked) {
        menu->addSeparator();
        add(menu, S::includeLocked, "includeLocked", [this, nodes] { includeLocked(nodes); });
    }
    return menu;
}

} // namespace orvo
