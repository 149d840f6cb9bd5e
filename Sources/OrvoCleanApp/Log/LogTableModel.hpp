#pragma once
// The action log's entries as a table, with the outcome filter and the path
// search applied. Each path is case-folded once when the entries arrive (plain
// ASCII paths byte by byte, the rest through Unicode case folding), so
// filtering a large log is a byte search per entry.
//
// Only what the table shows is kept, column by column, with the texts of all
// entries end to end in one buffer per column: a full entry is several hundred
// bytes, and a log of a million lines would otherwise take gigabytes.

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvo {

class LogTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { time, tool, item, size, result, details, columnCount_ };
    // Whether a cell's text is a path (an item's, or the place it was moved
    // to), which is cut at its folders rather than in its middle.
    static constexpr int pathRole = Qt::UserRole + 1;

    explicit LogTableModel(QObject* parent = nullptr);

    void setEntries(std::vector<LogEntry> entries);
    // The entries of `read`, which hands them over a batch at a time (as
    // ActionLog::readEntries does), in place of the model's. When `read` throws,
    // the model is left empty and the exception passes on.
    void load(const std::function<void(const std::function<void(std::vector<LogEntry>&)>&)>& read);
    size_t entryCount() const { return times_.size(); }
    // Absent shows every outcome.
    void setOutcome(std::optional<Outcome> outcome);
    // Matched against the original path only, without regard to case.
    void setSearch(const QString& search);
    // The entries shown, in recorded order.
    size_t visibleCount() const { return visible_.size(); }
    std::string_view visiblePath(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The texts of one entry's cells, as the table shows them.
    static QString timeText(const Date& time);
    QString detailsText(size_t i) const;
    // The item column: the path, or a maintenance task's name for its key.
    // Each on one line, as every name is shown (a newline written out).
    QString itemText(size_t i, std::string_view path) const;
    // Whether the item column shows a path: a maintenance run records its
    // task or command line there.
    bool itemIsPath(size_t i) const;
    // The text without regard to case, as UTF-8.
    static std::string folded(const std::string& text);

private:
    void clearEntries();
    void append(std::vector<LogEntry>& batch);
    void refilter();
    // The texts of a run of entries, end to end, one run per part of a batch:
    // texts that grew a batch at a time would be copied again at every growth.
    struct Chunk {
        size_t first = 0; // the first entry whose texts are here
        std::string paths, folded, details;
    };
    const Chunk& chunkOf(size_t i) const;
    // Entry i's text in `text` of its chunk, whose ends are in `ends`.
    static std::string_view textOf(const Chunk& chunk, const std::string& text, const std::vector<uint32_t>& ends,
                                   size_t i) {
        const size_t start = i == chunk.first ? 0 : ends[i - 1];
        return std::string_view(text).substr(start, ends[i] - start);
    }
    // Adds the path without regard to case to the end of `to`.
    static void appendFolded(std::string& to, const std::string& path);

    std::vector<Date> times_;
    std::vector<int64_t> sizes_;
    std::vector<uint32_t> modules_;        // an index into moduleNames_
    std::vector<std::string> moduleNames_; // the few tools' names
    std::unordered_map<std::string, uint32_t> moduleIndex_;
    std::vector<Chunk> chunks_;
    // Where each entry's texts end in its chunk (UTF-8; the folded path is the
    // path without regard to case).
    std::vector<uint32_t> pathEnds_;
    // A reason, shown through the desktop wording, else the destination, else nothing.
    std::vector<uint32_t> detailsEnds_;
    std::vector<uint8_t> detailsAreReasons_; // bytes, not bits: filled from several threads
    std::vector<uint32_t> foldedEnds_;
    // Each entry's outcome again, side by side, so that filtering reads a few
    // megabytes rather than every entry.
    std::vector<Outcome> outcomes_;
    // Asked lines a later line of their action settled: not shown (bytes, as above).
    std::vector<uint8_t> settled_;
    // The asked lines not settled yet, while entries arrive.
    SettledAsked asked_;
    std::vector<size_t> visible_;
    std::optional<Outcome> outcome_;
    std::string search_; // case-folded, UTF-8
};

} // namespace orvo
