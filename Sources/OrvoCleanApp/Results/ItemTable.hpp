#pragma once
// The findings of a results screen as a table: one row per visible finding,
// read in place from the session's review model (the rows are positions in its
// items, so nothing is copied for a paint), with the tick box of each finding
// and the name cell's symbol, badge and markers. The row order and what is
// shown are the screen's; a tick asks the screen to toggle.

#include "OrvoCleanApp/Results/ResultsRules.hpp"
#include "OrvoCleanApp/Style/Elide.hpp"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <memory>
#include <string>
#include <unordered_set>
#include <optional>
#include <vector>

namespace orvo {

class ItemTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { tick, name, location, size, date, kind, columnCount_ };

    explicit ItemTableModel(std::shared_ptr<Session> session, QObject* parent = nullptr);

    // New rows (positions in the review's items); the table is reset.
    void setRows(std::vector<std::size_t> positions);
    const std::vector<std::size_t>& rows() const { return rows_; }
    // Every cell may read differently (the selection or the sizes changed).
    void refreshCells();
    void setColumns(results::Columns columns, DateField dateColumn);
    const results::Columns& columns() const { return columns_; }
    // Whether the name cells also say where a finding is, in a few words (the
    // browser and profile of a privacy finding, the folder of a finding whose
    // name another row shares): set while the location column is given up, so
    // that rows of one name can still be told apart.
    void setPlaceInName(bool on);
    bool placeInName() const { return placeInName_; }
    // The home a folder is written against ("~/.config").
    void setHome(URL home) { home_ = std::move(home); }
    // The words of place a finding's name cell shows while placeInName is on;
    // empty for a finding whose name needs none.
    QString placeOf(const ScanItem& item) const;

    // The finding of a row; null without a review or out of range.
    const ScanItem* item(int row) const;
    // The kind cell's text of a finding.
    static QString kindText(const ScanItem& item);

    // The location cell's text of a finding: the folder that holds it, from
    // "~" for the home, whether it fits or is cut.
    QString locationText(const ScanItem& item) const;
    // The location of a row as its cell shows it in `room`: whole where it
    // fits, else cut at whole folders, keeping
    // those that tell it from the other rows' locations (elidePath).
    QString locationShown(int row, const QFontMetrics& metrics, int room) const;

    // What the name, location and kind cells of the rows take to be shown
    // whole, read from the first `measuredRows` rows (as a header sized to its
    // contents reads them), so that a long list costs no more to lay out than a short one.
    struct ContentWidths {
        int name = 0;      // every piece of the name cell whole
        int nameAlone = 0; // the name whole, its badge left out
        int location = 0;  // the text alone
        int locationEnd = 0; // its last folder whole after an ellipsis: the least a location is cut to
        int kind = 0;
    };
    static constexpr int measuredRows = 1000;
    ContentWidths contentWidths(const QFont& font, const QFont& caption) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

Q_SIGNALS:
    // The finding's tick box was clicked.
    void tickClicked(const URL& url);

private:
    std::shared_ptr<Session> session_;
    std::vector<std::size_t> rows_;
    results::Columns columns_;
    DateField dateColumn_ = DateField::modified;
    bool placeInName_ = false;
    URL home_;
    std::unordered_set<std::string> sharedNames_; // the names of more than one row
    // The rows' locations from "~", and the folders that tell each from the
    // others: worked out for all rows at the first location cut, and kept
    // until the rows change.
    struct Places {
        std::vector<QString> written;
        std::vector<PathParts> telling;
    };
    mutable std::optional<Places> places_;
    // `folder` from "~" where it is the home or lies in it.
    std::string fromHome(const URL& folder) const;
    // The widths last measured, for the fonts they were measured in; cleared with new rows.
    struct Measured {
        QFont font, caption;
        ContentWidths widths;
    };
    mutable std::optional<Measured> measured_;
};

// The pieces of a name cell, left to right, with what each one's tooltip says.
struct NamePart {
    enum class Kind { symbol, name, place, badge, marker, sharing };
    Kind kind;
    QRect rect;
    QString text;    // drawn text, or the symbol's name
    QString tooltip; // empty: none
};
// `place`: the words that name where the finding is beside its name (see
// placeInName), cut keeping their end; empty: none. A file's name too long for
// its room keeps its start and as much of its end as fits, the end being what
// tells apart names that start alike; a name in words (a title other than the
// file's name: an app's) is cut at its end.
std::vector<NamePart> nameCellParts(const ScanItem& item, const QRect& cell, const QFont& font, const QFont& caption,
                                    const QString& place);
// `withPlace`: with the finding's own words of place (placeWords).
std::vector<NamePart> nameCellParts(const ScanItem& item, const QRect& cell, const QFont& font, const QFont& caption,
                                    bool withPlace = false);
// The width a name cell takes to show all of its pieces whole: the symbol,
// the name, the badge (unless `withBadge` is false: a short cell leaves it
// out), the markers and the sharing note (the place words, when shown, take
// what is left beside them).
int nameCellWidth(const ScanItem& item, const QFont& font, const QFont& caption, bool withBadge = true);
// The few words that say where a finding is, for its name cell; empty for a
// finding whose name needs none.
QString placeWords(const ScanItem& item);

// Paints the name cell's pieces and the location cut at its folders
// (locationShown); tooltips follow the piece under the pointer.
class ItemDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ItemDelegate(const ItemTableModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    const ItemTableModel& model_;
};

} // namespace orvo
