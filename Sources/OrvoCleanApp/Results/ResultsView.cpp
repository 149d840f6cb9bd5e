#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Results/ConfirmSheet.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Shell/Banner.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Startup/StartupScanner.hpp"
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

namespace {

// The undo of one ignore: it brings back the rules and findings once; there is
// nothing to redo.
class IgnoreCommand final : public QUndoCommand {
public:
    IgnoreCommand(std::weak_ptr<Session> session, Session::IgnoreUndo undo)
        : QUndoCommand(qtext(S::ignoreUndoName)), session_(std::move(session)), undo_(std::move(undo)) {}
    void redo() override {}
    void undo() override {
        if (auto session = session_.lock()) {
            try {
                session->undoIgnore(undo_);
            } catch (...) {
            }
        }
        setObsolete(true);
    }

private:
    std::weak_ptr<Session> session_;
    Session::IgnoreUndo undo_;
};

QPushButton* textButton(std::string_view title, const char* name, QWidget* parent) {
    auto* button = new QPushButton(qtext(title), parent);
    button->setObjectName(QString::fromLatin1(name));
    glassButton(*button, false);
    return button;
}

// A banner, with a button after it when there is one.
QWidget* bannerRow(const QString& text, const std::string& symbol, const char* name, QPushButton* button,
                   QWidget* parent) {
    auto* banner = new Banner(text, symbol);
    if (!button) {
        banner->setParent(parent);
        banner->setObjectName(QString::fromLatin1(name));
        return banner;
    }
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 12, 0);
    layout->addWidget(banner, 1);
    button->setParent(row);
    layout->addWidget(button);
    return row;
}

} // namespace

ResultsView::ResultsView(std::shared_ptr<Session> session, ResultsServices services, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), services_(std::move(services)), content_(new QWidget(this)),
      banners_(new QVBoxLayout), split_(new QSplitter(Qt::Horizontal, content_)), sidebarPane_(new QWidget(split_)),
      sidebar_(new QListView(sidebarPane_)), sidebarModel_(new SidebarModel(this)),
      privacyButton_(textButton(S::openPrivacySettings, "openPrivacySettings", sidebarPane_)),
      tableStack_(new QStackedWidget(split_)), table_(new QTableView(tableStack_)),
      tableModel_(new ItemTableModel(session_, this)), emptyTitle_(new QLabel(tableStack_)),
      detailPane_(new GlassPanel(12, split_)), footer_(new GlassPanel(14, content_)) {
    setObjectName(QStringLiteral("resultsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content_);

    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildToolbar(column);
    banners_->setSpacing(0);
    banners_->setContentsMargins(8, 0, 8, 0);
    column->addLayout(banners_);

    // Sidebar.
    sidebarPane_->setObjectName(QStringLiteral("sidebarPane"));
    sidebarPane_->setMinimumWidth(245);
    sidebarPane_->setMaximumWidth(320);
    auto* side = new QVBoxLayout(sidebarPane_);
    side->setContentsMargins(0, 0, 0, 8);
    side->setSpacing(8);
    sidebar_->setObjectName(QStringLiteral("groups"));
    sidebar_->setModel(sidebarModel_);
    sidebar_->setItemDelegate(new SidebarDelegate(sidebar_));
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    side->addWidget(sidebar_, 1);
    auto* privacyRow = new QHBoxLayout;
    privacyRow->setContentsMargins(10, 0, 10, 0);
    privacyRow->addWidget(privacyButton_, 0, Qt::AlignLeft);
    side->addLayout(privacyRow);
    connect(privacyButton_, &QPushButton::clicked, this, [this] {
        if (services_.open) services_.open(std::string(fullDiskAccessSettings));
    });
    connect(sidebar_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        if (settingRows_ || !index.isValid()) return;
        if (!(sidebarModel_->flags(index) & Qt::ItemIsSelectable)) return;
        auto value = sidebarModel_->valueOf(index.row());
        setGroup(value && !value->empty() ? value : std::nullopt);
    });

    // Item table, or in its place the empty list.
    table_->setObjectName(QStringLiteral("items"));
    table_->setModel(tableModel_);
    table_->setItemDelegate(new ItemDelegate(*tableModel_, table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setAlternatingRowColors(true);
    table_->setSortingEnabled(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(26);
    table_->horizontalHeader()->setSectionsClickable(false);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setMinimumSectionSize(24);
    table_->setMinimumWidth(520);
    table_->installEventFilter(this);
    connect(tableModel_, &ItemTableModel::tickClicked, this, [this](const URL& url) { toggle({url}); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ResultsView::highlightChanged);
    connect(table_, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = table_->indexAt(at);
        const ScanItem* item = tableModel_->item(index.row());
        if (!item) return;
        std::vector<URL> urls;
        if (state_.highlighted.contains(item->url)) urls.assign(state_.highlighted.begin(), state_.highlighted.end());
        else urls.push_back(item->url);
        std::unique_ptr<QMenu> menu(contextMenu(urls));
        menu->exec(table_->viewport()->mapToGlobal(at));
    });
    tableStack_->addWidget(table_);
    auto* empty = new QWidget(tableStack_);
    empty->setObjectName(QStringLiteral("emptyList"));
    auto* emptyColumn = new QVBoxLayout(empty);
    auto* symbol = new QLabel(empty);
    symbol->setPixmap(Symbols::pixmap("checkmark.circle", 44, SystemColor::secondaryLabel(), devicePixelRatioF()));
    emptyTitle_->setParent(empty);
    emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
    emptyTitle_->setTextFormat(Qt::PlainText);
    emptyTitle_->setWordWrap(true);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyTitle_->setFont(textFont(TextStyle::title3, QFont::DemiBold));
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(symbol, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(emptyTitle_);
    emptyColumn->addStretch(1);
    tableStack_->addWidget(empty);
    tableStack_->setMinimumWidth(520);

    detailPane_->setObjectName(QStringLiteral("detailPane"));
    detailPane_->setMinimumWidth(220);
    detailPane_->setMaximumWidth(340);
    detailPane_->hide();

    split_->setObjectName(QStringLiteral("resultsSplit"));
    split_->setChildrenCollapsible(false);
    split_->addWidget(sidebarPane_);
    split_->addWidget(tableStack_);
    split_->addWidget(detailPane_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setStretchFactor(2, 0);
    split_->setSizes({265, 800, 260});
    column->addWidget(split_, 1);

    footer_->setObjectName(QStringLiteral("footer"));
    auto* footerRoom = new QHBoxLayout;
    footerRoom->setContentsMargins(8, 8, 8, 8);
    footerRoom->addWidget(footer_);
    column->addLayout(footerRoom);

    auto* remove = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace), this);
    remove->setObjectName(QStringLiteral("removeShortcut"));
    remove->setContext(Qt::WidgetWithChildrenShortcut);
    connect(remove, &QShortcut::activated, this, &ResultsView::pressRemove);
    if (services_.undo) {
        auto* undo = new QShortcut(QKeySequence::Undo, this);
        undo->setContext(Qt::WidgetWithChildrenShortcut);
        connect(undo, &QShortcut::activated, this, [this] {
            if (services_.undo) services_.undo->undo();
        });
    }

    token_ = session_->observe([this](Session::Field field) { sessionChanged(field); });
    refresh();
    presentPlan();
}

ResultsView::~ResultsView() { session_->removeObserver(token_); }

// MARK: - From the session

void ResultsView::sessionChanged(Session::Field field) {
    using Field = Session::Field;
    if (field == Field::plan) presentPlan();
    else if (field == Field::review || field == Field::result || field == Field::scanner || field == Field::scope)
        refresh();
}

void ResultsView::refresh() {
    const auto& review = session_->review();
    const auto& result = session_->result();
    content_->setVisible(review && result && session_->scanner());
    if (!review || !result || !session_->scanner()) {
        key_.reset();
        groups_.clear();
        settingRows_ = true;
        tableModel_->setRows({});
        sidebarModel_->setRows({});
        settingRows_ = false;
        return;
    }
    const Key key{review->revision(), review->sizeMeasure(), session_->scanner().get(), result->notChecked.size()};
    const bool itemsChanged = key_ != key;
    if (itemsChanged) {
        key_ = key;
        groups_ = review->groupPositions();
        facets_ = results::facetsOf(*session_);
        settingRows_ = true;
        sidebarModel_->setRows(sidebarRows(*review, *result, groups_, facets_));
        settingRows_ = false;
        syncSidebarChoice();
        bool needsFullDiskAccess = false;
        for (const auto& place : result->notChecked)
            needsFullDiskAccess |= place.reason.kind == NotCheckedReason::Case::needsFullDiskAccess;
        privacyButton_->setVisible(needsFullDiskAccess);
    } else {
        sidebarModel_->setSelectedCount(static_cast<int64_t>(review->selection().size()));
    }
    const auto& scanner = *session_->scanner();
    tableModel_->setColumns(results::columnsFor(review->sizeMeasure(), scanner.dateColumn()), scanner.dateColumn());
    layoutColumns();

    if (itemsChanged || state_.group == std::string(results::selectedValue)) updateRows();
    else tableModel_->refreshCells();
    updateToolbar();
    rebuildBanners();
    updateFooter();
}

void ResultsView::layoutColumns() {
    // The widths are the design's, widened where this system's fonts need more
    // room for a typical cell or the header.
    auto* header = table_->horizontalHeader();
    const QFontMetrics text(table_->font());
    const QFontMetrics heading(header->font());
    const QFont digits = monospacedDigits(table_->font());
    const QFontMetrics digitMetrics(digits);
    auto fit = [&](int column, int width, int cell) {
        const int title = heading.horizontalAdvance(tableModel_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
        return std::max({width, cell + 12, title + 16});
    };
    const auto& columns = tableModel_->columns();
    QString date = results::abbreviatedDate(Date::fromUnix(1'727'654'400)); // a long month and two-digit day
    if (columns.dateWidth > 98) date += QStringLiteral(" · ") + qtext(S::lastOpened).toLower();
    const std::pair<int, int> fixed[] = {
        {ItemTableModel::tick, 24},
        {ItemTableModel::size, fit(ItemTableModel::size, 78,
                                   digitMetrics.horizontalAdvance(QString::fromStdString(platform::formatByteCount(999'900'000))))},
        {ItemTableModel::date, fit(ItemTableModel::date, columns.dateWidth, text.horizontalAdvance(date))},
        {ItemTableModel::kind, fit(ItemTableModel::kind, 68, text.horizontalAdvance(QString::fromStdString(S::kind(ContentKind::document))))}};
    header->setStretchLastSection(false);
    header->setSectionResizeMode(ItemTableModel::name, QHeaderView::Stretch);
    header->setSectionResizeMode(ItemTableModel::location, QHeaderView::Interactive);
    int used = 0;
    for (auto [column, width] : fixed) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        if (header->sectionSize(column) != width) table_->setColumnWidth(column, width);
        used += width;
    }
    // Name and location share the rest as their ideal widths do (265 to 120).
    // The table's own width: when it is being resized its viewport is not yet.
    const auto* bar = table_->verticalScrollBar();
    const int rest = table_->width() - 2 * table_->frameWidth() - (bar->isVisible() ? bar->width() : 0) - used;
    const int location = std::max(95, rest * 120 / 385);
    if (header->sectionSize(ItemTableModel::location) != location) table_->setColumnWidth(ItemTableModel::location, location);
}

void ResultsView::updateRows() {
    const auto& review = session_->review();
    std::vector<std::size_t> rows;
    if (review && key_) rows = results::visiblePositions(*review, groups_, facets_, state_);
    settingRows_ = true;
    tableModel_->setRows(std::move(rows));
    restoreHighlight();
    settingRows_ = false;
    const auto& result = session_->result();
    emptyTitle_->setText(qtext(result && result->mayClaimNothingFound() ? S::nothingFound : S::nothingFoundButGaps));
    tableStack_->setCurrentIndex(tableModel_->rows().empty() ? 1 : 0);
}

void ResultsView::restoreHighlight() {
    QItemSelection selection;
    if (!state_.highlighted.empty()) {
        const auto& rows = tableModel_->rows();
        const auto& items = session_->review()->items();
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (!state_.highlighted.contains(items[rows[row]].url)) continue;
            const QModelIndex at = tableModel_->index(static_cast<int>(row), 0);
            selection.select(at, at);
        }
    }
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ResultsView::highlightChanged() {
    if (settingRows_) return;
    URLSet highlighted;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        if (const ScanItem* item = tableModel_->item(index.row())) highlighted.insert(item->url);
    state_.highlighted = std::move(highlighted);
    if (!state_.highlighted.empty()) setShowDetails(true);
}

void ResultsView::syncSidebarChoice() {
    const int row = sidebarModel_->rowOf(state_.group);
    settingRows_ = true;
    if (row < 0) sidebar_->selectionModel()->clear();
    else sidebar_->selectionModel()->setCurrentIndex(sidebarModel_->index(row), QItemSelectionModel::ClearAndSelect);
    settingRows_ = false;
}

// MARK: - The screen's state

void ResultsView::setGroup(std::optional<std::string> group) {
    if (state_.group == group) return;
    state_.group = std::move(group);
    syncSidebarChoice();
    updateRows();
    updateToolbar();
}

void ResultsView::setSearch(const std::string& search) {
    if (state_.search == search) return;
    state_.search = search;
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
    updateToolbar();
    updateRows();
}

void ResultsView::setLocation(std::optional<URL> location) {
    auto same = [](const std::optional<URL>& a, const std::optional<URL>& b) {
        return a.has_value() == b.has_value() && (!a || a->native() == b->native());
    };
    if (same(state_.location, location)) return;
    state_.location = std::move(location);
    updateToolbar();
    updateRows();
}

void ResultsView::setShowDetails(bool show) {
    state_.showDetails = show;
    detailPane_->setVisible(show);
    if (detailsToggle_ && detailsToggle_->isChecked() != show) detailsToggle_->setChecked(show);
}

void ResultsView::setQuickLook(const URL& url) {
    state_.quickLook = url;
    if (services_.preview) services_.preview(url);
    // The desktop's preview is a window of its own, closed there.
    state_.quickLook.reset();
}

std::vector<URL> ResultsView::visible() const {
    std::vector<URL> urls;
    urls.reserve(tableModel_->rows().size());
    for (int row = 0; row < tableModel_->rowCount(); ++row) urls.push_back(tableModel_->item(row)->url);
    return urls;
}

std::optional<ReviewGroup> ResultsView::selectedCopyGroup() const {
    const auto* group = results::selectedCopyGroup(groups_, state_.group);
    if (!group || !session_->review()) return std::nullopt;
    return session_->review()->group(*group);
}

// MARK: - Selection

void ResultsView::changeReview(const std::function<void(ReviewModel&)>& change) { session_->changeReview(change); }

void ResultsView::toggle(const std::vector<URL>& urls) {
    std::optional<SelectionRefusal> refused;
    changeReview([&](ReviewModel& review) {
        for (const auto& url : urls) {
            if (review.selection().contains(url)) {
                review.deselect(url);
            } else if (auto refusal = review.select(url)) {
                refused = refusal; // the last one is the one shown
            }
        }
    });
    if (refused) setRefusal(S::refusal(SelectionRefusalText(*refused)));
}

bool ResultsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::Resize) layoutColumns();
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            std::vector<URL> urls;
            for (const auto& url : visible())
                if (state_.highlighted.contains(url)) urls.push_back(url);
            if (!urls.empty()) toggle(urls);
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            setShowDetails(true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ResultsView::setRefusal(std::optional<std::string> refusal) {
    state_.refusal = std::move(refusal);
    if (!state_.refusal) {
        if (refusalAlert_) refusalAlert_->close();
        return;
    }
    const QString text = QString::fromStdString(*state_.refusal);
    if (refusalAlert_) {
        refusalAlert_->setText(text);
        refusalAlert_->raise();
        return;
    }
    refusalAlert_ = new QMessageBox(QMessageBox::Warning, text, text, QMessageBox::NoButton, window());
    refusalAlert_->setObjectName(QStringLiteral("refusalAlert"));
    refusalAlert_->setWindowModality(Qt::NonModal);
    auto* ok = refusalAlert_->addButton(qtext(S::ok), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("refusalOK"));
    refusalAlert_->setEscapeButton(ok);
    QMessageBox* shown = refusalAlert_.data();
    connect(shown, &QMessageBox::finished, this, [this, shown] {
        if (refusalAlert_ == shown) {
            refusalAlert_ = nullptr;
            state_.refusal.reset();
        }
        shown->deleteLater();
    });
    refusalAlert_->show();
}

// MARK: - Context menu and ignore

QMenu* ResultsView::contextMenu(const std::vector<URL>& urls) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("itemMenu"));
    connect(menu->addAction(qtext(S::revealInFinder)), &QAction::triggered, this, [this, urls] {
        if (!services_.revealer) return;
        std::vector<std::string> paths;
        for (const auto& url : urls) paths.push_back(url.native());
        services_.revealer->reveal(paths);
    });
    if (!urls.empty())
        connect(menu->addAction(qtext(S::quickLook)), &QAction::triggered, this, [this, first = urls.front()] {
            setQuickLook(first);
        });
    connect(menu->addAction(qtext(S::copyPath)), &QAction::triggered, this, [this, urls] {
        if (services_.clipboard) services_.clipboard->setText(results::copyPathText(urls));
    });
    menu->addSeparator();
    for (bool all : {false, true}) {
        QMenu* sub = menu->addMenu(qtext(all ? S::ignoreEverywhere : S::ignoreHere));
        sub->setObjectName(all ? QStringLiteral("ignoreEverywhere") : QStringLiteral("ignoreHere"));
        if (results::allApps(urls))
            connect(sub->addAction(qtext(S::ignoreThisApp)), &QAction::triggered, this,
                    [this, urls, all] { ignore(urls, IgnoreEntry::Kind::app, all); });
        connect(sub->addAction(qtext(S::ignoreItem)), &QAction::triggered, this,
                [this, urls, all] { ignore(urls, IgnoreEntry::Kind::exactPath, all); });
        connect(sub->addAction(qtext(S::ignoreFolder)), &QAction::triggered, this,
                [this, urls, all] { ignore(results::holdingFolders(urls), IgnoreEntry::Kind::folder, all); });
    }
    menu->addSeparator();
    connect(menu->addAction(qtext(S::select)), &QAction::triggered, this, [this, urls] {
        changeReview([&](ReviewModel& review) {
            for (const auto& url : urls) review.select(url); // refusals are dropped
        });
    });
    connect(menu->addAction(qtext(S::deselect)), &QAction::triggered, this, [this, urls] {
        changeReview([&](ReviewModel& review) {
            for (const auto& url : urls) review.deselect(url);
        });
    });
    bool anyLocked = false;
    if (const auto& review = session_->review()) {
        URLSet locked;
        for (const auto& item : review->items())
            if (item.isLocked) locked.insert(item.url);
        for (const auto& url : urls) anyLocked |= locked.contains(url);
    }
    if (anyLocked)
        connect(menu->addAction(qtext(S::includeLocked)), &QAction::triggered, this, [this, urls] {
            changeReview([&](ReviewModel& review) {
                for (const auto& url : urls) review.includeLocked(url);
            });
        });
    return menu;
}

void ResultsView::ignore(const std::vector<URL>& urls, IgnoreEntry::Kind kind, bool all) {
    std::set<std::string> seen;
    std::vector<URL> unique;
    for (const auto& url : urls)
        if (seen.insert(url.native()).second) unique.push_back(url);
    std::optional<Session::IgnoreUndo> undo;
    try {
        undo = session_->ignore(unique, kind, all);
    } catch (const std::exception& error) {
        setRefusal(std::string(error.what()));
        return;
    }
    if (!undo) return;
    state_.ignored = *undo;
    state_.highlighted.clear();
    settingRows_ = true;
    table_->selectionModel()->clearSelection();
    settingRows_ = false;
    if (services_.undo) services_.undo->push(new IgnoreCommand(session_, *undo));
    if (services_.after) {
        services_.after(10, this, [this, entries = undo->entries] {
            // A newer ignore keeps its own banner for its own ten seconds.
            if (!state_.ignored || state_.ignored->entries != entries) return;
            state_.ignored.reset();
            rebuildBanners();
        });
    }
    rebuildBanners();
}

// MARK: - Toolbar

void ResultsView::buildToolbar(QVBoxLayout* into) {
    auto* bar = new QWidget(content_);
    bar->setObjectName(QStringLiteral("resultsToolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);

    search_ = new QLineEdit(bar);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(qtext(S::search));
    search_->setClearButtonEnabled(true);
    search_->setMaximumWidth(320);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setSearch(text.toStdString()); });
    row->addWidget(search_, 1);
    row->addStretch(1);

    sortButton_ = new QToolButton(bar);
    sortButton_->setObjectName(QStringLiteral("sortMenu"));
    sortButton_->setText(qtext(S::sortBy));
    sortButton_->setPopupMode(QToolButton::InstantPopup);
    auto* sortMenu = new QMenu(sortButton_);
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
    kindFilter_->setAccessibleName(qtext(S::kindFilter));
    kindFilter_->setToolTip(qtext(S::kindFilter));
    kindFilter_->addItem(qtext(S::allKinds));
    for (ContentKind kind : allCases<ContentKind>())
        kindFilter_->addItem(QString::fromStdString(S::kind(kind)), qtext(rawValue(kind)));
    connect(kindFilter_, &QComboBox::activated, this, [this](int index) {
        const QString value = kindFilter_->itemData(index).toString();
        setKind(value.isEmpty() ? std::nullopt : std::optional<std::string>(value.toStdString()));
    });
    row->addWidget(kindFilter_);

    locationFilter_ = new QComboBox(bar);
    locationFilter_->setObjectName(QStringLiteral("locationFilter"));
    locationFilter_->setAccessibleName(qtext(S::locationFilter));
    locationFilter_->setToolTip(qtext(S::locationFilter));
    connect(locationFilter_, &QComboBox::activated, this, [this](int index) {
        const QString value = locationFilter_->itemData(index).toString();
        setLocation(value.isEmpty() ? std::nullopt : std::optional<URL>(URL(value.toStdString())));
    });
    row->addWidget(locationFilter_);

    detailsToggle_ = new QToolButton(bar);
    detailsToggle_->setObjectName(QStringLiteral("toggleDetails"));
    detailsToggle_->setText(qtext(S::details));
    detailsToggle_->setIcon(Symbols::icon("sidebar.right", 16, palette().color(QPalette::ButtonText)));
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsToggle_->setCheckable(true);
    connect(detailsToggle_, &QToolButton::toggled, this, [this](bool on) { setShowDetails(on); });
    row->addWidget(detailsToggle_);
    into->addWidget(bar);
}

void ResultsView::updateToolbar() {
    const bool copies = std::any_of(groups_.begin(), groups_.end(), [](const auto& g) { return g.isCopies; });
    keepButton_->setText(qtext(results::selectedCopyGroup(groups_, state_.group) ? S::keepInThis : S::keepInAll));
    keepButton_->setVisible(copies);
    kindFilter_->setVisible(copies);
    updateLocations();
    locationFilter_->setVisible(copies && session_->scope().size() >= 2);
    const int kindIndex = state_.kind ? kindFilter_->findData(QString::fromStdString(*state_.kind)) : 0;
    kindFilter_->setCurrentIndex(std::max(kindIndex, 0));
}

void ResultsView::updateLocations() {
    locationFilter_->clear();
    locationFilter_->addItem(qtext(S::allLocations));
    int current = 0;
    for (const auto& root : session_->scope()) {
        locationFilter_->addItem(QString::fromStdString(root.filename().native()), QString::fromStdString(root.native()));
        if (state_.location && state_.location->native() == root.native()) current = locationFilter_->count() - 1;
    }
    locationFilter_->setCurrentIndex(current);
}

void ResultsView::fillSortMenu() {
    QMenu* menu = sortButton_->menu();
    menu->clear();
    const DateField column = session_->scanner() ? session_->scanner()->dateColumn() : DateField::modified;
    menu->addSection(qtext(S::sortBy));
    auto* keys = new QActionGroup(menu);
    for (const auto& choice : results::sortChoices(column)) {
        QAction* action = menu->addAction(qtext(choice.title));
        action->setCheckable(true);
        action->setChecked(state_.sortKey == choice.key);
        keys->addAction(action);
        connect(action, &QAction::triggered, this, [this, key = choice.key] { setSort(key, state_.ascending); });
    }
    menu->addSection(qtext(S::sortOrder));
    auto* order = new QActionGroup(menu);
    for (bool ascending : {true, false}) {
        QAction* action = menu->addAction(qtext(ascending ? S::ascending : S::descending));
        action->setCheckable(true);
        action->setChecked(state_.ascending == ascending);
        order->addAction(action);
        connect(action, &QAction::triggered, this, [this, ascending] { setSort(state_.sortKey, ascending); });
    }
}

QMenu* ResultsView::keepMenu() {
    fillKeepMenu();
    return keepButton_->menu();
}

void ResultsView::fillKeepMenu() {
    QMenu* menu = keepButton_->menu();
    menu->clear();
    const auto& review = session_->review();
    if (!review) return;
    const auto* chosen = results::selectedCopyGroup(groups_, state_.group);
    std::optional<ReviewGroupPositions> target = chosen ? std::optional(*chosen) : std::nullopt;
    menu->setTitle(qtext(chosen ? S::keepInThis : S::keepInAll));
    const bool photos = session_->scanner() && services_.isSimilarPhotos && services_.isSimilarPhotos(*session_->scanner());
    for (const auto& entry : results::keepEntries(photos)) {
        QAction* action = menu->addAction(qtext(entry.title));
        connect(action, &QAction::triggered, this, [this, rule = entry.rule, target] {
            std::optional<KeepRule> chosenRule = rule;
            if (!chosenRule) {
                auto folder = services_.chooseFolder ? services_.chooseFolder(this) : std::nullopt;
                if (!folder) return;
                chosenRule = KeepRule::inside(realPath(*folder));
            }
            const auto& review = session_->review();
            if (!review) return;
            // Every group is made only now, for the one action that needs them all.
            std::vector<ReviewGroup> groups =
                target ? std::vector<ReviewGroup>{review->group(*target)} : review->groups();
            changeReview([&](ReviewModel& model) { model.apply(*chosenRule, groups); });
        });
    }
    if (chosen) {
        menu->addSeparator();
        connect(menu->addAction(qtext(S::allCopiesMenu)), &QAction::triggered, this, [this, group = *chosen] {
            if (!session_->review()) return;
            state_.askAllCopies = session_->review()->group(group);
            showAllCopies();
        });
    }
}

void ResultsView::showAllCopies() {
    if (!state_.askAllCopies) return;
    if (allCopiesDialog_) {
        allCopiesDialog_->raise();
        return;
    }
    allCopiesDialog_ = new QMessageBox(QMessageBox::Warning, qtext(S::allCopiesTitle), qtext(S::allCopiesTitle),
                                       QMessageBox::NoButton, window());
    allCopiesDialog_->setObjectName(QStringLiteral("allCopiesDialog"));
    allCopiesDialog_->setInformativeText(qtext(S::allCopiesBody));
    allCopiesDialog_->setWindowModality(Qt::NonModal);
    auto* confirm = allCopiesDialog_->addButton(qtext(S::allCopiesConfirm), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("allCopiesConfirm"));
    auto* cancel = allCopiesDialog_->addButton(qtext(S::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("allCopiesCancel"));
    allCopiesDialog_->setDefaultButton(cancel);
    allCopiesDialog_->setEscapeButton(cancel);
    QMessageBox* shown = allCopiesDialog_.data();
    connect(shown, &QMessageBox::finished, this, [this, shown, confirm] {
        const bool confirmed = shown->clickedButton() == confirm;
        auto group = std::exchange(state_.askAllCopies, std::nullopt);
        allCopiesDialog_ = nullptr;
        shown->deleteLater();
        if (!confirmed || !group || group->items.empty() || !group->items.front().copyGroup) return;
        changeReview([&](ReviewModel& review) {
            review.allowAllCopies(*group->items.front().copyGroup);
            for (const auto& item : group->items) review.select(item.url); // refusals are dropped
        });
    });
    allCopiesDialog_->show();
}

// MARK: - Banners

void ResultsView::rebuildBanners() {
    // A banner's own button may be what called us: the old rows go once it returns.
    while (QLayoutItem* item = banners_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto& review = session_->review();
    const auto& result = session_->result();
    if (!review || !result) return;
    auto add = [this](QWidget* row) {
        banners_->addWidget(row);
        row->show();
    };
    if (result->isPartial) add(bannerRow(qtext(S::partialScan), "pause.circle", "partialBanner", nullptr, content_));
    if (dynamic_cast<const StartupScanner*>(session_->scanner().get())) {
        auto* open = textButton(S::openLoginItems, "openLoginItems", nullptr);
        connect(open, &QPushButton::clicked, this, [this] {
            if (services_.open && services_.loginItemsPlace) services_.open(services_.loginItemsPlace());
        });
        add(bannerRow(qtext(S::loginItemsNote), "person.badge.clock", "loginItemsBanner", open, content_));
    }
    if (state_.ignored) {
        auto* undo = textButton(S::undo, "undoIgnore", nullptr);
        connect(undo, &QPushButton::clicked, this, [this, value = *state_.ignored] {
            try {
                session_->undoIgnore(value);
            } catch (...) {
            }
            state_.ignored.reset();
            rebuildBanners();
        });
        add(bannerRow(QString::fromStdString(S::ignoredNow(static_cast<int64_t>(state_.ignored->items.size()))),
                      "eye.slash", "ignoredBanner", undo, content_));
    }
    const auto linked = results::ignoreListLine(result->counts);
    for (const auto& line : S::counts(result->counts)) {
        QPushButton* link = nullptr;
        if (linked && *linked == line) {
            link = textButton(S::showIgnoreList, "showIgnoreList", nullptr);
            connect(link, &QPushButton::clicked, this, [this] {
                if (services_.openSettings) services_.openSettings();
            });
        }
        add(bannerRow(QString::fromStdString(line), "info.circle", "countNote", link, content_));
    }
    if (review->mayBeOutOfDate(services_.now ? services_.now() : Date::now())) {
        auto* rescan = textButton(S::rescan, "rescan", nullptr);
        connect(rescan, &QPushButton::clicked, this, [this] { session_->startScan(); });
        add(bannerRow(qtext(S::outOfDate), "clock", "outOfDateBanner", rescan, content_));
    }
}

// MARK: - Footer

void ResultsView::buildFooter() {
    delete footer_->layout();
    for (QWidget* child : footer_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    actionButtons_.clear();
    auto* row = new QHBoxLayout(footer_);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);

    selectButton_ = new QToolButton(footer_);
    selectButton_->setObjectName(QStringLiteral("selectMenu"));
    selectButton_->setText(qtext(S::select));
    selectButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(selectButton_);
    connect(menu, &QMenu::aboutToShow, this, &ResultsView::fillSelectMenu);
    selectButton_->setMenu(menu);
    row->addWidget(selectButton_);
    row->addStretch(1);

    summary_ = new QLabel(footer_);
    summary_->setObjectName(QStringLiteral("footerSummary"));
    summary_->setTextFormat(Qt::PlainText);
    summary_->setFont(monospacedDigits(summary_->font()));
    row->addWidget(summary_);

    for (const auto& action : results::footerActions(*session_->scanner())) {
        auto* button = new QPushButton(QString::fromStdString(action.title), footer_);
        button->setObjectName(QString::fromStdString(action.id));
        button->setProperty("removes", action.removes);
        glassButton(*button, action.prominent);
        connect(button, &QPushButton::clicked, this,
                [this, destination = action.destination] { session_->preparePlan(destination); });
        row->addWidget(button);
        actionButtons_.push_back(button);
    }
}

void ResultsView::updateFooter() {
    if (footerScanner_ != session_->scanner().get()) {
        footerScanner_ = session_->scanner().get();
        buildFooter();
    }
    const auto& review = session_->review();
    const int64_t count = review ? static_cast<int64_t>(review->selection().size()) : 0;
    const int64_t size = review ? review->selectedSize() : 0;
    summary_->setText(QString::fromStdString(S::footer(count, platform::formatByteCount(size))));
    for (auto* button : actionButtons_) button->setEnabled(count > 0);
}

QMenu* ResultsView::selectMenu() {
    fillSelectMenu();
    return selectButton_->menu();
}

void ResultsView::fillSelectMenu() {
    QMenu* menu = selectButton_->menu();
    menu->clear();
    connect(menu->addAction(qtext(S::selectNone)), &QAction::triggered, this,
            [this] { changeReview([](ReviewModel& review) { review.selectNone(); }); });
    const auto* group = results::groupWithID(groups_, state_.group);
    if (group && !group->isCopies) {
        connect(menu->addAction(qtext(S::selectAllInGroup)), &QAction::triggered, this, [this, group = *group] {
            const auto& review = session_->review();
            if (!review) return;
            auto whole = review->group(group);
            changeReview([&](ReviewModel& model) { model.selectAll(whole); });
        });
    }
    if (!session_->scanner()) return;
    for (const auto& quick : session_->scanner()->quickSelections()) {
        connect(menu->addAction(QString::fromStdString(quick.title)), &QAction::triggered, this, [this, quick] {
            changeReview([&](ReviewModel& review) {
                std::vector<URL> matching;
                for (const auto& item : review.items())
                    if (quick.matches(item)) matching.push_back(item.url);
                for (const auto& url : matching) review.select(url); // refusals are dropped
            });
        });
    }
}

void ResultsView::pressRemove() {
    for (auto* button : actionButtons_)
        if (button->property("removes").toBool() && button->isEnabled()) button->click();
}

// MARK: - The confirmation sheet

void ResultsView::presentPlan() {
    if (!session_->plan() || sheet_) return;
    sheet_ = ConfirmSheet::present(session_, this);
}

} // namespace orvo
