/*
 * Builds the results sidebar and shows it in a list view. sidebarRows turns a review, its groups,
 * its facets and the places the scan skipped into a flat list of rows: All, Selected, a header and
 * buckets per facet, an unheaded run of groups, then the not-checked places. setRows hands that
 * list to SidebarModel, which serves it to the view through the display, tooltip, kind, detail and
 * caption roles; setSelectedCount later refreshes only the Selected count. SidebarDelegate sizes
 * and paints each kind of row. A group or bucket keeps its title beside its figures when both fit
 * and moves the figures below otherwise, so SidebarList lays the rows out again on every width
 * change.
 */
#include "OrvoCleanApp/Results/Sidebar.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Scan/SharedParts.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QResizeEvent>

namespace orvo {

namespace {

// Header rows carry an empty value, so rowOf never matches them, and flags leaves them
// unselectable.
SidebarRow header(QString title) { return SidebarRow{SidebarRow::Kind::header, {}, std::move(title), {}, 0, 0}; }

// The same digits font is used to measure the figures in titleFitsBesideDetail and to draw them in
// paint, so the fit test and the drawing agree.
QFont digitsFont(QFont font) { return monospacedDigits(std::move(font)); }

// What a row's findings take, counted as the footer counts what is ticked: a
// file with several links (or paths) once, and only while all of them are
// among the row's; a part two findings share (two launchers of one package),
// once.
class RowSize {
public:
    // linked_ starts from the review's size measure, and parts_ starts empty; each RowSize is used
    // for one row only.
    explicit RowSize(const ReviewModel& review) : review_(review), linked_(review.sizeMeasure()) {}
    // An item with a file identity goes to linked_; any other item goes to parts_ with its display
    // size, so a shared part is counted once.
    void add(const ScanItem& item) {
        if (fileIdentity(item)) linked_.add(item);
        else parts_.add(item, review_.displaySize(item));
    }
    // The row's total is the sum of both counters and is read once, after every item has been
    // added.
    int64_t bytes() const { return parts_.bytes() + linked_.total(); }

private:
    const ReviewModel& review_;
    SharedParts::Total parts_;
    FreedSpace linked_;
};

} // namespace

// Rows come out in display order. The Selected count is the selection size at build time;
// setSelectedCount keeps it current afterwards without rebuilding the list.
std::vector<SidebarRow> sidebarRows(const ReviewModel& review, const ScanResult& result,
                                    const std::vector<ReviewGroupPositions>& groups,
                                    const std::vector<ReviewFacet>& facets) {
    std::vector<SidebarRow> rows;
    // All keeps an empty value; rowOf matches it only when asked for no value.
    rows.push_back({SidebarRow::Kind::all, {}, qshown(S::all), {}, 0, 0});
    rows.push_back({SidebarRow::Kind::selected, std::string(results::selectedValue), qshown(S::selectedGroup), {},
                    static_cast<int64_t>(review.selection().size()), 0});
    const auto& items = review.items();
    // The facet's index goes into each bucket's value together with the bucket id, so two facets
    // that share a bucket id still give distinct values.
    for (std::size_t f = 0; f < facets.size(); ++f) {
        rows.push_back(header(qshown(facets[f].title)));
        for (const auto& bucket : facets[f].buckets) {
            SidebarRow row{SidebarRow::Kind::bucket, results::facetValue(f, bucket.id),
                           qshown(bucket.title), {}, 0, 0};
            RowSize total(review);
            // Each bucket walks every item of the review, so the cost grows with facets × buckets
            // × items.
            for (const auto& item : items) {
                if (!bucket.contains(item)) continue;
                ++row.count;
                total.add(item);
            }
            row.size = total.bytes();
            rows.push_back(std::move(row));
        }
    }
    bool headed = false;
    for (const auto& group : groups) {
        // The all-category group is dropped only when there are facets; with no facets it is
        // listed like any other group.
        if (group.id == results::allCategory && !facets.empty()) continue;
        if (!headed) {
            // The groups' section has no header: an empty one parts it from the facets.
            rows.push_back(header({}));
            headed = true;
        }
        // A copies group is titled by a file's name, which may hold a newline.
        SidebarRow row{group.isCopies ? SidebarRow::Kind::copies : SidebarRow::Kind::group, group.id,
                       oneLine(S::shown(results::title(review, group))), {},
                       static_cast<int64_t>(group.positions.size()), 0};
        // A copies row takes its size from review.freed for the whole group rather than a per-item
        // sum.
        if (group.isCopies) {
            row.size = review.freed(group);
        } else {
            RowSize total(review);
            // Group positions are indices into review.items().
            for (std::size_t i : group.positions) total.add(items[i]);
            row.size = total.bytes();
        }
        rows.push_back(std::move(row));
    }
    // The header shows the count, e.g. three skipped places give "<header> (3)". These rows have
    // empty values and cannot be selected.
    if (!result.notChecked.empty()) {
        rows.push_back(header(qshown(S::notCheckedHeader) + QStringLiteral(" (") +
                              QString::number(result.notChecked.size()) + QStringLiteral(")")));
        for (const auto& place : result.notChecked)
            rows.push_back({SidebarRow::Kind::notChecked, {}, oneLine(place.url.native()),
                            qshown(S::notChecked(place.reason)), 0, 0});
    }
    return rows;
}

// The model is reset, so views drop every index and selection they held into the old rows.
void SidebarModel::setRows(std::vector<SidebarRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Only a Selected row whose count really changes is updated and signalled; an equal count emits
// nothing.
void SidebarModel::setSelectedCount(int64_t count) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].kind != SidebarRow::Kind::selected || rows_[i].count == count) continue;
        rows_[i].count = count;
        Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
}

// No value matches the All row. A value matches the first other row whose non-empty value equals
// it, so an empty string always gives -1.
int SidebarModel::rowOf(const std::optional<std::string>& value) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto& row = rows_[i];
        if (!value ? row.kind == SidebarRow::Kind::all
                   : row.kind != SidebarRow::Kind::all && !row.value.empty() && row.value == *value)
            return static_cast<int>(i);
    }
    return -1;
}

// An out-of-range row gives nullopt. Any row in range returns its stored value, which is empty for
// All, headers and not-checked rows.
std::optional<std::string> SidebarModel::valueOf(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return std::nullopt;
    return rows_[static_cast<std::size_t>(row)].value;
}

// The model is a flat list: a valid parent has no children.
int SidebarModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Selected shows only its count. Buckets and groups show count and size, e.g. 3 items of 1 KB give
// "3 · 1 KB". Copies use the copies summary text. Every other kind gives an empty string, which
// paint treats as no figures.
QString SidebarModel::detail(const SidebarRow& row) {
    switch (row.kind) {
    case SidebarRow::Kind::selected: return QString::number(row.count);
    case SidebarRow::Kind::bucket:
    case SidebarRow::Kind::group:
        return QString::number(row.count) + QStringLiteral(" · ") +
               QString::fromStdString(platform::formatByteCount(row.size));
    case SidebarRow::Kind::copies:
        return qshown(S::copiesSummary(row.count, platform::formatByteCount(row.size)));
    default: return {};
    }
}

// Indexes past the end, which can outlive a reset, return an empty variant instead of reading past
// rows_.
QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return row.title;
    case Qt::ToolTipRole:
        // A place not checked: its whole path and its whole reason (a tool's own
        // message can run far past the pane).
        if (row.kind == SidebarRow::Kind::notChecked) return row.title + QLatin1Char('\n') + row.caption;
        // The whole name, for the rare one longer than the pane even on a line of its own.
        return row.kind == SidebarRow::Kind::group ||
                       row.kind == SidebarRow::Kind::bucket || row.kind == SidebarRow::Kind::copies
                   ? row.title
                   : QVariant();
    // The kind is sent as an int, and the delegate casts it back to SidebarRow::Kind.
    case kindRole: return static_cast<int>(row.kind);
    case detailRole: return detail(row);
    case captionRole: return row.caption;
    default: return {};
    }
}

// Headers and not-checked places are enabled so they draw normally, but they cannot be chosen.
Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size()) return Qt::NoItemFlags;
    switch (rows_[static_cast<std::size_t>(index.row())].kind) {
    case SidebarRow::Kind::header:
    case SidebarRow::Kind::notChecked: return Qt::ItemIsEnabled;
    default: return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
}

namespace {

// The width a row's text has: the list's, less the row's padding.
int textRoom(const QStyleOptionViewItem& option) {
    // The viewport's width is used instead of option.rect whenever the widget is an item view. The
    // 20 taken off matches the 10-pixel side insets in paint, e.g. a 220-pixel viewport leaves
    // 200; the result is never negative.
    int width = option.rect.width();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) width = view->viewport()->width();
    return std::max(0, width - 20);
}

} // namespace

// Only groups and buckets can move their figures below the title; every other kind, and a row with
// no detail, counts as fitting. The 8 is the gap paint leaves between title and figures. Example:
// a 120-pixel title, plus 8, plus a 60-pixel detail, is 188, which fits in a 200-pixel room.
bool SidebarDelegate::titleFitsBesideDetail(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto kind = static_cast<SidebarRow::Kind>(index.data(SidebarModel::kindRole).toInt());
    if (kind != SidebarRow::Kind::group && kind != SidebarRow::Kind::bucket) return true;
    const QString detail = index.data(SidebarModel::detailRole).toString();
    if (detail.isEmpty()) return true;
    const int detailWidth = QFontMetrics(digitsFont(option.font)).horizontalAdvance(detail);
    return QFontMetrics(option.font).horizontalAdvance(index.data().toString()) + 8 + detailWidth <= textRoom(option);
}

// Only a width change triggers the delayed relayout, because the row heights from sizeHint depend
// on width; the event still goes on to QListView.
bool SidebarList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width()) scheduleDelayedItemsLayout();
    }
    return QListView::viewportEvent(event);
}

// Width is 0 so the view supplies it, and the height depends on kind. An empty header is a
// 10-pixel spacer. Two-line rows add the caption, a 2-pixel gap and paint's 5+5 vertical insets.
// Example: a 16-pixel line and a 13-pixel caption give 16+13+2+10 = 41, or 57 when the title
// wraps.
QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto kind = static_cast<SidebarRow::Kind>(index.data(SidebarModel::kindRole).toInt());
    const int line = QFontMetrics(option.font).height();
    const int caption = QFontMetrics(textFont(TextStyle::caption)).height();
    switch (kind) {
    case SidebarRow::Kind::header:
        return {0, index.data().toString().isEmpty() ? 10 : caption + 14};
    case SidebarRow::Kind::copies:
    case SidebarRow::Kind::notChecked: return {0, line + caption + 2 + 10};
    default:
        // A long group name keeps the whole line, or two; its figures go below it.
        if (!titleFitsBesideDetail(option, index)) return {0, titleLines(option, index) * line + caption + 2 + 10};
        return {0, line + 10};
    }
}

// The title is measured against the full text room, not the room beside the figures, because in
// this layout the figures sit below it.
int SidebarDelegate::titleLines(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QFontMetrics metrics(option.font);
    return metrics.horizontalAdvance(index.data().toString()) <= textRoom(option) ? 1 : 2;
}

// The style draws the background and selection with the text cleared, so it does not draw the
// title under the delegate's own text.
void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto kind = static_cast<SidebarRow::Kind>(index.data(SidebarModel::kindRole).toInt());
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondary = selected ? text : SystemColor::secondaryLabel();
    // These insets are the 10-pixel padding that textRoom subtracts and the 10 pixels of height
    // sizeHint adds.
    const QRect inner = option.rect.adjusted(10, 5, -10, -5);
    const QString title = index.data().toString();
    const QFont caption = textFont(TextStyle::caption);
    painter->save();
    if (kind == SidebarRow::Kind::header) {
        QFont font = caption;
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(SystemColor::secondaryLabel());
        // A header's title sits at the bottom of its row with a 6-pixel inset.
        painter->drawText(option.rect.adjusted(6, 0, -6, -3), Qt::AlignLeft | Qt::AlignBottom, title);
        painter->restore();
        return;
    }
    const QFontMetrics metrics(option.font);
    // Copies and not-checked rows always take two lines; groups and buckets do so only when the
    // title and figures do not fit side by side.
    if (kind == SidebarRow::Kind::copies || kind == SidebarRow::Kind::notChecked ||
        !titleFitsBesideDetail(option, index)) {
        const QString second = kind == SidebarRow::Kind::notChecked ? index.data(SidebarModel::captionRole).toString()
                                                                    : index.data(SidebarModel::detailRole).toString();
        // Only a group or bucket title can wrap onto two lines.
        const bool wrapped = kind != SidebarRow::Kind::copies && kind != SidebarRow::Kind::notChecked &&
                             titleLines(option, index) == 2;
        QRect first(inner.left(), inner.top(), inner.width(), metrics.height() * (wrapped ? 2 : 1));
        painter->setFont(option.font);
        painter->setPen(text);
        if (wrapped) {
            // Two lines of the name; what is left over still ends the second one with an ellipsis.
            const int firstLength = [&] {
                int fits = 0;
                for (int at = 0; at <= title.size(); ++at)
                    if (at == title.size() || title.at(at).isSpace()) {
                        if (metrics.horizontalAdvance(title.left(at)) > inner.width()) break;
                        fits = at;
                    }
                return fits > 0 ? fits : title.size() / 2;
            }();
            painter->drawText(QRect(first.left(), first.top(), first.width(), metrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, title.left(firstLength));
            // The rest is trimmed of the leading space at the break and elided at the right if it
            // still overflows.
            painter->drawText(QRect(first.left(), first.top() + metrics.height(), first.width(), metrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(title.mid(firstLength).trimmed(), Qt::ElideRight, inner.width()));
        } else {
            // Bucket titles are cut at the end and other titles in the middle.
            painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(title, kind == SidebarRow::Kind::bucket ? Qt::ElideRight : Qt::ElideMiddle,
                                                 inner.width()));
        }
        const QFontMetrics captionMetrics(caption);
        // The caption line starts 3 pixels below the title lines.
        QRect below(inner.left(), first.bottom() + 3, inner.width(), captionMetrics.height());
        // A not-checked reason is ordinary text, so it keeps the plain caption font; figures use
        // the digits font.
        painter->setFont(kind == SidebarRow::Kind::notChecked ? caption : digitsFont(caption));
        painter->setPen(secondary);
        painter->drawText(below, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(painter->font()).elidedText(second, Qt::ElideRight, inner.width()));
        painter->restore();
        return;
    }
    // Single-line layout: the title gets what is left after the figures and the 8-pixel gap, and
    // the figures are right-aligned in the same inner rect.
    const QString detail = index.data(SidebarModel::detailRole).toString();
    const QFont digits = digitsFont(option.font);
    const int detailWidth = detail.isEmpty() ? 0 : QFontMetrics(digits).horizontalAdvance(detail);
    const int titleRoom = std::max(0, inner.width() - detailWidth - (detail.isEmpty() ? 0 : 8));
    painter->setFont(option.font);
    painter->setPen(text);
    const auto elide = kind == SidebarRow::Kind::bucket ? Qt::ElideRight : Qt::ElideMiddle;
    painter->drawText(QRect(inner.left(), inner.top(), titleRoom, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(title, elide, titleRoom));
    if (!detail.isEmpty()) {
        painter->setFont(digits);
        painter->setPen(secondary);
        painter->drawText(inner, Qt::AlignRight | Qt::AlignVCenter, detail);
    }
    painter->restore();
}

} // namespace orvo
