// The table of findings, or the empty list in its place: its columns, its rows
// for the screen's state, the highlighted rows and the keys that act on them.
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Results/DetailPane.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {
// The least name column in which a name stays readable: 28 characters of a
// typical name beside the cell's symbol and margins (see nameCellParts).
int readableNameWidth(const QFontMetrics& text) {
    return text.horizontalAdvance(QStringLiteral("systemd-tmpfiles-clean.timer")) + 30;
}
} // namespace

void ResultsView::buildTable() {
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
    emptyNote_->setParent(empty);
    emptyNote_->setObjectName(QStringLiteral("emptyNote"));
    emptyNote_->setTextFormat(Qt::PlainText);
    emptyNote_->setWordWrap(true);
    emptyNote_->setAlignment(Qt::AlignCenter);
    QPalette notePalette = emptyNote_->palette();
    notePalette.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
    emptyNote_->setPalette(notePalette);
    emptyNote_->hide();
    emptyColumn->addWidget(emptyNote_);
    emptyColumn->addStretch(1);
    tableStack_->addWidget(empty);
    // Its least width follows the room beside the other panes (fitPanes).
    tableStack_->setMinimumWidth(520);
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
    // The kind and name as wide as the rows' own need them: a kind column as
    // wide as the longest kind there is would stand nearly empty beside names
    // cut short.
    const auto content = tableModel_->contentWidths(table_->font(), textFont(TextStyle::caption));
    if (columns.dateWidth > 98) date += QStringLiteral(" · ") + qshown(S::lastOpened).toLower();
    const std::pair<int, int> fixed[] = {
        {ItemTableModel::tick, 24},
        {ItemTableModel::size, fit(ItemTableModel::size, 78,
                                   digitMetrics.horizontalAdvance(QString::fromStdString(platform::formatByteCount(999'900'000))))},
        {ItemTableModel::date, fit(ItemTableModel::date, columns.dateWidth, text.horizontalAdvance(date))},
        {ItemTableModel::kind, fit(ItemTableModel::kind, 68, content.kind)}};
    header->setStretchLastSection(false);
    header->setSectionResizeMode(ItemTableModel::name, QHeaderView::Stretch);
    header->setSectionResizeMode(ItemTableModel::location, QHeaderView::Interactive);
    for (auto [column, width] : fixed) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        if (header->sectionSize(column) != width) table_->setColumnWidth(column, width);
    }
    // Names must stay readable, and the tick and the size beside them. Where
    // the table is narrow the others give way, down to hiding: first the
    // location (the detail pane shows the highlighted finding's place), then
    // the kind, then the date. Name and location share what is left as their
    // ideal widths do (265 to 120), but the names come first: the location
    // gives way down to its least (95) for the name cells to be whole, badges
    // included, and further, down to the end of a path and then hiding, for
    // the names themselves to be whole beside their markers (a badge in a
    // short cell is cut, or left out, before its name). Where the names need
    // less than their share, the location takes what they leave, as far as
    // its paths are long, down to the room the names need however short they
    // are: a name column with room to spare beside paths cut at their start
    // helps nobody.
    const int readable = readableNameWidth(text);
    const auto* bar = table_->verticalScrollBar();
    const int frame = 2 * table_->frameWidth();
    // The table's own width: when it is being resized its viewport is not yet.
    int rest = table_->width() - frame - (bar->isVisible() ? bar->width() : 0);
    for (auto [column, width] : fixed) rest -= width;
    if (const int least = frame + bar->sizeHint().width() + fixed[0].second + fixed[1].second + readable;
        least != tableLeast_) {
        tableLeast_ = least;
        fitPanes();
    }
    // A column gives way, its width going to the name, while the name has less than it needs.
    auto giveWay = [&](int column, int width) {
        const bool show = rest >= readable;
        if (!show) rest += width;
        if (header->isSectionHidden(column) == show) table_->setColumnHidden(column, !show);
    };
    giveWay(ItemTableModel::kind, fixed[3].second);
    giveWay(ItemTableModel::date, fixed[2].second);
    const int locationWhole = content.location + 12;
    const int names = std::max(content.name, fit(ItemTableModel::name, 0, 0));
    // A location is cut at whole folders, never inside one: the column keeps
    // room for every row's last folder whole where the names alone leave it.
    const int least = std::max(95, content.locationEnd + 12);
    int location = std::min(std::max({95, rest * 120 / 385, locationWhole}), rest - names);
    if (location < least) location = std::min(least, rest - std::max(readable, content.nameAlone));
    // Narrower than a row's last folder, its cell would be cut inside a name
    // ("…/appl…ions"): the column goes instead. Only a folder longer than the
    // column's fair share of the room is cut inside, as it would be at any width.
    const int pathEnd = std::max(60, std::min(content.locationEnd + 12, std::max(95, rest * 120 / 385)));
    const bool showLocation = location >= pathEnd && !header->isSectionHidden(ItemTableModel::kind);
    if (header->isSectionHidden(ItemTableModel::location) == showLocation)
        table_->setColumnHidden(ItemTableModel::location, !showLocation);
    // Without the location, rows of one name (a browser's caches of several
    // profiles) say where they are in their name cells.
    tableModel_->setPlaceInName(!showLocation);
    if (showLocation && header->sectionSize(ItemTableModel::location) != location)
        table_->setColumnWidth(ItemTableModel::location, location);
}

void ResultsView::updateRows() {
    const auto& review = session_->review();
    std::vector<std::size_t> rows;
    if (review && key_) rows = results::visiblePositions(*review, groups_, copySets_, facets_, state_);
    settingRows_ = true;
    tableModel_->setRows(std::move(rows));
    restoreHighlight();
    settingRows_ = false;
    details_->show(shownHighlight());
    // Other rows may need other widths.
    layoutColumns();
    const auto& result = session_->result();
    emptyTitle_->setText(qshown(emptyText()));
    // A scan that found nothing at all says the size below which its tool lists nothing.
    const auto floor = tool_.sizeFloor && result && result->items.empty() && session_->scanner()
                           ? tool_.sizeFloor(*session_->scanner())
                           : std::nullopt;
    if (floor) emptyNote_->setText(qshown(S::largeSizeFloor(platform::formatByteCount(*floor))));
    emptyNote_->setVisible(floor.has_value());
    tableStack_->setCurrentIndex(tableModel_->rows().empty() ? 1 : 0);
}

std::string_view ResultsView::emptyText() const {
    // Findings a search or a filter hides are still there: the list says why
    // it is empty rather than what the scan found.
    const auto& review = session_->review();
    const bool filtered = !state_.search.empty() || state_.kind || state_.location;
    if (review && key_ && filtered && tableModel_->rows().empty()) {
        ResultsState unfiltered = state_;
        unfiltered.search.clear();
        unfiltered.kind.reset();
        unfiltered.location.reset();
        if (!results::visiblePositions(*review, groups_, copySets_, facets_, unfiltered).empty()) {
            // The search is to blame only where it finds nothing by itself;
            // where it does, the filters hide what it found.
            if (state_.search.empty()) return S::noFilterMatch;
            ResultsState searchOnly = unfiltered;
            searchOnly.search = state_.search;
            return results::visiblePositions(*review, groups_, copySets_, facets_, searchOnly).empty() ? S::noSearchMatch
                                                                                                        : S::noFilterMatch;
        }
    }
    const auto& result = session_->result();
    return result && result->mayClaimNothingFound() ? S::nothingFound : S::nothingFoundButGaps;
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
    // A preview goes with the finding it shows.
    if (state_.quickLook && !state_.highlighted.contains(*state_.quickLook)) {
        state_.quickLook.reset();
        details_->closePreview();
    }
    if (!state_.highlighted.empty()) setShowDetails(true);
    details_->show(shownHighlight());
}

URLSet ResultsView::shownHighlight() const {
    URLSet shown;
    if (state_.highlighted.empty()) return shown;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        if (const ScanItem* item = tableModel_->item(index.row())) shown.insert(item->url);
    return shown;
}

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
    if (watched == panes_ && event->type() == QEvent::Resize) fitPanes();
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

} // namespace orvo
