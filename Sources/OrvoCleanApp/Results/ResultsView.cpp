/*
 * Builds the results page, wires it to the session and reworks its parts as the session or the
 * controls change. The constructor builds the widgets from top to bottom, registers as a session
 * observer and in screensUp, then draws once and shows any plan already pending; the destructor
 * undoes both registrations. sessionChanged routes a plan to presentPlan, changes of review,
 * result, scanner or scope to refresh, and settings to the footer. refresh redoes the costly
 * groups, copy sets, facets and sidebar rows only when its Key differs from the last one. Each
 * setter stores one part of ResultsState, returns early when nothing changed and reworks only what
 * that part affects.
 */
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Results/ConfirmSheet.hpp"
#include "OrvoCleanApp/Results/DetailPane.hpp"
#include "OrvoCleanApp/Results/FilePreview.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Shell/Banner.hpp"
#include "OrvoCleanApp/Shell/RefusalAlert.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QActionGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QUndoCommand>
#include <QVBoxLayout>

#include <set>

namespace orvo {

QPushButton* ResultsView::textButton(std::string_view title, const char* name, QWidget* parent) {
    auto* button = new QPushButton(qshown(title), parent);
    button->setObjectName(QString::fromLatin1(name));
    glassButton(*button, false);
    return button;
}

// Members are built in their declaration order, so tableModel_ receives the already moved-in
// session_, and each child widget gets a parent that is already built.
ResultsView::ResultsView(ToolId tool, std::shared_ptr<Session> session, ResultsServices services, QWidget* parent)
    : QWidget(parent), tool_(ToolRegistry::tool(tool).screens), session_(std::move(session)), services_(std::move(services)), content_(new QWidget(this)),
      banners_(new QVBoxLayout), split_(new QSplitter(Qt::Horizontal, content_)), sidebarPane_(new QWidget(split_)),
      sidebar_(new SidebarList(sidebarPane_)), sidebarModel_(new SidebarModel(this)),
      privacyButton_(textButton(S::openPrivacySettings, "openPrivacySettings", sidebarPane_)),
      tableStack_(new QStackedWidget(split_)), table_(new QTableView(tableStack_)),
      tableModel_(new ItemTableModel(session_, this)), emptyTitle_(new QLabel(tableStack_)),
      emptyNote_(new QLabel(tableStack_)),
      detailPane_(new GlassPanel(12, split_)), footer_(new GlassPanel(14, content_)) {
    setObjectName(QStringLiteral("resultsView"));
    tableModel_->setHome(services_.home);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content_);

    // From the top: the toolbar, the banners, the panes beside the table, the footer.
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildToolbar(column);
    placeBanners(column);
    buildSidebarPane();
    buildTable();
    buildDetailPane();
    buildSplit(column);
    placeFooter(column);
    buildShortcuts();

    // The callback captures this, so the destructor must remove it with this token before the view
    // goes.
    token_ = session_->observe([this](Session::Field field) { sessionChanged(field); });
    // The newest screen goes last in the list.
    screensUp().push_back(this);
    // The first draw comes from the session as it stands, and a plan that is already pending gets
    // its sheet at once.
    refresh();
    presentPlan();
}

ResultsView::~ResultsView() {
    // std::erase drops every entry equal to this view.
    std::erase(screensUp(), this);
    session_->removeObserver(token_);
}

// MARK: - From the session

void ResultsView::sessionChanged(Session::Field field) {
    using Field = Session::Field;
    if (field == Field::plan) presentPlan();
    else if (field == Field::review || field == Field::result || field == Field::scanner || field == Field::scope)
        refresh();
    // The remove button's words follow the permanent-deletion setting.
    else if (field == Field::settings && session_->scanner() && session_->review())
        updateFooter();
}

void ResultsView::refresh() {
    const auto& review = session_->review();
    const auto& result = session_->result();
    // The content is hidden unless the review, the result and the scanner all exist.
    content_->setVisible(review && result && session_->scanner());
    if (!review || !result || !session_->scanner()) {
        // Clearing key_ makes the next refresh with all three present count its items as changed.
        key_.reset();
        groups_.clear();
        copySets_ = {};
        details_->show({});
        // settingRows_ stays true only while the two models take their new rows.
        settingRows_ = true;
        tableModel_->setRows({});
        sidebarModel_->setRows({});
        settingRows_ = false;
        return;
    }
    // A change in any field redoes the costly work. Even with the same revision, switching the
    // size measure or the scanner, or getting a different count of unchecked places, counts as new
    // items. The scanner is compared by address.
    const Key key{review->revision(), review->sizeMeasure(), session_->scanner().get(), result->notChecked.size()};
    const bool itemsChanged = key_ != key;
    if (itemsChanged) {
        key_ = key;
        groups_ = review->groupPositions();
        copySets_ = results::CopySets::of(*review, groups_);
        facets_ = results::facetsOf(*session_);
        settingRows_ = true;
        sidebarModel_->setRows(sidebarRows(*review, *result, groups_, facets_));
        settingRows_ = false;
        // Runs after the new rows are set, so the sidebar's chosen row can be found among them.
        syncSidebarChoice();
        bool needsFullDiskAccess = false;
        // The button is wanted if any unchecked place gives the full-disk-access reason.
        for (const auto& place : result->notChecked)
            needsFullDiskAccess |= place.reason.kind == NotCheckedReason::Case::needsFullDiskAccess;
        // Only where the desktop has a list of file access to open.
        privacyButton_->setVisible(needsFullDiskAccess && placeOf(SystemPane::fullDiskAccess));
    } else {
        // With unchanged items, only the sidebar's selected count is updated.
        sidebarModel_->setSelectedCount(static_cast<int64_t>(review->selection().size()));
    }
    const auto& scanner = *session_->scanner();
    // Columns are set on every refresh because they depend on the size measure and the date
    // column, not only on the items.
    tableModel_->setColumns(results::columnsFor(review->sizeMeasure(), scanner.dateColumn(), scanner.moduleID()), scanner.dateColumn());
    layoutColumns();

    // The selected view's rows depend on the selection, which can change without a new revision,
    // so they are reworked; every other case only redraws the cells.
    if (itemsChanged || state_.group == std::string(results::selectedValue)) updateRows();
    else tableModel_->refreshCells();
    updateToolbar();
    rebuildBanners();
    updateFooter();
    // The detail pane shows only highlighted findings that are still visible after search and
    // filters.
    details_->show(shownHighlight());
}

std::optional<DesktopPlace> ResultsView::placeOf(SystemPane pane) const {
    // Both callbacks must be present; without them no place is returned and the button stays
    // hidden.
    if (!services_.places.placeOf || !services_.places.open) return std::nullopt;
    return services_.places.placeOf(pane);
}

void ResultsView::buildShortcuts() {
    auto* remove = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace), this);
    remove->setObjectName(QStringLiteral("removeShortcut"));
    // The shortcut fires only while focus is inside this view, so with several screens up only the
    // focused one removes.
    remove->setContext(Qt::WidgetWithChildrenShortcut);
    connect(remove, &QShortcut::activated, this, &ResultsView::pressRemove);
}

// MARK: - The screen's state

void ResultsView::setGroup(std::optional<std::string> group) {
    // Every setter returns early on an equal value, so a control writing back the current state
    // does no work.
    if (state_.group == group) return;
    state_.group = std::move(group);
    syncSidebarChoice();
    updateRows();
    updateToolbar();
}

void ResultsView::setSearch(const std::string& search) {
    if (state_.search == search) return;
    state_.search = search;
    // The box is rewritten only when its text differs, so a call coming from the box's own
    // textChanged leaves it alone.
    if (search_ && search_->text().toStdString() != search) search_->setText(QString::fromStdString(search));
    updateRows();
}

void ResultsView::setSort(SortKey key, bool ascending) {
    if (state_.sortKey == key && state_.ascending == ascending) return;
    state_.sortKey = key;
    state_.ascending = ascending;
    updateRows();
}

void ResultsView::setKind(std::optional<std::string> kind) {
    if (state_.kind == kind) return;
    state_.kind = std::move(kind);
    // The toolbar is updated first, so the kind box points at the new choice before the rows are
    // reworked.
    updateToolbar();
    updateRows();
}

void ResultsView::setLocation(std::optional<URL> location) {
    // Two locations match when both are absent, or both name the same native path.
    auto same = [](const std::optional<URL>& a, const std::optional<URL>& b) {
        return a.has_value() == b.has_value() && (!a || a->native() == b->native());
    };
    if (same(state_.location, location)) return;
    state_.location = std::move(location);
    updateToolbar();
    updateRows();
}

void ResultsView::setShowDetails(bool show) {
    // There is no early return: fitPanes and the switch are brought in line on every call.
    state_.showDetails = show;
    detailPane_->setVisible(show);
    fitPanes();
    if (detailsToggle_ && detailsToggle_->isChecked() != show) detailsToggle_->setChecked(show);
}

void ResultsView::setQuickLook(const URL& url) {
    // The request is stored first, so the loader's callback can tell whether it is still the
    // latest one.
    state_.quickLook = url;
    // Without a loader, every preview opens in the desktop's own viewer.
    if (!services_.loadPreview) {
        openPreviewOutside(url);
        return;
    }
    // What the pane can show at once is shown there; the rest opens outside.
    setShowDetails(true);
    // The previous file's preview is closed before the new one loads.
    details_->closePreview();
    // The QPointer becomes null if the view is destroyed before loading ends, and the callback
    // then returns at once.
    services_.loadPreview(url, [self = QPointer<ResultsView>(this), url](FilePreview preview) {
        // Closed, or another file asked for since.
        if (!self || !self->state_.quickLook || self->state_.quickLook->native() != url.native()) return;
        // A preview of kind none means the pane cannot show the file, so it goes outside.
        if (preview.kind == FilePreview::Kind::none) self->openPreviewOutside(url);
        else self->details_->showPreview(url, preview);
    });
}

void ResultsView::openPreviewOutside(const URL& url) {
    // The preview service is optional, but quickLook is cleared in either case.
    if (services_.preview) services_.preview(url);
    // The desktop's preview is a window of its own, closed there.
    state_.quickLook.reset();
}

std::vector<URL> ResultsView::visible() const {
    std::vector<URL> urls;
    urls.reserve(tableModel_->rows().size());
    // The URLs follow the table model's row order, which is the order the table shows.
    for (int row = 0; row < tableModel_->rowCount(); ++row) urls.push_back(tableModel_->item(row)->url);
    return urls;
}

void ResultsView::changeReview(const std::function<void(ReviewModel&)>& change) { session_->changeReview(change); }

// MARK: - Refusals

void ResultsView::setRefusal(std::optional<std::string> refusal) {
    state_.refusal = std::move(refusal);
    // The last argument clears the stored refusal when showRefusal calls it.
    showRefusal(*this, refusalAlert_, state_.refusal, [this] { state_.refusal.reset(); });
}

// MARK: - The confirmation sheet

void ResultsView::presentPlan() {
    // Nothing happens without a plan or while a sheet is up. sheet_ is a QPointer, so it becomes
    // null once the sheet is destroyed, and a later plan can present again.
    if (!session_->plan() || sheet_) return;
    sheet_ = ConfirmSheet::present(session_, this);
}

} // namespace orvo
