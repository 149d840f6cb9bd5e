#pragma once
// The rows of the ignore-list pane as a model the list view draws on demand:
// for each group a header, a "Nothing ignored" row and the group's rules, with
// a filter over it that keeps the headers, the rules the search finds and the
// "Nothing ignored" row of a group where it finds none. Thirty thousand rules
// cost one row each in memory and a pass over their texts per keystroke; only
// the rows on the screen are drawn.

#include <QAbstractListModel>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

// Qt's moc reads no further than the signals need (it trips over concepts).
#ifndef Q_MOC_RUN
#include "OrvoCore/Scan/IgnoreEntry.hpp"
#endif

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvo {

class IgnoreRulesModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum class RowKind { header, empty, rule };
    enum Role {
        kindRole = Qt::UserRole + 1, // RowKind as int
        sectionRole,                 // the group's index in sections()
        moduleRole,                  // the group's module id; empty for all tools
        entryIdRole,                 // a rule's id, as text
        detailRole,                  // a rule's second line
    };
    struct Section {
        std::optional<std::string> module;
        QString title;
    };

    using QAbstractListModel::QAbstractListModel;

    // Replaces every row: `entries` in their order, each under the group of its
    // module. A rule's second line is worded by `detail` when first drawn (a
    // date in the user's format costs more than all the rest of a row).
    void reset(std::vector<Section> sections, const std::vector<IgnoreEntry>& entries,
               const std::function<std::string(const IgnoreEntry&)>& detail);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const std::vector<Section>& sections() const { return sections_; }
    RowKind kind(int row) const { return rows_[static_cast<std::size_t>(row)].kind; }
    int section(int row) const { return rows_[static_cast<std::size_t>(row)].section; }
    // The rule of a rule row; null for the other rows.
    const IgnoreEntry* entry(int row) const;
    // Whether a rule row's path or app identifier holds `search`, letter case aside.
    bool matches(int row, const QString& search) const;
    // The row of the rule with this id, or -1.
    int rowOf(const UUID& id) const;

private:
    struct Row {
        RowKind kind;
        int section;
        int entry = -1; // index into entries_
    };
    struct Rule {
        IgnoreEntry entry;
        QString shown;  // the identifier of an app rule, else the path
        QString path;
        QString bundleID;
        mutable std::optional<QString> detail;
    };
    const QString& detailOf(const Rule& rule) const;
    std::vector<Section> sections_;
    std::vector<Rule> rules_;
    std::vector<Row> rows_;
    std::unordered_map<UUID, int> rowOfId_;
    std::function<std::string(const IgnoreEntry&)> detail_;
};

class IgnoreRulesFilter final : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit IgnoreRulesFilter(IgnoreRulesModel& rules, QObject* parent = nullptr);

    // Filters by `search` (empty: every rule), working out which groups keep rules.
    void setSearch(const QString& search);
    const QString& search() const { return search_; }
    // Called after the rules changed, to filter them again with the same search.
    void refilter();
    // How many of a group's rules the search shows.
    int shownIn(int section) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    IgnoreRulesModel& rules_;
    QString search_;
    std::vector<char> matched_;  // by source row
    std::vector<int> perSection_;
};

// Draws the rows: a header with its group's title and, when the search shows
// any of its rules, a "Reset…" link; the "Nothing ignored" note; a rule on two
// lines. A click on a header's link asks to reset that group.
class IgnoreRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    IgnoreRowDelegate(const IgnoreRulesFilter& filter, QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // Where a header row at `row` shows its "Reset…" link; empty when it shows none.
    QRect resetLink(const QRect& row, const QModelIndex& index) const;

Q_SIGNALS:
    void resetRequested(int section);

private:
    const IgnoreRulesFilter& filter_;
};

} // namespace orvo
