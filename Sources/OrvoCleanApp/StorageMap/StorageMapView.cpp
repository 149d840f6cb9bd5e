/*
 * StorageMapView's state and navigation. It keeps the shown folder, the Back and Forward stacks,
 * the highlighted node, the sort key, the hidden switch, the ticked paths and the locked opt-ins,
 * and pushes every change to the treemap, the list model, the toolbar and the details. Navigation
 * and setting changes end in refreshChildren, which recomputes visible_, feeds the list and
 * treemap, and saves the place. The constructor restores a saved place before its first refreshAll
 * and observes the session for plan and result changes; the destructor stops observing.
 */
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"

#include "OrvoCleanApp/StorageMap/StorageListModel.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapRules.hpp"
#include "OrvoCleanApp/StorageMap/TreemapView.hpp"
#include "OrvoCleanApp/Shell/RefusalAlert.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

StorageMapView::StorageMapView(std::shared_ptr<Session> session, std::shared_ptr<StorageTree> tree,
                               StorageMapServices services, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), tree_(std::move(tree)), services_(std::move(services)) {
    setObjectName(QStringLiteral("storageMap"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    buildToolbar(column);
    banners_ = new QVBoxLayout;
    banners_->setContentsMargins(0, 0, 0, 0);
    banners_->setSpacing(0);
    column->addLayout(banners_);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("mapHeader"));
    column->addWidget(header_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 30);"));
    column->addWidget(divider);

    breadcrumbsArea_ = new QScrollArea(this);
    breadcrumbsArea_->setObjectName(QStringLiteral("breadcrumbs"));
    breadcrumbsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    breadcrumbsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    breadcrumbsArea_->setFrameShape(QFrame::NoFrame);
    breadcrumbsArea_->setWidgetResizable(true);
    breadcrumbsArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    breadcrumbsArea_->viewport()->setAutoFillBackground(false);
    column->addWidget(breadcrumbsArea_);

    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("mapSplit"));
    split_->setChildrenCollapsible(false);
    treemap_ = new TreemapView(split_);
    treemap_->onOpen = [this](StorageNode& node) { open(node); };
    treemap_->onHighlight = [this](const StorageNode* node) { setHighlighted(node); };
    // buildTable needs split_ to exist. The widgets are then added as treemap, table, details, and
    // only the table's stretch factor lets it take extra width.
    buildTable();
    detailsPane_ = new QWidget(split_);
    detailsPane_->setObjectName(QStringLiteral("details"));
    detailsPane_->setMinimumWidth(220);
    detailsPane_->setMaximumWidth(320);
    split_->addWidget(treemap_);
    split_->addWidget(table_);
    split_->addWidget(detailsPane_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setStretchFactor(2, 0);
    split_->setSizes({420, 560, 250});
    detailsPane_->hide();
    column->addWidget(split_, 1);

    buildFooter(column);

    // Restoring before refreshAll makes the first build use the restored folder, order and hidden
    // switch, and updateToolbar then shows them on the controls.
    restorePlace();
    token_ = session_->observe([this](Session::Field field) { sessionChanged(field); });
    refreshAll();
    // A plan already in the session when the view is made gets its sheet right away.
    presentPlan();
}

// The observer captures this, so it must be removed before the view goes away.
StorageMapView::~StorageMapView() { session_->removeObserver(token_); }

// MARK: - Where the map was left

void StorageMapView::keepPlace() const {
    // Paths rather than node pointers are stored, so restorePlace can resolve them again against
    // the tree.
    if (!services_.place) return;
    auto paths = [](const std::vector<StorageNode*>& nodes) {
        std::vector<std::string> made;
        for (const StorageNode* node : nodes) made.push_back(node->path());
        return made;
    };
    *services_.place = {tree_, shown().path(), paths(back_), paths(forward_), sortKey_, showHidden_};
}

void StorageMapView::restorePlace() {
    // A place saved for another tree, or for a tree since freed, is ignored.
    if (!services_.place || services_.place->tree.lock() != tree_) return;
    const StorageMapPlace& place = *services_.place;
    // A folder gone from the tree since (moved away whole) leaves its nearest folder that is still there.
    auto nearest = [this](std::filesystem::path path) -> StorageNode* {
        for (; !path.empty(); path = path.parent_path()) {
            // The first node found decides: if it is not an ordinary folder the result is null,
            // and the walk does not go further up. Example: if "/a/b/c" is gone and "/a/b" is an
            // ordinary folder, "/a/b" is shown.
            if (StorageNode* node = tree_->node(path.native())) return node->isOrdinaryFolder() ? node : nullptr;
            if (path == path.root_path()) break;
        }
        return nullptr;
    };
    auto nodes = [this](const std::vector<std::string>& paths) {
        std::vector<StorageNode*> made;
        for (const auto& path : paths)
            if (StorageNode* node = tree_->node(path); node && node->isOrdinaryFolder()) made.push_back(node);
        return made;
    };
    StorageNode* shown = nearest(place.shown);
    // Both the root and a failed lookup leave current_ null.
    current_ = shown == &tree_->root() ? nullptr : shown;
    back_ = nodes(place.back);
    forward_ = nodes(place.forward);
    sortKey_ = place.sortKey;
    showHidden_ = place.showHidden;
}

// MARK: - From the session

void StorageMapView::sessionChanged(Session::Field field) {
    // A result change rebuilds only the banners and header; other fields are ignored.
    if (field == Session::Field::plan) presentPlan();
    else if (field == Session::Field::result) {
        rebuildBanners();
        rebuildHeader();
    }
}

void StorageMapView::presentPlan() {
    // Nothing happens without a plan or a presenter, or while a sheet is already held in sheet_.
    if (!session_->plan() || sheet_ || !services_.presentPlan) return;
    sheet_ = services_.presentPlan(session_, this);
}

// MARK: - Refreshing

void StorageMapView::refreshAll() {
    rebuildBanners();
    rebuildHeader();
    rebuildBreadcrumbs();
    refreshChildren();
    updateToolbar();
    updateFooter();
}

void StorageMapView::refreshChildren() {
    visible_ = storage_map::visibleChildren(shown(), showHidden_, sortKey_);
    // The list gets its rows before syncTableSelection below looks up the highlighted row in them.
    listModel_->setRows(visible_);
    // The treemap lays out by size whatever the list's order: in another order
    // its tiles would be slivers, and the 300 it draws not the largest.
    treemap_->setNodes(sortKey_ == SortKey::size() ? visible_
                                                   : storage_map::visibleChildren(shown(), showHidden_, SortKey::size()));
    // A highlight kept across a refresh is reapplied to the treemap, the table and the details.
    treemap_->setHighlighted(highlighted_);
    syncTableSelection();
    rebuildDetails();
    keepPlace();
}

void StorageMapView::treeEdited() {
    // Counts the edit in version_, then rebuilds every part, since the tree's nodes may have
    // changed.
    ++version_;
    refreshAll();
}

// MARK: - The state

StorageNode* StorageMapView::selectedNode() const {
    // A highlighted node that is not in the visible list, such as one hidden by the switch, counts
    // as no selection.
    if (!highlighted_) return nullptr;
    auto found = std::find(visible_.begin(), visible_.end(), highlighted_);
    return found == visible_.end() ? nullptr : *found;
}

std::vector<StorageNode*> StorageMapView::tickedNodes() const { return storage_map::tickedNodes(*tree_, ticked_); }

void StorageMapView::navigate(StorageNode& folder) {
    // Entering a folder pushes the current one onto Back and drops the Forward trail.
    back_.push_back(&shown());
    forward_.clear();
    current_ = &folder;
    highlighted_ = nullptr;
    rebuildBreadcrumbs();
    refreshChildren();
    updateToolbar();
}

// Example: with Back holding root and A and with B shown, A is shown, Back holds root, and Forward
// holds B. goForward then reverses this.
void StorageMapView::goBack() {
    if (back_.empty()) return;
    StorageNode* to = back_.back();
    back_.pop_back();
    forward_.push_back(&shown());
    current_ = to;
    highlighted_ = nullptr;
    rebuildBreadcrumbs();
    refreshChildren();
    updateToolbar();
}

void StorageMapView::goForward() {
    if (forward_.empty()) return;
    StorageNode* to = forward_.back();
    forward_.pop_back();
    back_.push_back(&shown());
    current_ = to;
    highlighted_ = nullptr;
    rebuildBreadcrumbs();
    refreshChildren();
    updateToolbar();
}

void StorageMapView::open(StorageNode& node) {
    // Only an ordinary folder is entered; any other node is highlighted in place.
    if (node.isOrdinaryFolder()) navigate(node);
    else setHighlighted(&node);
}

void StorageMapView::setHighlighted(const StorageNode* node) {
    highlighted_ = node;
    treemap_->setHighlighted(node);
    syncTableSelection();
    rebuildDetails();
}

void StorageMapView::setShowHidden(bool show) {
    // Returning early when nothing changes also keeps updateToolbar's setting of the controls from
    // causing another refresh.
    if (showHidden_ == show) return;
    showHidden_ = show;
    refreshChildren();
    updateToolbar();
}

void StorageMapView::setSortKey(const SortKey& key) {
    if (sortKey_ == key) return;
    sortKey_ = key;
    refreshChildren();
    updateToolbar();
}

bool StorageMapView::isTicked(const StorageNode& node) const { return storage_map::isTicked(ticked_, node); }

void StorageMapView::setTick(StorageNode& node, bool on) {
    if (on) {
        if (auto refused = storage_map::tickRefusal(node, lockedOptIns_)) {
            // refreshTicks puts the just-clicked box back off, since ticked_ did not change.
            setRefusal(std::move(refused));
            listModel_->refreshTicks();
            return;
        }
        ticked_.insert(node.path());
    } else {
        // Only the node's own path is erased, so a row under a ticked folder still shows ticked
        // through isTicked.
        ticked_.erase(node.path());
    }
    listModel_->refreshTicks();
    updateFooter();
}

void StorageMapView::includeLocked(const std::vector<StorageNode*>& nodes) {
    // Records the opt-in without ticking anything; a later setTick on the node passes the locked
    // check.
    for (StorageNode* node : nodes)
        if (node->flags().contains(StorageNode::Flags::locked)) lockedOptIns_.insert(node->path());
}

void StorageMapView::selectNone() {
    ticked_.clear();
    listModel_->refreshTicks();
    updateFooter();
}

void StorageMapView::reveal(const std::vector<StorageNode*>& nodes) {
    if (!services_.revealer) return;
    std::vector<std::string> paths;
    for (StorageNode* node : nodes) paths.push_back(node->path());
    services_.revealer->reveal(paths);
}

void StorageMapView::quickLook(const StorageNode& node) {
    // The desktop's preview is a window of its own, closed there.
    if (services_.preview) services_.preview(node.url());
}

// Example: "/a" and "/b" give "/a\n/b", with no trailing newline. With no nodes, an empty text is
// still set.
void StorageMapView::copyPaths(const std::vector<StorageNode*>& nodes) {
    if (!services_.clipboard) return;
    std::string text;
    for (StorageNode* node : nodes) {
        if (!text.empty()) text += '\n';
        text += node->path();
    }
    services_.clipboard->setText(text);
}

// MARK: - Refusals

void StorageMapView::setRefusal(std::optional<std::string> refusal) {
    // The alert's dismissal clears refusal_ through the callback.
    refusal_ = std::move(refusal);
    showRefusal(*this, refusalAlert_, refusal_, [this] { refusal_.reset(); });
}

} // namespace orvo
