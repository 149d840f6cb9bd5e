/*
 * Serves a five-column table over a vector of node pointers owned elsewhere, answering each cell's
 * text, alignment, font, colour and tooltip from the node only when the view asks. setRows stores
 * just the vector's address, so the caller must keep that vector alive until the next setRows.
 * Tick state is never held here: data asks the view through isTicked, setData hands changes to
 * setTick, and refreshTicks repaints the tick column after the view's ticks change.
 * StorageNameDelegate draws the name column from the model's symbol, badge and orange roles.
 */
#include "OrvoCleanApp/StorageMap/StorageListModel.hpp"

#include "OrvoCleanApp/StorageMap/StorageMapRules.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/TextServices.hpp"

#include <QApplication>
#include <QPainter>

#include <algorithm>

namespace orvo {

using Flags = StorageNode::Flags;

// The view is held by reference, so it must outlive the model.
StorageListModel::StorageListModel(StorageMapView& view, QObject* parent) : QAbstractTableModel(parent), view_(view) {}

void StorageListModel::setRows(const std::vector<StorageNode*>& rows) {
    // The reset between begin and end makes attached views drop every index and row count and ask
    // again for the new vector.
    beginResetModel();
    rows_ = &rows;
    endResetModel();
}

void StorageListModel::refreshTicks() {
    // An empty table sends nothing, since index(-1, tick) would be an invalid index.
    if (rowCount() == 0) return;
    // Only the tick column and only the check state role are named, so names, sizes and dates are
    // not fetched again.
    Q_EMIT dataChanged(index(0, tick), index(rowCount() - 1, tick), {Qt::CheckStateRole});
}

StorageNode* StorageListModel::node(int row) const {
    // Rows before setRows, negative rows and rows past the end all give nullptr, so callers test
    // the result rather than the index.
    if (!rows_ || row < 0 || row >= static_cast<int>(rows_->size())) return nullptr;
    return (*rows_)[static_cast<std::size_t>(row)];
}

int StorageListModel::rowOf(const StorageNode* node) const {
    if (!rows_ || !node) return -1;
    // A linear search by pointer identity, costing one pass over the rows; a node not among them
    // gives -1.
    auto found = std::find(rows_->begin(), rows_->end(), node);
    return found == rows_->end() ? -1 : static_cast<int>(found - rows_->begin());
}

int StorageListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: any valid parent has no rows, and so does a model with no vector yet.
    return parent.isValid() || !rows_ ? 0 : static_cast<int>(rows_->size());
}

int StorageListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

namespace {

QString sizeText(const StorageNode& node) {
    // A node that was not checked shows its reason in place of a size; with no reason stored, an
    // I/O error with empty detail is shown.
    if (node.flags().contains(Flags::notChecked))
        return qshown(S::notChecked(node.notChecked().value_or(NotCheckedReason::ioError(""))));
    return qtext(platform::formatByteCount(node.allocated()));
}

// Only folders and bundles have an item count; every other node leaves the items cell blank.
bool hasCount(const StorageNode& node) { return node.isFolder() || node.flags().contains(Flags::bundle); }

} // namespace

QVariant StorageListModel::data(const QModelIndex& index, int role) const {
    // An index outside the rows gives an empty QVariant for every role.
    StorageNode* n = node(index.row());
    if (!n) return {};
    switch (index.column()) {
    case tick:
        // The tick comes from the view each time, so a folder's tick shows on its children without
        // any state here.
        if (role == Qt::CheckStateRole) return view_.isTicked(*n) ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleTextRole) return qshown(S::select) + QLatin1Char(' ') + oneLine(n->name());
        return {};
    case name:
        if (role == Qt::DisplayRole) return oneLine(n->name());
        if (role == symbolRole) return qtext(storage_map::icon(*n));
        if (role == orangeRole) return n->flags().contains(Flags::notChecked);
        // Badges and tips are built in one pass so they stay in step: a node both locked and
        // shared gets ["lock.fill", "square.on.square"] and two tip lines joined by a newline.
        if (role == badgesRole || role == Qt::ToolTipRole) {
            QStringList badges;
            QStringList tips;
            if (n->flags().contains(Flags::locked)) {
                badges << QStringLiteral("lock.fill");
                tips << qshown(S::locked);
            }
            if (n->flags().contains(Flags::shared)) {
                badges << QStringLiteral("square.on.square");
                tips << qshown(S::sharedHelp);
            }
            if (role == badgesRole) return badges;
            // With neither flag there is no tip, and an empty QVariant shows no tooltip at all.
            return tips.isEmpty() ? QVariant() : QVariant(tips.join(QLatin1Char('\n')));
        }
        return {};
    case size:
        if (role == Qt::DisplayRole) return sizeText(*n);
        // A reason may be longer than the column.
        if (role == Qt::ToolTipRole && n->flags().contains(Flags::notChecked)) return sizeText(*n);
        if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::FontRole) return monospacedDigits(QApplication::font());
        if (role == Qt::ForegroundRole && n->flags().contains(Flags::notChecked)) return SystemColor::orange();
        return {};
    case items:
        // Files get an empty string, so their items cell is blank rather than showing 0.
        if (role == Qt::DisplayRole) return hasCount(*n) ? qtext(platform::formatInteger(n->count())) : QString();
        if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::FontRole) return monospacedDigits(QApplication::font());
        return {};
    case modified: {
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
        const auto date = n->modified();
        // A node with no date shows a dash; its tooltip is then empty.
        if (role == Qt::DisplayRole) return date ? qtext(platform::abbreviatedDate(*date)) : QStringLiteral("—");
        return date ? qtext(platform::numericDateShortTime(*date)) : QString();
    }
    default:
        return {};
    }
}

bool StorageListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    StorageNode* n = node(index.row());
    // Only the tick column's check state can be written; any other edit is refused with false.
    if (!n || index.column() != tick || role != Qt::CheckStateRole) return false;
    // Anything but Qt::Checked, a partial state included, counts as unticked.
    view_.setTick(*n, value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags StorageListModel::flags(const QModelIndex& index) const {
    StorageNode* n = node(index.row());
    if (!n) return Qt::NoItemFlags;
    Qt::ItemFlags made = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Columns other than tick are only selectable and enabled, never checkable.
    if (index.column() != tick) return made;
    made |= Qt::ItemIsUserCheckable;
    // A node that can never move, or one ticked only through a ticked folder above it.
    const bool coveredOnly = !view_.ticked().contains(n->path()) && view_.isTicked(*n);
    // A disabled tick still shows its state but cannot be toggled; a node whose own path is in
    // ticked() stays enabled so it can be unticked.
    if (n->refusal() || coveredOnly) made &= ~Qt::ItemIsEnabled;
    return made;
}

QVariant StorageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    // Size and items headers align right, matching their cells.
    if (role == Qt::TextAlignmentRole && (section == size || section == items))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (section) {
    case tick: return qshown(S::tickColumn);
    case name: return qshown(S::colName);
    case size: return qshown(S::colSize);
    case items: return qshown(S::colItems);
    case modified: return qshown(S::colModified);
    default: return {};
    }
}

void StorageNameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // The text is taken out before the style draws the background and focus, so the style does not
    // draw the name; it is drawn elided below.
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const bool selected = opt.state & QStyle::State_Selected;
    const QColor textColour = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QRectF cell = QRectF(opt.rect).adjusted(4, 0, -4, 0);
    const qreal glyph = 16;
    QColor symbolColour = index.data(StorageListModel::orangeRole).toBool() ? SystemColor::orange() : SystemColor::secondaryLabel();
    // On a selected row the symbol takes the highlighted text colour, so an orange or grey symbol
    // stays visible on the highlight.
    if (selected) symbolColour = textColour;
    painter->save();
    Symbols::draw(*painter, QRectF(cell.left(), cell.center().y() - glyph / 2, glyph, glyph),
                  index.data(StorageListModel::symbolRole).toString().toStdString(), symbolColour);
    const QStringList badges = index.data(StorageListModel::badgesRole).toStringList();
    qreal right = cell.right();
    // Badges go right to left from the cell's right edge, each 14 wide with a 4 gap after it;
    // reverse order keeps the first badge leftmost, and two badges take 36 of the width.
    for (auto it = badges.crbegin(); it != badges.crend(); ++it) {
        right -= 14;
        Symbols::draw(*painter, QRectF(right, cell.center().y() - 7, 14, 14), it->toStdString(),
                      selected ? textColour : SystemColor::secondaryLabel());
        right -= 4;
    }
    // Text starts 22 past the symbol's left and stops 2 short of right: in a 192-wide cell with no
    // badges it is 168 wide, and it is clamped at 0 so a narrow cell draws nothing.
    const QRectF textRect(cell.left() + glyph + 6, cell.top(), std::max(0.0, right - cell.left() - glyph - 8),
                          cell.height());
    painter->setPen(textColour);
    painter->setFont(opt.font);
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                      opt.fontMetrics.elidedText(text, Qt::ElideMiddle, static_cast<int>(textRect.width())));
    // Restoring undoes the pen and font set here, leaving the painter as the view gave it.
    painter->restore();
}

} // namespace orvo
