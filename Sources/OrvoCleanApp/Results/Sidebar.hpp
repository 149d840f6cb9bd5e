#pragma once
// The sidebar of a results screen as a list: "All" and "Selected", a section per
// facet of the scanner with a row per bucket, the review's groups, and the
// places the scan could not check. Each row that can be chosen carries the
// value the screen's `group` takes; sizes are formatted only for rows in view.

#include "OrvoCleanApp/Results/ResultsRules.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <optional>
#include <string>
#include <vector>

namespace orvo {

struct SidebarRow {
    enum class Kind { header, all, selected, bucket, group, copies, notChecked };
    Kind kind = Kind::header;
    std::string value; // the `group` value; "All" has none
    QString title;
    QString caption; // not-checked reason
    int64_t count = 0;
    int64_t size = 0; // display size, or for copies what removing them frees
};

// The rows of the sidebar for a review and its result, in order.
std::vector<SidebarRow> sidebarRows(const ReviewModel& review, const ScanResult& result,
                                    const std::vector<ReviewGroupPositions>& groups,
                                    const std::vector<ReviewFacet>& facets);

class SidebarModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { kindRole = Qt::UserRole + 1, detailRole, captionRole };

    using QAbstractListModel::QAbstractListModel;

    void setRows(std::vector<SidebarRow> rows);
    const std::vector<SidebarRow>& rows() const { return rows_; }
    // The "Selected" row's count.
    void setSelectedCount(int64_t count);
    // The row that carries the value; absent value is "All". -1 when none does.
    int rowOf(const std::optional<std::string>& value) const;
    std::optional<std::string> valueOf(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The count text of a row ("3 · 1 KB", "2 copies · frees 1 KB", "3").
    static QString detail(const SidebarRow& row);

private:
    std::vector<SidebarRow> rows_;
};

// The sidebar's list. A row's height follows the width its name has, so the
// rows are laid out again whenever the width of the list's inside changes: a
// list view on its own does so only when its height changes, and a row drawn
// on two lines would keep a one-line height and be painted over by the next.
class SidebarList final : public QListView {
public:
    using QListView::QListView;

protected:
    bool viewportEvent(QEvent* event) override;
};

class SidebarDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Whether a group's or bucket's name fits on one line beside its count and
    // size; when not, the row takes two lines.
    static bool titleFitsBesideDetail(const QStyleOptionViewItem& option, const QModelIndex& index);
    // The lines such a name takes above its figures: one, or two when even a
    // whole line is too short for it.
    static int titleLines(const QStyleOptionViewItem& option, const QModelIndex& index);
};

} // namespace orvo
