/*
 * Builds the ignore-list pane's rows, filters them by a search, and draws and handles clicks on
 * them. `reset` lays the entries out flat as a header row, a "Nothing ignored" row and that
 * group's rules for each group. The filter works out in `refilter` which source rows the search
 * keeps and how many rules each group keeps, and `filterAcceptsRow` only reads those results. The
 * delegate asks the filter's per-group count whether a header draws its "Reset…" link, and it
 * emits `resetRequested` when that link is clicked. Dynamic filtering is off, so after each
 * `reset` the owner must call `refilter`, or the stored results describe the old rows.
 */
#include "OrvoCleanApp/Settings/IgnoreListModel.hpp"

#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace orvo {

// --- The rows ----------------------------------------------------------------

void IgnoreRulesModel::reset(std::vector<Section> sections, const std::vector<IgnoreEntry>& entries,
                             const std::function<std::string(const IgnoreEntry&)>& detail) {
    // The groups' rows come in `sections` order, and the rules inside a group keep the order of
    // `entries`. For example, groups [all tools, A] and entries e1(A), e2(no module), e3(A) give:
    // header 0, empty 0, e2, header 1, empty 1, e1, e3. An entry is dropped when its module has no
    // group, or when it has no module and no group is for all tools.
    beginResetModel();
    detail_ = detail;
    sections_ = std::move(sections);
    rules_.clear();
    rules_.reserve(entries.size());
    std::vector<std::vector<int>> bySection(sections_.size());
    std::unordered_map<std::string, int> sectionOf;
    int everyTool = -1;
    // When two groups share a module, `emplace` keeps the first one; when several groups have no
    // module, the last one becomes the all-tools group.
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (sections_[i].module)
            sectionOf.emplace(*sections_[i].module, static_cast<int>(i));
        else
            everyTool = static_cast<int>(i);
    }
    for (const auto& entry : entries) {
        const int section = entry.module ? (sectionOf.count(*entry.module) ? sectionOf[*entry.module] : -1) : everyTool;
        if (section < 0) continue;
        // An app rule that has a bundle identifier is shown by that identifier; every other rule
        // is shown by its path.
        const bool byIdentifier = entry.kind == IgnoreEntry::Kind::app && entry.bundleID;
        // A path may hold a newline or another control character: shown, never obeyed.
        Rule rule{entry, oneLine(byIdentifier ? *entry.bundleID : entry.path),
                  QString::fromStdString(entry.path), QString::fromStdString(entry.bundleID.value_or(std::string())),
                  std::nullopt};
        bySection[static_cast<std::size_t>(section)].push_back(static_cast<int>(rules_.size()));
        rules_.push_back(std::move(rule));
    }
    // There are two fixed rows per group plus one row per kept rule, which is what the reservation
    // counts.
    rows_.clear();
    rows_.reserve(rules_.size() + 2 * sections_.size());
    rowOfId_.clear();
    rowOfId_.reserve(rules_.size());
    for (std::size_t section = 0; section < sections_.size(); ++section) {
        rows_.push_back({RowKind::header, static_cast<int>(section)});
        rows_.push_back({RowKind::empty, static_cast<int>(section)});
        for (int rule : bySection[section]) {
            // If two rules share an id, `emplace` keeps the first rule's row.
            rowOfId_.emplace(rules_[static_cast<std::size_t>(rule)].entry.id, static_cast<int>(rows_.size()));
            rows_.push_back({RowKind::rule, static_cast<int>(section), rule});
        }
    }
    endResetModel();
}

const QString& IgnoreRulesModel::detailOf(const Rule& rule) const {
    // The detail is worded once, on first use, and cached in the rule's mutable field; `reset`
    // rebuilds the rules, so it clears that cache. Without a `detail` function the text is empty.
    if (!rule.detail) rule.detail = detail_ ? qshown(detail_(rule.entry)) : QString();
    return *rule.detail;
}

int IgnoreRulesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const IgnoreEntry* IgnoreRulesModel::entry(int row) const {
    // `row` must be a valid row of this model; nothing checks it.
    const Row& r = rows_[static_cast<std::size_t>(row)];
    return r.kind == RowKind::rule ? &rules_[static_cast<std::size_t>(r.entry)].entry : nullptr;
}

bool IgnoreRulesModel::matches(int row, const QString& search) const {
    const Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.kind != RowKind::rule) return false;
    // The search looks at the path and the bundle identifier, not at the shown text, so an app
    // rule is also found by its path.
    const Rule& rule = rules_[static_cast<std::size_t>(r.entry)];
    return rule.path.contains(search, Qt::CaseInsensitive) || rule.bundleID.contains(search, Qt::CaseInsensitive);
}

int IgnoreRulesModel::rowOf(const UUID& id) const {
    auto found = rowOfId_.find(id);
    return found == rowOfId_.end() ? -1 : found->second;
}

QVariant IgnoreRulesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    const Section& section = sections_[static_cast<std::size_t>(r.section)];
    const Rule* rule = r.kind == RowKind::rule ? &rules_[static_cast<std::size_t>(r.entry)] : nullptr;
    switch (role) {
    // A header shows its group's title, and the empty row shows the "Nothing ignored" text.
    case Qt::DisplayRole:
        if (rule) return rule->shown;
        return r.kind == RowKind::header ? section.title : qshown(S::ignoreSectionEmpty);
    case Qt::ToolTipRole:
        // The tooltip is always the full path made into one line, even for an app rule that is
        // shown by its identifier.
        if (rule) return oneLine(rule->entry.path);
        return {};
    case Qt::AccessibleTextRole:
        // A screen reader reads both lines, for example "/tmp/x, " followed by the detail text.
        if (rule) return rule->shown + QStringLiteral(", ") + detailOf(*rule);
        return r.kind == RowKind::header ? section.title : qshown(S::ignoreSectionEmpty);
    case kindRole: return static_cast<int>(r.kind);
    case sectionRole: return r.section;
    case moduleRole: return section.module ? QString::fromStdString(*section.module) : QString();
    case entryIdRole: return rule ? QString::fromStdString(rule->entry.id.uuidString()) : QString();
    case detailRole: return rule ? detailOf(*rule) : QString();
    default: return {};
    }
}

Qt::ItemFlags IgnoreRulesModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Only rule rows can be selected; headers and notes are enabled but cannot be picked.
    if (kind(index.row()) == RowKind::rule) return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled;
}

// --- The filter ----------------------------------------------------------------

IgnoreRulesFilter::IgnoreRulesFilter(IgnoreRulesModel& rules, QObject* parent)
    : QSortFilterProxyModel(parent), rules_(rules) {
    setSourceModel(&rules_);
    // With dynamic filtering off, changes to the source do not filter again on their own;
    // `refilter` has to be called.
    setDynamicSortFilter(false);
    refilter();
}

void IgnoreRulesFilter::setSearch(const QString& search) {
    search_ = search;
    refilter();
}

void IgnoreRulesFilter::refilter() {
    const int rows = rules_.rowCount();
    // The stored results are resized to the model's current row count, with non-rule rows left at
    // 0.
    matched_.assign(static_cast<std::size_t>(rows), 0);
    perSection_.assign(rules_.sections().size(), 0);
    for (int row = 0; row < rows; ++row) {
        if (rules_.kind(row) != IgnoreRulesModel::RowKind::rule) continue;
        // An empty search (no character at all; blanks count) shows every rule.
        const bool shown = search_.isEmpty() || rules_.matches(row, search_);
        matched_[static_cast<std::size_t>(row)] = shown;
        if (shown) ++perSection_[static_cast<std::size_t>(rules_.section(row))];
    }
    // Makes the proxy run `filterAcceptsRow` again over every source row, using the results just
    // stored.
    invalidateFilter();
}

int IgnoreRulesFilter::shownIn(int section) const {
    // A group index out of range counts as 0.
    return section >= 0 && section < static_cast<int>(perSection_.size()) ? perSection_[static_cast<std::size_t>(section)]
                                                                           : 0;
}

bool IgnoreRulesFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // Rows beyond the stored results (a `reset` not yet followed by `refilter`) are hidden rather
    // than read out of range.
    if (sourceRow >= static_cast<int>(matched_.size())) return false;
    switch (rules_.kind(sourceRow)) {
    case IgnoreRulesModel::RowKind::header: return true;
    // A group's note row shows whenever the search keeps none of its rules, including when the
    // group has no rules at all.
    case IgnoreRulesModel::RowKind::empty: return shownIn(rules_.section(sourceRow)) == 0;
    case IgnoreRulesModel::RowKind::rule: return matched_[static_cast<std::size_t>(sourceRow)] != 0;
    }
    return false;
}

// --- Drawing -------------------------------------------------------------------

namespace {

constexpr int margin = 8;

IgnoreRulesModel::RowKind kindOf(const QModelIndex& index) {
    return static_cast<IgnoreRulesModel::RowKind>(index.data(IgnoreRulesModel::kindRole).toInt());
}

} // namespace

IgnoreRowDelegate::IgnoreRowDelegate(const IgnoreRulesFilter& filter, QObject* parent)
    : QStyledItemDelegate(parent), filter_(filter) {}

// The heights are computed once, at the first call, and then reused for every row. The width is 0
// because the view supplies it. A rule row's 10 extra pixels match `paint`: 4 at the top, 4 at the
// bottom and 2 between its two lines.
QSize IgnoreRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // Heights by kind alone: a list of thousands of rules lays out without
    // measuring any text.
    static const int headerHeight = QFontMetrics(textFont(TextStyle::subheadline, QFont::DemiBold)).height() + 12;
    static const int emptyHeight = QFontMetrics(textFont(TextStyle::body)).height() + 6;
    static const int ruleHeight =
        QFontMetrics(textFont(TextStyle::body)).height() + QFontMetrics(textFont(TextStyle::caption)).height() + 10;
    switch (kindOf(index)) {
    case IgnoreRulesModel::RowKind::header: return {0, headerHeight};
    case IgnoreRulesModel::RowKind::empty: return {0, emptyHeight};
    case IgnoreRulesModel::RowKind::rule: return {0, ruleHeight};
    }
    return {};
}

QRect IgnoreRowDelegate::resetLink(const QRect& row, const QModelIndex& index) const {
    // Only a header gets a link, and only while the search shows at least one rule of its group,
    // so "Reset…" never shows for a group that looks empty.
    if (kindOf(index) != IgnoreRulesModel::RowKind::header) return {};
    if (filter_.shownIn(index.data(IgnoreRulesModel::sectionRole).toInt()) == 0) return {};
    const QFontMetrics metrics(textFont(TextStyle::caption));
    const int width = metrics.horizontalAdvance(qshown(S::ignoreResetSection)) + 8;
    // The link sits at the right end, one margin in from the edge, and is as wide as its text plus
    // 8. `paint` and `editorEvent` both use this rectangle, so the click area is the drawn link.
    return QRect(row.right() - margin - width, row.top() + 4, width, row.height() - 6);
}

void IgnoreRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Saving and restoring the painter keeps the font and pen changes of one row from leaking into
    // the view's other drawing.
    painter->save();
    const QRect row = option.rect;
    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    switch (kindOf(index)) {
    case IgnoreRulesModel::RowKind::header: {
        painter->setFont(textFont(TextStyle::subheadline, QFont::DemiBold));
        painter->setPen(palette.color(QPalette::WindowText));
        const QRect link = resetLink(row, index);
        QRect title = row.adjusted(2, 6, -margin, -2);
        // The title stops one margin short of the link so the two texts cannot overlap.
        if (!link.isEmpty()) title.setRight(link.left() - margin);
        painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
        if (!link.isEmpty()) {
            painter->setFont(textFont(TextStyle::caption));
            painter->setPen(Brand::accent());
            painter->drawText(link, Qt::AlignCenter, qshown(S::ignoreResetSection));
        }
        break;
    }
    case IgnoreRulesModel::RowKind::empty:
        painter->setFont(textFont(TextStyle::body));
        painter->setPen(SystemColor::secondaryLabel());
        painter->drawText(row.adjusted(margin, 0, -margin, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
        break;
    case IgnoreRulesModel::RowKind::rule: {
        // Only rule rows can be selected, so only they paint a highlight.
        if (selected) painter->fillRect(row, palette.color(QPalette::Highlight));
        const QColor text = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        const QColor dim = selected ? palette.color(QPalette::HighlightedText) : SystemColor::secondaryLabel();
        const QFont body = textFont(TextStyle::body);
        const QFont caption = textFont(TextStyle::caption);
        const QFontMetrics bodyMetrics(body);
        const QRect lines = row.adjusted(margin, 4, -margin, -4);
        painter->setFont(body);
        painter->setPen(text);
        const QRect first(lines.left(), lines.top(), lines.width(), bodyMetrics.height());
        // One line, shortened in the middle, as a path is.
        painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
                          bodyMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, first.width()));
        painter->setFont(caption);
        painter->setPen(dim);
        const QFontMetrics captionMetrics(caption);
        const QRect second(lines.left(), first.bottom() + 2, lines.width(), captionMetrics.height());
        // The second line is the detail, elided at the end to fit.
        painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                          captionMetrics.elidedText(index.data(IgnoreRulesModel::detailRole).toString(), Qt::ElideRight,
                                                    second.width()));
        // The focus frame is drawn by the application style, so it looks like the platform's own.
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.rect = row;
            focus.state = option.state;
            focus.palette = palette;
            QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter);
        }
        break;
    }
    }
    painter->restore();
}

bool IgnoreRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    // Only a left-button release inside a header's link is used, and it is consumed; every other
    // event goes to the default handling, which leaves selection behaviour as usual.
    if (event->type() == QEvent::MouseButtonRelease && kindOf(index) == IgnoreRulesModel::RowKind::header) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && resetLink(option.rect, index).contains(mouse->position().toPoint())) {
            Q_EMIT resetRequested(index.data(IgnoreRulesModel::sectionRole).toInt());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace orvo
