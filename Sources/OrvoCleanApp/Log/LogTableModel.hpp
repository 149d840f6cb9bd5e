#pragma once
// The action log's entries as a table, with the outcome filter and the path
// search applied. Each path is case-folded once when the entries arrive (plain
// ASCII paths byte by byte, the rest through Unicode case folding), so
// filtering a large log is a byte search per entry.

#include "OrvoCore/Removal/ActionLog.hpp"

#include <QAbstractTableModel>
#include <QString>

#include <optional>
#include <vector>

namespace orvo {

class LogTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { time, tool, item, size, result, details, columnCount_ };

    explicit LogTableModel(QObject* parent = nullptr);

    void setEntries(std::vector<LogEntry> entries);
    const std::vector<LogEntry>& entries() const { return entries_; }
    // Absent shows every outcome.
    void setOutcome(std::optional<Outcome> outcome);
    // Matched against the original path only, without regard to case.
    void setSearch(const QString& search);
    // The entries shown, in recorded order.
    size_t visibleCount() const { return visible_.size(); }
    const LogEntry& visibleEntry(int row) const { return entries_[visible_[static_cast<size_t>(row)]]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The texts of one entry's cells, as the table shows them.
    static QString timeText(const Date& time);
    static QString detailsText(const LogEntry& entry);
    // The text without regard to case, as UTF-8.
    static std::string folded(const std::string& text);

private:
    void refilter();
    // Adds the path without regard to case to the end of `to`.
    static void appendFolded(std::string& to, const std::string& path);

    std::vector<LogEntry> entries_;
    std::string foldedPaths_;        // UTF-8, one after the other
    std::vector<size_t> foldedEnds_; // where each entry's folded path ends in foldedPaths_
    // Each entry's outcome again, side by side, so that filtering reads a few
    // megabytes rather than every entry.
    std::vector<Outcome> outcomes_;
    std::vector<size_t> visible_;
    std::optional<Outcome> outcome_;
    std::string search_; // case-folded, UTF-8
};

} // namespace orvo
