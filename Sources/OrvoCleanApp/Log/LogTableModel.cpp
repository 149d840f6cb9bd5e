/*
 * Holds the action log as parallel column vectors plus per-chunk text buffers, and exposes a
 * filtered view of them as a Qt table. Entries arrive through setEntries or load, which clear the
 * columns, feed each batch to append and then rebuild visible_ with refilter. setOutcome and
 * setSearch only rebuild visible_. Every change happens between beginResetModel and endResetModel,
 * so views never see columns of unequal length. A table row maps through visible_ to an entry
 * index, then through chunkOf and textOf to that entry's texts.
 */
#include "OrvoCleanApp/Log/LogTableModel.hpp"

#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Scan/MaintenanceTask.hpp"
#include "OrvoCore/Text/Fixed/ActionLog.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {
} // namespace

LogTableModel::LogTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void LogTableModel::setEntries(std::vector<LogEntry> entries) {
    beginResetModel();
    clearEntries();
    append(entries);
    refilter();
    endResetModel();
}

// If read throws, the columns are cleared and refiltered, so visible_ holds no stale rows.
// endResetModel still balances the begin before the exception is rethrown.
void LogTableModel::load(const std::function<void(const std::function<void(std::vector<LogEntry>&)>&)>& read) {
    beginResetModel();
    clearEntries();
    try {
        read([this](std::vector<LogEntry>& batch) { append(batch); });
    } catch (...) {
        clearEntries();
        refilter();
        endResetModel();
        throw;
    }
    refilter();
    endResetModel();
}

void LogTableModel::clearEntries() {
    times_.clear();
    sizes_.clear();
    modules_.clear();
    moduleNames_.clear();
    moduleIndex_.clear();
    chunks_.clear();
    pathEnds_.clear();
    detailsEnds_.clear();
    detailsAreReasons_.clear();
    foldedEnds_.clear();
    outcomes_.clear();
    settled_.clear();
    asked_.clear();
    visible_.clear();
}

void LogTableModel::append(std::vector<LogEntry>& batch) {
    // A batch is taken a part at a time side by side, each part's texts into a
    // chunk of its own; each entry is let go by the thread that took it, so
    // freeing a million paths is shared out too.
    const size_t count = batch.size();
    // New entries take indices from base on. Every column is sized before the parallel pass, so
    // each thread writes its own slots and nothing reallocates under it.
    const size_t base = times_.size();
    for (auto* column : {&pathEnds_, &foldedEnds_, &detailsEnds_}) column->resize(base + count);
    times_.resize(base + count);
    sizes_.resize(base + count);
    outcomes_.resize(base + count);
    detailsAreReasons_.resize(base + count);
    // An asked line is shown only while no later line of its action settled
    // it: "Not confirmed". Few lines are of an asked action at all.
    settled_.resize(base + count, 0);
    // asked_ sees each entry with its row. Whenever the callback reports a row, that earlier asked
    // line is marked settled and refilter hides it.
    for (size_t i = 0; i < count; ++i) asked_.add(batch[i], base + i, [&](size_t row) { settled_[row] = 1; });
    // The tools first, here: neighbouring entries mostly come from the same one.
    for (const auto& entry : batch) {
        // This reuses the previous entry's tool index without a map lookup when the tool repeats.
        if (!modules_.empty() && moduleNames_[modules_.back()] == entry.module) {
            modules_.push_back(modules_.back());
            continue;
        }
        // A new name gets the next index and is then pushed, so an index always equals its name's
        // position in moduleNames_.
        auto [at, added] = moduleIndex_.try_emplace(entry.module, static_cast<uint32_t>(moduleNames_.size()));
        if (added) moduleNames_.push_back(entry.module);
        modules_.push_back(at->second);
    }
    const size_t parts = parallelParts(count, 8192);
    // Splits count as evenly as possible, with the remainder going to the first parts. For count
    // 10 and 3 parts, the starts are 0, 4, 7 and 10.
    auto partStart = [&](size_t k) { return count / parts * k + std::min(k, count % parts); };
    const size_t firstChunk = chunks_.size();
    // Chunks are added before the threads start, so each part writes into a Chunk whose address
    // stays fixed.
    chunks_.resize(firstChunk + parts);
    inParallel(parts, [&](size_t k) {
        Chunk& own = chunks_[firstChunk + k];
        own.first = base + partStart(k);
        // Exactly the room the texts take (folding rarely changes a length).
        size_t pathBytes = 0, detailsBytes = 0;
        for (size_t i = partStart(k); i < partStart(k + 1); ++i) {
            pathBytes += batch[i].originalPath.size();
            detailsBytes += batch[i].reason ? batch[i].reason->size()
                                            : batch[i].destination ? batch[i].destination->size() : 0;
        }
        own.paths.reserve(pathBytes);
        own.folded.reserve(pathBytes);
        own.details.reserve(detailsBytes);
        for (size_t i = partStart(k); i < partStart(k + 1); ++i) {
            // Moving the entry out lets its strings be freed on this thread when the iteration
            // ends.
            LogEntry entry = std::move(batch[i]);
            const size_t at = base + i;
            times_[at] = entry.time;
            sizes_[at] = entry.size;
            outcomes_[at] = entry.outcome;
            own.paths += entry.originalPath;
            // The ends are offsets within this chunk's buffer, and textOf starts a chunk's first
            // entry at 0.
            pathEnds_[at] = static_cast<uint32_t>(own.paths.size());
            appendFolded(own.folded, entry.originalPath);
            foldedEnds_[at] = static_cast<uint32_t>(own.folded.size());
            // A reason takes precedence over a destination. detailsAreReasons_ records which of
            // the two was stored.
            if (entry.reason)
                own.details += *entry.reason;
            else if (entry.destination)
                own.details += *entry.destination;
            detailsEnds_[at] = static_cast<uint32_t>(own.details.size());
            detailsAreReasons_[at] = entry.reason.has_value();
        }
    });
    // The entries are already moved from, and swapping frees the batch's own storage as well.
    std::vector<LogEntry>().swap(batch);
}

// ASCII is lowercased in place. At the first byte of 0x80 or above, everything written for this
// path is dropped and the whole path's Unicode folding is appended, since its length may differ.
void LogTableModel::appendFolded(std::string& to, const std::string& path) {
    const size_t start = to.size();
    to.resize(start + path.size());
    char* at = to.data() + start;
    for (char c : path) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            to.resize(start);
            to += folded(path);
            return;
        }
        *at++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

void LogTableModel::setOutcome(std::optional<Outcome> outcome) {
    // An unchanged filter skips the reset, so the view keeps its scroll and selection.
    if (outcome == outcome_) return;
    beginResetModel();
    outcome_ = outcome;
    refilter();
    endResetModel();
}

void LogTableModel::setSearch(const QString& search) {
    // The needle is folded by the same rule as the stored paths, so a plain byte search decides a
    // match.
    std::string needle = folded(search.toStdString());
    if (needle == search_) return;
    beginResetModel();
    search_ = std::move(needle);
    refilter();
    endResetModel();
}

// Chunks and their entries are walked in order, so visible_ stays in recorded order. Settled asked
// lines are dropped before the other filters are checked.
void LogTableModel::refilter() {
    visible_.clear();
    for (size_t c = 0; c < chunks_.size(); ++c) {
        const Chunk& chunk = chunks_[c];
        // A chunk ends where the next chunk begins; the last chunk ends at the total entry count.
        const size_t end = c + 1 < chunks_.size() ? chunks_[c + 1].first : times_.size();
        for (size_t i = chunk.first; i < end; ++i) {
            if (settled_[i]) continue;
            if (outcome_ && outcomes_[i] != *outcome_) continue;
            if (!search_.empty() && textOf(chunk, chunk.folded, foldedEnds_, i).find(search_) == std::string_view::npos)
                continue;
            visible_.push_back(i);
        }
    }
}

const LogTableModel::Chunk& LogTableModel::chunkOf(size_t i) const {
    // upper_bound finds the first chunk starting after i, and the chunk before it holds i. For
    // chunk starts 0, 4 and 7, entry 5 falls in the chunk starting at 4.
    auto after = std::upper_bound(chunks_.begin(), chunks_.end(), i,
                                  [](size_t entry, const Chunk& chunk) { return entry < chunk.first; });
    return *(after - 1);
}

std::string_view LogTableModel::visiblePath(int row) const {
    // Row is used as an index into visible_ without a range check.
    const size_t i = visible_[static_cast<size_t>(row)];
    const Chunk& chunk = chunkOf(i);
    return textOf(chunk, chunk.paths, pathEnds_, i);
}

// Applies the same rule as appendFolded: an ASCII text is lowercased byte by byte, and any
// non-ASCII byte sends the whole text through Qt's case folding.
std::string LogTableModel::folded(const std::string& text) {
    std::string made = text;
    for (char& c : made) {
        if (static_cast<unsigned char>(c) >= 0x80) return QString::fromStdString(text).toCaseFolded().toStdString();
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return made;
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    // The model is a flat table, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QString LogTableModel::timeText(const Date& time) {
    // The reader's own zone and locale; the zone stored with the entry is not used.
    return QString::fromStdString(platform::abbreviatedDateAndTime(time));
}

QString LogTableModel::detailsText(size_t i) const {
    const Chunk& chunk = chunkOf(i);
    const auto text = textOf(chunk, chunk.details, detailsEnds_, i);
    // Only reasons pass through qshown. Destinations are paths and are just put on one line.
    if (detailsAreReasons_[i]) return oneLine(qshown(std::string(text)).toStdString());
    return oneLine(text);
}

QString LogTableModel::itemText(size_t i, std::string_view path) const {
    // A maintenance run records its task by key; the reader knows it by name.
    if (moduleNames_[modules_[i]] == S::maintenanceTool)
        if (auto task = fromRawValue<MaintenanceTask>(std::string(path)))
            return qshown(S::maintenanceTitle(rawValue(*task)));
    return oneLine(path);
}

bool LogTableModel::itemIsPath(size_t i) const { return moduleNames_[modules_[i]] != S::maintenanceTool; }

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    // The path lambda looks up the chunk only for the roles and columns that need the path.
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= visible_.size()) return {};
    const size_t i = visible_[static_cast<size_t>(index.row())];
    auto path = [&] {
        const Chunk& chunk = chunkOf(i);
        return textOf(chunk, chunk.paths, pathEnds_, i);
    };
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case time: return timeText(times_[i]);
        case tool: return QString::fromStdString(moduleNames_[modules_[i]]);
        case item: return itemText(i, path());
        case size: return QString::fromStdString(platform::formatByteCount(sizes_[i]));
        case result: return qshown(S::outcome(outcomes_[i]));
        case details: return detailsText(i);
        default: return {};
        }
    }
    // The size column uses monospaced digits so that byte counts line up.
    if (role == Qt::FontRole && index.column() == size) return monospacedDigits(QApplication::font());
    if (role == Qt::ToolTipRole && index.column() == item) return itemText(i, path());
    if (role == pathRole) {
        if (index.column() == item) return itemIsPath(i);
        // Details count as a path only when they hold a destination, which includes an empty
        // detail.
        if (index.column() == details) return !detailsAreReasons_[i];
        return false;
    }
    return {};
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display headers are supplied; everything else goes to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case time: return qshown(S::logTime);
    case tool: return qshown(S::logTool);
    case item: return qshown(S::logItem);
    case size: return qshown(S::colSize);
    case result: return qshown(S::logResult);
    case details: return qshown(S::logDetails);
    default: return {};
    }
}

} // namespace orvo
